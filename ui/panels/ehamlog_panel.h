#pragma once
// The activities of the eHamLog spot feed and the state of the service.

#include "ui/panels/panel.h"

namespace ui {

class EhamlogPanel final : public Panel {
    Q_OBJECT

  public:
    static constexpr char OBJECT_NAME[] = "panel_ehamlog";

    explicit EhamlogPanel(QWidget* parent = nullptr);

    QString title() const override { return tr("eHamLog"); }
};

}  // namespace ui
