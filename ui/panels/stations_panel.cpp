/*
 * Shows the station listing as a filterable tree of groups and turns clicks into signals for
 * calling a station, changing favourites or opening the preferences. Rows go from the source model
 * through a sorting and filtering proxy to the view, so indexes from the view are proxy indexes
 * and need mapToSource before the model sees them. stations_ and favorites_ are the panel's own
 * copies; rebuild pushes both into the model and carries the open groups over. The Connect button
 * follows the current row through update_connect, which must run after whatever can change or hide
 * that row.
 */
#include "ui/panels/stations_panel.h"

#include "ui/panels/stations_model.h"
#include "ui/theme/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QSet>
#include <QStackedWidget>
#include <QTreeView>
#include <QVBoxLayout>
#include <utility>

namespace ui {

StationsPanel::StationsPanel(QWidget* parent) : Panel(OBJECT_NAME, parent) {
    // Both texts are passed as functions, so tr() runs when the model asks and gives the language
    // in force then, not the one at construction.
    model_ = new StationsTreeModel(
        [] {
            return QStringList{tr("Callsign"), tr("Description"),
                               tr("Users"),    tr("Status"),
                               tr("Node"),     QString::fromUtf16(stations::STAR_ON)};
        },
        [](const QString& key) {
            if (key == QLatin1String("favorite")) return tr("Favorites");
            if (key == QLatin1String("conference")) return tr("Conferences");
            if (key == QLatin1String("repeater")) return tr("Repeaters");
            if (key == QLatin1String("link")) return tr("Links");
            if (key == QLatin1String("user")) return tr("Users");
            // A kind without a translation here is shown under its raw key.
            return key;
        },
        this);
    proxy_ = new GroupSortProxy(this);
    proxy_->setSourceModel(model_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    auto* top = new QHBoxLayout;
    filter_ = new QLineEdit;
    filter_->setClearButtonEnabled(true);
    connect_ = new QPushButton;
    connect_->setObjectName(QStringLiteral("primary"));
    connect_->setIcon(theme::icon(QStringLiteral("connect.svg")));
    // Stays off until update_connect finds a current station with an address.
    connect_->setEnabled(false);
    badge_ = new QLabel;
    badge_->setObjectName(QStringLiteral("badge"));
    badge_->setTextFormat(Qt::PlainText);
    top->addWidget(filter_, 1);
    top->addWidget(connect_);
    top->addWidget(badge_);
    layout->addLayout(top);

    view_ = make_tree();
    view_->setModel(proxy_);
    view_->sortByColumn(0, Qt::AscendingOrder);
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    // Item views get their mouse events on the viewport, so a filter on the view itself would miss
    // them.
    view_->viewport()->installEventFilter(this);

    // Shown in place of the tree until an account is set up.
    auto* note_page = new QWidget;
    auto* note_layout = new QVBoxLayout(note_page);
    note_layout->setContentsMargins(12, 12, 12, 12);
    note_ = new QLabel;
    note_->setTextFormat(Qt::PlainText);
    note_->setWordWrap(true);
    demo_note_ = new QLabel;
    demo_note_->setObjectName(QStringLiteral("hint"));
    demo_note_->setTextFormat(Qt::PlainText);
    demo_note_->setWordWrap(true);
    prefs_ = new QPushButton;
    note_layout->addWidget(note_);
    note_layout->addWidget(prefs_, 0, Qt::AlignLeft);
    note_layout->addWidget(demo_note_);
    note_layout->addStretch(1);

    stack_ = new QStackedWidget;
    // The page order matters: set_first_start and first_start_shown use index 0 for the tree and 1
    // for the note.
    stack_->addWidget(view_);
    stack_->addWidget(note_page);
    layout->addWidget(stack_, 1);

    connect(filter_, &QLineEdit::textChanged, this, [this](const QString& text) {
        proxy_->set_filter_text(text);
        // Opens the groups so that matches inside a closed one can be seen. This runs on every
        // change of the text, so emptying the box opens them too.
        view_->expandAll();
        // A current row that the filter hid is gone without a current-row signal.
        update_connect();
    });
    connect(connect_, &QPushButton::clicked, this, [this] {
        // The selection is read again at the click and tested like in update_connect, so a station
        // without an address is not called.
        if (const auto s = selected_station(); s && !s->ip.isEmpty()) emit stationActivated(*s);
    });
    connect(prefs_, &QPushButton::clicked, this, &StationsPanel::preferencesRequested);
    connect(view_, &QTreeView::clicked, this, &StationsPanel::on_clicked);
    connect(view_, &QTreeView::doubleClicked, this, &StationsPanel::on_double_clicked);
    connect(view_, &QWidget::customContextMenuRequested, this, &StationsPanel::on_context_menu);
    // setModel gives the view a new selection model, so this connection has to come after it and
    // would have to be made again if the model were replaced.
    connect(view_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &StationsPanel::update_connect);
    // A group's label and count run across the whole row instead of being cut
    // at the callsign column; the spans go with the rows, so they are set again
    // whenever group rows come (back) into view.
    connect(proxy_, &QAbstractItemModel::modelReset, this, &StationsPanel::span_groups);
    connect(proxy_, &QAbstractItemModel::layoutChanged, this, &StationsPanel::span_groups);
    connect(proxy_, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex& parent) {
        // A valid parent means stations were added inside a group; only new top-level rows need a
        // span.
        if (!parent.isValid()) span_groups();
    });

    // Gives the widgets their first texts. It uses nearly all of them, so it must stay after their
    // creation.
    retranslate();
}

void StationsPanel::retranslate() {
    model_->retranslate();
    filter_->setPlaceholderText(tr("Filter by callsign or location…"));
    connect_->setText(tr("Connect"));
    note_->setText(
        tr("To see the stations and call them, open Preferences and enter your callsign "
           "and the password of your directory account, then press Connect."));
    demo_note_->setText(
        tr("To try the program without an account, start it with:\nparlonet --demo"));
    prefs_->setText(tr("Open Preferences"));
    show_count();
}

void StationsPanel::show_count() {
    // %n picks the plural form. The count is that of the whole listing, whatever the filter hides.
    badge_->setText(tr("%n station(s)", nullptr, int(stations_.size())));
}

// stations_ has to be replaced before rebuild and show_count, which both read it. Showing a
// listing also puts the tree back in place of the first-start note.
void StationsPanel::set_stations(const QList<core::Station>& stations) {
    stations_ = stations;
    set_first_start(false);
    rebuild();
    if (!sized_) {
        sized_ = true;
        // The first listing opens on the stations themselves, and the columns
        // are sized by them; later listings keep what the user opened or closed.
        view_->expandAll();
        stretch_tree_column(view_, 1);
    }
    show_count();
}

void StationsPanel::clear() {
    // Clearing a non-empty box emits textChanged, so the filter handler still runs here on the old
    // rows before they go.
    filter_->clear();
    stations_.clear();
    rebuild();
    show_count();
}

// Trims, upper-cases, drops blanks and duplicates, then sorts: " n0call", "N0CALL" and "" give
// just "N0CALL". toggle_favorite relies on this form when it looks a callsign up. No
// favoritesChanged is emitted, since the list comes from outside.
void StationsPanel::set_favorites(const QStringList& calls) {
    QStringList clean;
    for (const QString& c : calls) {
        const QString call = c.trimmed().toUpper();
        if (!call.isEmpty() && !clean.contains(call)) clean.append(call);
    }
    clean.sort();
    favorites_ = clean;
    rebuild();
}

bool StationsPanel::first_start_shown() const {
    return stack_->currentIndex() == 1;
}

void StationsPanel::set_first_start(bool show) {
    stack_->setCurrentIndex(show ? 1 : 0);
}

// Refills the model while keeping the user's open groups. They are remembered by key because a
// group's row number can differ from one listing to the next: one open at row 2 may come back at
// row 1. A group that was closed or absent before is not opened here.
void StationsPanel::rebuild() {
    QSet<QString> expanded;
    for (int r = 0; r < proxy_->rowCount(); ++r) {
        const QModelIndex g = proxy_->index(r, 0);
        if (!view_->isExpanded(g)) continue;
        if (const auto key = model_->group_key(proxy_->mapToSource(g))) expanded.insert(*key);
    }
    // While disconnected the tree stays empty, favourites included.
    model_->set_stations(stations_, stations_.isEmpty() ? QStringList() : favorites_);
    for (int r = 0; r < proxy_->rowCount(); ++r) {
        const QModelIndex g = proxy_->index(r, 0);
        const auto key = model_->group_key(proxy_->mapToSource(g));
        if (key && expanded.contains(*key)) view_->expand(g);
    }
    // The current row may have gone with the old rows, or now lack an address.
    update_connect();
}

void StationsPanel::span_groups() {
    // The empty parent index addresses the top level, where the groups are.
    for (int r = 0; r < proxy_->rowCount(); ++r) view_->setFirstColumnSpanned(r, {}, true);
}

// Searches the proxy's rows, as the result is meant for the view. It is invalid when no such group
// is visible, and expanding an invalid index does nothing.
QModelIndex StationsPanel::favorites_group() const {
    for (int r = 0; r < proxy_->rowCount(); ++r) {
        const QModelIndex g = proxy_->index(r, 0);
        if (model_->is_favorite_group(proxy_->mapToSource(g))) return g;
    }
    return {};
}

// Flips one callsign in the list and, with a listing present, in the model. The upper-cased
// callsign matches the stored form, so toggling "n0call" removes "N0CALL".
void StationsPanel::toggle_favorite(const core::Station& station) {
    // Taken before the change: only the step from no favourites to the first one opens the group,
    // so later additions leave a group the user closed as it is.
    const bool had_any = !favorites_.isEmpty();
    const QString call = station.callsign.toUpper();
    if (favorites_.contains(call))
        favorites_.removeAll(call);
    else
        favorites_.append(call);
    favorites_.sort();
    // Without a listing the tree is empty and holds no favourites (a menu left
    // open across a disconnection): only the stored list changes.
    if (!stations_.isEmpty()) {
        // The model is toggled in place instead of through rebuild, and must stay in step with
        // favorites_, which the next rebuild hands over.
        model_->toggle_favorite(station);
        if (!had_any && !favorites_.isEmpty()) view_->expand(favorites_group());
        update_connect();
    }
    emit favoritesChanged(favorites_);
}

// Expects a proxy index. An empty result for a valid index is how callers recognise a group row.
std::optional<core::Station> StationsPanel::station_at(const QModelIndex& proxy_index) const {
    if (!proxy_index.isValid()) return std::nullopt;
    return model_->station(proxy_->mapToSource(proxy_index));
}

std::optional<core::Station> StationsPanel::selected_station() const {
    return station_at(view_->currentIndex());
}

void StationsPanel::update_connect() {
    const auto s = selected_station();
    connect_->setEnabled(s && !s->ip.isEmpty());
}

// Runs before the view handles the event, so the flag is already set when the clicked signal
// follows. Nothing is consumed here; the base class decides.
bool StationsPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_->viewport()) {
        // The first click of a double click on a star has toggled it and moved the rows
        // below; the second must not toggle the station that slid under the pointer.
        if (event->type() == QEvent::MouseButtonPress) {
            // A fresh press starts a new click, so a flag left over from an earlier double click
            // must not swallow it.
            swallow_star_click_ = false;
        } else if (event->type() == QEvent::MouseButtonDblClick) {
            const auto* e = static_cast<QMouseEvent*>(event);
            // The position is relative to the viewport, as columnAt expects; right of the last
            // column it gives -1, which is no star.
            swallow_star_click_ = view_->columnAt(e->position().toPoint().x()) == stations::FAV_COL;
        }
    }
    return Panel::eventFilter(watched, event);
}

void StationsPanel::on_clicked(const QModelIndex& index) {
    // Reading the flag also clears it, so one double click costs at most one click.
    if (std::exchange(swallow_star_click_, false)) return;
    if (index.column() != stations::FAV_COL) return;
    if (const auto s = station_at(index)) toggle_favorite(*s);
}

void StationsPanel::on_double_clicked(const QModelIndex& index) {
    if (!index.isValid()) return;
    if (const auto s = station_at(index)) {
        if (index.column() != stations::FAV_COL && !s->ip.isEmpty()) emit stationActivated(*s);
        // A station row ends here even if nothing was called; only group rows go on to open or
        // close.
        return;
    }
    // The view keeps the open state under column 0, while the double click may report another
    // cell.
    const QModelIndex group = index.siblingAtColumn(0);
    view_->setExpanded(group, !view_->isExpanded(group));
}

QMenu* StationsPanel::context_menu(const QPoint& pos) {
    const QModelIndex index = view_->indexAt(pos);
    const auto s = station_at(index);
    if (!s) return nullptr;
    // Moves the current row to the station the menu is about, so the Connect button acts on the
    // same one.
    view_->setCurrentIndex(index);
    auto* menu = new QMenu(this);
    // The actions capture a copy, so they still work if a new listing replaces the rows while the
    // menu is open.
    const core::Station station = *s;
    if (!station.ip.isEmpty()) {
        // A callsign is outside text: an ampersand in it is no shortcut mark.
        QString call = station.callsign;
        call.replace(QLatin1Char('&'), QStringLiteral("&&"));
        connect(menu->addAction(tr("Connect to %1").arg(call)), &QAction::triggered, this,
                [this, station] { emit stationActivated(station); });
    }
    const QString fav_text =
        model_->is_favorite(station) ? tr("Remove from favorites") : tr("Add to favorites");
    connect(menu->addAction(fav_text), &QAction::triggered, this,
            [this, station] { toggle_favorite(station); });
    return menu;
}

void StationsPanel::on_context_menu(const QPoint& pos) {
    QMenu* menu = context_menu(pos);
    if (!menu) return;
    // popup returns at once, so the menu cannot be deleted here; without this attribute each one
    // would live as long as the panel.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(view_->viewport()->mapToGlobal(pos));
}

}  // namespace ui
