// The main window's layout, offscreen on a private settings file: the first
// window on its screen, the built-in arrangement with its default sizes, layout
// save and restore across restarts, floating docks, reset and dock-all.

#include "tests/ui/main_window_fixture.h"

#include <gtest/gtest.h>
#include <QDockWidget>
#include <QScreen>
#include <QStatusBar>

using test_util::settle;
using ui::MainWindow;
using window_test::MainWindowTest;

namespace {

// Checks the starting size as a pure calculation, then builds main windows on one settings store
// and looks at where the docks end up. A restart is played by closing one window and making
// another, which knows the first only through what was stored. saved_layout_in_force() is asked
// before show(), so the choice between stored and built-in layout has to be made while the window
// is built. Tests that float docks call settle() before they read the result.
TEST(WindowFit, SpecifiedSizeWhereItFitsElseTheAvailableArea) {
    const QSize wanted(1280, 800);
    // Left, top, right, bottom: the frame costs 4 pixels of width and 32 of height. The laptop
    // with a top bar has 741 free, so the height becomes 741 - 32 = 709, while 1366 - 4 = 1362
    // still holds the full 1280.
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
        // The result excludes the frame, which is therefore added back for the containment check.
        // That check covers the position too: the screen above starts at y = -1080, so a corner
        // clamped to 0 would fail it.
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
    // The exact size is expected only where there is ample room for the frame; smaller screens get
    // the containment checks alone.
    if (available.width() >= 1400 && available.height() >= 900) {
        EXPECT_EQ(w->size(), QSize(1280, 800));
    }
}

TEST_F(MainWindowTest, DocksAreNamedTitledAndConfiguredInDockOrder) {
    auto w = make_window();
    EXPECT_EQ(w->objectName(), "ParlonetMainWindow");
    EXPECT_EQ(w->windowTitle(), QString::fromUtf8(app::APP_NAME));
    // The central widget gets no width, which leaves the window to the docks.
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
        // saveState() and restoreState() recognise a dock by its object name, so a renamed dock
        // loses its place in layouts already stored.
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
        // Closing has to leave the layout in the settings, because the next window is a new object
        // and knows only what it reads there.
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
        // saveState() writes the version number into the bytes, and restoreState() refuses them
        // when asked for another one. This window goes out of scope without close(), since a save
        // on closing would put a state of the current version over this one.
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
    // The stored state is readable, so it counts as in force although every dock in it is closed;
    // the default still has to appear, or the window would come up empty. Bytes that cannot be
    // restored, as above, leave the flag false.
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
            // The yardstick is the first start, not the previous one: a drift of 1 pixel per start
            // would pass a comparison with the neighbour, but here it reaches 3 at the fourth
            // start and exceeds the tolerance of 2.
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
        // Set after floating, as a docked widget gets its geometry from the main window's layout.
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
    // Unlike the reset, this action is not held to an arrangement, only to docks that are docked
    // and not hidden. The loop includes the docks the test left alone.
    for (QDockWidget* d : all_docks(*w)) {
        EXPECT_FALSE(d->isFloating()) << d->objectName().toStdString();
        EXPECT_FALSE(d->isHidden()) << d->objectName().toStdString();
    }
}

// Menu contents as text, "-" for a separator and ">" before a submenu title.

}  // namespace
