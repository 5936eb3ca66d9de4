#pragma once
// The clock dock: local time above, UTC below, each with its own date and weekday,
// since the two do not always fall on the same day.

#include <QDateTime>
#include <QPointer>
#include <QTimeZone>
#include <QTimer>

#include <functional>
#include <optional>

#include "ui/panels/panel.h"

namespace ui {

class ClockFace;

class ClockPanel final : public Panel {
    Q_OBJECT

  public:
    static constexpr char OBJECT_NAME[] = "panel_clock";
    static constexpr int TICK_MS = 200;

    // Where the time comes from; tests pin both the instant and the local zone.
    struct Source {
        std::function<QDateTime()> now;  // the current instant; empty = the system clock
        std::optional<QTimeZone> zone;   // local zone; absent or invalid = the system's
    };

    explicit ClockPanel(QWidget* parent = nullptr);
    explicit ClockPanel(Source source, QWidget* parent = nullptr);

    QString title() const override;
    void retranslate() override;

    // Reads the clock and updates both faces.
    void tick();
    // Whether the tick timer runs: only while the panel can be seen.
    bool ticking() const { return timer_.isActive(); }

    // "+hh:mm" / "-hh:mm" for the offset of a local time; empty when it has none.
    static QString offset_text(const QDateTime& local);
    // Short weekday name, Monday = 1.
    static QString day_name(int day_of_week);

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    QDateTime local_now() const;
    QDateTime utc_now() const;
    void watch_dock();
    void update_timer();

    Source source_;
    ClockFace* local_;
    ClockFace* utc_;
    QTimer timer_;
    // A dock behind another tab stays "visible" (Qt moves it off screen), so the
    // dock's own visibility report decides as well.
    QPointer<QWidget> watched_dock_;
    bool dock_visible_ = true;
};

}  // namespace ui
