// The main window's actions, toolbar and menus, and their texts.

#include "ui/languages.h"
#include "ui/main_window.h"
#include "ui/panels/aprs_chat_panel.h"
#include "ui/panels/ehamlog_panel.h"
#include "ui/panels/logbook_panel.h"
#include "ui/panels/panel.h"
#include "ui/theme/theme.h"

#include <QAction>
#include <QActionGroup>
#include <QDockWidget>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QToolBar>

namespace ui {

void MainWindow::build_actions() {
    Actions& a = actions_;
    for (QAction** slot :
         {&a.connect,       &a.refresh,      &a.preferences, &a.quit,         &a.reset_layout,
          &a.dock_all,      &a.status_bar,   &a.port_test,   &a.about,        &a.update,
          &a.aprs_chat,     &a.beacon,       &a.publish,     &a.spot_refresh, &a.spot_panel,
          &a.new_logbook,   &a.open_logbook, &a.save_copy,   &a.import_adif,  &a.export_adif,
          &a.clear_logbook, &a.logbook_panel}) {
        *slot = new QAction(this);
    }

    a.refresh->setIcon(theme::icon(QStringLiteral("refresh.svg")));
    a.status_bar->setCheckable(true);
    a.status_bar->setChecked(true);

    connect(a.quit, &QAction::triggered, this, &QWidget::close);
    connect(a.reset_layout, &QAction::triggered, this, &MainWindow::reset_layout);
    connect(a.dock_all, &QAction::triggered, this, &MainWindow::dock_all);
    connect(a.status_bar, &QAction::toggled, statusBar(), &QWidget::setVisible);
    connect(a.about, &QAction::triggered, this, &MainWindow::show_about);
    connect(a.update, &QAction::triggered, this, [this] { check_updates(true); });
    connect(a.aprs_chat, &QAction::triggered, this, [this] { show_dock(aprs_chat_); });
    connect(a.spot_panel, &QAction::triggered, this, [this] { show_dock(ehamlog_); });
    connect(a.logbook_panel, &QAction::triggered, this, [this] { show_dock(logbook_); });

    // Their flows and dialogs are not part of the window yet. Refresh and the
    // port test follow the connect state instead.
    for (QAction* pending :
         {a.connect, a.refresh, a.preferences, a.beacon, a.publish, a.spot_refresh, a.new_logbook,
          a.open_logbook, a.save_copy, a.import_adif, a.export_adif, a.clear_logbook}) {
        pending->setEnabled(false);
    }
}

void MainWindow::build_toolbar() {
    toolbar_ = new QToolBar(this);
    toolbar_->setObjectName(QStringLiteral("main_toolbar"));
    toolbar_->setMovable(false);
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toolbar_->addAction(actions_.connect);
    toolbar_->addAction(actions_.refresh);
    toolbar_->addSeparator();
    toolbar_->addAction(actions_.preferences);
    addToolBar(Qt::TopToolBarArea, toolbar_);
    actions_.toolbar = toolbar_->toggleViewAction();
    set_connect_state(false);
}

void MainWindow::build_menus() {
    const Actions& a = actions_;
    QMenuBar* bar = menuBar();

    file_menu_ = bar->addMenu(QString());
    file_menu_->addAction(a.connect);
    file_menu_->addSeparator();
    file_menu_->addAction(a.preferences);
    file_menu_->addSeparator();
    file_menu_->addAction(a.quit);

    view_menu_ = bar->addMenu(QString());
    view_menu_->addAction(a.toolbar);
    view_menu_->addAction(a.status_bar);

    window_menu_ = bar->addMenu(QString());
    for (const auto& [dock, panel] : docks_) window_menu_->addAction(dock->toggleViewAction());
    window_menu_->addSeparator();
    window_menu_->addAction(a.dock_all);
    window_menu_->addAction(a.reset_layout);

    logbook_menu_ = bar->addMenu(QString());
    logbook_menu_->addAction(a.new_logbook);
    logbook_menu_->addAction(a.open_logbook);
    logbook_menu_->addAction(a.save_copy);
    logbook_menu_->addSeparator();
    logbook_menu_->addAction(a.import_adif);
    logbook_menu_->addAction(a.export_adif);
    logbook_menu_->addSeparator();
    logbook_menu_->addAction(a.clear_logbook);
    logbook_menu_->addSeparator();
    logbook_menu_->addAction(a.logbook_panel);

    aprs_menu_ = bar->addMenu(QString());
    aprs_menu_->addAction(a.aprs_chat);
    aprs_menu_->addAction(a.beacon);

    ehamlog_menu_ = bar->addMenu(QString());
    ehamlog_menu_->addAction(a.publish);
    ehamlog_menu_->addAction(a.spot_refresh);
    ehamlog_menu_->addSeparator();
    ehamlog_menu_->addAction(a.spot_panel);

    misc_menu_ = bar->addMenu(QString());
    language_menu_ = misc_menu_->addMenu(QString());
    build_language_menu();
    misc_menu_->addSeparator();
    misc_menu_->addAction(a.port_test);

    help_menu_ = bar->addMenu(QString());
    help_menu_->addAction(a.update);
    help_menu_->addAction(a.about);
}

void MainWindow::build_language_menu() {
    language_group_ = new QActionGroup(this);
    language_group_->setExclusive(true);
    for (const QString& code : available_languages()) {
        QString name = code;
        for (const auto& [c, display] : LANGUAGES) {
            if (c == code) name = display;
        }
        auto* action = new QAction(name, language_group_);
        action->setCheckable(true);
        action->setData(code);
        connect(action, &QAction::triggered, this, [this, code] { set_language(code); });
        language_menu_->addAction(action);
        actions_.languages.append(action);
    }
    check_stored_language();
}

void MainWindow::check_stored_language() {
    // The check mark shows the stored language, also after a failed switch.
    const QString stored = settings_->value(QStringLiteral("language")).toString();
    for (QAction* action : actions_.languages) action->setChecked(action->data() == stored);
}

void MainWindow::retranslate_actions() {
    const Actions& a = actions_;
    file_menu_->setTitle(tr("&File"));
    view_menu_->setTitle(tr("&View"));
    window_menu_->setTitle(tr("&Window"));
    logbook_menu_->setTitle(tr("&Logbook"));
    aprs_menu_->setTitle(tr("&APRS"));
    ehamlog_menu_->setTitle(tr("e&HamLog"));
    misc_menu_->setTitle(tr("&Misc"));
    language_menu_->setTitle(tr("&Language"));
    help_menu_->setTitle(tr("&Help"));

    // The toolbar's show/hide action takes the toolbar's title.
    toolbar_->setWindowTitle(tr("Toolbar"));
    a.status_bar->setText(tr("Status bar"));
    a.dock_all->setText(tr("Dock all windows"));

    a.refresh->setText(tr("Refresh"));
    a.refresh->setToolTip(tr("Reload the station list now"));
    a.preferences->setText(tr("Preferences…"));
    a.quit->setText(tr("Quit"));
    a.reset_layout->setText(tr("Reset layout"));
    a.port_test->setText(tr("Test ports 5198/5199…"));
    a.about->setText(tr("About"));
    a.update->setText(tr("Check for updates…"));
    a.aprs_chat->setText(tr("APRS chat"));
    a.beacon->setText(tr("Send beacon now"));
    a.publish->setText(tr("Publish activity…"));
    a.spot_refresh->setText(tr("Refresh now"));
    a.spot_panel->setText(tr("Open eHamLog panel"));
    a.new_logbook->setText(tr("New database…"));
    a.open_logbook->setText(tr("Open database…"));
    a.save_copy->setText(tr("Save a copy as…"));
    a.import_adif->setText(tr("Import ADIF…"));
    a.export_adif->setText(tr("Export ADIF…"));
    a.clear_logbook->setText(tr("Delete all records…"));
    a.logbook_panel->setText(tr("Open logbook panel"));
}

}  // namespace ui
