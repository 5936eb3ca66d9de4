#pragma once
// The directory listing grouped by station kind, with the favourites on top.

#include "ui/panels/panel.h"

#include <QStringList>

namespace ui {

class StationsPanel final : public Panel {
    Q_OBJECT

  public:
    static constexpr char OBJECT_NAME[] = "panel_stations";

    explicit StationsPanel(QWidget* parent = nullptr);

    QString title() const override { return tr("Stations"); }

    // Loads the stored favourites: every non-blank entry, in upper case.
    void set_favorites(const QStringList& calls);
    // The favourite callsigns, upper case, sorted.
    QStringList favorites() const { return favorites_; }

  signals:
    // The new favourites, upper case and sorted; the window stores them.
    void favoritesChanged(const QStringList& calls);

  private:
    QStringList favorites_;
};

}  // namespace ui
