/*
 * Checks a seven-segment display widget through its size hints, its events and the pixels it
 * paints. For the pixel tests, a helper draws a widget that is never shown straight into an image
 * and keeps the scale and origin of the drawing, so tests sample points in digit units rather than
 * pixels. Pure red, green and blue stand for lit, unlit and background, and magenta marks what was
 * never painted. The repaint test instead shows a real window, spins the event loop and counts
 * events through filters.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QVBoxLayout>

#include <string>

#include "tests/support/gui_app.h"
#include "tests/ui/ui_test_util.h"
#include "ui/widgets/seven_segment.h"

using ui::SevenSegmentDisplay;

namespace {

const QColor ON(255, 0, 0);
const QColor OFF(0, 255, 0);
const QColor BG(0, 0, 255);

// Centres of the segments a..g in digit units.
const QPointF SEGMENT_CENTRES[7] = {{0.5, 0.095},   {0.905, 0.475}, {0.905, 1.425}, {0.5, 1.805},
                                    {0.095, 1.425}, {0.095, 0.475}, {0.5, 0.95}};

// Counts events of one type on the objects it is installed on. The filter returns false, so the
// events still reach their target and painting and layout go on as usual.
class EventCounter : public QObject {
  public:
    explicit EventCounter(QEvent::Type type) : type_(type) {}
    int count = 0;

  protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == type_) ++count;
        return false;
    }

  private:
    QEvent::Type type_;
};

// Runs for the full time even when the queue is empty, so a test that expects no event gives a
// late one the chance to arrive.
void pump(int ms = 50) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// A display painted into an image the size of its widget, with a mapping from digit
// units to pixels.
struct Rendered {
    QImage image;
    double scale;
    QPointF origin;  // pixel position of the first digit's top-left corner

    // Maps digit units to a pixel, truncating. At scale 100 with the origin at (12, 12), the point
    // (0.5, 0.95) reads pixel (62, 107).
    QColor at(double x, double y) const {
        return image.pixelColor(QPoint(int(origin.x() + x * scale), int(origin.y() + y * scale)));
    }
};

// Repeats the fit and centring expected of draw() instead of asking the widget, so a change to the
// layout there has to be matched here. For "8" at 154x214 the natural size 1.54 by 2.14 gives a
// scale of 100.
Rendered render(const QString& text, QSize size) {
    SevenSegmentDisplay d(text);
    d.set_colors(ON, OFF, BG);
    Rendered r{QImage(size, QImage::Format_ARGB32_Premultiplied), 0, {}};
    r.image.fill(Qt::magenta);
    {
        // The inner scope ends the painter before the image is read or returned.
        QPainter p(&r.image);
        d.draw(p, QSizeF(size));
    }
    const QSizeF n = SevenSegmentDisplay::natural_size(text);
    r.scale = std::min(size.width() / n.width(), size.height() / n.height());
    r.origin =
        QPointF((size.width() - n.width() * r.scale) / 2 + SevenSegmentDisplay::MARGIN * r.scale,
                (size.height() - n.height() * r.scale) / 2 + SevenSegmentDisplay::MARGIN * r.scale);
    return r;
}

// The segments of the digit at pen position x that show the lit colour.
std::string lit_at(const Rendered& r, double x) {
    std::string lit;
    for (int i = 0; i < 7; ++i) {
        const QColor c = r.at(x + SEGMENT_CENTRES[i].x(), SEGMENT_CENTRES[i].y());
        if (c == ON) {
            lit += char('a' + i);
        } else {
            // A non-fatal check, as a fatal one cannot be used in a function that returns a value.
            // The exact colour match relies on sampling segment centres, away from blended edges.
            EXPECT_EQ(c, OFF) << "segment " << char('a' + i) << " is neither lit nor unlit";
        }
    }
    return lit;
}

class SevenSegmentTest : public ::testing::Test {
  protected:
    void SetUp() override { support::gui_app(); }
};

TEST_F(SevenSegmentTest, SizesFollowTheText) {
    struct Case {
        const char* text;
        QSizeF natural;
        QSize preferred;
        QSize minimum;
    } cases[] = {
        {"--:--:--", {9.28, 2.14}, {315, 72}, {111, 25}},
        {"12:34", {6.06, 2.14}, {206, 72}, {72, 25}},
        {"8", {1.54, 2.14}, {52, 72}, {18, 25}},
        {"", {0.24, 2.14}, {8, 72}, {2, 25}},
    };
    for (const Case& c : cases) {
        const QSizeF n = SevenSegmentDisplay::natural_size(QString::fromLatin1(c.text));
        EXPECT_NEAR(n.width(), c.natural.width(), 1e-9) << c.text;
        EXPECT_NEAR(n.height(), c.natural.height(), 1e-9) << c.text;
        SevenSegmentDisplay d(QString::fromLatin1(c.text));
        // The expected sizes fit 34 and 12 pixels per digit unit, rounded down: 9.28 * 34 = 315.52
        // gives 315, and 9.28 * 12 = 111.36 gives 111.
        EXPECT_EQ(d.sizeHint(), c.preferred) << c.text;
        EXPECT_EQ(d.minimumSizeHint(), c.minimum) << c.text;
    }
    SevenSegmentDisplay d;
    EXPECT_EQ(d.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    EXPECT_EQ(d.sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
}

TEST_F(SevenSegmentTest, UnchangedTextDoesNotRepaintAndOnlyANewWidthRelayouts) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* d = new SevenSegmentDisplay(QStringLiteral("--:--:--"));
    layout->addWidget(d);
    window.resize(400, 120);
    window.show();
    pump();

    EventCounter paints(QEvent::Paint);
    EventCounter relayouts(QEvent::LayoutRequest);
    // Installed after the first pump so that the events of showing the window are not counted.
    // Layout requests are watched on the window, since a changed size hint is reported to the
    // parent.
    d->installEventFilter(&paints);
    window.installEventFilter(&relayouts);

    d->set_text(QStringLiteral("12:34:56"));
    pump();
    d->set_text(QStringLiteral("12:34:56"));
    pump();
    EXPECT_EQ(paints.count, 1);
    EXPECT_EQ(relayouts.count, 0) << "same advance, no new size hint";

    d->set_text(QStringLiteral("12:34"));
    pump();
    EXPECT_EQ(paints.count, 2);
    EXPECT_GE(relayouts.count, 1);
    EXPECT_EQ(d->sizeHint(), QSize(206, 72));

    d->set_text(QString());
    EXPECT_TRUE(d->text().isEmpty());
    // A null string is stored as an empty one, which lets the later empty literal compare as
    // unchanged.
    EXPECT_FALSE(d->text().isNull());
    pump();
    const int before = paints.count;
    d->set_text(QStringLiteral(""));
    pump();
    EXPECT_EQ(paints.count, before) << "null and empty are the same text";
}

TEST_F(SevenSegmentTest, EachCharacterLightsItsSegments) {
    struct Case {
        char ch;
        const char* lit;
    } cases[] = {{'0', "abcdef"},  {'1', "bc"},     {'2', "abdeg"},  {'3', "abcdg"},
                 {'4', "bcfg"},    {'5', "acdfg"},  {'6', "acdefg"}, {'7', "abc"},
                 {'8', "abcdefg"}, {'9', "abcdfg"}, {'-', "g"},      {' ', ""},
                 {'A', ""},        {'x', ""}};
    for (const Case& c : cases) {
        // This size gives 100 pixels per unit. Characters without a pattern, such as 'A', must
        // still show all seven segments unlit, which lit_at checks.
        const Rendered r = render(QString(QLatin1Char(c.ch)), QSize(154, 214));
        EXPECT_EQ(lit_at(r, 0), c.lit) << "character '" << c.ch << "'";
    }
}

TEST_F(SevenSegmentTest, TextAdvancesDigitByDigitWithLitColons) {
    const Rendered r = render(QStringLiteral("12:34"), QSize(606, 214));
    EXPECT_EQ(lit_at(r, 0.0), "bc");
    EXPECT_EQ(lit_at(r, 1.3), "abdeg");
    // A digit advances 1.3 and the colon 0.62, so the colon starts at 2.6 with its centre 0.31
    // further on, and the next digit starts at 3.22. The dots sit at one and two thirds of the 1.9
    // digit height.
    EXPECT_EQ(r.at(2.6 + 0.31, 1.9 / 3), ON);
    EXPECT_EQ(r.at(2.6 + 0.31, 2 * 1.9 / 3), ON);
    EXPECT_EQ(r.at(2.6 + 0.31, 0.95), BG) << "gap between the colon's dots";
    EXPECT_EQ(lit_at(r, 3.22), "abcdg");
    EXPECT_EQ(lit_at(r, 4.52), "bcfg");
    EXPECT_EQ(r.at(1.15, 0.95), BG) << "space between digits";
}

TEST_F(SevenSegmentTest, WideWidgetCentresTheDigitsAtFullHeight) {
    const QSize size(1000, 72);
    const Rendered r = render(QStringLiteral("--:--:--"), size);
    int left = size.width(), right = -1, top = size.height(), bottom = -1;
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const QColor c = r.image.pixelColor(x, y);
            ASSERT_NE(c, QColor(Qt::magenta)) << "unpainted pixel at " << x << "," << y;
            // Unlit segments count as part of the digits, so the box spans whole digits although
            // the dashes light just one segment each.
            if (c == BG) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    // Height is the limit here: 72 / 2.14 is about 33.6, while the width would allow 1000 / 9.28,
    // about 107.8.
    const double scale = 72 / 2.14;
    EXPECT_NEAR(bottom - top + 1, 1.9 * scale, 2.0);
    // The natural box is centred, and it ends with the last digit's spacing.
    EXPECT_NEAR(left + 0.3 * scale, size.width() - 1 - right, 2.0);
    EXPECT_NEAR(right - left + 1, (9.28 - 0.24 - 0.3) * scale, 3.0);  // last digit's space is empty
}

TEST_F(SevenSegmentTest, NothingIsDrawnWithoutRoomAndEmptyTextIsBackgroundOnly) {
    for (QSizeF size : {QSizeF(0, 0), QSizeF(0, 50), QSizeF(50, 0)}) {
        QImage img(60, 60, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::magenta);
        const QImage before = img;
        SevenSegmentDisplay d(QStringLiteral("88:88"));
        {
            QPainter p(&img);
            d.draw(p, size);
        }
        EXPECT_EQ(img, before) << size.width() << "x" << size.height();
    }

    // Empty text still has a natural size of 0.24 by 2.14 from its margins, so the scale in
    // render() never divides by zero.
    const Rendered r = render(QString(), QSize(40, 40));
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) ASSERT_EQ(r.image.pixelColor(x, y), BG);
}

TEST_F(SevenSegmentTest, ColoursDefaultToTheThemeAndBackgroundIsOptional) {
    SevenSegmentDisplay d;
    EXPECT_EQ(d.on_color(), QColor("#ff9d2e"));
    EXPECT_EQ(d.off_color(), QColor("#1e1915"));
    EXPECT_EQ(d.background_color(), QColor("#0d0f13"));
    d.set_colors(ON, OFF);
    EXPECT_EQ(d.on_color(), ON);
    EXPECT_EQ(d.off_color(), OFF);
    EXPECT_EQ(d.background_color(), QColor("#0d0f13"));
    d.set_colors(ON, OFF, BG);
    EXPECT_EQ(d.background_color(), BG);
}

}  // namespace
