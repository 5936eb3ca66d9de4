#pragma once
// The levels dock: one VU meter that follows the received level, or the microphone
// while transmitting.

#include "ui/panels/panel.h"

namespace ui {

class VuMeter;

class LevelsPanel final : public Panel {
    Q_OBJECT

  public:
    static constexpr char OBJECT_NAME[] = "panel_levels";

    explicit LevelsPanel(QWidget* parent = nullptr);

    QString title() const override;
    void set_levels(double rx, double tx, bool transmitting = false);
    VuMeter* meter() const { return meter_; }

  private:
    VuMeter* meter_;
};

}  // namespace ui
