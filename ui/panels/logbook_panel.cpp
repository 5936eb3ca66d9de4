#include "ui/panels/logbook_panel.h"

namespace ui {

LogbookPanel::LogbookPanel(QWidget* parent) : Panel(OBJECT_NAME, parent) {}

}  // namespace ui
