#include "ui/panels/heard_panel.h"

namespace ui {

HeardPanel::HeardPanel(QWidget* parent) : Panel(OBJECT_NAME, parent) {}

void HeardPanel::retranslate() {}
void HeardPanel::add_heard(const QString&, const QString&, const QString&, const QString&) {}
void HeardPanel::add_current_to_log() {}

}  // namespace ui
