#pragma once
// The VU meter, switched between reception and transmission with push-to-talk.

#include "ui/panels/panel.h"

namespace ui {

class LevelsPanel final : public Panel {
    Q_OBJECT

  public:
    static constexpr char OBJECT_NAME[] = "panel_levels";

    explicit LevelsPanel(QWidget* parent = nullptr);

    QString title() const override { return tr("Levels"); }
};

}  // namespace ui
