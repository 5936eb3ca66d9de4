/*
 * Draws a text as seven-segment digits. The geometry is worked out in digit units and draw turns
 * it into pixels with a single scale, so the proportions hold at any widget size. set_text and
 * set_colors store their values and ask for a repaint; paintEvent then hands the widget size to
 * draw, which looks up each character with lit_segments and fills shared polygons in the on or off
 * colour. The size hints and draw both rest on natural_size, so layout and painting agree on how
 * much room a text needs.
 */
#include "ui/widgets/seven_segment.h"

#include <QPainter>
#include <QPolygonF>

#include <cmath>

#include "ui/theme/palette.h"

namespace ui {

namespace {

using SSD = SevenSegmentDisplay;

QPolygonF horizontal(double x, double w, double y) {
    const double t = SSD::T / 2;
    return QPolygonF({{x + t, y - t},
                      {x + w - t, y - t},
                      {x + w, y},
                      {x + w - t, y + t},
                      {x + t, y + t},
                      {x, y}});
}

// Here y is the upper tip, whereas horizontal takes y as the centre line.
QPolygonF vertical(double x, double y, double l) {
    const double t = SSD::T / 2;
    return QPolygonF({{x - t, y + t},
                      {x, y},
                      {x + t, y + t},
                      {x + t, y + l - t},
                      {x, y + l},
                      {x - t, y + l - t}});
}

// The seven segments a..g of a digit in the box (0, 0)-(1, DIGIT_H).
const std::array<QPolygonF, 7>& segment_shapes() {
    static const std::array<QPolygonF, 7> shapes = [] {
        // With T = 0.19 and GAP = 0.035, a horizontal segment runs from 0.13 to 0.87, an upper
        // vertical one from 0.13 to 0.82 and a lower one from 1.08 to 1.77.
        const double hx = SSD::T / 2 + SSD::GAP;
        const double hw = 1.0 - SSD::T - 2 * SSD::GAP;
        const double half = SSD::DIGIT_H / 2;
        const double vl = half - SSD::T - 2 * SSD::GAP;
        const double upper = SSD::T / 2 + SSD::GAP;
        const double lower = half + SSD::T / 2 + SSD::GAP;
        const double left = SSD::T / 2;
        const double right = 1.0 - SSD::T / 2;
        // The order must stay a to g: draw pairs index i with the letter 'a' + i.
        return std::array<QPolygonF, 7>{
            horizontal(hx, hw, SSD::T / 2),                 // a
            vertical(right, upper, vl),                     // b
            vertical(right, lower, vl),                     // c
            horizontal(hx, hw, SSD::DIGIT_H - SSD::T / 2),  // d
            vertical(left, lower, vl),                      // e
            vertical(left, upper, vl),                      // f
            horizontal(hx, hw, half),                       // g
        };
    }();
    return shapes;
}

}  // namespace

// A null text is stored as an empty one, so text() does not return null.
SevenSegmentDisplay::SevenSegmentDisplay(const QString& text, QWidget* parent)
    : QWidget(parent),
      text_(text.isNull() ? QString(QLatin1String("")) : text),
      on_(theme::SEG_ON),
      off_(theme::SEG_OFF),
      bg_(theme::SEG_BG) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

std::string_view SevenSegmentDisplay::lit_segments(QChar ch) {
    for (const Glyph& g : SEGMENTS) {
        if (ch == QLatin1Char(g.ch)) return g.lit;
    }
    // An unknown character lights nothing and, like a space, shows as a dim digit.
    return {};
}

double SevenSegmentDisplay::advance(const QString& text) {
    double total = 0;
    for (QChar ch : text) total += ch == QLatin1Char(':') ? COLON_ADVANCE : ADVANCE;
    return total;
}

// "12:34" advances 4 * 1.3 + 0.62 = 5.82, so it needs 6.06 by 2.14 units; at 34 pixels a unit,
// sizeHint cuts that to 206 by 72.
QSizeF SevenSegmentDisplay::natural_size(const QString& text) {
    return {advance(text) + 2 * MARGIN, DIGIT_H + 2 * MARGIN};
}

QSize SevenSegmentDisplay::sizeHint() const {
    const QSizeF n = natural_size(text_) * PREFERRED_PX;
    return {static_cast<int>(n.width()), static_cast<int>(n.height())};
}

QSize SevenSegmentDisplay::minimumSizeHint() const {
    const QSizeF n = natural_size(text_) * MINIMUM_PX;
    return {static_cast<int>(n.width()), static_cast<int>(n.height())};
}

void SevenSegmentDisplay::set_text(const QString& text) {
    const QString next = text.isNull() ? QString(QLatin1String("")) : text;
    if (next == text_) return;  // the clock sets the same text five times a second
    // Layouts are troubled only when the width changes: "12:34" to "12:35" keeps it, a further
    // digit does not.
    const bool resized = advance(next) != advance(text_);
    text_ = next;
    if (resized) updateGeometry();
    update();
}

void SevenSegmentDisplay::set_colors(const QColor& on, const QColor& off,
                                     const std::optional<QColor>& bg) {
    on_ = on;
    off_ = off;
    // Without a bg the present background stays.
    if (bg) bg_ = *bg;
    update();
}

void SevenSegmentDisplay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    draw(p, QSizeF(size()));
}

void SevenSegmentDisplay::draw(QPainter& p, QSizeF size) const {
    p.fillRect(QRectF(QPointF(0, 0), size), bg_);
    if (text_.isEmpty()) return;
    const QSizeF natural = natural_size(text_);
    // The smaller ratio makes the whole text fit; the translation below centres it in the space
    // left over.
    const double scale = std::min(size.width() / natural.width(), size.height() / natural.height());
    // Written as a negation so that NaN is turned away along with zero and negative scales.
    if (!(scale > 0)) return;

    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.translate((size.width() - natural.width() * scale) / 2,
                (size.height() - natural.height() * scale) / 2);
    p.scale(scale, scale);
    p.translate(MARGIN, MARGIN);

    const auto& shapes = segment_shapes();
    const double r = 0.55 * T;
    double x = 0;
    for (QChar ch : text_) {
        if (ch == QLatin1Char(':')) {
            p.setBrush(on_);
            const double cx = x + COLON_ADVANCE / 2;
            for (double cy : {DIGIT_H / 3, 2 * DIGIT_H / 3}) {
                p.drawRoundedRect(QRectF(cx - r, cy - r, 2 * r, 2 * r), 0.35 * r, 0.35 * r);
            }
            x += COLON_ADVANCE;
            continue;
        }
        const std::string_view lit = lit_segments(ch);
        p.save();
        p.translate(x, 0);
        for (int i = 0; i < 7; ++i) {
            p.setBrush(lit.find(static_cast<char>('a' + i)) != std::string_view::npos ? on_ : off_);
            p.drawPolygon(shapes[i]);
        }
        p.restore();
        x += ADVANCE;
    }
    p.restore();
}

}  // namespace ui
