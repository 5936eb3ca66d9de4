#include <gtest/gtest.h>

#include <QDir>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QLabel>
#include <QMainWindow>
#include <QTranslator>

#include "tests/support/gui_app.h"
#include "tests/ui/ui_test_util.h"
#include "ui/panels/clock_panel.h"
#include "ui/theme/theme.h"
#include "ui/widgets/seven_segment.h"

using ui::ClockPanel;

namespace {

struct FaceView {
    QString time, zone, date, name;
};

FaceView view(const ClockPanel& panel, const char* face_name) {
    const QWidget* face = panel.findChild<QWidget*>(QLatin1String(face_name));
    if (!face) return {};
    FaceView v;
    v.time = face->findChild<ui::SevenSegmentDisplay*>()->text();
    v.zone = face->findChild<QLabel*>(QStringLiteral("hint"))->text();
    v.date = face->findChild<QLabel*>(QStringLiteral("clock_date"))->text();
    for (const QLabel* l : face->findChildren<QLabel*>()) {
        if (l->objectName().isEmpty()) v.name = l->text();
    }
    return v;
}

// A fixed instant seen from a fixed zone, counting how often the panel reads it.
struct FixedClock {
    QDateTime instant;
    int reads = 0;
    ClockPanel::Source source(QTimeZone zone) {
        return {[this] {
                    ++reads;
                    return instant;
                },
                zone};
    }
};

class SpanishDays : public QTranslator {
  public:
    QString translate(const char* context, const char* text, const char*, int) const override {
        if (QLatin1String(context) != QLatin1String("ui::ClockPanel")) return {};
        static const QHash<QString, QString> days = {{"Thu", "jue"}, {"Fri", "vie"}};
        return days.value(QString::fromLatin1(text));
    }
    bool isEmpty() const override { return false; }
};

class ClockPanelTest : public ::testing::Test {
  protected:
    void SetUp() override { support::gui_app(); }
};

TEST_F(ClockPanelTest, LocalAndUtcFacesCarryTheirOwnDates) {
    struct Case {
        QDateTime local;
        int offset;
        FaceView local_face;
        FaceView utc_face;
    } cases[] = {
        {QDateTime(QDate(2024, 2, 29), QTime(22, 30), QTimeZone(-3 * 3600)),
         -3 * 3600,
         {"22:30:00", "-03:00", "2024-02-29  Thu", "LOCAL"},
         {"01:30:00", "Z", "2024-03-01  Fri", "UTC"}},
        {QDateTime(QDate(2024, 12, 31), QTime(3, 0, 5), QTimeZone(5 * 3600 + 1800)),
         5 * 3600 + 1800,
         {"03:00:05", "+05:30", "2024-12-31  Tue", "LOCAL"},
         {"21:30:05", "Z", "2024-12-30  Mon", "UTC"}},
        {QDateTime(QDate(2023, 7, 9), QTime(12, 0), QTimeZone(0)),
         0,
         {"12:00:00", "+00:00", "2023-07-09  Sun", "LOCAL"},
         {"12:00:00", "Z", "2023-07-09  Sun", "UTC"}},
    };
    for (const Case& c : cases) {
        FixedClock clock{c.local};
        ClockPanel panel(clock.source(QTimeZone(c.offset)));
        for (const auto& [name, expected] :
             {std::pair{"clock_local", c.local_face}, std::pair{"clock_utc", c.utc_face}}) {
            const FaceView v = view(panel, name);
            EXPECT_EQ(v.time, expected.time) << name;
            EXPECT_EQ(v.zone, expected.zone) << name;
            EXPECT_EQ(v.date, expected.date) << name;
            EXPECT_EQ(v.name, expected.name) << name;
        }
    }
}

TEST_F(ClockPanelTest, OffsetTextHasSignHoursAndMinutes) {
    struct Case {
        int offset;
        const char* text;
    } cases[] = {{0, "+00:00"},      {-3 * 3600, "-03:00"}, {5 * 3600 + 1800, "+05:30"},
                 {-34200, "-09:30"}, {14 * 3600, "+14:00"}, {-12 * 3600, "-12:00"}};
    const QDateTime utc(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
    for (const Case& c : cases)
        EXPECT_EQ(ClockPanel::offset_text(utc.toTimeZone(QTimeZone(c.offset))),
                  QLatin1String(c.text));
    EXPECT_EQ(ClockPanel::offset_text(QDateTime()), QString());
}

TEST_F(ClockPanelTest, TimerRunsOnlyWhileThePanelIsVisible) {
    FixedClock clock{QDateTime(QDate(2024, 5, 1), QTime(8, 0), Qt::UTC)};
    ClockPanel panel(clock.source(QTimeZone(0)));
    EXPECT_EQ(panel.objectName(), QStringLiteral("panel_clock"));
    EXPECT_EQ(panel.title(), QStringLiteral("Clock"));
    EXPECT_FALSE(panel.ticking());
    EXPECT_GT(clock.reads, 0) << "the faces start filled in";

    int reads = clock.reads;
    panel.show();
    EXPECT_TRUE(panel.ticking());
    EXPECT_GT(clock.reads, reads) << "showing ticks at once";

    panel.hide();
    EXPECT_FALSE(panel.ticking());
    reads = clock.reads;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 250) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(clock.reads, reads) << "a hidden clock costs nothing";
}

TEST_F(ClockPanelTest, ClockBehindAnotherTabStopsTicking) {
    FixedClock clock{QDateTime(QDate(2024, 5, 1), QTime(8, 0), Qt::UTC)};
    QMainWindow window;
    window.setCentralWidget(new QWidget);
    auto* other = new QDockWidget(QStringLiteral("Other"), &window);
    other->setWidget(new QLabel(QStringLiteral("other")));
    auto* dock = new QDockWidget(QStringLiteral("Clock"), &window);
    auto* panel = new ClockPanel(clock.source(QTimeZone(0)));
    dock->setWidget(panel);
    window.addDockWidget(Qt::BottomDockWidgetArea, other);
    window.addDockWidget(Qt::BottomDockWidgetArea, dock);
    window.tabifyDockWidget(other, dock);
    other->raise();
    window.resize(600, 400);
    window.show();
    test_util::settle(10);
    EXPECT_TRUE(panel->isVisible()) << "Qt only moves a tab's dock away";
    EXPECT_FALSE(panel->ticking());

    const int reads = clock.reads;
    dock->raise();
    test_util::settle(10);
    EXPECT_TRUE(panel->ticking());
    EXPECT_GT(clock.reads, reads) << "coming to the front ticks at once";

    other->raise();
    test_util::settle(10);
    EXPECT_FALSE(panel->ticking());
}

TEST_F(ClockPanelTest, LanguageChangeRenamesTheDays) {
    FixedClock clock{QDateTime(QDate(2024, 2, 29), QTime(22, 30), QTimeZone(-3 * 3600))};
    ClockPanel panel(clock.source(QTimeZone(-3 * 3600)));
    SpanishDays spanish;
    QCoreApplication::installTranslator(&spanish);
    QCoreApplication::processEvents();
    EXPECT_EQ(view(panel, "clock_local").date, QStringLiteral("2024-02-29  jue"));
    EXPECT_EQ(view(panel, "clock_utc").date, QStringLiteral("2024-03-01  vie"));
    QCoreApplication::removeTranslator(&spanish);
    QCoreApplication::processEvents();
    EXPECT_EQ(view(panel, "clock_local").date, QStringLiteral("2024-02-29  Thu"));
}

TEST_F(ClockPanelTest, Screenshot) {
    FixedClock clock{QDateTime(QDate(2024, 2, 29), QTime(22, 30, 17), QTimeZone(-3 * 3600))};
    ui::theme::apply_theme(support::gui_app());
    ClockPanel panel(clock.source(QTimeZone(-3 * 3600)));
    panel.setAutoFillBackground(true);
    panel.resize(360, 330);
    const QString dir = QStringLiteral(PARLONET_BINARY_DIR "/screenshots");
    ASSERT_TRUE(QDir().mkpath(dir));
    const QImage img = panel.grab().toImage();
    EXPECT_EQ(img.size(), QSize(360, 330));
    EXPECT_TRUE(img.save(dir + QStringLiteral("/clock_panel.png")));
}

}  // namespace
