/*
 * Animates and paints the meter. set_level turns a level into a target arc fraction; tick, run by
 * the frame timer, moves the needle towards it, updates the peak and lamp times, and asks for a
 * repaint when something visible has changed. draw puts a cached face first, then the peak marker
 * and needle, then the cap and lamps from cached sprites. While a resize is settling, the old face
 * is stretched and the cap and lamps are painted directly, so the costly rendering waits until the
 * size is steady. Times come from now(), and positions are arc fractions from 0 to 1.
 */
#include "ui/widgets/vu_meter.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>
#include <QResizeEvent>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

#include "ui/theme/palette.h"
#include "ui/widgets/vu_meter_parts.h"

namespace ui {

namespace {

using namespace vu_detail;

constexpr double DEG = std::numbers::pi / 180.0;

double steady_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Point at relative radius r on the arc at fraction f.
QPointF arc_point(const VuMeter::Geometry& g, double r, double f) {
    // arc_to_angle counts from the vertical, while cos and sin count from the horizontal, hence 90
    // minus the angle. Fraction 0.5 gives 90 degrees, straight above the pivot; the sine is
    // subtracted because y grows downwards.
    const double a = (90.0 - VuMeter::arc_to_angle(f)) * DEG;
    return {g.pivot.x() + r * g.h * std::cos(a), g.pivot.y() - r * g.h * std::sin(a)};
}

// 0 dB itself still takes the scale colour; red starts above it.
QColor mark_color(double db) {
    return db > 0 ? colors().red : colors().scale;
}

// Text centred on a point inside a box of the given width and one line high; the box
// only places the text, so larger faces may draw past it.
void centred_label(QPainter& p, QPointF at, double box_w, const QString& text) {
    const double line = QFontMetricsF(p.font(), p.device()).height();
    p.drawText(QRectF(at.x() - box_w / 2, at.y() - line / 2, box_w, line),
               Qt::AlignCenter | Qt::TextDontClip, text);
}

void radial_line(QPainter& p, const VuMeter::Geometry& g, double f, double r0, double r1) {
    p.drawLine(arc_point(g, r0, f), arc_point(g, r1, f));
}

// Part of a convex polygon between two horizontal lines.
QPolygonF clip_band(const QPolygonF& poly, double y0, double y1) {
    // Keeps the part of the polygon on one side of the line y. Points on the line count as inside.
    auto clip = [](const QPolygonF& in, double y, bool keep_below) {
        QPolygonF out;
        const int n = in.size();
        for (int i = 0; i < n; ++i) {
            const QPointF& a = in[i];
            const QPointF& b = in[(i + 1) % n];
            const bool ia = keep_below ? a.y() >= y : a.y() <= y;
            const bool ib = keep_below ? b.y() >= y : b.y() <= y;
            if (ia) out << a;
            if (ia != ib) {
                // The ends lie on different sides here, so their y values differ and the division
                // cannot be by zero. For y = 10, the edge (0, 0) to (4, 20) gives t = 0.5 and the
                // point (2, 10).
                const double t = (y - a.y()) / (b.y() - a.y());
                out << QPointF(a.x() + t * (b.x() - a.x()), y);
            }
        }
        return out;
    };
    return clip(clip(poly, y0, true), y1, false);
}

// Fills a tall convex polygon in bands a few device rows high. The raster engine hands
// a fill of more than about a hundred spans to its thread pool, and for a thin needle
// the waking of threads costs far more than the fill; cut at whole device rows, the
// bands join without a seam.
void fill_banded(QPainter& p, const QPolygonF& poly, qreal dpr) {
    const QRectF box = poly.boundingRect();
    constexpr double BAND = 12.0;  // device rows
    const double step = BAND / dpr;
    // Starts at a multiple of the band height at or above the polygon. At dpr 2 a band is 6 units:
    // a top of 30.5 gives y0 = 30 and y1 = 36, which are device rows 60 and 72.
    double y0 = std::floor(box.top() / step) * step;
    while (y0 < box.bottom()) {
        const double y1 = std::round((y0 + step) * dpr) / dpr;
        const QPolygonF part = clip_band(poly, y0, y1);
        // A band that merely touches a tip can leave fewer than three points, which enclose no
        // area.
        if (part.size() >= 3) p.drawPolygon(part);
        y0 = y1;
    }
}

}  // namespace

VuMeter::VuMeter(QWidget* parent) : VuMeter(Timing{}, parent) {}

// The timing parameter has been moved from, so the body must read timing_. The frame timer is set
// up here but first started by showEvent or by set_level on a visible widget.
VuMeter::VuMeter(Timing timing, QWidget* parent) : QWidget(parent), timing_(std::move(timing)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    last_tick_ = now();
    anim_timer_.setObjectName(QStringLiteral("vu_frame"));
    anim_timer_.setInterval(timing_.frame_ms);
    connect(&anim_timer_, &QTimer::timeout, this, &VuMeter::tick);
    settle_timer_.setObjectName(QStringLiteral("vu_settle"));
    settle_timer_.setSingleShot(true);
    settle_timer_.setInterval(timing_.settle_ms);
    connect(&settle_timer_, &QTimer::timeout, this, &VuMeter::settled);
}

double VuMeter::now() const {
    return timing_.now ? timing_.now() : steady_seconds();
}

// Maps 0..1 linearly onto -20..3 dB, so 0.5 gives -8.5 dB. Levels above 1 are held at 3 dB.
double VuMeter::level_to_db(double level) {
    if (!(level > 0)) level = 0;  // NaN too
    return DB_MIN + (DB_MAX - DB_MIN) * std::min(level, 1.0);
}

double VuMeter::db_to_arc(double db) {
    if (!(db > KNOTS.front().db)) return 0.0;
    if (db >= KNOTS.back().db) return 1.0;
    for (size_t i = 1; i < KNOTS.size(); ++i) {
        if (db <= KNOTS[i].db) {
            const Knot& a = KNOTS[i - 1];
            const Knot& b = KNOTS[i];
            return a.arc + (b.arc - a.arc) * (db - a.db) / (b.db - a.db);
        }
    }
    return 1.0;
}

double VuMeter::level_to_arc(double level) {
    return db_to_arc(level_to_db(level));
}

// Runs from -54 degrees at fraction 0 through upright at 0.5 to 54 at 1.
double VuMeter::arc_to_angle(double fraction) {
    return -SPAN / 2 + SPAN * fraction;
}

// Fits the largest bezel of the fixed aspect ratio into the widget and centres it. For 430 by 240
// the height decides: the bezel is 429.6 by 240, the margin 10.8 and the face height 218.4. The
// max with 1 keeps a zero height from dividing by zero.
VuMeter::Geometry VuMeter::compute_geometry(QSizeF size) {
    const double w = size.width();
    const double h = size.height();
    double iw, ih;
    if (w / std::max(1.0, h) > ASPECT) {
        ih = h;
        iw = ASPECT * h;
    } else {
        iw = w;
        ih = w / ASPECT;
    }
    Geometry g;
    g.bezel = QRectF((w - iw) / 2, (h - ih) / 2, iw, ih);
    const double margin = std::max(4.0, 0.045 * ih);
    g.face = g.bezel.adjusted(margin, margin, -margin, -margin);
    g.h = g.face.height();
    g.pivot = QPointF(g.face.center().x(), g.face.bottom() - 0.03 * g.h);
    return g;
}

const VuMeter::Geometry& VuMeter::instrument_geometry() const {
    // Checked against the size too: a hidden widget gets its resize event only when shown.
    if (!geometry_ || geometry_size_ != size()) {
        geometry_ = compute_geometry(QSizeF(size()));
        geometry_size_ = size();
    }
    return *geometry_;
}

// Sets only the goal; the needle itself moves in tick. A target above SIGNAL_FRAC, which takes a
// level of about 0.116, also renews the time that keeps the mode lamp lit.
void VuMeter::set_level(double level) {
    target_ = level_to_arc(level);
    if (target_ > SIGNAL_FRAC) signal_time_ = now();
    if (!anim_timer_.isActive() && isVisible()) {
        // The timer may have been idle for long; without this the first step would count that
        // pause as movement time.
        last_tick_ = now();
        anim_timer_.start();
    }
}

void VuMeter::set_mode(bool transmitting) {
    if (transmitting == transmitting_) return;
    transmitting_ = transmitting;
    // The mode is not part of Mark, so tick would not notice the change and the repaint is asked
    // for here.
    update();
}

// The marker shows while it stands clear of the needle by more than 0.01 of the arc and is younger
// than PEAK_HOLD.
bool VuMeter::peak_marker_visible() const {
    return peak_ - position_ > 0.01 && now() - peak_time_ < PEAK_HOLD;
}

int VuMeter::peak_marker_alpha() const {
    if (!peak_marker_visible()) return 0;
    // Fades linearly with age: 0.75 s into the 1.5 s hold gives 115.
    return std::max(0, static_cast<int>(230.0 * (1.0 - (now() - peak_time_) / PEAK_HOLD)));
}

// led_time_ starts far in the past, so the lamp is dark until the needle first reaches ZERO_VU.
bool VuMeter::peak_lamp_lit() const {
    return now() - led_time_ < LED_HOLD;
}

bool VuMeter::mode_lamp_lit() const {
    return now() - signal_time_ < SIGNAL_HOLD;
}

void VuMeter::tick() {
    const double t = now();
    // A clock that steps back gives no movement, and after a stall the needle advances by at most
    // 0.1 s.
    const double dt = std::clamp(t - last_tick_, 0.0, 0.1);
    last_tick_ = t;

    // Integrated in short sub-steps: stepping once per 33 ms frame would damp the
    // needle far more than ZETA says and make its swing depend on the frame rate.
    const int steps = std::max(1, static_cast<int>(std::ceil(dt / MAX_STEP - 1e-9)));
    const double h = dt / steps;
    for (int i = 0; i < steps; ++i) {
        const double accel = WN * WN * (target_ - position_) - 2.0 * ZETA * WN * velocity_;
        // The velocity is updated first and the position then uses the new value. Swapping the two
        // lines would change the damping of the swing.
        velocity_ += accel * h;
        position_ += velocity_ * h;
        if (position_ <= 0.0) {
            position_ = 0.0;
            velocity_ = 0.0;
        } else if (position_ >= 1.0) {
            // Resting on the pin: it can only fall back.
            position_ = 1.0;
            velocity_ = std::min(velocity_, 0.0);
        }
    }

    // A higher needle position replaces the peak at once. An expired peak drops to the present
    // position and starts a new hold from there.
    if (position_ > peak_ || t - peak_time_ > PEAK_HOLD) {
        peak_ = position_;
        peak_time_ = t;
    }
    if (position_ >= ZERO_VU) led_time_ = t;

    const bool peak_shown = peak_marker_visible();
    // Rounded to what the eye can tell apart: position in 1/10000 of the arc, age in 1/100 s.
    // Without a marker both peak fields are -1, so its hidden ageing causes no repaints.
    const Mark mark{std::llround(position_ * 1e4), peak_shown ? std::llround(peak_ * 1e4) : -1,
                    peak_shown ? std::llround((t - peak_time_) * 1e2) : -1, peak_lamp_lit(),
                    mode_lamp_lit()};
    // While a resize settles, the mark is not stored either; settled() then repaints with the
    // latest state.
    if (mark != last_mark_ && !settle_timer_.isActive()) {
        last_mark_ = mark;
        update();
    }

    // Comparing with exact zero works because the stop at 0 sets the position to 0.0. The timer
    // has to run until the peak and both lamp holds have expired, since it is tick that asks for
    // the repaint putting the lamps out.
    if (target_ == 0.0 && position_ == 0.0 && peak_ == 0.0 && t - led_time_ > LED_HOLD &&
        t - signal_time_ > SIGNAL_HOLD) {
        anim_timer_.stop();
    }
}

// Drops a face made for another size or pixel ratio, so that the next draw renders a sharp one.
// The repaint is needed in either case, because tick held its own back.
void VuMeter::settled() {
    const Geometry& g = instrument_geometry();
    if (face_size_ != g.bezel.size() || face_dpr_ != devicePixelRatioF()) face_ = QPixmap();
    update();
}

void VuMeter::resizeEvent(QResizeEvent* event) {
    geometry_.reset();
    // Restarts the single-shot timer on each resize, so dragging a window edge keeps putting the
    // new face off until the size has been still for the whole interval.
    settle_timer_.start();
    QWidget::resizeEvent(event);
}

void VuMeter::showEvent(QShowEvent* event) {
    last_tick_ = now();
    // Started even if nothing moves; tick stops it again once the meter is at rest.
    anim_timer_.start();
    QWidget::showEvent(event);
}

void VuMeter::hideEvent(QHideEvent* event) {
    anim_timer_.stop();
    QWidget::hideEvent(event);
}

void VuMeter::changeEvent(QEvent* event) {
    // draw checks its caches against size and pixel ratio, not the font, so they must be dropped
    // by hand here.
    if (event->type() == QEvent::FontChange) {
        face_ = QPixmap();
        overlay_.reset();
        update();
    } else if (event->type() == QEvent::LanguageChange) {
        overlay_.reset();  // the lamp labels
        update();
    }
    QWidget::changeEvent(event);
}

void VuMeter::paintEvent(QPaintEvent*) {
    QPainter p(this);
    draw(p);
}

void VuMeter::draw(QPainter& p) {
    const Geometry& g = instrument_geometry();
    if (g.bezel.width() < 1 || g.bezel.height() < 1) return;
    const qreal dpr = devicePixelRatioF();
    const bool settling = settle_timer_.isActive();
    const bool current = face_size_ == g.bezel.size() && face_dpr_ == dpr;
    // A missing face is rendered even during settling, as there is nothing to stretch. A change of
    // pixel ratio without a resize renders at once.
    if (face_.isNull() || (!current && !settling)) {
        face_ = render_face(g, dpr, font());
        face_.setDevicePixelRatio(dpr);
        face_size_ = g.bezel.size();
        face_dpr_ = dpr;
        ++face_renders_;
    }

    p.setRenderHint(QPainter::Antialiasing);
    if (face_size_ == g.bezel.size() && face_dpr_ == dpr) {
        // Same size: a plain blit on the device pixel grid. It keeps the face sharp, and
        // without smooth scaling the raster engine takes its fast image path.
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        const QPointF at(std::round(g.bezel.x() * dpr) / dpr, std::round(g.bezel.y() * dpr) / dpr);
        p.drawPixmap(at, face_);
    } else {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The source rectangle covers the whole pixmap in its own pixels, and the old face is
        // stretched over the new bezel.
        p.drawPixmap(g.bezel, face_, QRectF(face_.rect()));
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    }

    if (!settling && (!overlay_ || overlay_->bezel != g.bezel || overlay_->dpr != dpr)) {
        overlay_ = render_overlay(g, dpr, font());
    }
    // An overlay of another size would put its sprites in the wrong place, so it is used only on
    // an exact match.
    const bool sprites = overlay_ && overlay_->bezel == g.bezel && overlay_->dpr == dpr;
    const bool mode_lit = mode_lamp_lit();
    const bool peak_lit = peak_lamp_lit();

    draw_peak_marker(p, g, now());
    // The order matters: the cap, drawn next, covers the blunt end of the needle at the pivot.
    draw_needle(p, g);
    if (sprites) {
        const Overlay& o = *overlay_;
        p.drawPixmap(o.cap.at, o.cap.pixmap);
        const Sprite& mode = o.mode[transmitting_][mode_lit];
        p.drawPixmap(mode.at, mode.pixmap);
        const Sprite& peak = o.peak[peak_lit];
        p.drawPixmap(peak.at, peak.pixmap);
    } else {
        paint_cap(p, g);
        paint_mode_lamp(p, g, font(), transmitting_, mode_lit);
        paint_peak_lamp(p, g, font(), peak_lit);
    }
}

VuMeter::Sprite VuMeter::make_sprite(QRectF bounds, qreal dpr,
                                     const std::function<void(QPainter&)>& paint) {
    // Aligned to whole device pixels, so that a blit lands exactly where direct
    // painting would have.
    const int x0 = static_cast<int>(std::floor(bounds.left() * dpr));
    const int y0 = static_cast<int>(std::floor(bounds.top() * dpr));
    const int x1 = static_cast<int>(std::ceil(bounds.right() * dpr));
    const int y1 = static_cast<int>(std::ceil(bounds.bottom() * dpr));
    Sprite s;
    s.pixmap = QPixmap(std::max(1, x1 - x0), std::max(1, y1 - y0));
    s.pixmap.setDevicePixelRatio(dpr);
    s.pixmap.fill(Qt::transparent);
    s.at = QPointF(x0 / dpr, y0 / dpr);
    QPainter p(&s.pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Lets paint keep using widget coordinates although the pixmap starts at s.at.
    p.translate(-s.at);
    paint(p);
    return s;
}

VuMeter::Overlay VuMeter::render_overlay(const Geometry& g, qreal dpr, const QFont& font) {
    Overlay o;
    o.bezel = g.bezel;
    o.dpr = dpr;
    // One unit beyond the cap radius leaves room for the outline, half of which lies outside the
    // circle.
    const double cap = 0.075 * g.h + 1.0;
    o.cap = make_sprite(QRectF(g.pivot - QPointF(cap, cap), QSizeF(2 * cap, 2 * cap)), dpr,
                        [&](QPainter& p) { paint_cap(p, g); });
    for (bool tx : {false, true}) {
        for (bool lit : {false, true}) {
            // The bounds are asked for separately for each mode, and the index order must match
            // the lookup in draw.
            o.mode[tx][lit] = make_sprite(mode_lamp_bounds(g, font, tx), dpr, [&](QPainter& p) {
                paint_mode_lamp(p, g, font, tx, lit);
            });
        }
    }
    for (bool lit : {false, true}) {
        o.peak[lit] = make_sprite(peak_lamp_bounds(g, font), dpr,
                                  [&](QPainter& p) { paint_peak_lamp(p, g, font, lit); });
    }
    return o;
}

QPixmap VuMeter::render_face(const Geometry& g, qreal dpr, const QFont& font) {
    const QSize px(std::max(1, static_cast<int>(std::lround(g.bezel.width() * dpr))),
                   std::max(1, static_cast<int>(std::lround(g.bezel.height() * dpr))));
    QPixmap pm(px);
    pm.fill(Qt::transparent);
    if (g.bezel.width() < 1 || g.bezel.height() < 1) return pm;
    QPainter p(&pm);
    p.setFont(font);
    // Scaling by the rounded pixel size makes the bezel fill the pixmap exactly: 429.6 units at
    // dpr 1 become 430 pixels. The pixmap still has ratio 1 here; draw sets the real one
    // afterwards.
    p.scale(px.width() / g.bezel.width(), px.height() / g.bezel.height());
    p.translate(-g.bezel.topLeft());
    paint_face(p, g);
    return pm;
}

void VuMeter::paint_face(QPainter& p, const Geometry& g) {
    const Colors& c = colors();
    const QRectF& bz = g.bezel;
    const QRectF& fc = g.face;
    const double H = g.h;
    // Kept because the font of the painter is replaced several times below, and each size is
    // derived from this one.
    const QFont base = p.font();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);

    // Bezel.
    QLinearGradient bezel_grad(bz.topLeft(), bz.bottomLeft());
    bezel_grad.setColorAt(0.0, c.bezel_hi);
    bezel_grad.setColorAt(0.12, c.bezel);
    bezel_grad.setColorAt(1.0, c.bezel_lo);
    p.setPen(QPen(c.bezel_lo, 1.0));
    p.setBrush(bezel_grad);
    const double bezel_r = 0.08 * bz.height();
    p.drawRoundedRect(bz, bezel_r, bezel_r);

    // Face plate.
    QRadialGradient plate(QPointF(fc.center().x(), fc.top() + 0.46 * H), 0.62 * fc.width());
    plate.setColorAt(0.0, c.face_glow);
    plate.setColorAt(0.38, c.face);
    plate.setColorAt(0.78, c.face_edge);
    plate.setColorAt(1.0, c.face_dark);
    p.setPen(Qt::NoPen);
    p.setBrush(plate);
    const double face_r = 0.05 * H;
    QPainterPath face_path;
    face_path.addRoundedRect(fc, face_r, face_r);
    p.drawPath(face_path);

    // Scale dots.
    for (const Knot& k : KNOTS) {
        p.setBrush(mark_color(k.db));
        p.drawEllipse(arc_point(g, R_DOT, k.arc), 0.017 * H, 0.017 * H);
    }
    for (double db : MINOR) {
        p.setBrush(mark_color(db));
        p.drawEllipse(arc_point(g, R_DOT, db_to_arc(db)), 0.011 * H, 0.011 * H);
    }
    p.setBrush(Qt::NoBrush);

    // Major ticks and their numbers.
    const QFont num_font = sized_font(base, std::max(6.0, 0.061 * H), true);
    p.setFont(num_font);
    for (size_t i = 0; i < KNOTS.size(); ++i) {
        const Knot& k = KNOTS[i];
        const QColor col = mark_color(k.db);
        p.setPen(QPen(col, std::max(1.3, 0.01 * H), Qt::SolidLine, Qt::FlatCap));
        radial_line(p, g, k.arc, R_TICK_IN, R_TICK_OUT);
        // MAJOR runs parallel to KNOTS, so a knot added or removed needs its label at the same
        // index.
        centred_label(p, arc_point(g, R_NUM, k.arc), 28, QString::fromLatin1(MAJOR[i]));
    }
    for (double db : MINOR) {
        p.setPen(QPen(mark_color(db), std::max(1.0, 0.007 * H), Qt::SolidLine, Qt::FlatCap));
        radial_line(p, g, db_to_arc(db), 0.667, 0.703);
    }

    // The minus and plus ends of the scale.
    p.setFont(sized_font(base, std::max(8.0, 0.095 * H), true));
    p.setPen(c.scale);
    const double sign_w = 0.24 * H;
    const double sign_top = fc.top() + 0.1 * H;
    const double minus_x = fc.left() + 0.11 * fc.width();
    const double plus_x = fc.right() - 0.11 * fc.width();
    p.drawText(QRectF(minus_x - sign_w / 2, sign_top, sign_w, 0.18 * H),
               Qt::AlignCenter | Qt::TextDontClip, QString(QChar(0x2212)));
    p.drawText(QRectF(plus_x - sign_w / 2, sign_top, sign_w, 0.18 * H),
               Qt::AlignCenter | Qt::TextDontClip, QStringLiteral("+"));

    // Percent scale, only where it stays legible.
    if (H >= MIN_H_PERCENT) {
        p.setFont(sized_font(base, std::max(5.0, 0.036 * H), false));
        p.setPen(c.scale_dim);
        for (int pct : PERCENT) {
            // Percent is an amplitude ratio with 100 at 0 dB. 20 gives about -13.98 dB, which
            // lands at arc 0.135.
            const double db = 20.0 * std::log10(pct / 100.0);
            centred_label(p, arc_point(g, R_PCT, db_to_arc(db)), 26, QString::number(pct));
        }
    }

    // "VU".
    QFont vu_font = sized_font(base, std::max(9.0, 0.085 * H), true);
    vu_font.setLetterSpacing(QFont::AbsoluteSpacing, std::max(1.0, 0.012 * H));
    p.setFont(vu_font);
    p.setPen(c.scale);
    p.drawText(QRectF(g.pivot.x() - 60, g.pivot.y() - 0.3 * H, 120, 0.2 * H),
               Qt::AlignCenter | Qt::TextDontClip, QStringLiteral("VU"));

    // Glass sheen over the upper left of the plate.
    p.setClipPath(face_path);
    QPainterPath sheen;
    sheen.moveTo(fc.topLeft());
    sheen.lineTo(fc.left() + 0.55 * fc.width(), fc.top());
    sheen.quadTo(QPointF(fc.left() + 0.14 * fc.width(), fc.top() + 0.3 * H),
                 QPointF(fc.left(), fc.top() + 0.7 * H));
    sheen.closeSubpath();
    QLinearGradient glass(fc.topLeft(), fc.center());
    glass.setColorAt(0.0, with_alpha(c.glass, 30));
    glass.setColorAt(1.0, with_alpha(c.glass, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(glass);
    p.drawPath(sheen);
    p.setClipping(false);

    p.restore();
}

// Repeats the tests of peak_marker_visible and peak_marker_alpha with a single time t, so that
// visibility and fading are judged at the same moment.
void VuMeter::draw_peak_marker(QPainter& p, const Geometry& g, double t) const {
    if (!(peak_ - position_ > 0.01 && t - peak_time_ < PEAK_HOLD)) return;
    const int alpha = static_cast<int>(230.0 * (1.0 - (t - peak_time_) / PEAK_HOLD));
    if (alpha <= 0) return;
    const QColor col = with_alpha(peak_ >= ZERO_VU ? colors().red : colors().scale, alpha);
    p.setPen(QPen(col, std::max(1.6, 0.014 * g.h), Qt::SolidLine, Qt::FlatCap));
    radial_line(p, g, peak_, 0.73, 0.81);
}

void VuMeter::draw_needle(QPainter& p, const Geometry& g) const {
    const Colors& c = colors();
    const double H = g.h;
    const double a = (90.0 - arc_to_angle(position_)) * DEG;
    const QPointF tip = arc_point(g, R_TIP, position_);
    const double half = std::max(1.6, 0.016 * H);
    // The needle points along (cos a, -sin a) on the screen, and its dot product with this vector
    // is zero. Upright, it is (half, 0).
    const QPointF side(half * std::sin(a), half * std::cos(a));  // perpendicular to the needle
    const QPolygonF needle{tip, g.pivot + side, g.pivot - side};

    const qreal dpr = p.device()->devicePixelRatioF();
    p.setPen(Qt::NoPen);
    p.setBrush(with_alpha(c.needle_shadow, 110));
    // The shadow goes first, shifted right and down, so that the needle covers most of it.
    fill_banded(p, needle.translated(0.012 * H, 0.016 * H), dpr);
    p.setBrush(c.needle);
    fill_banded(p, needle, dpr);
}

void VuMeter::paint_cap(QPainter& p, const Geometry& g) {
    const Colors& c = colors();
    const double cap = 0.075 * g.h;
    // The gradient centre sits up and to the left of the pivot, which makes the cap look lit from
    // there.
    QRadialGradient grad(g.pivot + QPointF(-0.4 * cap, -0.5 * cap), 2 * cap);
    grad.setColorAt(0.0, c.cap_hi);
    grad.setColorAt(1.0, c.needle);
    p.setPen(QPen(c.needle, 1.0));
    p.setBrush(grad);
    p.drawEllipse(g.pivot, cap, cap);
}

}  // namespace ui
