#include "ui/panels/stations_panel.h"

namespace ui {

StationsPanel::StationsPanel(QWidget* parent) : Panel(OBJECT_NAME, parent) {}

void StationsPanel::set_favorites(const QStringList& calls) {
    QStringList clean;
    for (const QString& c : calls) {
        const QString call = c.trimmed().toUpper();
        if (!call.isEmpty() && !clean.contains(call)) clean.append(call);
    }
    clean.sort();
    favorites_ = clean;
}

}  // namespace ui
