/*
 * Sets up the connection panel, which so far holds nothing of its own.
 */
#include "ui/panels/aprs_panel.h"

namespace ui {

AprsPanel::AprsPanel(QWidget* parent) : Panel(OBJECT_NAME, parent) {}

}  // namespace ui
