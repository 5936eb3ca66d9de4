#pragma once
// The contacts of the open logbook database.

#include "ui/panels/panel.h"

namespace ui {

class LogbookPanel final : public Panel {
    Q_OBJECT

  public:
    static constexpr char OBJECT_NAME[] = "panel_logbook";

    explicit LogbookPanel(QWidget* parent = nullptr);

    QString title() const override { return tr("Logbook"); }
};

}  // namespace ui
