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

namespace {

using A = MainWindow::Actions;

// The port-test dialog is not part of the window yet; until it is, its action
// stays disabled whatever the connect state.
constexpr bool PORT_TEST_AVAILABLE = false;

// Whether an action is enabled, asked again at every change of the connect state.
using Rule = bool (*)(const MainWindow&);
// Its flow or dialog is not part of the window yet.
bool pending(const MainWindow&) {
    // Rows with this rule, such as beacon and publish, have no run either, so their entries show
    // in the menus but stay greyed out.
    return false;
}
// The test needs both UDP ports free.
bool ports_free(const MainWindow& w) {
    // Not being connected stands for free ports here; no socket is tried.
    return !w.connected() && PORT_TEST_AVAILABLE;
}

// One row describes one action. build_actions reads it once to create the action, while
// apply_enabled_rules and retranslate_actions go through the same rows again later. A field left
// out stays null, so each of them tests an optional field before using it. Designated initializers
// must keep the order of the fields below.
struct ActionSpec {
    // Names a slot in Actions, not an action: the table is shared and constant, while the actions
    // belong to a window. Each row must set it, as the loops use it without a test.
    QAction* A::*member;
    // Marked for the window's context (lupdate reads the literal marks, so no
    // shorter macro); none for connect, whose text follows the state.
    const char* text = nullptr;
    // When null, Qt derives the tool tip from the action's text.
    const char* tool_tip = nullptr;
    // File name handed to theme::icon; null leaves the action without an icon from the table.
    const char* icon = nullptr;
    // Runs on triggered, or on toggled for a checkable action; none while pending.
    void (*run)(MainWindow&, bool checked) = nullptr;
    // None: always enabled.
    Rule enabled = nullptr;
    // The platform's key for this kind of action, else the common one below.
    QKeySequence::StandardKey standard_key = QKeySequence::UnknownKey;
    // Used when standard_key is not set or the platform binds no key to it.
    const char* key = nullptr;
    // Also makes the action start checked, and connects run to toggled instead of triggered.
    bool checkable = false;
};

// In the order of the Actions members.
const ActionSpec ACTIONS[] = {
    {.member = &A::connect,
     .run = [](MainWindow& w, bool) { w.on_connect(); },
     .enabled = [](const MainWindow& w) { return w.connect_enabled(); },
     .key = "Ctrl+K"},
    {.member = &A::refresh,
     .text = QT_TRANSLATE_NOOP("ui::MainWindow", "Refresh"),
     .tool_tip = QT_TRANSLATE_NOOP("ui::MainWindow", "Reload the station list now"),
     .icon = "refresh.svg",
     .run = [](MainWindow& w, bool) { w.refresh_stations(); },
     .enabled = [](const MainWindow& w) { return w.connected(); },
     .standard_key = QKeySequence::Refresh,
     .key = "F5"},
    {.member = &A::preferences,
     .text = QT_TRANSLATE_NOOP("ui::MainWindow", "Preferences…"),
     .run = [](MainWindow& w, bool) { w.open_settings(); },
     .standard_key = QKeySequence::Preferences,
     .key = "Ctrl+,"},
    {.member = &A::quit,
     .text = QT_TRANSLATE_NOOP("ui::MainWindow", "Quit"),
     .run = [](MainWindow& w, bool) { w.close(); },
     .standard_key = QKeySequence::Quit,
     .key = "Ctrl+Q"},
    {.member = &A::reset_layout,
     .text = QT_TRANSLATE_NOOP("ui::MainWindow", "Reset layout"),
     .run = [](MainWindow& w, bool) { w.reset_layout(); }},
    {.member = &A::dock_all,
     .text = QT_TRANSLATE_NOOP("ui::MainWindow", "Dock all windows"),
     .run = [](MainWindow& w, bool) { w.dock_all(); }},
    {.member = &A::status_bar,
     .text = QT_TRANSLATE_NOOP("ui::MainWindow", "Status bar"),
     .run = [](MainWindow& w, bool on) { w.statusBar()->setVisible(on); },
     .checkable = true},
    {.member = &A::port_test,
     .text = QT_TRANSLATE_NOOP("ui::MainWindow", "Test ports 5198/5199…"),
     .enabled = ports_free},
    // No manual to open: F1 gives the About box, which names the version.
    {.member = &A::about,
     .text = QT_TRANSLATE_NOOP("ui::MainWindow", "About"),
     .run = [](MainWindow& w, bool) { w.show_about(); },
     .standard_key = QKeySequence::HelpContents,
     .key = "F1"},
    {.member = &A::update,
     .text = QT_TRANSLATE_NOOP("ui::MainWindow", "Check for updates…"),
     .run = [](MainWindow& w, bool) { w.check_updates(true); }},
    {.member = &A::aprs_chat,
     .text = QT_TRANSLATE_NOOP("ui::MainWindow", "APRS chat"),
     .run = [](MainWindow& w, bool) { w.show_dock(w.aprs_chat_panel()); }},
    {.member = &A::beacon,
     .text = QT_TRANSLATE_NOOP("ui::MainWindow", "Send beacon now"),
     .enabled = pending},
    {.member = &A::publish,
     .text = QT_TRANSLATE_NOOP("ui::MainWindow", "Publish activity…"),
     .enabled = pending},
    {.member = &A::spot_refresh,
     .text = QT_TRANSLATE_NOOP("ui::MainWindow", "Refresh now"),
     .enabled = pending},
    {.member = &A::spot_panel,
     .text = QT_TRANSLATE_NOOP("ui::MainWindow", "Open eHamLog panel"),
     .run = [](MainWindow& w, bool) { w.show_dock(w.ehamlog_panel()); }},
    {.member = &A::new_logbook,
     .text = QT_TRANSLATE_NOOP("ui::MainWindow", "New database…"),
     .run = [](MainWindow& w, bool) { w.logbook_panel()->new_db(); }},
    {.member = &A::open_logbook,
     .text = QT_TRANSLATE_NOOP("ui::MainWindow", "Open database…"),
     .run = [](MainWindow& w, bool) { w.logbook_panel()->open_db_dialog(); }},
    {.member = &A::save_copy,
     .text = QT_TRANSLATE_NOOP("ui::MainWindow", "Save a copy as…"),
     .run = [](MainWindow& w, bool) { w.logbook_panel()->save_copy_as(); }},
    {.member = &A::import_adif,
     .text = QT_TRANSLATE_NOOP("ui::MainWindow", "Import ADIF…"),
     .run = [](MainWindow& w, bool) { w.logbook_panel()->import_adif(); }},
    {.member = &A::export_adif,
     .text = QT_TRANSLATE_NOOP("ui::MainWindow", "Export ADIF…"),
     .run = [](MainWindow& w, bool) { w.logbook_panel()->export_adif(); }},
    {.member = &A::clear_logbook,
     .text = QT_TRANSLATE_NOOP("ui::MainWindow", "Delete all records…"),
     .run = [](MainWindow& w, bool) { w.logbook_panel()->clear_all(); }},
    {.member = &A::logbook_panel,
     .text = QT_TRANSLATE_NOOP("ui::MainWindow", "Open logbook panel"),
     .run = [](MainWindow& w, bool) { w.show_dock(w.logbook_panel()); }},
};

// The platform's keys win as a whole and the common key is not added to them. For refresh, every
// binding the platform lists for Refresh works, and F5 is set only if that list is empty. Connect
// has no standard key and goes straight to Ctrl+K; a row with neither, such as dock_all, gets no
// shortcut.
void set_shortcut(QAction* action, const ActionSpec& spec) {
    if (spec.standard_key != QKeySequence::UnknownKey) {
        const QList<QKeySequence> keys = QKeySequence::keyBindings(spec.standard_key);
        if (!keys.isEmpty()) {
            action->setShortcuts(keys);
            // Falling through would let setShortcut replace the whole list with the single common
            // key.
            return;
        }
    }
    if (spec.key) action->setShortcut(QKeySequence(QString::fromLatin1(spec.key)));
}

}  // namespace

// Creates the window's actions from the table, without texts: those come from retranslate_actions.
// It has to run before build_toolbar and build_menus, which add the pointers stored here.
void MainWindow::build_actions() {
    for (const ActionSpec& spec : ACTIONS) {
        auto* action = new QAction(this);
        actions_.*spec.member = action;
        if (spec.icon) action->setIcon(theme::icon(QString::fromLatin1(spec.icon)));
        set_shortcut(action, spec);
        if (spec.checkable) {
            action->setCheckable(true);
            // Checked before the signal is connected, so this first toggled does not reach run.
            action->setChecked(true);
        }
        if (spec.run) {
            // The lambdas keep their own copy of the function pointer and do not refer to the
            // loop's spec.
            const auto run = spec.run;
            // toggled also fires when code changes the check mark, so the status bar follows
            // either way; triggered fires on activation, not on setChecked.
            if (spec.checkable)
                connect(action, &QAction::toggled, this, [this, run](bool on) { run(*this, on); });
            else
                connect(action, &QAction::triggered, this,
                        [this, run](bool checked) { run(*this, checked); });
        }
    }
    // New actions are enabled, so without this call the ones with a rule would be usable until the
    // next change of state.
    apply_enabled_rules();
}

// Touches just the rows with a rule. Refresh, for example, is enabled while connected() is true
// and greyed out otherwise, whereas quit has no rule and is left alone.
void MainWindow::apply_enabled_rules() {
    for (const ActionSpec& spec : ACTIONS) {
        // Disabling an action also turns off its shortcut, not just its menu entry and button.
        if (spec.enabled) (actions_.*spec.member)->setEnabled(spec.enabled(*this));
    }
}

// Needs the actions from build_actions, and must come before build_menus, which puts the toolbar's
// show/hide action into the View menu.
void MainWindow::build_toolbar() {
    toolbar_ = new QToolBar(this);
    // saveState and restoreState find the toolbar by this name; with another name, its saved state
    // would no longer be applied.
    toolbar_->setObjectName(QStringLiteral("main_toolbar"));
    toolbar_->setMovable(false);
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toolbar_->addAction(actions_.connect);
    toolbar_->addAction(actions_.refresh);
    toolbar_->addSeparator();
    toolbar_->addAction(actions_.preferences);
    addToolBar(Qt::TopToolBarArea, toolbar_);
    // This action belongs to the toolbar and has no row in ACTIONS, so neither the rules nor the
    // text loop reach it.
    actions_.toolbar = toolbar_->toggleViewAction();
    set_connect_state(false);
}

// Needs the actions, the toolbar and the docks to exist already. The menus hold the same QAction
// objects as the toolbar, so a text or enabled state set once shows in both places. Titles stay
// empty here until retranslate_actions sets them.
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
    // Entries are made from the docks present now; a dock added later would get none.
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
    // Fills language_menu_, so the submenu has to be created first.
    build_language_menu();
    misc_menu_->addSeparator();
    misc_menu_->addAction(a.port_test);

    help_menu_ = bar->addMenu(QString());
    help_menu_->addAction(a.update);
    help_menu_->addAction(a.about);
}

// Adds one checkable entry per available language code. Meant to run once: a second call would
// append a second set of entries to the menu and to actions_.languages.
void MainWindow::build_language_menu() {
    language_group_ = new QActionGroup(this);
    language_group_->setExclusive(true);
    for (const QString& code : available_languages()) {
        // Fallback for a code that LANGUAGES does not list: "xx" would then show as "xx".
        QString name = code;
        for (const auto& [c, display] : LANGUAGES) {
            if (c == code) name = display;
        }
        // An action created with a group as its parent joins that group by itself.
        auto* action = new QAction(name, language_group_);
        action->setCheckable(true);
        // check_stored_language compares this code with the stored setting.
        action->setData(code);
        // Connected to triggered because check_stored_language calls setChecked, which emits
        // toggled; on toggled, correcting the check mark would start another language switch.
        connect(action, &QAction::triggered, this, [this, code] { set_language(code); });
        language_menu_->addAction(action);
        actions_.languages.append(action);
    }
    check_stored_language();
}

void MainWindow::check_stored_language() {
    // The check mark shows the stored language, also after a failed switch.
    const QString stored = settings_->value(QStringLiteral("language")).toString();
    // Qt moves the check mark as soon as an entry is clicked. If "de" is stored and a switch to
    // "en" fails, this loop checks "de" and unchecks "en" again. A stored value that matches no
    // code leaves all entries unchecked.
    for (QAction* action : actions_.languages) action->setChecked(action->data() == stored);
}

// Sets the texts for the language now installed. It needs the menus, toolbar and actions built,
// and can be repeated after each language change since it replaces texts and adds nothing.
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
    for (const ActionSpec& spec : ACTIONS) {
        QAction* action = a.*spec.member;
        // The table holds the source text; tr looks it up in this class's context, the one named
        // in the marks, and returns it unchanged if there is no translation. Connect has no text
        // and is skipped, so its current wording survives.
        if (spec.text) action->setText(tr(spec.text));
        if (spec.tool_tip) action->setToolTip(tr(spec.tool_tip));
    }
}

}  // namespace ui
