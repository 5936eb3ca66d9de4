#pragma once
// The directory listing grouped by station kind, with the favourites on top.

#include "core/station.h"
#include "ui/panels/panel.h"

#include <QList>
#include <QModelIndex>
#include <QStringList>
#include <optional>

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QStackedWidget;
class QTreeView;

namespace ui {

class GroupSortProxy;
class StationsTreeModel;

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
    bool first_start_shown() const;

    void retranslate() override;

    // The parts, for the window's tests and the benchmarks.
    StationsTreeModel* model() const { return model_; }
    GroupSortProxy* proxy() const { return proxy_; }
    QTreeView* view() const { return view_; }
    QLineEdit* filter_box() const { return filter_; }
    QPushButton* connect_button() const { return connect_; }
    QLabel* count_badge() const { return badge_; }
    QPushButton* preferences_button() const { return prefs_; }
    // The context menu for a point of the view's viewport, made current; null on a
    // group row or empty space. The caller owns it (the panel opens it at the pointer).
    QMenu* context_menu(const QPoint& pos);

  signals:
    // The user asked to call this station.
    void stationActivated(const core::Station& station);
    // The new favourites, upper case and sorted; the window stores them.
    void favoritesChanged(const QStringList& calls);
    // The first-start note's button: open the preferences on the General page.
    void preferencesRequested();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void rebuild();
    void toggle_favorite(const core::Station& station);
    void update_connect();
    void show_count();
    void on_clicked(const QModelIndex& index);
    void on_double_clicked(const QModelIndex& index);
    void on_context_menu(const QPoint& pos);
    std::optional<core::Station> station_at(const QModelIndex& proxy_index) const;
    void span_groups();
    QModelIndex favorites_group() const;

    QList<core::Station> stations_;
    QStringList favorites_;
    bool sized_ = false;
    // The release that ends a double click on a star is no second toggle.
    bool swallow_star_click_ = false;

    StationsTreeModel* model_ = nullptr;
    GroupSortProxy* proxy_ = nullptr;
    QTreeView* view_ = nullptr;
    QLineEdit* filter_ = nullptr;
    QPushButton* connect_ = nullptr;
    QLabel* badge_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QLabel* note_ = nullptr;
    QLabel* demo_note_ = nullptr;
    QPushButton* prefs_ = nullptr;
};

}  // namespace ui
