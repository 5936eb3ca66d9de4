/*
 * Tests a clock panel that shows one instant on two faces, in a given zone and in UTC. FixedClock
 * supplies the instant and counts its reads, so a ticking panel can be told from an idle one
 * whatever the real time is. Texts come back through view() as plain strings, while the last test
 * samples pixels of the painted panel. The source given to a panel points back into its
 * FixedClock, so each test declares the clock before the panel or the window that owns it.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QLabel>
#include <QLayout>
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
        // The face's name label is recognised by having no object name, unlike the zone and date
        // labels; giving it one would leave name empty here.
        if (l->objectName().isEmpty()) v.name = l->text();
    }
    return v;
}

// A fixed instant seen from a fixed zone, counting how often the panel reads it.
struct FixedClock {
    QDateTime instant;
    int reads = 0;
    // The lambda keeps this, not a copy, so reads goes on counting after the source is handed
    // over; the FixedClock must not move or die while a panel uses it.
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
        // A null string tells Qt that this translator has no answer, so the search goes on and
        // ends with the source text. The same happens for a day missing from the table.
        if (QLatin1String(context) != QLatin1String("ui::ClockPanel")) return {};
        static const QHash<QString, QString> days = {{"Thu", "jue"}, {"Fri", "vie"}};
        return days.value(QString::fromLatin1(text));
    }
    // The base class reports empty when nothing was loaded, and installTranslator() then sends no
    // LanguageChange event, so the panel would not hear of the new language.
    bool isEmpty() const override { return false; }
};

class ClockPanelTest : public ::testing::Test {
  protected:
    void SetUp() override { support::gui_app(); }
};

TEST_F(ClockPanelTest, LocalAndUtcFacesCarryTheirOwnDates) {
    // The first two cases put the faces on different days, once each way: 22:30 at -03:00 is 01:30
    // UTC on the next day, and 03:00:05 at +05:30 is 21:30:05 UTC on the day before. The third has
    // offset 0, where the local face still reads +00:00 and the UTC one Z.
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
    // Offset -34200 is nine and a half hours west: hours and minutes must come from the magnitude,
    // as rounding the signed value down would give -10 hours.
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
    // The count is taken again after hiding, and the loop then runs events for 250 ms, so that a
    // timer left running has the chance to raise it.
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
    // Raising the other tab before the window is shown makes the clock start at the back, so
    // ticking must depend on more than isVisible(), which stays true there.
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
    // Installing the translator makes the application post LanguageChange to its top-level
    // widgets, so the panel hears of it when events are processed.
    QCoreApplication::processEvents();
    EXPECT_EQ(view(panel, "clock_local").date, QStringLiteral("2024-02-29  jue"));
    EXPECT_EQ(view(panel, "clock_utc").date, QStringLiteral("2024-03-01  vie"));
    QCoreApplication::removeTranslator(&spanish);
    QCoreApplication::processEvents();
    EXPECT_EQ(view(panel, "clock_local").date, QStringLiteral("2024-02-29  Thu"));
}

// Segment centres a..g in digit units, and the lit segments of the digits shown below.
const QPointF SEGMENT_CENTRES[7] = {{0.5, 0.095},   {0.905, 0.475}, {0.905, 1.425}, {0.5, 1.805},
                                    {0.095, 1.425}, {0.095, 0.475}, {0.5, 0.95}};
// A digit missing here gives an empty string, so all seven segments would be expected off; a test
// time with 4, 5, 6 or 9 needs its entry first.
const QHash<QChar, QString> LIT = {{u'0', "abcdef"}, {u'1', "bc"},  {u'2', "abdeg"},
                                   {u'3', "abcdg"},  {u'7', "abc"}, {u'8', "abcdefg"}};

// The panel as it appears, saved for a person to look at, and read back segment by
// segment: each face's digits must light exactly their segments in that face's colours.
TEST_F(ClockPanelTest, ScreenshotShowsTheDigitsInTheFacesColours) {
    FixedClock clock{QDateTime(QDate(2024, 2, 29), QTime(22, 30, 17), QTimeZone(-3 * 3600))};
    ui::theme::apply_theme(support::gui_app());
    ClockPanel panel(clock.source(QTimeZone(-3 * 3600)));
    panel.setAutoFillBackground(true);
    panel.resize(360, 330);
    // The panel is not shown in this test, so the layout is activated by hand to give the faces
    // their geometry.
    panel.layout()->activate();
    const QImage img = panel.grab().toImage();
    // Positions mapped to the panel serve below as image pixels, which holds at a device pixel
    // ratio of 1; a scaled grab would stop here.
    ASSERT_EQ(img.size(), QSize(360, 330));
    const QString dir = QStringLiteral(PARLONET_BINARY_DIR "/screenshots");
    ASSERT_TRUE(QDir().mkpath(dir));
    EXPECT_TRUE(img.save(dir + QStringLiteral("/clock_panel.png")));

    struct Face {
        const char* name;
        const char* text;
        const char* on;
        const char* off;
    } faces[] = {{"clock_local", "22:30:17", ui::theme::SEG_ON, ui::theme::SEG_OFF},
                 {"clock_utc", "01:30:17", ui::theme::SEG_UTC_ON, ui::theme::SEG_UTC_OFF}};
    for (const Face& f : faces) {
        const auto* display =
            panel.findChild<QWidget*>(QLatin1String(f.name))->findChild<ui::SevenSegmentDisplay*>();
        ASSERT_TRUE(display);
        ASSERT_EQ(display->text(), QLatin1String(f.text));
        // "HH:MM:SS" is 9.28 by 2.14 digit units with its margins of 0.12.
        const QSizeF size(display->size());
        // Six digits advance 1.3 each and two colons 0.62, which makes 9.04, plus 0.24 for the
        // margins; the height is 1.9 plus 0.24. The smaller ratio fits both, and the space left
        // over is split evenly around the text.
        const double scale = std::min(size.width() / 9.28, size.height() / 2.14);
        // Rounding to whole pixels could miss the middle of a thin stroke. With a scale of 32, a
        // stroke of 0.19 units is about 6 pixels wide.
        ASSERT_GT(scale * 0.19, 4) << "segments too thin to sample";
        const QPointF origin((size.width() - 9.28 * scale) / 2 + 0.12 * scale,
                             (size.height() - 2.14 * scale) / 2 + 0.12 * scale);
        const auto pixel = [&](double x, double y) {
            const QPoint at = display->mapTo(&panel, (origin + QPointF(x, y) * scale).toPoint());
            return img.pixelColor(at).name().toStdString();
        };

        double pen = 0;
        for (const QChar ch : QString::fromLatin1(f.text)) {
            if (ch == u':') {
                for (double y : {1.9 / 3, 2 * 1.9 / 3}) {
                    EXPECT_EQ(pixel(pen + 0.31, y), f.on) << f.name << " colon";
                }
                pen += 0.62;
                continue;
            }
            for (int i = 0; i < 7; ++i) {
                const QChar segment(u'a' + i);
                const bool lit = LIT.value(ch).contains(segment);
                EXPECT_EQ(pixel(pen + SEGMENT_CENTRES[i].x(), SEGMENT_CENTRES[i].y()),
                          lit ? f.on : f.off)
                    << f.name << " '" << ch.toLatin1() << "' segment " << char(segment.toLatin1())
                    << (lit ? " lit" : " unlit");
            }
            pen += 1.3;
        }
        // Between two digits only the display's background shows.
        EXPECT_EQ(pixel(1.15, 0.95), ui::theme::SEG_BG) << f.name;
    }
}

}  // namespace
