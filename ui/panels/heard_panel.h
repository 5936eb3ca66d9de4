#pragma once
// The stations heard transmitting in QSOs, newest first.

#include "ui/panels/panel.h"

namespace ui {

class HeardPanel final : public Panel {
    Q_OBJECT

  public:
    static constexpr char OBJECT_NAME[] = "panel_heard";

    explicit HeardPanel(QWidget* parent = nullptr);

    QString title() const override { return tr("Last heard"); }
};

}  // namespace ui
