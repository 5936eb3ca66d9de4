/*
 * Feeds one meter from two levels, with the transmitting flag choosing which one is shown.
 */
#include "ui/panels/levels_panel.h"

#include <QHBoxLayout>

#include "ui/widgets/vu_meter.h"

namespace ui {

LevelsPanel::LevelsPanel(QWidget* parent) : Panel(OBJECT_NAME, parent), meter_(new VuMeter(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(meter_);
}

QString LevelsPanel::title() const {
    return tr("Levels");
}

void LevelsPanel::set_levels(double rx, double tx, bool transmitting) {
    // Mode and level change together, so a level is not left showing under the other mode.
    meter_->set_mode(transmitting);
    meter_->set_level(transmitting ? tx : rx);
}

}  // namespace ui
