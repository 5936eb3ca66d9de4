#pragma once
// Reading and writing APRS text messages.

#include "ui/panels/panel.h"

namespace ui {

class AprsChatPanel final : public Panel {
    Q_OBJECT

  public:
    static constexpr char OBJECT_NAME[] = "panel_aprs_chat";

    explicit AprsChatPanel(QWidget* parent = nullptr);

    QString title() const override { return tr("APRS chat"); }
};

}  // namespace ui
