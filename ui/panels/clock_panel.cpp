#include "ui/panels/clock_panel.h"

namespace ui {

ClockPanel::ClockPanel(QWidget* parent) : Panel(OBJECT_NAME, parent) {}

}  // namespace ui
