// The VU meter's two lamps: the mode lamp (RX/TX) and the PEAK lamp.
#include "ui/widgets/vu_meter.h"

#include <QPainter>
#include <QRadialGradient>

#include <algorithm>

#include "ui/widgets/vu_meter_parts.h"

namespace ui {

using namespace vu_detail;

namespace {

QPointF mode_lamp_centre(const VuMeter::Geometry& g) {
    return {g.face.left() + 0.1 * g.h, g.face.bottom() - 0.1 * g.h};
}
// The left edge sits 0.05 h right of the lamp's centre, twice the 0.025 h core radius, and the
// 0.06 h rise is half the box height, so the text centres on the lamp.
QRectF mode_label_box(const VuMeter::Geometry& g) {
    const QPointF at = mode_lamp_centre(g);
    return {at.x() + 0.05 * g.h, at.y() - 0.06 * g.h, 0.3 * g.h, 0.12 * g.h};
}
// The 6-point floor takes over below H = 120. From there the text stops shrinking while its box
// goes on, which is why the flags include TextDontClip.
QFont mode_label_font(const QFont& base, double H) {
    return sized_font(base, std::max(6.0, 0.05 * H), true);
}
constexpr int MODE_LABEL_FLAGS = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip;

QPointF peak_lamp_centre(const VuMeter::Geometry& g) {
    return {g.face.right() - 0.1 * g.h, g.face.bottom() - 0.1 * g.h};
}
// Below a height of about 96 the radius stays at 2.5, so a small meter still shows a visible dot.
double peak_lamp_radius(const VuMeter::Geometry& g) {
    return std::max(2.5, 0.026 * g.h);
}
// Measured from the lamp's rim, not its centre, so the gap holds when the radius is at its
// minimum.
QRectF peak_label_box(const VuMeter::Geometry& g) {
    const QPointF at = peak_lamp_centre(g);
    const double right = at.x() - peak_lamp_radius(g) - 0.04 * g.h;
    return {right - 0.5 * g.h, at.y() - 0.06 * g.h, 0.5 * g.h, 0.12 * g.h};
}
QFont peak_label_font(const QFont& base, double H) {
    return sized_font(base, std::max(5.5, 0.042 * H), true);
}
constexpr int PEAK_LABEL_FLAGS = Qt::AlignRight | Qt::AlignVCenter | Qt::TextDontClip;

QRectF circle(QPointF at, double r) {
    return {at.x() - r, at.y() - r, 2 * r, 2 * r};
}

}  // namespace

QString VuMeter::mode_label(bool transmitting) {
    return transmitting ? tr("TX") : tr("RX");
}

// Must use the same font, box, flags and halo radius as paint_mode_lamp, or the bounds stop
// covering what is drawn. The halo counts even when unlit, so one rectangle serves both states,
// but RX and TX text may differ in width.
QRectF VuMeter::mode_lamp_bounds(const Geometry& g, const QFont& font, bool transmitting) {
    const QFontMetricsF fm(mode_label_font(font, g.h));
    const QRectF text =
        fm.boundingRect(mode_label_box(g), MODE_LABEL_FLAGS, mode_label(transmitting));
    return circle(mode_lamp_centre(g), 0.075 * g.h).united(text).adjusted(-2, -2, 2, 2);
}

QRectF VuMeter::peak_lamp_bounds(const Geometry& g, const QFont& font) {
    // The factor 3.2 matches the halo in paint_peak_lamp: at h = 200 the radius is 5.2 and the
    // halo reaches 16.64.
    QRectF box = circle(peak_lamp_centre(g), 3.2 * peak_lamp_radius(g));
    if (g.h >= MIN_H_PERCENT) {
        const QFontMetricsF fm(peak_label_font(font, g.h));
        box = box.united(fm.boundingRect(peak_label_box(g), PEAK_LABEL_FLAGS, tr("PEAK")));
    }
    return box.adjusted(-2, -2, 2, 2);
}

void VuMeter::paint_mode_lamp(QPainter& p, const Geometry& g, const QFont& font, bool transmitting,
                              bool lit) {
    const Colors& c = colors();
    const double H = g.h;
    const QPointF at = mode_lamp_centre(g);
    const QColor col = transmitting ? c.lamp_tx : c.lamp_rx;
    p.setPen(Qt::NoPen);
    if (lit) {
        const double halo = 0.075 * H;
        QRadialGradient grad(at, halo);
        grad.setColorAt(0.0, with_alpha(col, 170));
        // Same colour at zero alpha, so the glow fades out without a visible rim.
        grad.setColorAt(1.0, with_alpha(col, 0));
        p.setBrush(grad);
        p.drawEllipse(at, halo, halo);
        p.setBrush(col);
    } else {
        p.setBrush(col.darker(320));
    }
    p.drawEllipse(at, 0.025 * H, 0.025 * H);

    p.setFont(mode_label_font(font, H));
    // Text is drawn with the pen, so the NoPen set for the circles has to be replaced first.
    p.setPen(lit ? col.lighter(115) : c.scale_dim);
    p.drawText(mode_label_box(g), MODE_LABEL_FLAGS, mode_label(transmitting));
}

void VuMeter::paint_peak_lamp(QPainter& p, const Geometry& g, const QFont& font, bool lit) {
    const Colors& c = colors();
    const QPointF at = peak_lamp_centre(g);
    const double r = peak_lamp_radius(g);
    p.setPen(Qt::NoPen);
    if (lit) {
        QRadialGradient grad(at, 3.2 * r);
        grad.setColorAt(0.0, with_alpha(c.red, 150));
        grad.setColorAt(1.0, with_alpha(c.red, 0));
        p.setBrush(grad);
        p.drawEllipse(at, 3.2 * r, 3.2 * r);
        p.setBrush(c.red);
    } else {
        p.setBrush(c.peak_off);
    }
    p.drawEllipse(at, r, r);

    // Same threshold as in peak_lamp_bounds; shorter meters show the lamp without its label.
    if (g.h >= MIN_H_PERCENT) {
        p.setFont(peak_label_font(font, g.h));
        p.setPen(lit ? c.red : c.scale_dim);
        p.drawText(peak_label_box(g), PEAK_LABEL_FLAGS, tr("PEAK"));
    }
}

}  // namespace ui
