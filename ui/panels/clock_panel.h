#pragma once
// Local time and UTC, each with its own date.

#include "ui/panels/panel.h"

namespace ui {

class ClockPanel final : public Panel {
    Q_OBJECT

  public:
    static constexpr char OBJECT_NAME[] = "panel_clock";

    explicit ClockPanel(QWidget* parent = nullptr);

    QString title() const override { return tr("Clock"); }
};

}  // namespace ui
