#pragma once
// The directory listing grouped by station kind, with the favourites on top.

#include "core/station.h"
#include "ui/panels/panel.h"

#include <QList>
#include <QStringList>
#include <optional>

namespace ui {

class StationsPanel final : public Panel {
    Q_OBJECT

  public:
    static constexpr char OBJECT_NAME[] = "panel_stations";

    explicit StationsPanel(QWidget* parent = nullptr);

    QString title() const override { return tr("Stations"); }

    // Shows a new listing (every listing of a connection).
    void set_stations(const QList<core::Station>& stations);
    // Empties the panel at disconnection; the favourites stay.
    void clear();
    // The number of stations in the last listing (placeholders not counted).
    int station_count() const { return static_cast<int>(stations_.size()); }
    // The station of the view's current row; nothing for a group row or none.
    std::optional<core::Station> selected_station() const;

    // Loads the stored favourites: every non-blank entry, in upper case.
    void set_favorites(const QStringList& calls);
    // The favourite callsigns, upper case, sorted.
    QStringList favorites() const { return favorites_; }

    // While no callsign is stored: a note in place of the tree that says what
    // to set up, with a button that asks for the preferences.
    void set_first_start(bool show);
    bool first_start_shown() const { return first_start_; }

  signals:
    // The user asked to call this station.
    void stationActivated(const core::Station& station);
    // The new favourites, upper case and sorted; the window stores them.
    void favoritesChanged(const QStringList& calls);
    // The first-start note's button: open the preferences on the General page.
    void preferencesRequested();

  private:
    QList<core::Station> stations_;
    QStringList favorites_;
    bool first_start_ = false;
};

}  // namespace ui
