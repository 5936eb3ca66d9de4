/*
 * Sets up the eHamLog panel, which so far holds nothing of its own.
 */
#include "ui/panels/ehamlog_panel.h"

namespace ui {

EhamlogPanel::EhamlogPanel(QWidget* parent) : Panel(OBJECT_NAME, parent) {}

}  // namespace ui
