/*
 * Checks the VU meter's scale, geometry, needle motion, lamps and painting. The fixture gives each
 * meter a clock that reads the member now, and step() moves that clock before it calls tick(), so
 * swings, holds and fades are measured in simulated seconds. Tests of repaints and of the resize
 * delay pump the real event loop instead. Painting is checked through a device that records drawn
 * text, through single pixels of an image, and through pictures saved for a person to look at.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QPixmap>
#include <QTextItem>

#include <climits>
#include <cmath>
#include <memory>
#include <vector>

#include "tests/support/gui_app.h"
#include "tests/ui/ui_test_util.h"
#include "ui/panels/levels_panel.h"
#include "ui/theme/palette.h"
#include "ui/widgets/vu_meter.h"

using ui::VuMeter;

namespace {

// A paint device that keeps the texts drawn on it and throws everything else away.
class TextRecorder : public QPaintDevice {
  public:
    QStringList texts() const { return engine_.texts; }
    QPaintEngine* paintEngine() const override { return &engine_; }

  protected:
    // QPainter asks for these values when it begins. They describe a 2000 by 2000 pixel surface at
    // 96 dpi and must agree with each other: 2000 / 96 * 25.4 gives 529 mm.
    int metric(PaintDeviceMetric m) const override {
        switch (m) {
            case PdmWidth:
                return 2000;
            case PdmHeight:
                return 2000;
            case PdmWidthMM:
            case PdmHeightMM:
                return 529;
            case PdmNumColors:
                return INT_MAX;
            case PdmDepth:
                return 32;
            case PdmDpiX:
            case PdmDpiY:
            case PdmPhysicalDpiX:
            case PdmPhysicalDpiY:
                return 96;
            case PdmDevicePixelRatio:
                return 1;
            case PdmDevicePixelRatioScaled:
                return static_cast<int>(devicePixelRatioFScale());
        }
        return 0;
    }

  private:
    struct Engine : QPaintEngine {
        // Claiming all features keeps QPainter from emulating missing ones, which could turn text
        // into paths or pixmaps that this engine drops.
        Engine() : QPaintEngine(QPaintEngine::AllFeatures) {}
        // Must return true, or QPainter would not become active and nothing would be recorded.
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawImage(const QRectF&, const QImage&, const QRectF&,
                       Qt::ImageConversionFlags) override {}
        // Keeps repeated texts as separate entries in drawing order, so tests can count how often
        // a label was drawn.
        void drawTextItem(const QPointF&, const QTextItem& item) override { texts << item.text(); }
        void drawPath(const QPainterPath&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawRects(const QRectF*, int) override {}
        void drawEllipse(const QRectF&) override {}
        void drawLines(const QLineF*, int) override {}
        Type type() const override { return QPaintEngine::User; }
        QStringList texts;
    };
    // Mutable because paintEngine() is const but has to hand out a pointer through which the
    // painter changes the engine.
    mutable Engine engine_;
};

// Counts the paint events sent to the object it is installed on. It returns false so that the
// event goes on and the widget still paints.
class PaintCounter : public QObject {
  public:
    int paints = 0;

  protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// Pumps the event loop until pred holds, for at most two seconds.
template <typename Pred>
bool pump_until(Pred pred) {
    // Measures real time, unlike the fixture's clock. The condition is evaluated once more after a
    // last round of events, so the result describes the state the caller goes on with.
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::processEvents();
    return pred();
}

// Pumps for the whole time without a condition, for cases where something might still happen and
// has to be over before counting starts.
void pump_for(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The meter on a hand-driven clock.
class VuMeterTest : public ::testing::Test {
  protected:
    void SetUp() override { support::gui_app(); }

    // The clock lambda reads the fixture's member at each call, so a meter must not outlive its
    // test. The settle time delays the new face after a resize; 1 ms keeps it out of the way of
    // tests that do not look at it.
    std::unique_ptr<VuMeter> make(int settle_ms = 1) {
        return std::make_unique<VuMeter>(VuMeter::Timing{[this] { return now; }, 33, settle_ms});
    }
    // The clock moves first, so that the tick sees dt seconds gone by.
    void step(VuMeter& m, double dt) {
        now += dt;
        m.tick();
    }
    void run(VuMeter& m, double seconds, double dt = 0.033) {
        // Rounds to whole steps, so the simulated time can differ a little from the request: 0.5 s
        // at 0.033 gives 15 steps, or 0.495 s. Truncating could lose a step when the quotient
        // falls just below a whole number.
        const int n = static_cast<int>(std::lround(seconds / dt));
        for (int i = 0; i < n; ++i) step(m, dt);
    }

    double now = 1000.0;
};

TEST_F(VuMeterTest, LevelMapsThroughTheKnotsAndIsClamped) {
    // The level covers 23 dB from -20 to +3, so 20/23 is 0 dB and lands at 0.76. Below the knot at
    // 10/23 the map is linear: 5/23 gives 0.1125, half of 0.225. Values outside 0 to 1 are
    // clamped, and NaN counts as silence.
    struct Case {
        double level;
        double arc;
    } cases[] = {
        {0.0, 0.0},         {-0.2, 0.0},        {1.0, 1.0},         {1.5, 1.0},
        {NAN, 0.0},         {10.0 / 23, 0.225}, {15.0 / 23, 0.42},  {20.0 / 23, 0.76},
        {21.0 / 23, 0.845}, {17.5 / 23, 0.545}, {5.0 / 23, 0.1125},
    };
    for (const Case& c : cases) EXPECT_NEAR(VuMeter::level_to_arc(c.level), c.arc, 1e-9) << c.level;

    // Percent labels sit where their dB values fall on the arc.
    const double pct_arcs[] = {0.1355, 0.2998, 0.4467, 0.5793, 0.76};
    // A percentage is an amplitude ratio. For 100 % the result is 0 dB and the arc 0.76; for 20 %
    // it is -13.98 dB, which is 6.02 dB above the bottom, and 0.0225 * 6.02 gives 0.1355.
    for (size_t i = 0; i < VuMeter::PERCENT.size(); ++i) {
        const double db = 20.0 * std::log10(VuMeter::PERCENT[i] / 100.0);
        EXPECT_NEAR(VuMeter::db_to_arc(db), pct_arcs[i], 1e-4) << VuMeter::PERCENT[i];
    }

    auto m = make();
    // The target changes at once, without a tick; only the needle needs time.
    m->set_level(1.5);
    EXPECT_DOUBLE_EQ(m->target(), 1.0);
    m->set_level(-0.2);
    EXPECT_DOUBLE_EQ(m->target(), 0.0);
}

TEST_F(VuMeterTest, InstrumentKeepsItsAspectCentredInTheWidget) {
    // The bezel keeps a ratio of 1.79 and is centred. At 860 by 240 the height limits it: 240 *
    // 1.79 = 429.6, leaving 215.2 on each side. At 300 by 400 the width does: 300 / 1.79 =
    // 167.598, leaving 116.201 above and below.
    struct Case {
        QSize widget;
        QRectF bezel;
    } cases[] = {
        {{860, 240}, {215.2, 0, 429.6, 240}},
        {{300, 400}, {0, 116.201, 300, 167.598}},
        {{430, 240}, {0.2, 0, 429.6, 240}},
    };
    for (const Case& c : cases) {
        const VuMeter::Geometry g = VuMeter::compute_geometry(QSizeF(c.widget));
        EXPECT_NEAR(g.bezel.x(), c.bezel.x(), 1e-3) << c.widget.width();
        EXPECT_NEAR(g.bezel.y(), c.bezel.y(), 1e-3) << c.widget.width();
        EXPECT_NEAR(g.bezel.width(), c.bezel.width(), 1e-3) << c.widget.width();
        EXPECT_NEAR(g.bezel.height(), c.bezel.height(), 1e-3) << c.widget.width();
    }

    // Margin 0.045 of the height (at least 4 px); pivot 0.03 H above the face's bottom.
    const VuMeter::Geometry g = VuMeter::compute_geometry(QSizeF(860, 240));
    // Worked for a bezel 240 high: the margin is 0.045 * 240 = 10.8, so the face starts at 215.2 +
    // 10.8 = 226, is 240 - 21.6 = 218.4 high and ends at 229.2.
    EXPECT_NEAR(g.face.top(), 10.8, 1e-9);
    EXPECT_NEAR(g.face.left(), 226.0, 1e-9);
    EXPECT_NEAR(g.h, 218.4, 1e-9);
    EXPECT_NEAR(g.pivot.x(), 430.0, 1e-9);
    EXPECT_NEAR(g.pivot.y(), 229.2 - 0.03 * 218.4, 1e-9);
    // Here the bezel is only 55.9 high and 0.045 of that is 2.5, so the minimum margin of 4
    // applies.
    EXPECT_NEAR(VuMeter::compute_geometry(QSizeF(100, 60)).face.top() -
                    VuMeter::compute_geometry(QSizeF(100, 60)).bezel.top(),
                4.0, 1e-9);

    // The widget's cached geometry follows a resize.
    auto m = make();
    // The meter is never shown here, and Qt may hold back the resize event of a hidden widget
    // until it is shown, so the geometry must be right without relying on that event.
    m->resize(860, 240);
    EXPECT_NEAR(m->instrument_geometry().bezel.x(), 215.2, 1e-3);
    m->resize(300, 400);
    EXPECT_NEAR(m->instrument_geometry().bezel.y(), 116.201, 1e-3);
}

TEST_F(VuMeterTest, StepResponseRisesFastOvershootsALittleAndSettles) {
    auto m = make();
    const double level = 0.5;
    const double target = VuMeter::level_to_arc(level);
    m->set_level(level);
    // A negative t99 means not reached yet, so only the first crossing is kept, while top goes on
    // to collect the highest point of the overshoot.
    double t99 = -1, top = 0, t = 0;
    for (int i = 0; i < 90; ++i) {  // 3 s of 33 ms frames
        step(*m, 0.033);
        t += 0.033;
        if (t99 < 0 && m->position() >= 0.99 * target) t99 = t;
        top = std::max(top, m->position());
    }
    // Time is seen only in frames of 33 ms, so these limits allow a crossing in frames 7 to 10,
    // which is 0.231 s to 0.330 s.
    EXPECT_GT(t99, 0.22);
    EXPECT_LE(t99, 0.34);
    // Relative to the target and not to the full scale, so the needle has to swing 3 to 5 % past
    // where it will rest.
    const double overshoot = (top - target) / target;
    EXPECT_GT(overshoot, 0.03);
    EXPECT_LT(overshoot, 0.05);
    EXPECT_NEAR(m->position(), target, 1e-4);
}

TEST_F(VuMeterTest, NeedleSwingDoesNotDependOnTheFrameRate) {
    // Where the needle is at given times after a step, for a given frame length.
    auto trace = [&](double frame) {
        // Each trace uses a new meter that starts from rest, so the only difference between traces
        // is the frame length.
        auto m = make();
        m->set_level(0.7);
        std::vector<double> at;
        // The frame lengths used below divide these times evenly, so the samples match in time.
        // The 1e-9 in the loop condition keeps rounding in the summed clock from adding a frame.
        for (double t : {0.1, 0.2, 0.3, 0.4, 0.6}) {
            while (now < 1000.0 + t - 1e-9) step(*m, frame);
            at.push_back(m->position());
        }
        // The traces share the fixture's clock and count from 1000, so it has to be set back
        // before the next one.
        now = 1000.0;
        return at;
    };
    const std::vector<double> reference = trace(0.001);
    for (double frame : {0.01, 0.02, 0.05, 0.1}) {
        const std::vector<double> at = trace(frame);
        for (size_t i = 0; i < at.size(); ++i) EXPECT_NEAR(at[i], reference[i], 0.005) << frame;
    }
}

TEST_F(VuMeterTest, NeedleRestsOnThePinAndThePeakLampOutlastsItBy700ms) {
    auto m = make();
    m->set_level(1.0);
    bool reached = false;
    for (int i = 0; i < 60; ++i) {
        step(*m, 0.033);
        if (reached) {
            // From the first contact on, the needle must stay at exactly 1.0, and its velocity
            // must not point into the pin.
            ASSERT_DOUBLE_EQ(m->position(), 1.0) << "bounced off the pin at frame " << i;
            ASSERT_LE(m->velocity(), 0.0);
        }
        reached = reached || m->position() == 1.0;
        if (m->position() >= VuMeter::ZERO_VU) {
            EXPECT_TRUE(m->peak_lamp_lit());
        }
    }
    ASSERT_TRUE(reached);
    EXPECT_TRUE(m->peak_lamp_lit());

    m->set_level(0.0);
    // Tracks the last moment the needle was at or above 0 VU. The hold is counted from there and
    // not from the drop of the level, because the needle takes a while to fall.
    double last_high = now;
    for (int i = 0; i < 200; ++i) {  // 2 s in 10 ms steps
        step(*m, 0.01);
        if (m->position() >= VuMeter::ZERO_VU) last_high = now;
        const double since = now - last_high;
        // Nothing is checked within a microsecond of 0.7 s, where rounding in the summed steps
        // decides which side a frame falls on.
        if (since < 0.7 - 1e-6) {
            EXPECT_TRUE(m->peak_lamp_lit()) << since;
        } else if (since > 0.7 + 1e-6) {
            EXPECT_FALSE(m->peak_lamp_lit()) << since;
        }
    }
    // Ensures that the loop ran well past the hold, so the unlit branch was really tested.
    EXPECT_GT(now - last_high, 1.0);
}

TEST_F(VuMeterTest, PeakMarkerHoldsWhereTheNeedleTurnedAndFades) {
    auto m = make();
    // The needle is still rising when the level drops after three frames, so it turns somewhere on
    // the way up. The loop below finds that point by sampling, in 10 ms steps.
    m->set_level(0.9);
    run(*m, 0.1);
    m->set_level(0.0);
    double top = 0;
    double turned_at = 0;
    for (int i = 0; i < 15; ++i) {
        step(*m, 0.01);
        if (m->position() > top) {
            top = m->position();
            turned_at = now;
        }
    }
    ASSERT_GT(top, 0.3);
    // The marker must keep the highest position a tick has shown, without smoothing or
    // interpolation.
    EXPECT_DOUBLE_EQ(m->peak(), top);
    EXPECT_TRUE(m->peak_marker_visible());

    // Fading: 230 at the turn, linearly down to nothing at 1.5 s.
    int last_alpha = 255;
    // Another step is taken only while the age is below 1.45 s, so the last one stays under 1.5 s
    // and the marker must still be visible. Halfway, at 0.75 s, the alpha is 115.
    while (now - turned_at < 1.45) {
        step(*m, 0.05);
        const double age = now - turned_at;
        ASSERT_TRUE(m->peak_marker_visible()) << age;
        EXPECT_DOUBLE_EQ(m->peak(), top);
        EXPECT_EQ(m->peak_marker_alpha(), static_cast<int>(230.0 * (1.0 - age / 1.5))) << age;
        EXPECT_LE(m->peak_marker_alpha(), last_alpha);
        last_alpha = m->peak_marker_alpha();
    }
    // Two more steps of 50 ms take the age past 1.5 s.
    run(*m, 0.1, 0.05);
    EXPECT_FALSE(m->peak_marker_visible());
    EXPECT_EQ(m->peak_marker_alpha(), 0);
}

TEST_F(VuMeterTest, PeakMarkerDisappearsWhenTheNeedleComesWithinOnePercent) {
    auto m = make();
    m->set_level(0.75);
    run(*m, 0.7, 0.01);  // past the overshoot
    const double peak = m->peak();
    // The overshoot has left the held peak above the resting needle by more than the one percent
    // tested here, otherwise the marker would already be hidden.
    ASSERT_GT(peak - m->position(), 0.01);
    ASSERT_TRUE(m->peak_marker_visible());
    const double peak_since = now;

    // A new target just below the held peak: the needle closes in before 1.5 s.
    double level = 0.75;
    while (VuMeter::level_to_arc(level) < peak - 0.004) level += 0.0001;
    // The level was raised in steps of 0.0001 until its arc came within 0.004 of the peak, well
    // inside the one percent.
    m->set_level(level);
    bool gone = false;
    while (now - peak_since < 1.0) {
        step(*m, 0.01);
        // If the needle climbs past the old peak, a new one is held and the comparison no longer
        // applies, hence the second condition.
        if (peak - m->position() <= 0.01 && m->peak() == peak) {
            EXPECT_FALSE(m->peak_marker_visible());
            gone = true;
        }
    }
    // Guards against a needle that never came close, in which case the check in the loop would not
    // have run at all.
    EXPECT_TRUE(gone);
}

TEST_F(VuMeterTest, ModeLampFollowsSignalWithA400msHold) {
    auto m = make();
    m->set_level(0.01);  // below the signal threshold
    EXPECT_FALSE(m->mode_lamp_lit());
    m->set_level(0.5);
    EXPECT_TRUE(m->mode_lamp_lit());
    const double lit_at = now;
    m->set_level(0.0);
    // The clock is moved without a tick, so the lamp must work out its state from the time when it
    // is asked. 0.39 and 0.41 s lie on either side of the 0.4 s hold, and a silent level does not
    // extend it.
    now = lit_at + 0.39;
    EXPECT_TRUE(m->mode_lamp_lit());
    now = lit_at + 0.41;
    EXPECT_FALSE(m->mode_lamp_lit());
}

TEST_F(VuMeterTest, TimerRunsOnlyWhileVisibleAndSomethingMoves) {
    auto m = make();
    m->resize(430, 240);
    m->set_level(0.5);
    EXPECT_FALSE(m->animating()) << "a hidden meter started its timer";

    m->show();
    // No events are processed in this test, so the real timer never fires; the needle moves only
    // through run(), and animating() tells whether the timer is on.
    EXPECT_TRUE(m->animating());
    run(*m, 0.5);
    m->hide();
    EXPECT_FALSE(m->animating());
    // A level set while hidden must not start the timer; the next show() has to pick it up.
    m->set_level(0.8);
    EXPECT_FALSE(m->animating());

    m->show();
    EXPECT_TRUE(m->animating());
    m->set_level(0.0);
    run(*m, 1.0);
    // After one second the needle may have fallen back, but the marker lasts 1.5 s and still needs
    // frames in which to fade.
    EXPECT_TRUE(m->animating()) << "stopped while the peak hold was pending";
    run(*m, 2.5);
    EXPECT_FALSE(m->animating());
    // Compared exactly: the needle has to settle on zero and not creep towards it, or the timer
    // would have no reason to stop.
    EXPECT_EQ(m->position(), 0.0);

    m->set_level(0.2);
    EXPECT_TRUE(m->animating());
}

TEST_F(VuMeterTest, FaceIsRenderedOnceAndModeSwitchOnlyRepaints) {
    // A settle time of 30 ms is long enough to look at the meter between a resize and the new
    // face.
    auto m = make(30);
    PaintCounter counter;
    m->installEventFilter(&counter);
    m->resize(430, 240);
    m->show();
    ASSERT_TRUE(pump_until([&] { return counter.paints > 0 && !m->settling(); }));
    pump_for(100);  // let the settle repaint through
    ASSERT_GE(m->face_renders(), 1);
    const int renders = m->face_renders();

    // A resting needle does not repaint.
    int paints = counter.paints;
    // Ticks alone must not cause a repaint when nothing has moved. Half a simulated second passes
    // here, with the needle at rest.
    run(*m, 0.5);
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints, paints);

    m->set_mode(true);
    ASSERT_TRUE(pump_until([&] { return counter.paints > paints; }));
    EXPECT_TRUE(m->transmitting());
    // The count stays the same because the mode shows only in what is drawn over the cached face.
    EXPECT_EQ(m->face_renders(), renders);

    // The same mode again changes nothing.
    paints = counter.paints;
    m->set_mode(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints, paints);

    // A resize keeps the old face until the settle delay has passed.
    m->resize(600, 330);
    EXPECT_TRUE(m->settling());
    QCoreApplication::processEvents();
    EXPECT_EQ(m->face_renders(), renders);
    ASSERT_TRUE(pump_until([&] { return !m->settling(); }));
    // Exactly one more render, which the repaint after the delay brings.
    ASSERT_TRUE(pump_until([&] { return m->face_renders() == renders + 1; }));
    m->removeEventFilter(&counter);
}

TEST_F(VuMeterTest, FacePixmapFollowsTheDevicePixelRatio) {
    const VuMeter::Geometry g = VuMeter::compute_geometry(QSizeF(430, 240));
    // The pixmap covers the bezel, 429.6 by 240, times the pixel ratio, rounded to the nearest
    // pixel: 429.6 gives 430 and 859.2 gives 859. A size that rounds to nothing is raised to one
    // transparent pixel.
    EXPECT_EQ(VuMeter::render_face(g, 1.0).size(), QSize(430, 240));
    EXPECT_EQ(VuMeter::render_face(g, 2.0).size(), QSize(859, 480));
    const QPixmap tiny = VuMeter::render_face(VuMeter::compute_geometry(QSizeF(0.5, 0.5)), 1.0);
    EXPECT_EQ(tiny.size(), QSize(1, 1));
    EXPECT_EQ(tiny.toImage().pixelColor(0, 0).alpha(), 0);

    // Transparent outside the rounded bezel, opaque on the plate.
    const QImage face = VuMeter::render_face(g, 1.0).toImage();
    EXPECT_EQ(face.pixelColor(0, 0).alpha(), 0) << "the bezel's corner is rounded";
    EXPECT_EQ(face.pixelColor(215, 30).alpha(), 255);
}

TEST_F(VuMeterTest, SmallFacesLeaveOutPercentLabelsAndPeakText) {
    // The two smaller widgets sit on either side of the limit. 280 wide gives a face height of
    // about 142, 300 gives about 153, and MIN_H_PERCENT lies between them.
    struct Case {
        QSize widget;
        bool full;
    } cases[] = {{{280, 160}, false}, {{300, 175}, true}, {{430, 240}, true}};
    for (const Case& c : cases) {
        const VuMeter::Geometry g = VuMeter::compute_geometry(QSizeF(c.widget));
        ASSERT_EQ(g.h >= VuMeter::MIN_H_PERCENT, c.full) << g.h;

        TextRecorder face;
        {
            // The inner scope ends the painter before the recorded texts are read.
            QPainter p(&face);
            VuMeter::paint_face(p, g);
        }
        const QStringList texts = face.texts();
        for (const char* pct : {"40", "60", "80", "100"})
            EXPECT_EQ(texts.contains(QLatin1String(pct)), c.full) << pct << " at H " << g.h;
        // The decibel scale has a 20 of its own, so a full face shows it twice and a small one
        // once.
        EXPECT_EQ(texts.count(QStringLiteral("20")), c.full ? 2 : 1);
        EXPECT_TRUE(texts.contains(QStringLiteral("VU")));
        // The scale's minus is the typographic character U+2212 and not a hyphen.
        EXPECT_TRUE(texts.contains(QString(QChar(0x2212))));
        EXPECT_EQ(texts.count(QStringLiteral("0")), 1);

        // The lit PEAK text is red; look for it left of the lamp's halo.
        auto m = make();
        m->resize(c.widget);
        m->set_level(1.0);
        run(*m, 0.5);
        ASSERT_TRUE(m->peak_lamp_lit());
        QImage img(c.widget, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::black);
        {
            QPainter p(&img);
            m->draw(p);
        }
        // The lamp's centre and radius are worked out again here from the face, so they must
        // follow the painting code if its layout changes.
        const QPointF lamp(g.face.right() - 0.1 * g.h, g.face.bottom() - 0.1 * g.h);
        const double r = std::max(2.5, 0.026 * g.h);
        int red = 0;
        // Searches a strip left of the lamp. At a face height of 218.4 the radius is 5.7, and the
        // strip runs from about 124 to 18 pixels left of the centre, which keeps the lamp's red
        // halo out of the count.
        for (int y = int(lamp.y() - 0.06 * g.h); y <= int(lamp.y() + 0.06 * g.h); ++y) {
            for (int x = int(lamp.x() - r - 0.04 * g.h - 0.5 * g.h);
                 x < int(lamp.x() - 3.2 * r) - 1; ++x) {
                const QColor px = img.pixelColor(x, y);
                if (px.red() > 170 && px.green() < 60 && px.blue() < 60) ++red;
            }
        }
        if (c.full) {
            EXPECT_GT(red, 15) << "no PEAK text at H " << g.h;
        } else {
            EXPECT_EQ(red, 0) << "PEAK text on a small face, H " << g.h;
        }
    }
}

// The two shades that are not tokens, as the meter actually paints them: the unlit
// PEAK disc, and the pivot cap at its gradient's centre (up and left of the pivot).
TEST_F(VuMeterTest, PaintsTheUnlitPeakLampAndTheCapHighlightInTheirFixedShades) {
    // Compares each channel by itself; the tolerance is for a sample that does not fall exactly on
    // the gradient's centre.
    const auto near = [](QColor got, QColor want, int tolerance) {
        return std::abs(got.red() - want.red()) <= tolerance &&
               std::abs(got.green() - want.green()) <= tolerance &&
               std::abs(got.blue() - want.blue()) <= tolerance;
    };
    for (const QSize size : {QSize(430, 240), QSize(860, 480)}) {
        auto m = make();
        m->resize(size);
        // The meter has had neither a level nor a tick, so it is drawn at rest.
        ASSERT_FALSE(m->peak_lamp_lit());
        QImage img(size, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::black);
        {
            QPainter p(&img);
            m->draw(p);
        }
        const VuMeter::Geometry& g = m->instrument_geometry();
        const QPoint peak(int(g.face.right() - 0.1 * g.h), int(g.face.bottom() - 0.1 * g.h));
        EXPECT_EQ(img.pixelColor(peak).name(), QStringLiteral("#5c1a0a")) << size.width();

        // At a face height of 218.4 the cap's radius is 16.4, so the sample lies 6.6 left of and
        // 8.2 above the pivot, then rounded to a whole pixel.
        const double cap = 0.075 * g.h;
        const QPoint hi((g.pivot + QPointF(-0.4 * cap, -0.5 * cap)).toPoint());
        const QColor got = img.pixelColor(hi);
        EXPECT_TRUE(near(got, QColor(QStringLiteral("#5a4a2c")), 3))
            << got.name().toStdString() << " at " << size.width();
    }
}

TEST_F(VuMeterTest, LevelsPanelFeedsTheMeterByMode) {
    ui::LevelsPanel panel;
    EXPECT_EQ(panel.objectName(), QStringLiteral("panel_levels"));
    EXPECT_EQ(panel.title(), QStringLiteral("Levels"));
    // The first value is the reception level and the second the transmission level; the flag picks
    // which one drives the needle. Left out, as in the second call, it means reception.
    panel.set_levels(0.3, 0.8, true);
    EXPECT_DOUBLE_EQ(panel.meter()->target(), VuMeter::level_to_arc(0.8));
    EXPECT_TRUE(panel.meter()->transmitting());
    panel.set_levels(0.3, 0.8);
    EXPECT_DOUBLE_EQ(panel.meter()->target(), VuMeter::level_to_arc(0.3));
    EXPECT_FALSE(panel.meter()->transmitting());
}

// Pictures for a person to look at; the checks only make sure they show something.
TEST_F(VuMeterTest, Screenshots) {
    const QString dir = QStringLiteral(PARLONET_BINARY_DIR "/screenshots");
    ASSERT_TRUE(QDir().mkpath(dir));
    // Sets the window colour first, because grab() also fills the area the bezel leaves free. The
    // size check expects a device pixel ratio of 1.
    auto shoot = [&](VuMeter& m, const QString& name) {
        QPalette pal = m.palette();
        pal.setColor(QPalette::Window, QColor(ui::theme::BG_0));
        m.setPalette(pal);
        const QImage img = m.grab().toImage();
        EXPECT_EQ(img.size(), m.size());
        EXPECT_TRUE(img.save(dir + QLatin1Char('/') + name)) << name.toStdString();
        return img;
    };

    auto m = make();
    m->resize(430, 240);
    shoot(*m, QStringLiteral("vu_rest.png"));

    m->set_level(20.0 / 23);
    run(*m, 3.0);
    // The same level is given again because the mode lamp's hold lasts only 400 ms; this way it
    // begins right before the picture is taken.
    m->set_level(20.0 / 23);
    EXPECT_NEAR(m->position(), 0.76, 1e-3);
    const QImage rx = shoot(*m, QStringLiteral("vu_0vu_rx.png"));

    m->set_mode(true);
    m->set_level(1.0);
    run(*m, 1.0);
    m->set_level(1.0);
    EXPECT_TRUE(m->peak_lamp_lit());
    const QImage tx = shoot(*m, QStringLiteral("vu_plus3_tx.png"));

    // The lit PEAK lamp is red at its centre.
    const VuMeter::Geometry& g = m->instrument_geometry();
    const QColor lamp =
        tx.pixelColor(QPoint(int(g.face.right() - 0.1 * g.h), int(g.face.bottom() - 0.1 * g.h)));
    EXPECT_GT(lamp.red(), 180);
    EXPECT_LT(lamp.green(), 80);

    // The mode lamp is lit green in reception and red in transmission.
    const QPoint mode_lamp(int(g.face.left() + 0.1 * g.h), int(g.face.bottom() - 0.1 * g.h));
    // Compared exactly, so both pictures must have been taken with the mode lamp lit and its
    // centre filled with the plain theme colour.
    EXPECT_EQ(rx.pixelColor(mode_lamp), QColor(ui::theme::VU_LAMP_RX));
    EXPECT_EQ(tx.pixelColor(mode_lamp), QColor(ui::theme::VU_LAMP_TX));

    // A larger and a small one, to see the scale at both ends of its range.
    auto big = make();
    big->resize(860, 480);
    big->set_level(0.75);
    run(*big, 3.0);
    big->set_level(0.75);
    shoot(*big, QStringLiteral("vu_860x480.png"));
    auto small = make();
    small->resize(280, 160);
    small->set_level(0.6);
    run(*small, 3.0);
    shoot(*small, QStringLiteral("vu_small.png"));
}

}  // namespace
