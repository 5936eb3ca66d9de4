#pragma once
// The APRS-IS connection: its state and what it hears.

#include "ui/panels/panel.h"

namespace ui {

class AprsPanel final : public Panel {
    Q_OBJECT

  public:
    static constexpr char OBJECT_NAME[] = "panel_aprs";

    explicit AprsPanel(QWidget* parent = nullptr);

    QString title() const override { return tr("APRS"); }
};

}  // namespace ui
