#pragma once
// The operator's view of the current QSO: peer, state, push-to-talk, information and chat.

#include "ui/panels/panel.h"

namespace ui {

class QsoPanel final : public Panel {
    Q_OBJECT

  public:
    static constexpr char OBJECT_NAME[] = "panel_qso";

    explicit QsoPanel(QWidget* parent = nullptr);

    QString title() const override { return tr("QSO"); }
};

}  // namespace ui
