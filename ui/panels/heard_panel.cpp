#include "ui/panels/heard_panel.h"

namespace ui {

HeardPanel::HeardPanel(QWidget* parent) : Panel(OBJECT_NAME, parent) {}

}  // namespace ui
