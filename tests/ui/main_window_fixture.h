#pragma once
// The main window on a private settings file, offscreen: the fixture of the
// window tests and the first-start arrangement they compare against.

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
#include "ui/flows/update_flow.h"

#include <gtest/gtest.h>
#include <QDockWidget>
#include <QSettings>
#include <QTemporaryDir>
#include <memory>

namespace window_test {

using test_util::settle;
using ui::MainWindow;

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

}  // namespace window_test
