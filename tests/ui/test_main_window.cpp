// The main window frame, offscreen, on a private settings file: unread marks,
// actions and their keys, menus, the status bar, language changes, the paint,
// and that an idle window keeps quiet. The layout has test_main_window_layout.cpp.

#include "app/version.h"
#include "tests/ui/main_window_fixture.h"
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
#include "ui/flows/update_flow.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QDir>
#include <QDockWidget>
#include <QEventLoop>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <map>
#include <memory>

using test_util::MarkTranslator;
using test_util::settle;
using ui::MainWindow;
using window_test::MainWindowTest;

namespace {

// Builds main windows and drives them through their actions, signals and Qt events, then reads
// back titles, texts, settings and pixels. menu_texts(), frame_texts() and shown() reduce the
// frame to plain strings that can be compared. Translation is tested twice: MarkTranslator puts
// MARK in front of translated texts, which exposes any that bypass translation, and the Spanish
// texts are compared with the English ones position by position. Effects that arrive through the
// event loop, such as a language change, are read after settle(). Event filters count language
// changes and timer ticks.
const QString MARK = MarkTranslator::MARK;

TEST_F(MainWindowTest, UnreadMarksOnAHiddenDockClearWhenItIsRaised) {
    auto w = make_window();
    show(*w);
    ui::Panel* chat = w->aprs_chat_panel();
    QDockWidget* d = dock(*w, chat);
    // The chat must start behind another tab or closed, because marks on a panel in view are
    // ignored, as the end of this test shows.
    ASSERT_FALSE(in_front(d));

    // Calls add up: two with the default count give 2, and the later call with 3 makes 5.
    w->mark_unread(chat);
    w->mark_unread(chat);
    EXPECT_EQ(d->windowTitle(), QStringLiteral("\u25CF APRS chat (2)"));
    // The entry in the Window menu keeps the plain name; the dot and the count belong to the
    // dock's title alone.
    EXPECT_EQ(d->toggleViewAction()->text(), "APRS chat");
    w->mark_unread(chat, 3);
    EXPECT_EQ(d->windowTitle(), QStringLiteral("\u25CF APRS chat (5)"));

    // The mark survives a language change, translated.
    MarkTranslator mark;
    QCoreApplication::installTranslator(&mark);
    settle();
    // MARK comes after the dot, which shows that the name is translated by itself and the dot and
    // count are put round it afterwards.
    EXPECT_EQ(d->windowTitle(), QStringLiteral("\u25CF ") + MARK + "APRS chat (5)");
    EXPECT_EQ(d->toggleViewAction()->text(), MARK + "APRS chat");
    QCoreApplication::removeTranslator(&mark);
    settle();

    // Raising the dock must clear the count as well as the title, or the next mark would go on
    // from 5.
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

// Lists one level of a menu in order: "-" for a separator, ">" and the title for a submenu, whose
// own entries are not listed, and the text for the rest. The Misc menu thus starts with
// ">&Language", "-".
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
    // Keyed by title including the mnemonic marker, so the table below must spell "e&HamLog"
    // exactly as the menu does.
    std::map<QString, QMenu*> menus;
    for (QAction* a : w->menuBar()->actions()) {
        titles.append(a->menu()->title());
        menus[a->menu()->title()] = a->menu();
    }
    EXPECT_EQ(titles, (QStringList{"&File", "&View", "&Window", "&Logbook", "&APRS", "e&HamLog",
                                   "&Misc", "&Help"}));
    // Order and separators count, so moving an entry fails this as surely as removing one. Entries
    // with an ellipsis are UTF-8 literals.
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
    // The toolbar holds the very same action objects as the window's action list, so a change of
    // text or enabled state shows in both places.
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
    // Refresh waits for a connection.
    for (QAction* pending :
         {a.refresh, a.port_test, a.beacon, a.publish, a.spot_refresh}) {
        EXPECT_FALSE(pending->isEnabled()) << pending->text().toStdString();
    }
    // Checked on a window that has not been connected, so none of these may depend on a
    // connection.
    for (QAction* working :
         {a.connect, a.preferences, a.quit, a.reset_layout, a.dock_all, a.status_bar, a.toolbar,
          a.about, a.update, a.aprs_chat, a.spot_panel, a.logbook_panel, a.new_logbook,
          a.open_logbook, a.save_copy, a.import_adif, a.export_adif, a.clear_logbook}) {
        EXPECT_TRUE(working->isEnabled()) << working->text().toStdString();
    }
}

// The platform's usual key where it has one, else the common one.
QKeySequence usual(QKeySequence::StandardKey key, const char* common) {
    // Qt lists the bindings with the preferred one first. Where the platform has none for
    // Preferences, the list is empty and "Ctrl+," is used.
    const QList<QKeySequence> platform = QKeySequence::keyBindings(key);
    return platform.isEmpty() ? QKeySequence(QString::fromLatin1(common)) : platform.first();
}

TEST_F(MainWindowTest, UsualShortcutsAreSetOnceEach) {
    auto w = make_window();
    const MainWindow::Actions& a = w->actions();
    // The expected keys are worked out at run time, so the same table holds on platforms with
    // different standard keys.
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
        // In text form a comma also separates the keys of a sequence, so the result of parsing
        // "Ctrl+," is compared with the key given by its code.
        EXPECT_EQ(a.preferences->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    }

    // Two actions on one key would make Qt trigger neither.
    std::map<QString, QString> owner;
    // Covers the actions owned by the window and by its descendants, so a clash with an action
    // inside a panel is found too.
    for (QAction* action : w->findChildren<QAction*>()) {
        for (const QKeySequence& key : action->shortcuts()) {
            const QString text = key.toString();
            // emplace() leaves an existing entry alone and reports false, so on a clash
            // owner[text] still names the first action with that key and the message can show
            // both.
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
        // Closed first, so the action has to bring the dock back; one already in front would pass
        // without doing anything.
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
    // The toolbar makes this button for the action itself, so it can only be reached through the
    // action.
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
    // A new object name alone does not make Qt evaluate the style sheet again; the widget has to
    // be polished anew. Reading the palette shows that this happened, which the name check above
    // cannot.
    EXPECT_EQ(button->palette().color(QPalette::ButtonText), QColor("#ff0000"));

    w->set_connect_state(false);
    EXPECT_FALSE(w->connected());
    EXPECT_EQ(w->actions().connect->text(), "Connect");
    EXPECT_FALSE(w->actions().refresh->isEnabled());
    EXPECT_EQ(button->objectName(), "btn_connect");
    // Switching back is checked as well, since a look applied once and then left in place would
    // pass the first half.
    EXPECT_EQ(button->palette().color(QPalette::ButtonText), QColor("#00ff00"));
}

TEST_F(MainWindowTest, StatusBarHasThreeHiddenBadgesAndAPlainStatusLine) {
    auto w = make_window();
    show(*w);
    EXPECT_EQ(w->status_text(), "Disconnected");
    for (QLabel* badge : {w->nat_badge(), w->aprs_badge(), w->ehamlog_badge()}) {
        EXPECT_EQ(badge->objectName(), "badge");
        // isHidden() tells whether the badge itself was hidden, whatever the state of its parents;
        // isVisible() would also be false under a hidden status bar.
        EXPECT_TRUE(badge->isHidden());
        EXPECT_EQ(badge->parentWidget(), w->statusBar());
    }
    // Setting a port both fills in the badge and shows it: 40123 reads "NAT :40123".
    w->set_nat(40123);
    EXPECT_TRUE(w->nat_badge()->isVisible());
    EXPECT_EQ(w->nat_badge()->text(), "NAT :40123");
    // Badges sit on the right in the order NAT, APRS, eHamLog.
    w->aprs_badge()->show();
    w->ehamlog_badge()->show();
    // Showing the badges only requests a new layout; their x positions are right once it has run.
    settle();
    EXPECT_LT(w->nat_badge()->x(), w->aprs_badge()->x());
    EXPECT_LT(w->aprs_badge()->x(), w->ehamlog_badge()->x());

    w->set_status(QStringLiteral("Connected to EA1AAA"));
    EXPECT_EQ(w->status_text(), "Connected to EA1AAA");
    // The action is checkable, so triggering it toggles: the first hides the bar and the second
    // brings it back.
    w->actions().status_bar->trigger();
    EXPECT_TRUE(w->statusBar()->isHidden());
    w->actions().status_bar->trigger();
    EXPECT_FALSE(w->statusBar()->isHidden());
}

// Qt shows a hovered item's status tip in the status line and clears the line
// for an item without one; the connection state must come back.
// What the status bar shows: a hover tip over the status line, else the line.
QString shown(MainWindow& w) {
    // A temporary message covers the status line, so it is looked at first; an empty one means
    // that nothing covers it.
    const QString tip = w.statusBar()->currentMessage();
    if (!tip.isEmpty()) return tip;
    // A hidden label counts as empty, so a line that has the right text but cannot be seen fails
    // the comparison.
    return w.status_line()->isVisible() ? w.status_line()->text() : QString();
}

TEST_F(MainWindowTest, StatusLineSurvivesMenusAndHoverTips) {
    auto w = make_window();
    show(*w);
    ASSERT_EQ(shown(*w), "Disconnected");

    // Opening the File menu from the bar and moving onto its items, as the mouse does.
    QMenu* file = w->menuBar()->actions().first()->menu();
    // Activating the entry opens its popup, which sends the same status tip events as real use of
    // the mouse.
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
    // Tips can start at the menu bar, at a toolbar button or at the window, and the line must come
    // back after each.
    for (QWidget* target :
         {static_cast<QWidget*>(w->menuBar()), w->toolbar()->widgetForAction(w->actions().refresh),
          static_cast<QWidget*>(w.get())}) {
        QStatusTipEvent tip(QStringLiteral("Reload the station list now"));
        // sendEvent() delivers at once and does not take ownership, so the event can live on the
        // stack and the result can be read without settle().
        QApplication::sendEvent(target, &tip);
        EXPECT_EQ(shown(*w), "Reload the station list now");
        // The braces matter: with round brackets, QStatusTipEvent none(QString()) would declare a
        // function.
        QStatusTipEvent none{QString()};
        QApplication::sendEvent(target, &none);
        EXPECT_EQ(shown(*w), "Connected to EA1AAA") << target->metaObject()->className();
        EXPECT_EQ(w->status_text(), "Connected to EA1AAA");
    }
}

// Every user-visible text of the frame, with what it must equal or begin with.
QStringList frame_texts(MainWindow& w) {
    // The texts are gathered in a fixed order, so two lists taken from one window in different
    // languages can be compared index by index.
    QStringList out;
    for (const auto& [dock, panel] : w.docks()) {
        out.append(dock->windowTitle());
        out.append(dock->toggleViewAction()->text());
    }
    // A std::function captured by reference lets the walk call itself for submenus at any depth.
    std::function<void(QMenu*)> walk = [&](QMenu* m) {
        out.append(m->title());
        for (QAction* a : m->actions()) {
            // Separators have no text to check. Language names are left out further down, so
            // callers need not expect them to be translated.
            if (a->isSeparator()) continue;
            if (a->menu())
                walk(a->menu());
            else if (!w.actions().languages.contains(a))
                out.append(a->text());
        }
    };
    for (QAction* a : w.menuBar()->actions()) walk(a->menu());
    for (QAction* a : w.toolbar()->actions()) {
        // Toolbar texts are added although the menus hold some of the same actions, because
        // Refresh, for one, is in none of the menus listed above.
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

    // Counts language changes per panel. Returning false lets the event go on to the panel, which
    // still has to translate itself.
    struct Counter : QObject {
        std::map<QObject*, int> seen;
        bool eventFilter(QObject* o, QEvent* e) override {
            if (e->type() == QEvent::LanguageChange) ++seen[o];
            return false;
        }
    } counter;
    // Installed after the panel has been set floating and the events have settled, so the counts
    // start from zero for the change below.
    for (const auto& [dock, panel] : w->docks()) panel->installEventFilter(&counter);

    MarkTranslator mark;
    QCoreApplication::installTranslator(&mark);
    settle();
    // A text that is set once and never translated again, or not passed through translation at
    // all, lacks MARK and is printed. Docks with unread marks would have the dot in front.
    for (const QString& text : frame_texts(*w)) {
        EXPECT_TRUE(text.startsWith(MARK) || text.startsWith(QStringLiteral("\u25CF ") + MARK))
            << text.toStdString();
    }
    EXPECT_EQ(w->status_text(), MARK + "Disconnected");
    // The program's name is not translated, so the window title must stay as it is.
    EXPECT_EQ(w->windowTitle(), QString::fromUtf8(app::APP_NAME));
    EXPECT_EQ(w->log_panel()->title(), MARK + "Log");
    for (const auto& [dock, panel] : w->docks()) {
        // Zero would mean a panel was missed, and two that it got the event both from Qt and by
        // forwarding.
        EXPECT_EQ(counter.seen[panel], 1) << panel->objectName().toStdString();
    }

    QCoreApplication::removeTranslator(&mark);
    settle();
    for (const QString& text : frame_texts(*w)) {
        EXPECT_FALSE(text.contains(MARK)) << text.toStdString();
    }
    EXPECT_EQ(w->status_text(), "Disconnected");
    for (const auto& [dock, panel] : w->docks()) {
        // The counter is never reset: one change for installing the translator and one for
        // removing it.
        EXPECT_EQ(counter.seen[panel], 2) << panel->objectName().toStdString();
    }
}

TEST_F(MainWindowTest, SetLanguageStoresOnlyALanguageThatInstalls) {
    // Stored before the window is built, so that English is the language it starts with.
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
    // The failed switch must not reach the settings, or the next start would ask for a language
    // that cannot be installed.
    EXPECT_EQ(w->settings().value(QStringLiteral("language")).toString(), "en");
    EXPECT_TRUE(english->isChecked());

    // Puts a wrong value in the settings while English is in use. Choosing the entry that is
    // already checked must still store "en", not be dismissed as no change.
    w->settings().setValue(QStringLiteral("language"), QStringLiteral("xx"));
    english->trigger();
    settle();
    EXPECT_EQ(w->settings().value(QStringLiteral("language")).toString(), "en");
    EXPECT_TRUE(english->isChecked());
    // The successful switch also replaces the note about the missing translation with the
    // connection state.
    EXPECT_EQ(w->status_text(), "Disconnected");
}

TEST_F(MainWindowTest, SpanishCatalogueCoversEveryTextOfTheFrame) {
    auto w = make_window();
    show(*w);
    // Gives one dock a dot and a count, so that a decorated title goes through the change of
    // language too.
    w->mark_unread(w->aprs_chat_panel(), 2);
    const QStringList english = frame_texts(*w);

    w->set_language(QStringLiteral("es"));
    settle();
    EXPECT_EQ(w->settings().value(QStringLiteral("language")).toString(), "es");
    const QStringList spanish = frame_texts(*w);
    // These read the same in both languages; everything else must change.
    const QStringList same = {"QSO", "APRS", "eHamLog", "e&HamLog"};
    // Fatal, because the loop reads both lists with the index of one.
    ASSERT_EQ(spanish.size(), english.size());
    for (int i = 0; i < english.size(); ++i) {
        // The match is exact, mnemonic marker included: "APRS" may stay as it is, but the menu
        // title "&APRS" is not on the list and must read differently.
        if (same.contains(english[i])) continue;
        EXPECT_NE(spanish[i], english[i]) << english[i].toStdString();
    }
    EXPECT_EQ(dock(*w, w->stations_panel())->windowTitle(), "Estaciones");
    EXPECT_EQ(dock(*w, w->aprs_chat_panel())->windowTitle(),
              QStringLiteral("\u25CF Chat APRS (2)"));
    EXPECT_EQ(w->status_text(), "Desconectado");
    EXPECT_EQ(w->actions().connect->text(), "Conectar");
    for (QAction* a : w->actions().languages) {
        // Exactly the Spanish entry may be checked, so the previous one has to lose its mark.
        EXPECT_EQ(a->isChecked(), a->data().toString() == "es") << a->text().toStdString();
    }

    w->set_language(QStringLiteral("en"));
    settle();
    // The whole list must return, including the unread count, which two changes of language may
    // not alter.
    EXPECT_EQ(frame_texts(*w), english);
    EXPECT_EQ(w->settings().value(QStringLiteral("language")).toString(), "en");
}

TEST_F(MainWindowTest, FavouritesAreKeptPerNetwork) {
    {
        // The block ends this settings handle before the window is built and reads the values.
        auto s = store();
        // The spaces and the port must not matter: this address has to select the favourites kept
        // under "tarvo".
        s->setValue(QStringLiteral("server"), QStringLiteral(" dir2.tarvo.net:5200 "));
        s->setValue(QStringLiteral("stations/favorites/tarvo"),
                    QStringList{QStringLiteral("ea1aaa"), QStringLiteral("EA2BBB")});
        s->setValue(QStringLiteral("stations/favorites/parlonet"),
                    QStringList{QStringLiteral("EA9ZZZ")});
    }
    auto w = make_window();
    // The list comes from "tarvo" and not from "parlonet", and the stored "ea1aaa" is shown in
    // capitals.
    EXPECT_EQ(w->stations_panel()->favorites(), (QStringList{"EA1AAA", "EA2BBB"}));
    // Stands in for the user editing favourites; the window has to write the list under the
    // current network's key.
    emit w->stations_panel()->favoritesChanged({QStringLiteral("EA3CCC")});
    EXPECT_EQ(w->settings().value(QStringLiteral("stations/favorites/tarvo")).toStringList(),
              QStringList{"EA3CCC"});

    // Without a server the network is "parlonet". The key is worked out when the list is stored,
    // so the removal takes effect without a new window.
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
    // Looks through all top-level windows, not just the active modal one. If it has to act, title
    // and text are still empty and the checks fail instead of the test hanging. It captures
    // nothing, so it may fire after this test's locals are gone.
    QTimer::singleShot(3000, [] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(top)) box->reject();
        }
    });
    // Blocks until the box is closed, so both timers have to be started before it.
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
    // A separate settings handle, so the layout must have left the window and reached the store.
    auto s = store();
    EXPECT_FALSE(s->value(QStringLiteral("layout/geometry")).toByteArray().isEmpty());
    EXPECT_FALSE(s->value(QStringLiteral("layout/state")).toByteArray().isEmpty());
}

// An idle window must not keep the machine busy: no timer faster than the
// clock's once a second.
TEST_F(MainWindowTest, IdleWindowRunsNoTimerFasterThanOnceASecond) {
    auto w = make_window();
    show(*w);
    // Lets work left over from start-up finish, so that only the idle window's timers are counted.
    settle(20);

    struct Counter : QObject {
        // Keyed by object and timer id, so one object with two slow timers is not taken for one
        // with a fast timer.
        std::map<std::pair<QObject*, int>, int> fired;
        bool eventFilter(QObject* o, QEvent* e) override {
            if (e->type() == QEvent::Timer) ++fired[{o, static_cast<QTimerEvent*>(e)->timerId()}];
            return false;
        }
    } counter;
    // A filter on the application sees the events of all objects in its thread, so timers inside
    // panels and Qt's own widgets are covered too.
    qApp->installEventFilter(&counter);
    QEventLoop loop;
    // A nested loop keeps events flowing for the whole 1.5 s; a plain sleep would deliver none.
    // The one-shot timer fires once and so stays under the limit.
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
    // QRect::right() is the last column inside the rectangle, so docks that touch differ by 1 and
    // only a larger gap leaves room for a splitter.
    ASSERT_GT(heard.left() - stations.right(), 1) << "no splitter between the docks";
    // The middle of the gap: with stations ending at 299 and heard starting at 304, (299 + 304 +
    // 1) / 2 is 302, inside the free columns 300 to 303.
    const QPoint splitter((stations.right() + heard.left() + 1) / 2, stations.center().y());
    EXPECT_EQ(pixel(splitter).name(), QString::fromLatin1(ui::theme::BG_0));
    const QRect bar = w->menuBar()->geometry();
    // Three pixels in from the right edge, where no menu title reaches as long as the window is
    // wide enough.
    EXPECT_EQ(pixel(QPoint(bar.right() - 3, bar.center().y())).name(),
              QString::fromLatin1(ui::theme::BG_1));
    EXPECT_TRUE(shot.save(out + QStringLiteral("/main_window.png")));
    // The same with the log in front of its tab group.
    w->show_dock(w->log_panel());
    settle();
    EXPECT_TRUE(w->grab().toImage().save(out + QStringLiteral("/main_window_log.png")));
}

}  // namespace
