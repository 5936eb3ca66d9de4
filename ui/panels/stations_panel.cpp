#include "ui/panels/stations_panel.h"

namespace ui {

StationsPanel::StationsPanel(QWidget* parent) : Panel(OBJECT_NAME, parent) {}

void StationsPanel::set_stations(const QList<core::Station>& stations) {
    stations_ = stations;
    set_first_start(false);
}

void StationsPanel::clear() {
    stations_.clear();
}

std::optional<core::Station> StationsPanel::selected_station() const {
    return std::nullopt;
}

void StationsPanel::set_first_start(bool show) {
    first_start_ = show;
}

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
