#include "ui/panels/levels_panel.h"

namespace ui {

LevelsPanel::LevelsPanel(QWidget* parent) : Panel(OBJECT_NAME, parent) {}

}  // namespace ui
