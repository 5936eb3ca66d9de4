// The main window frame, offscreen, on a private settings file: arrangement and
// default sizes, layout save and restore, unread marks, actions, menus, language
// changes, status bar, and that an idle window keeps quiet.

#include "app/version.h"
#include "tests/support/gui_app.h"
#include "tests/ui/ui_test_util.h"
#include "ui/main_window.h"
#include "ui/panels/aprs_chat_panel.h"
#include "ui/panels/aprs_panel.h"
#include "ui/panels/clock_panel.h"
#include "ui/panels/ehamlog_panel.h"
#include "ui/panels/heard_panel.h"
#include "ui/panels/levels_panel.h"
#include "ui/panels/log_panel.h"
#include "ui/panels/logbook_panel.h"
#include "ui/panels/qso_panel.h"
#include "ui/panels/stations_panel.h"
#include "ui/theme/theme.h"
#include "ui/update_flow.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QDir>
#include <QDockWidget>
#include <QEventLoop>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <map>
#include <memory>

using test_util::MarkTranslator;
using test_util::settle;
using ui::MainWindow;

namespace {

const QString MARK = MarkTranslator::MARK;

class MainWindowTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // As at start-up: the theme is on the application before any window.
        ui::theme::apply_theme(support::gui_app());
    }

    std::unique_ptr<QSettings> store() const {
        return std::make_unique<QSettings>(dir.filePath(QStringLiteral("parlonet.ini")),
                                           QSettings::IniFormat);
    }
    std::unique_ptr<MainWindow> make_window() {
        auto w = std::make_unique<MainWindow>(store());
        // A window that lives past the start-up delay must not reach the maker's real site.
        w->update_flow()->set_fetch([] { return std::optional<app::update::Release>(); });
        return w;
    }
    // Shows the window and lets the first-show step run.
    static void show(MainWindow& w) {
        w.show();
        settle(10);
    }
    static QDockWidget* dock(MainWindow& w, ui::Panel* p) { return w.dock_of(p); }
    static QList<QDockWidget*> all_docks(MainWindow& w) {
        QList<QDockWidget*> out;
        for (const auto& d : w.docks()) out.append(d.first);
        return out;
    }
    static bool in_front(QDockWidget* d) { return d->isVisible() && !d->visibleRegion().isEmpty(); }

    // The arrangement of a first start, with its default sizes.
    static void expect_default_arrangement(MainWindow& w) {
        QDockWidget* stations = dock(w, w.stations_panel());
        QDockWidget* heard = dock(w, w.heard_panel());
        QDockWidget* qso = dock(w, w.qso_panel());
        QDockWidget* logbook = dock(w, w.logbook_panel());
        QDockWidget* levels = dock(w, w.levels_panel());
        for (QDockWidget* d : all_docks(w)) {
            EXPECT_FALSE(d->isFloating()) << d->objectName().toStdString();
            EXPECT_FALSE(d->isHidden()) << d->objectName().toStdString();
        }
        EXPECT_EQ(w.dockWidgetArea(stations), Qt::LeftDockWidgetArea);
        EXPECT_EQ(w.dockWidgetArea(heard), Qt::LeftDockWidgetArea);
        EXPECT_EQ(w.dockWidgetArea(qso), Qt::RightDockWidgetArea);
        // Side by side on the left, QSO right of them.
        EXPECT_EQ(stations->y(), heard->y());
        EXPECT_LT(stations->geometry().right(), heard->x());
        EXPECT_LT(heard->geometry().right(), qso->x());
        EXPECT_GT(stations->width(), heard->width());
        EXPECT_GT(heard->width(), qso->width());

        // The bottom band: 265 pixels, Logbook in front of its tab group, Levels beside.
        EXPECT_EQ(w.dockWidgetArea(logbook), Qt::BottomDockWidgetArea);
        EXPECT_EQ(w.dockWidgetArea(levels), Qt::BottomDockWidgetArea);
        // Levels spans the band; Logbook shares it with the tab bar above it.
        EXPECT_EQ(levels->height(), MainWindow::BOTTOM_BAND);
        EXPECT_EQ(logbook->geometry().bottom(), levels->geometry().bottom());
        EXPECT_GT(logbook->y(), levels->y());
        EXPECT_LT(logbook->geometry().right(), levels->x());
        EXPECT_GT(logbook->y(), stations->geometry().bottom());
        EXPECT_TRUE(in_front(logbook));
        EXPECT_TRUE(in_front(levels));
        const QList<QDockWidget*> tabs = w.tabifiedDockWidgets(logbook);
        for (ui::Panel* p :
             {static_cast<ui::Panel*>(w.ehamlog_panel()), static_cast<ui::Panel*>(w.aprs_panel()),
              static_cast<ui::Panel*>(w.aprs_chat_panel()), static_cast<ui::Panel*>(w.log_panel()),
              static_cast<ui::Panel*>(w.clock_panel())}) {
            EXPECT_TRUE(tabs.contains(dock(w, p))) << p->objectName().toStdString();
            EXPECT_FALSE(in_front(dock(w, p))) << p->objectName().toStdString();
        }
        EXPECT_FALSE(tabs.contains(levels));
    }

    QTemporaryDir dir;
};

TEST(WindowFit, SpecifiedSizeWhereItFitsElseTheAvailableArea) {
    const QSize wanted(1280, 800);
    const QMargins frame(2, 30, 2, 2);
    struct Case {
        const char* screen;
        QRect available;
        QSize size;
    };
    const Case cases[] = {
        {"full HD with a bottom panel", {0, 0, 1920, 1040}, {1280, 800}},
        {"laptop with a top bar", {0, 27, 1366, 741}, {1280, 709}},
        {"laptop without panels", {0, 0, 1366, 768}, {1280, 736}},
        {"exactly the window", {0, 0, 1280, 800}, {1276, 768}},
        {"old netbook", {0, 0, 1024, 600}, {1020, 568}},
        {"second screen right of the first", {1920, 0, 1366, 768}, {1280, 736}},
        {"second screen above", {0, -1080, 1920, 1080}, {1280, 800}},
    };
    for (const Case& c : cases) {
        const QRect r = ui::fit_window(wanted, c.available, frame);
        EXPECT_EQ(r.size(), c.size) << c.screen;
        // Title bar and borders included, the window lies on the screen's free area.
        EXPECT_TRUE(c.available.contains(r.marginsAdded(frame))) << c.screen;
    }
}

TEST_F(MainWindowTest, FirstWindowFitsItsScreen) {
    auto w = make_window();
    show(*w);
    const QRect available = w->screen()->availableGeometry();
    EXPECT_TRUE(available.contains(w->frameGeometry()))
        << "window " << w->frameGeometry().width() << "x" << w->frameGeometry().height() << "+"
        << w->frameGeometry().x() << "+" << w->frameGeometry().y() << " on " << available.width()
        << "x" << available.height();
    // The status bar is on the screen.
    const QRect bar(w->statusBar()->mapToGlobal(QPoint(0, 0)), w->statusBar()->size());
    EXPECT_TRUE(available.contains(bar));
    if (available.width() >= 1400 && available.height() >= 900) {
        EXPECT_EQ(w->size(), QSize(1280, 800));
    }
}

TEST_F(MainWindowTest, DocksAreNamedTitledAndConfiguredInDockOrder) {
    auto w = make_window();
    EXPECT_EQ(w->objectName(), "ParlonetMainWindow");
    EXPECT_EQ(w->windowTitle(), QString::fromUtf8(app::APP_NAME));
    EXPECT_EQ(w->centralWidget()->maximumWidth(), 0);

    const std::pair<const char*, const char*> expected[] = {
        {"dock_panel_stations", "Stations"}, {"dock_panel_qso", "QSO"},
        {"dock_panel_heard", "Last heard"},  {"dock_panel_logbook", "Logbook"},
        {"dock_panel_levels", "Levels"},     {"dock_panel_ehamlog", "eHamLog"},
        {"dock_panel_aprs", "APRS"},         {"dock_panel_aprs_chat", "APRS chat"},
        {"dock_panel_log", "Log"},           {"dock_panel_clock", "Clock"},
    };
    ASSERT_EQ(w->docks().size(), 10);
    for (int i = 0; i < 10; ++i) {
        QDockWidget* d = w->docks()[i].first;
        ui::Panel* p = w->docks()[i].second;
        EXPECT_EQ(d->objectName(), expected[i].first);
        EXPECT_EQ(d->windowTitle(), expected[i].second);
        EXPECT_EQ(d->widget(), p);
        EXPECT_EQ(p->minimumHeight(), 80);
        EXPECT_EQ(d->allowedAreas(),
                  Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea | Qt::BottomDockWidgetArea);
        EXPECT_EQ(d->features(), QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable |
                                     QDockWidget::DockWidgetClosable);
    }
}

TEST_F(MainWindowTest, FirstStartGivesTheBuiltInArrangementWithDefaultSizes) {
    auto w = make_window();
    EXPECT_FALSE(w->saved_layout_in_force());
    show(*w);
    expect_default_arrangement(*w);
}

TEST_F(MainWindowTest, SavedLayoutIsRestoredOnlyUnderItsOwnVersion) {
    {
        auto w = make_window();
        show(*w);
        dock(*w, w->clock_panel())->close();
        w->addDockWidget(Qt::LeftDockWidgetArea, dock(*w, w->qso_panel()));
        w->close();
    }
    {
        auto w = make_window();
        EXPECT_TRUE(w->saved_layout_in_force());
        show(*w);
        EXPECT_TRUE(dock(*w, w->clock_panel())->isHidden());
        EXPECT_EQ(w->dockWidgetArea(dock(*w, w->qso_panel())), Qt::LeftDockWidgetArea);
        // The same state saved by a build with another layout version.
        auto s = store();
        s->setValue(QStringLiteral("layout/state"), w->saveState(MainWindow::LAYOUT_VERSION - 1));
    }
    auto w = make_window();
    EXPECT_FALSE(w->saved_layout_in_force());
    show(*w);
    expect_default_arrangement(*w);
}

TEST_F(MainWindowTest, UnreadableOrAllClosedLayoutFallsBackToTheDefault) {
    {
        auto s = store();
        s->setValue(QStringLiteral("layout/state"), QByteArray("not a dock state"));
    }
    {
        auto w = make_window();
        EXPECT_FALSE(w->saved_layout_in_force());
        show(*w);
        expect_default_arrangement(*w);
        for (QDockWidget* d : all_docks(*w)) d->close();
        w->close();
    }
    auto w = make_window();
    EXPECT_TRUE(w->saved_layout_in_force());
    show(*w);
    expect_default_arrangement(*w);
}

// Start, close, start again with the window size untouched: the docks keep the
// sizes of the first start (the bottom band used to grow and Levels to shrink a
// little more with every start).
TEST_F(MainWindowTest, RestartsKeepTheDockSizes) {
    auto sizes = [](MainWindow& w) {
        QList<QSize> out;
        for (QDockWidget* d : all_docks(w)) out.append(d->size());
        return out;
    };
    QList<QSize> first;
    for (int start = 1; start <= 5; ++start) {
        auto w = make_window();
        show(*w);
        const QList<QSize> now = sizes(*w);
        if (start == 1) {
            first = now;
        } else {
            for (int i = 0; i < now.size(); ++i) {
                const QString name = all_docks(*w)[i]->objectName();
                EXPECT_NEAR(now[i].width(), first[i].width(), 2)
                    << "start " << start << " " << name.toStdString();
                EXPECT_NEAR(now[i].height(), first[i].height(), 2)
                    << "start " << start << " " << name.toStdString();
            }
        }
        w->close();
    }
}

TEST_F(MainWindowTest, FloatingDockComesBackWhereItWas) {
    const QRect where(140, 120, 420, 260);
    {
        auto w = make_window();
        show(*w);
        QDockWidget* log = dock(*w, w->log_panel());
        log->setFloating(true);
        log->setGeometry(where);
        settle();
        ASSERT_EQ(log->geometry(), where);
        w->close();
    }
    auto w = make_window();
    show(*w);
    QDockWidget* log = dock(*w, w->log_panel());
    EXPECT_TRUE(log->isFloating());
    EXPECT_TRUE(log->isVisible());
    EXPECT_EQ(log->geometry(), where);
    // The rest stays docked.
    EXPECT_FALSE(dock(*w, w->stations_panel())->isFloating());
}

TEST_F(MainWindowTest, UnreadMarksOnAHiddenDockClearWhenItIsRaised) {
    auto w = make_window();
    show(*w);
    ui::Panel* chat = w->aprs_chat_panel();
    QDockWidget* d = dock(*w, chat);
    ASSERT_FALSE(in_front(d));

    w->mark_unread(chat);
    w->mark_unread(chat);
    EXPECT_EQ(d->windowTitle(), QStringLiteral("\u25CF APRS chat (2)"));
    EXPECT_EQ(d->toggleViewAction()->text(), "APRS chat");
    w->mark_unread(chat, 3);
    EXPECT_EQ(d->windowTitle(), QStringLiteral("\u25CF APRS chat (5)"));

    // The mark survives a language change, translated.
    MarkTranslator mark;
    QCoreApplication::installTranslator(&mark);
    settle();
    EXPECT_EQ(d->windowTitle(), QStringLiteral("\u25CF ") + MARK + "APRS chat (5)");
    EXPECT_EQ(d->toggleViewAction()->text(), MARK + "APRS chat");
    QCoreApplication::removeTranslator(&mark);
    settle();

    w->show_dock(chat);
    settle();
    EXPECT_TRUE(in_front(d));
    EXPECT_EQ(d->windowTitle(), "APRS chat");
    EXPECT_EQ(w->unread(chat), 0);

    // A mark on a panel in view changes nothing.
    w->mark_unread(chat, 4);
    EXPECT_EQ(d->windowTitle(), "APRS chat");
    EXPECT_EQ(w->unread(chat), 0);
}

TEST_F(MainWindowTest, ResetLayoutBringsBackClosedAndFloatingDocks) {
    auto w = make_window();
    show(*w);
    dock(*w, w->qso_panel())->close();
    dock(*w, w->clock_panel())->close();
    dock(*w, w->stations_panel())->setFloating(true);
    w->addDockWidget(Qt::RightDockWidgetArea, dock(*w, w->logbook_panel()));
    settle();
    w->actions().reset_layout->trigger();
    settle();
    expect_default_arrangement(*w);
}

TEST_F(MainWindowTest, DockAllUnfloatsAndShowsEveryDock) {
    auto w = make_window();
    show(*w);
    QDockWidget* stations = dock(*w, w->stations_panel());
    dock(*w, w->heard_panel())->setFloating(true);
    stations->close();
    settle();
    w->actions().dock_all->trigger();
    settle();
    for (QDockWidget* d : all_docks(*w)) {
        EXPECT_FALSE(d->isFloating()) << d->objectName().toStdString();
        EXPECT_FALSE(d->isHidden()) << d->objectName().toStdString();
    }
}

// Menu contents as text, "-" for a separator and ">" before a submenu title.
QStringList menu_texts(QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions()) {
        if (a->isSeparator())
            out.append(QStringLiteral("-"));
        else if (a->menu())
            out.append(QStringLiteral(">") + a->menu()->title());
        else
            out.append(a->text());
    }
    return out;
}

TEST_F(MainWindowTest, MenusAndToolbarHoldTheirActionsInOrder) {
    auto w = make_window();
    QStringList titles;
    std::map<QString, QMenu*> menus;
    for (QAction* a : w->menuBar()->actions()) {
        titles.append(a->menu()->title());
        menus[a->menu()->title()] = a->menu();
    }
    EXPECT_EQ(titles, (QStringList{"&File", "&View", "&Window", "&Logbook", "&APRS", "e&HamLog",
                                   "&Misc", "&Help"}));
    const std::pair<const char*, QStringList> contents[] = {
        {"&File", {"Connect", "-", "Preferences…", "-", "Quit"}},
        {"&View", {"Toolbar", "Status bar"}},
        {"&Window",
         {"Stations", "QSO", "Last heard", "Logbook", "Levels", "eHamLog", "APRS", "APRS chat",
          "Log", "Clock", "-", "Dock all windows", "Reset layout"}},
        {"&Logbook",
         {"New database…", "Open database…", "Save a copy as…", "-", "Import ADIF…", "Export ADIF…",
          "-", "Delete all records…", "-", "Open logbook panel"}},
        {"&APRS", {"APRS chat", "Send beacon now"}},
        {"e&HamLog", {"Publish activity…", "Refresh now", "-", "Open eHamLog panel"}},
        {"&Misc", {">&Language", "-", "Test ports 5198/5199…"}},
        {"&Help", {"Check for updates…", "About"}},
    };
    for (const auto& [title, items] : contents) {
        EXPECT_EQ(menu_texts(menus[QString::fromUtf8(title)]), items) << title;
    }

    QToolBar* bar = w->toolbar();
    EXPECT_EQ(bar->objectName(), "main_toolbar");
    EXPECT_FALSE(bar->isMovable());
    EXPECT_EQ(bar->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    EXPECT_EQ(w->toolBarArea(bar), Qt::TopToolBarArea);
    const QList<QAction*> tools = bar->actions();
    ASSERT_EQ(tools.size(), 4);
    EXPECT_EQ(tools[0], w->actions().connect);
    EXPECT_EQ(tools[1], w->actions().refresh);
    EXPECT_TRUE(tools[2]->isSeparator());
    EXPECT_EQ(tools[3], w->actions().preferences);
    EXPECT_EQ(w->actions().refresh->toolTip(), "Reload the station list now");
    EXPECT_TRUE(w->actions().status_bar->isCheckable());
    EXPECT_TRUE(w->actions().status_bar->isChecked());
}

TEST_F(MainWindowTest, ActionsOfFlowsNotYetInTheWindowAreDisabled) {
    auto w = make_window();
    const MainWindow::Actions& a = w->actions();
    for (QAction* pending : {a.connect, a.refresh, a.preferences, a.port_test, a.beacon, a.publish,
                             a.spot_refresh, a.new_logbook, a.open_logbook, a.save_copy,
                             a.import_adif, a.export_adif, a.clear_logbook}) {
        EXPECT_FALSE(pending->isEnabled()) << pending->text().toStdString();
    }
    for (QAction* working : {a.quit, a.reset_layout, a.dock_all, a.status_bar, a.toolbar, a.about,
                             a.update, a.aprs_chat, a.spot_panel, a.logbook_panel}) {
        EXPECT_TRUE(working->isEnabled()) << working->text().toStdString();
    }
}

// The platform's usual key where it has one, else the common one.
QKeySequence usual(QKeySequence::StandardKey key, const char* common) {
    const QList<QKeySequence> platform = QKeySequence::keyBindings(key);
    return platform.isEmpty() ? QKeySequence(QString::fromLatin1(common)) : platform.first();
}

TEST_F(MainWindowTest, UsualShortcutsAreSetOnceEach) {
    auto w = make_window();
    const MainWindow::Actions& a = w->actions();
    const std::pair<QAction*, QKeySequence> cases[] = {
        {a.quit, usual(QKeySequence::Quit, "Ctrl+Q")},
        {a.preferences, usual(QKeySequence::Preferences, "Ctrl+,")},
        {a.refresh, usual(QKeySequence::Refresh, "F5")},
        {a.connect, QKeySequence(QStringLiteral("Ctrl+K"))},
        // There is no manual to open; F1 brings the About box with the version.
        {a.about, usual(QKeySequence::HelpContents, "F1")},
    };
    for (const auto& [action, key] : cases) {
        EXPECT_FALSE(key.isEmpty());
        EXPECT_EQ(action->shortcut().toString(), key.toString()) << action->text().toStdString();
    }
    // Ctrl+, on every platform where the preferences have no key of their own.
    if (QKeySequence::keyBindings(QKeySequence::Preferences).isEmpty()) {
        EXPECT_EQ(a.preferences->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    }

    // Two actions on one key would make Qt trigger neither.
    std::map<QString, QString> owner;
    for (QAction* action : w->findChildren<QAction*>()) {
        for (const QKeySequence& key : action->shortcuts()) {
            const QString text = key.toString();
            EXPECT_TRUE(owner.emplace(text, action->text()).second)
                << text.toStdString() << ": " << owner[text].toStdString() << " and "
                << action->text().toStdString();
        }
    }
    // The connect shortcut stays when the action's text changes with the state.
    w->set_connect_state(true);
    EXPECT_EQ(a.connect->shortcut().toString(), QStringLiteral("Ctrl+K"));
}

TEST_F(MainWindowTest, ShowActionsBringTheirDockToTheFront) {
    auto w = make_window();
    show(*w);
    const std::pair<QAction*, ui::Panel*> cases[] = {
        {w->actions().aprs_chat, w->aprs_chat_panel()},
        {w->actions().spot_panel, w->ehamlog_panel()},
        {w->actions().logbook_panel, w->logbook_panel()},
    };
    for (const auto& [action, panel] : cases) {
        dock(*w, panel)->close();
        action->trigger();
        settle();
        EXPECT_TRUE(in_front(dock(*w, panel))) << panel->objectName().toStdString();
    }
}

TEST_F(MainWindowTest, ConnectStateSwitchesTextsEnablingAndButtonLook) {
    auto w = make_window();
    // The style sheet tells the two looks apart by object name only.
    w->setStyleSheet(
        QStringLiteral("QToolButton#btn_connect { color: #00ff00; }"
                       "QToolButton#btn_disconnect { color: #ff0000; }"));
    show(*w);
    QWidget* button = w->toolbar()->widgetForAction(w->actions().connect);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->objectName(), "btn_connect");
    EXPECT_EQ(w->actions().connect->text(), "Connect");
    EXPECT_EQ(button->palette().color(QPalette::ButtonText), QColor("#00ff00"));

    w->set_connect_state(true);
    EXPECT_TRUE(w->connected());
    EXPECT_EQ(w->actions().connect->text(), "Disconnect");
    EXPECT_TRUE(w->actions().refresh->isEnabled());
    EXPECT_FALSE(w->actions().port_test->isEnabled());
    EXPECT_EQ(button->objectName(), "btn_disconnect");
    EXPECT_EQ(button->palette().color(QPalette::ButtonText), QColor("#ff0000"));

    w->set_connect_state(false);
    EXPECT_FALSE(w->connected());
    EXPECT_EQ(w->actions().connect->text(), "Connect");
    EXPECT_FALSE(w->actions().refresh->isEnabled());
    EXPECT_EQ(button->objectName(), "btn_connect");
    EXPECT_EQ(button->palette().color(QPalette::ButtonText), QColor("#00ff00"));
}

TEST_F(MainWindowTest, StatusBarHasThreeHiddenBadgesAndAPlainStatusLine) {
    auto w = make_window();
    show(*w);
    EXPECT_EQ(w->status_text(), "Disconnected");
    for (QLabel* badge : {w->nat_badge(), w->aprs_badge(), w->ehamlog_badge()}) {
        EXPECT_EQ(badge->objectName(), "badge");
        EXPECT_TRUE(badge->isHidden());
        EXPECT_EQ(badge->parentWidget(), w->statusBar());
    }
    w->set_nat(40123);
    EXPECT_TRUE(w->nat_badge()->isVisible());
    EXPECT_EQ(w->nat_badge()->text(), "NAT :40123");
    // Badges sit on the right in the order NAT, APRS, eHamLog.
    w->aprs_badge()->show();
    w->ehamlog_badge()->show();
    settle();
    EXPECT_LT(w->nat_badge()->x(), w->aprs_badge()->x());
    EXPECT_LT(w->aprs_badge()->x(), w->ehamlog_badge()->x());

    w->set_status(QStringLiteral("Connected to EA1AAA"));
    EXPECT_EQ(w->status_text(), "Connected to EA1AAA");
    w->actions().status_bar->trigger();
    EXPECT_TRUE(w->statusBar()->isHidden());
    w->actions().status_bar->trigger();
    EXPECT_FALSE(w->statusBar()->isHidden());
}

// Qt shows a hovered item's status tip in the status line and clears the line
// for an item without one; the connection state must come back.
// What the status bar shows: a hover tip over the status line, else the line.
QString shown(MainWindow& w) {
    const QString tip = w.statusBar()->currentMessage();
    if (!tip.isEmpty()) return tip;
    return w.status_line()->isVisible() ? w.status_line()->text() : QString();
}

TEST_F(MainWindowTest, StatusLineSurvivesMenusAndHoverTips) {
    auto w = make_window();
    show(*w);
    ASSERT_EQ(shown(*w), "Disconnected");

    // Opening the File menu from the bar and moving onto its items, as the mouse does.
    QMenu* file = w->menuBar()->actions().first()->menu();
    w->menuBar()->setActiveAction(file->menuAction());
    settle();
    ASSERT_TRUE(file->isVisible());
    file->setActiveAction(w->actions().quit);
    settle();
    EXPECT_EQ(shown(*w), "Disconnected");
    file->hide();
    settle();
    EXPECT_EQ(shown(*w), "Disconnected");

    // A tip of its own shows while hovered; the empty tip after it brings the state back.
    w->set_status(QStringLiteral("Connected to EA1AAA"));
    for (QWidget* target :
         {static_cast<QWidget*>(w->menuBar()), w->toolbar()->widgetForAction(w->actions().refresh),
          static_cast<QWidget*>(w.get())}) {
        QStatusTipEvent tip(QStringLiteral("Reload the station list now"));
        QApplication::sendEvent(target, &tip);
        EXPECT_EQ(shown(*w), "Reload the station list now");
        QStatusTipEvent none{QString()};
        QApplication::sendEvent(target, &none);
        EXPECT_EQ(shown(*w), "Connected to EA1AAA") << target->metaObject()->className();
        EXPECT_EQ(w->status_text(), "Connected to EA1AAA");
    }
}

// Every user-visible text of the frame, with what it must equal or begin with.
QStringList frame_texts(MainWindow& w) {
    QStringList out;
    for (const auto& [dock, panel] : w.docks()) {
        out.append(dock->windowTitle());
        out.append(dock->toggleViewAction()->text());
    }
    std::function<void(QMenu*)> walk = [&](QMenu* m) {
        out.append(m->title());
        for (QAction* a : m->actions()) {
            if (a->isSeparator()) continue;
            if (a->menu())
                walk(a->menu());
            else if (!w.actions().languages.contains(a))
                out.append(a->text());
        }
    };
    for (QAction* a : w.menuBar()->actions()) walk(a->menu());
    for (QAction* a : w.toolbar()->actions()) {
        if (!a->isSeparator()) out.append(a->text());
    }
    out.append(w.actions().refresh->toolTip());
    out.append(w.status_text());
    return out;
}

TEST_F(MainWindowTest, LanguageChangeRetranslatesEveryTextAndEachPanelOnce) {
    auto w = make_window();
    show(*w);
    // A floating panel is a window of its own and must not be told twice.
    dock(*w, w->log_panel())->setFloating(true);
    settle();

    struct Counter : QObject {
        std::map<QObject*, int> seen;
        bool eventFilter(QObject* o, QEvent* e) override {
            if (e->type() == QEvent::LanguageChange) ++seen[o];
            return false;
        }
    } counter;
    for (const auto& [dock, panel] : w->docks()) panel->installEventFilter(&counter);

    MarkTranslator mark;
    QCoreApplication::installTranslator(&mark);
    settle();
    for (const QString& text : frame_texts(*w)) {
        EXPECT_TRUE(text.startsWith(MARK) || text.startsWith(QStringLiteral("\u25CF ") + MARK))
            << text.toStdString();
    }
    EXPECT_EQ(w->status_text(), MARK + "Disconnected");
    EXPECT_EQ(w->windowTitle(), QString::fromUtf8(app::APP_NAME));
    EXPECT_EQ(w->log_panel()->title(), MARK + "Log");
    for (const auto& [dock, panel] : w->docks()) {
        EXPECT_EQ(counter.seen[panel], 1) << panel->objectName().toStdString();
    }

    QCoreApplication::removeTranslator(&mark);
    settle();
    for (const QString& text : frame_texts(*w)) {
        EXPECT_FALSE(text.contains(MARK)) << text.toStdString();
    }
    EXPECT_EQ(w->status_text(), "Disconnected");
    for (const auto& [dock, panel] : w->docks()) {
        EXPECT_EQ(counter.seen[panel], 2) << panel->objectName().toStdString();
    }
}

TEST_F(MainWindowTest, SetLanguageStoresOnlyALanguageThatInstalls) {
    store()->setValue(QStringLiteral("language"), QStringLiteral("en"));
    auto w = make_window();
    show(*w);
    ASSERT_FALSE(w->actions().languages.isEmpty());
    QAction* english = w->actions().languages.first();
    EXPECT_EQ(english->data().toString(), "en");
    EXPECT_EQ(english->text(), "English");
    EXPECT_TRUE(english->isChecked());

    w->set_language(QStringLiteral("xx"));
    settle();
    // The note outlives the language change that the failed switch causes.
    EXPECT_EQ(w->status_text(), "Translation for 'xx' is not available");
    EXPECT_EQ(w->settings().value(QStringLiteral("language")).toString(), "en");
    EXPECT_TRUE(english->isChecked());

    w->settings().setValue(QStringLiteral("language"), QStringLiteral("xx"));
    english->trigger();
    settle();
    EXPECT_EQ(w->settings().value(QStringLiteral("language")).toString(), "en");
    EXPECT_TRUE(english->isChecked());
    EXPECT_EQ(w->status_text(), "Disconnected");
}

TEST_F(MainWindowTest, SpanishCatalogueCoversEveryTextOfTheFrame) {
    auto w = make_window();
    show(*w);
    w->mark_unread(w->aprs_chat_panel(), 2);
    const QStringList english = frame_texts(*w);

    w->set_language(QStringLiteral("es"));
    settle();
    EXPECT_EQ(w->settings().value(QStringLiteral("language")).toString(), "es");
    const QStringList spanish = frame_texts(*w);
    // These read the same in both languages; everything else must change.
    const QStringList same = {"QSO", "APRS", "eHamLog", "e&HamLog"};
    ASSERT_EQ(spanish.size(), english.size());
    for (int i = 0; i < english.size(); ++i) {
        if (same.contains(english[i])) continue;
        EXPECT_NE(spanish[i], english[i]) << english[i].toStdString();
    }
    EXPECT_EQ(dock(*w, w->stations_panel())->windowTitle(), "Estaciones");
    EXPECT_EQ(dock(*w, w->aprs_chat_panel())->windowTitle(),
              QStringLiteral("\u25CF Chat APRS (2)"));
    EXPECT_EQ(w->status_text(), "Desconectado");
    EXPECT_EQ(w->actions().connect->text(), "Conectar");
    for (QAction* a : w->actions().languages) {
        EXPECT_EQ(a->isChecked(), a->data().toString() == "es") << a->text().toStdString();
    }

    w->set_language(QStringLiteral("en"));
    settle();
    EXPECT_EQ(frame_texts(*w), english);
    EXPECT_EQ(w->settings().value(QStringLiteral("language")).toString(), "en");
}

TEST_F(MainWindowTest, FavouritesAreKeptPerNetwork) {
    {
        auto s = store();
        s->setValue(QStringLiteral("server"), QStringLiteral(" dir2.tarvo.net:5200 "));
        s->setValue(QStringLiteral("stations/favorites/tarvo"),
                    QStringList{QStringLiteral("ea1aaa"), QStringLiteral("EA2BBB")});
        s->setValue(QStringLiteral("stations/favorites/parlonet"),
                    QStringList{QStringLiteral("EA9ZZZ")});
    }
    auto w = make_window();
    EXPECT_EQ(w->stations_panel()->favorites(), (QStringList{"EA1AAA", "EA2BBB"}));
    emit w->stations_panel()->favoritesChanged({QStringLiteral("EA3CCC")});
    EXPECT_EQ(w->settings().value(QStringLiteral("stations/favorites/tarvo")).toStringList(),
              QStringList{"EA3CCC"});

    w->settings().remove(QStringLiteral("server"));
    emit w->stations_panel()->favoritesChanged({QStringLiteral("EA4DDD"), QStringLiteral("EA5E")});
    EXPECT_EQ(w->settings().value(QStringLiteral("stations/favorites/parlonet")).toStringList(),
              (QStringList{"EA4DDD", "EA5E"}));
}

TEST_F(MainWindowTest, AboutBoxNamesTheProgram) {
    auto w = make_window();
    QString text, title;
    // Closes the modal box from inside its own event loop; a second timer is the
    // safety net should the first miss it.
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            text = box->text();
            title = box->windowTitle();
            box->accept();
        }
    });
    QTimer::singleShot(3000, [] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(top)) box->reject();
        }
    });
    w->actions().about->trigger();
    EXPECT_EQ(title, "About");
    EXPECT_TRUE(text.startsWith(QStringLiteral("<b>") + QString::fromUtf8(app::APP_NAME) +
                                QStringLiteral("</b><br>")))
        << text.toStdString();
    EXPECT_TRUE(text.contains("Parlonet client made for amateur radio operators worldwide."));
    EXPECT_TRUE(text.contains(QStringLiteral("Qt")));
}

TEST_F(MainWindowTest, QuitSavesTheLayoutAndCloses) {
    auto w = make_window();
    show(*w);
    w->actions().quit->trigger();
    settle();
    EXPECT_FALSE(w->isVisible());
    auto s = store();
    EXPECT_FALSE(s->value(QStringLiteral("layout/geometry")).toByteArray().isEmpty());
    EXPECT_FALSE(s->value(QStringLiteral("layout/state")).toByteArray().isEmpty());
}

// An idle window must not keep the machine busy: no timer faster than the
// clock's once a second.
TEST_F(MainWindowTest, IdleWindowRunsNoTimerFasterThanOnceASecond) {
    auto w = make_window();
    show(*w);
    settle(20);

    struct Counter : QObject {
        std::map<std::pair<QObject*, int>, int> fired;
        bool eventFilter(QObject* o, QEvent* e) override {
            if (e->type() == QEvent::Timer) ++fired[{o, static_cast<QTimerEvent*>(e)->timerId()}];
            return false;
        }
    } counter;
    qApp->installEventFilter(&counter);
    QEventLoop loop;
    QTimer::singleShot(1500, &loop, &QEventLoop::quit);
    loop.exec();
    qApp->removeEventFilter(&counter);

    // In 1.5 s a 1 s timer fires at most twice; a 0.5 s one at least three times.
    for (const auto& [key, n] : counter.fired) {
        EXPECT_LE(n, 2) << key.first->metaObject()->className() << " "
                        << key.first->objectName().toStdString();
    }
}

TEST_F(MainWindowTest, ScreenshotOffscreen) {
    auto w = make_window();
    show(*w);
    w->log_panel()->append(QStringLiteral("[Parlonet client started]"));
    w->log_panel()->append(QStringLiteral("Directory: 142 stations"));
    settle();
    const QString out = QStringLiteral(PARLONET_BINARY_DIR "/screenshots");
    QDir().mkpath(out);
    const QImage shot = w->grab().toImage();
    const qreal dpr = w->devicePixelRatio();
    EXPECT_EQ(shot.size(), w->size() * dpr);
    // Samples of the themed paint: the splitter between Stations and Last heard
    // shows the window's background, the free end of the menu bar its own.
    auto pixel = [&](QPoint p) { return shot.pixelColor((QPointF(p) * dpr).toPoint()); };
    const QRect stations = dock(*w, w->stations_panel())->geometry();
    const QRect heard = dock(*w, w->heard_panel())->geometry();
    ASSERT_GT(heard.left() - stations.right(), 1) << "no splitter between the docks";
    const QPoint splitter((stations.right() + heard.left() + 1) / 2, stations.center().y());
    EXPECT_EQ(pixel(splitter).name(), QString::fromLatin1(ui::theme::BG_0));
    const QRect bar = w->menuBar()->geometry();
    EXPECT_EQ(pixel(QPoint(bar.right() - 3, bar.center().y())).name(),
              QString::fromLatin1(ui::theme::BG_1));
    EXPECT_TRUE(shot.save(out + QStringLiteral("/main_window.png")));
    // The same with the log in front of its tab group.
    w->show_dock(w->log_panel());
    settle();
    EXPECT_TRUE(w->grab().toImage().save(out + QStringLiteral("/main_window_log.png")));
}

}  // namespace
