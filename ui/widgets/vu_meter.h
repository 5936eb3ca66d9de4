#pragma once
// Analogue VU meter: a needle on a mass-spring-damper, a fading peak marker, a PEAK
// lamp and a reception/transmission lamp over a face that is painted once and cached.

#include <QFont>
#include <QPixmap>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QTimer>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>

class QPainter;

namespace ui {

class VuMeter : public QWidget {
    Q_OBJECT

  public:
    static constexpr double ASPECT = 1.79;
    static constexpr double SPAN = 108.0;
    static constexpr double DB_MIN = -20.0;
    static constexpr double DB_MAX = 3.0;
    static constexpr double R_DOT = 0.62;
    static constexpr double R_TICK_IN = 0.655;
    static constexpr double R_TICK_OUT = 0.715;
    static constexpr double R_PCT = 0.745;
    static constexpr double R_NUM = 0.855;
    static constexpr double R_TIP = 0.7;
    static constexpr double WN = 11.0;
    static constexpr double ZETA = 0.72;
    static constexpr double MAX_STEP = 0.001;  // longest integration step of the needle, s
    static constexpr double MIN_H_PERCENT = 150.0;
    static constexpr int FRAME_MS = 33;
    static constexpr int SETTLE_MS = 150;
    static constexpr double PEAK_HOLD = 1.5;
    static constexpr double LED_HOLD = 0.7;
    static constexpr double SIGNAL_FRAC = 0.06;
    static constexpr double SIGNAL_HOLD = 0.4;
    // Arc fraction of 0 VU.
    static constexpr double ZERO_VU = 0.76;

    struct Knot {
        double db;
        double arc;
    };
    static constexpr std::array<Knot, 11> KNOTS{{{-20, 0.0},
                                                 {-10, 0.225},
                                                 {-7, 0.335},
                                                 {-5, 0.42},
                                                 {-3, 0.515},
                                                 {-2, 0.575},
                                                 {-1, 0.645},
                                                 {0, 0.76},
                                                 {1, 0.845},
                                                 {2, 0.925},
                                                 {3, 1.0}}};
    static constexpr std::array<const char*, 11> MAJOR{"20", "10", "7", "5", "3", "2",
                                                       "1",  "0",  "1", "2", "3"};
    static constexpr std::array<double, 10> MINOR{-15,  -12,  -8.5, -6,  -4,
                                                  -1.5, -0.5, 0.5,  1.5, 2.5};
    static constexpr std::array<int, 5> PERCENT{20, 40, 60, 80, 100};

    // Where the instrument goes inside a widget of a given size. h is the face height,
    // the unit of every radius.
    struct Geometry {
        QRectF bezel;
        QRectF face;
        QPointF pivot;
        double h = 0;
    };

    // Time source and timer periods; tests drive the needle with their own clock.
    struct Timing {
        std::function<double()> now;  // monotonic seconds; empty = the steady clock
        int frame_ms = FRAME_MS;
        int settle_ms = SETTLE_MS;
    };

    explicit VuMeter(QWidget* parent = nullptr);
    explicit VuMeter(Timing timing, QWidget* parent = nullptr);

    // level 0..1 (-42..0 dBFS), clamped.
    void set_level(double level);
    void set_mode(bool transmitting);

    // One animation step, with dt taken from the clock since the previous step.
    void tick();

    double target() const { return target_; }
    double position() const { return position_; }
    double velocity() const { return velocity_; }
    double peak() const { return peak_; }
    bool transmitting() const { return transmitting_; }
    bool peak_marker_visible() const;
    // 0..230; 0 when the marker is not drawn.
    int peak_marker_alpha() const;
    bool peak_lamp_lit() const;
    bool mode_lamp_lit() const;
    bool animating() const { return anim_timer_.isActive(); }
    bool settling() const { return settle_timer_.isActive(); }
    // How many times this widget has rendered its face pixmap.
    int face_renders() const { return face_renders_; }
    // The cached geometry for the current size.
    const Geometry& instrument_geometry() const;

    // Draws the current frame (face pixmap and dynamic layers) in widget coordinates.
    void draw(QPainter& painter);

    static double level_to_db(double level);
    static double db_to_arc(double db);
    static double level_to_arc(double level);
    // Needle angle in degrees from the vertical, negative to the left.
    static double arc_to_angle(double fraction);
    static Geometry compute_geometry(QSizeF widget_size);
    // The static face in widget coordinates.
    static void paint_face(QPainter& painter, const Geometry& g);
    // The face as a pixmap of bezel size times dpr; transparent and at least 1x1.
    static QPixmap render_face(const Geometry& g, qreal dpr, const QFont& font = QFont());

    QSize sizeHint() const override { return {430, 240}; }
    QSize minimumSizeHint() const override { return {170, 95}; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    struct Mark {
        long long position;
        long long peak;
        long long age;
        bool led;
        bool signal;
        bool operator==(const Mark&) const = default;
    };

    // A pre-drawn piece of the dynamic layer, placed on whole device pixels.
    struct Sprite {
        QPixmap pixmap;
        QPointF at;
    };
    // The parts of the dynamic layer whose look only has a few states, drawn once per
    // geometry: the pivot cap and both lamps in each state.
    struct Overlay {
        QRectF bezel;
        qreal dpr = 0;
        Sprite cap;
        Sprite mode[2][2];  // [transmitting][lit]
        Sprite peak[2];     // [lit]
    };

    double now() const;
    void settled();
    void draw_peak_marker(QPainter& p, const Geometry& g, double now) const;
    void draw_needle(QPainter& p, const Geometry& g) const;
    static QString mode_label(bool transmitting);
    static void paint_cap(QPainter& p, const Geometry& g);
    static void paint_mode_lamp(QPainter& p, const Geometry& g, const QFont& font,
                                bool transmitting, bool lit);
    static void paint_peak_lamp(QPainter& p, const Geometry& g, const QFont& font, bool lit);
    static QRectF mode_lamp_bounds(const Geometry& g, const QFont& font, bool transmitting);
    static QRectF peak_lamp_bounds(const Geometry& g, const QFont& font);
    static Sprite make_sprite(QRectF bounds, qreal dpr,
                              const std::function<void(QPainter&)>& paint);
    static Overlay render_overlay(const Geometry& g, qreal dpr, const QFont& font);

    Timing timing_;
    double target_ = 0;
    double position_ = 0;
    double velocity_ = 0;
    bool transmitting_ = false;
    double peak_ = 0;
    double peak_time_ = 0;
    double led_time_ = -1e9;
    double signal_time_ = -1e9;
    QPixmap face_;
    QSizeF face_size_;  // bezel size the pixmap was rendered for
    qreal face_dpr_ = 0;
    std::optional<Overlay> overlay_;
    mutable std::optional<Geometry> geometry_;
    mutable QSize geometry_size_;
    std::optional<Mark> last_mark_;
    double last_tick_ = 0;
    int face_renders_ = 0;
    QTimer anim_timer_;
    QTimer settle_timer_;
};

}  // namespace ui
