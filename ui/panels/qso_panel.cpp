#include "ui/panels/qso_panel.h"

namespace ui {

QsoPanel::QsoPanel(QWidget* parent) : Panel(OBJECT_NAME, parent) {}

}  // namespace ui
