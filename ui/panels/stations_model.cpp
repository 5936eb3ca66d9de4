/*
 * Holds the stations tree as a two-level item model and the proxy that sorts and filters it.
 * set_stations builds the groups anew inside a model reset, while toggle_favorite changes the
 * favourites group in place with row announcements. Both keep favorites_, a set of upper-case
 * callsigns, which decides the star shown on every row of that callsign. A group row's index
 * carries a null internal pointer and a station row's index carries its Group, and the lookups
 * tell the two levels apart by that. The proxy reads entries straight from the model by source
 * index and falls back to the base class for another kind of source.
 */
#include "ui/panels/stations_model.h"

#include "ui/theme/palette.h"

#include <QHash>
#include <algorithm>

namespace ui {

namespace stations {

// Node 0 leaves the node cell empty and out of the filter, and "OFF" gives the status cell the dim
// colour. set_stations passes the upper-case form of the callsign, so that is how it is displayed.
core::Station placeholder(const QString& callsign) {
    core::Station s;
    s.callsign = callsign;
    s.node = 0;
    s.status = QStringLiteral("OFF");
    return s;
}

}  // namespace stations

namespace {

// Together with stations::FAV_COL (5) these fill the columns 0 to 5 of stations::COLUMNS. The list
// returned by the header function has to follow the same order, because headerData looks names up
// by position.
constexpr int COL_CALL = 0;
constexpr int COL_DESC = 1;
constexpr int COL_USERS = 2;
constexpr int COL_STATUS = 3;
constexpr int COL_NODE = 4;

// The upper-case key is what entries are matched by against favorites_, so callsigns differing
// only in case count as one station.
StationsTreeModel::Entry make_entry(const core::Station& s) {
    return {s, s.callsign.toUpper(), s.users_text()};
}

bool is_digits(const QString& text) {
    // std::all_of is true for an empty range, so without this line an empty text would count as a
    // number.
    if (text.isEmpty()) return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
}

}  // namespace

// Star texts and colours are built once here because data() hands them out for cell after cell.
// The body asks header_fn_ rather than headers, which has been moved from by then.
StationsTreeModel::StationsTreeModel(HeaderFn headers, LabelFn labels, QObject* parent)
    : QAbstractItemModel(parent),
      header_fn_(std::move(headers)),
      label_fn_(std::move(labels)),
      star_on_(QString::fromUtf16(stations::STAR_ON)),
      star_off_(QString::fromUtf16(stations::STAR_OFF)),
      ok_(QString::fromLatin1(theme::OK)),
      warn_(QString::fromLatin1(theme::WARN)),
      dim_(QString::fromLatin1(theme::TEXT_DIM)) {
    if (header_fn_) headers_ = header_fn_();
    group_font_.setBold(true);
}

StationsTreeModel::~StationsTreeModel() = default;

QString StationsTreeModel::label(const QString& key) const {
    // Without a label function the raw group key serves as the label.
    return label_fn_ ? label_fn_(key) : key;
}

// Has to run after a change in the number of entries or in the language, since data() returns the
// stored text as it is. A label "Links" with 3 entries becomes "Links (3)".
void StationsTreeModel::refresh_text(Group& g) const {
    g.text =
        label(g.key) + QStringLiteral(" (") + QString::number(g.entries.size()) + QLatin1Char(')');
}

// parent() takes a group's row from this field, so it must be brought up to date after groups are
// added, removed or moved, and before the end of the change is announced and views ask for parents
// again.
void StationsTreeModel::renumber() {
    for (size_t i = 0; i < groups_.size(); ++i) groups_[i]->row = int(i);
}

void StationsTreeModel::set_stations(const QList<core::Station>& stations,
                                     const QStringList& favorites) {
    // Station indexes hold raw Group pointers, and the old groups are destroyed below, so the
    // whole exchange has to lie inside the reset.
    beginResetModel();
    favorites_.clear();
    for (const QString& c : favorites) favorites_.insert(c.toUpper());

    std::vector<std::unique_ptr<Group>> by_key;
    for (const QString& key : stations::GROUP_ORDER) {
        by_key.push_back(std::make_unique<Group>());
        by_key.back()->key = key;
    }
    // Kinds map onto GROUP_ORDER[1..4]; the favourites are group 0.
    const auto slot = [](const QString& kind) -> size_t {
        // Starting at 1 keeps a listed station out of the favourites slot whatever its kind says.
        // A kind that matches no key lands in the last slot, "user".
        for (size_t i = 1; i < size_t(stations::GROUP_ORDER.size()); ++i) {
            if (stations::GROUP_ORDER[i] == kind) return i;
        }
        return stations::GROUP_ORDER.size() - 1;
    };
    for (const core::Station& s : stations) {
        auto& entries = by_key[slot(s.kind())]->entries;
        // Reserving for the whole listing on first use spares the group any later reallocation, at
        // the price of unused capacity.
        if (entries.empty()) entries.reserve(size_t(stations.size()));
        entries.push_back(make_entry(s));
    }
    if (!favorites_.isEmpty()) {
        // When the listing holds a callsign twice, the later record wins.
        QHash<QString, int> last;
        for (int i = 0; i < stations.size(); ++i) {
            const QString key = stations[i].callsign.toUpper();
            // insert overwrites the earlier position: a favourite found at positions 3 and 7 ends
            // up with 7. Both records still appear in their kind's group.
            if (favorites_.contains(key)) last.insert(key, i);
        }
        QStringList calls(favorites_.begin(), favorites_.end());
        // A set has no order, so the calls are sorted here. toggle_favorite relies on this order
        // when it works out where a new favourite goes.
        calls.sort();
        auto& fav = by_key[0]->entries;
        fav.reserve(size_t(calls.size()));
        for (const QString& call : calls) {
            // A favourite missing from the listing still gets a row, made from a placeholder.
            const auto it = last.constFind(call);
            fav.push_back(make_entry(it != last.constEnd() ? stations[it.value()]
                                                           : stations::placeholder(call)));
        }
    }

    groups_.clear();
    for (auto& g : by_key) {
        // Empty groups are left out, so a group's row need not equal its place in GROUP_ORDER. The
        // favourites come first in by_key and therefore have row 0 whenever they are present.
        if (g->entries.empty()) continue;
        refresh_text(*g);
        groups_.push_back(std::move(g));
    }
    renumber();
    endResetModel();
}

bool StationsTreeModel::is_favorite(const core::Station& station) const {
    return favorites_.contains(station.callsign.toUpper());
}

void StationsTreeModel::toggle_favorite(const core::Station& station) {
    const QString key = station.callsign.toUpper();
    // Without favourites the first group is one of the kinds, or there is none at all, so the key
    // must be checked before row 0 is taken for the favourites.
    Group* fav = (!groups_.empty() && groups_[0]->key == QLatin1String(stations::FAVORITE))
                     ? groups_[0].get()
                     : nullptr;
    if (favorites_.contains(key)) {
        if (fav) {
            const auto it = std::find_if(fav->entries.begin(), fav->entries.end(),
                                         [&](const Entry& e) { return e.key == key; });
            if (it != fav->entries.end()) {
                // Removing the last favourite removes the group row itself, in keeping with
                // set_stations, which leaves no empty group.
                if (fav->entries.size() == 1) {
                    beginRemoveRows(QModelIndex(), 0, 0);
                    groups_.erase(groups_.begin());
                    renumber();
                    // The erase has destroyed the group. Clearing the pointer keeps the code below
                    // from refreshing it and lets the star update go through all remaining groups.
                    fav = nullptr;
                    endRemoveRows();
                } else {
                    const int row = int(it - fav->entries.begin());
                    beginRemoveRows(createIndex(0, 0, nullptr), row, row);
                    fav->entries.erase(it);
                    endRemoveRows();
                }
            }
        }
        favorites_.remove(key);
    } else if (!fav) {
        beginInsertRows(QModelIndex(), 0, 0);
        auto g = std::make_unique<Group>();
        g->key = QString::fromLatin1(stations::FAVORITE);
        g->entries.push_back(make_entry(station));
        fav = g.get();
        // The groups are held by unique_ptr, so shifting them down a row moves the pointers but
        // not the Group objects. Station indexes that carry a Group pointer stay usable.
        groups_.insert(groups_.begin(), std::move(g));
        renumber();
        refresh_text(*fav);
        // The set, the row numbers and the text must be ready before endInsertRows, because views
        // and the proxy may read the new rows during that call.
        favorites_.insert(key);
        endInsertRows();
    } else {
        // The number of smaller keys is the insertion row that keeps the group sorted. With
        // "DL1ABC" and "K1XYZ" present, "G4AAA" has one smaller key and goes to row 1.
        const int row = int(std::count_if(fav->entries.begin(), fav->entries.end(),
                                          [&](const Entry& e) { return e.key < key; }));
        beginInsertRows(createIndex(0, 0, nullptr), row, row);
        fav->entries.insert(fav->entries.begin() + row, make_entry(station));
        favorites_.insert(key);
        endInsertRows();
    }

    if (fav) {
        // The count in the label has changed, and the row announcements for the children do not
        // cover the group's own cell.
        refresh_text(*fav);
        const QModelIndex g = createIndex(0, 0, nullptr);
        emit dataChanged(g, g, {Qt::DisplayRole});
    }
    // The same station also sits in its kind's group, where only the star's text and colour
    // change. The inner loop runs on after a match because a listing may hold a callsign twice.
    for (const auto& g : groups_) {
        if (g.get() == fav) continue;
        for (size_t r = 0; r < g->entries.size(); ++r) {
            if (g->entries[r].key != key) continue;
            const QModelIndex star = createIndex(int(r), stations::FAV_COL, g.get());
            emit dataChanged(star, star, {Qt::DisplayRole, Qt::ForegroundRole});
        }
    }
}

std::optional<QString> StationsTreeModel::group_key(const QModelIndex& index) const {
    // An index of the proxy has to be mapped to the source first, as an index of another model
    // yields nothing here.
    if (!index.isValid() || index.model() != this || index.internalPointer()) return std::nullopt;
    if (index.row() >= int(groups_.size())) return std::nullopt;
    return groups_[size_t(index.row())]->key;
}

// Returns null for a group row. The cast is only valid for indexes made by this model, so callers
// check that or rely on Qt passing the right ones.
const StationsTreeModel::Group* StationsTreeModel::group_of(const QModelIndex& index) const {
    return static_cast<const Group*>(index.internalPointer());
}

// The pointer leads into the group's vector, so it must not be kept across set_stations or
// toggle_favorite.
const StationsTreeModel::Entry* StationsTreeModel::entry(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this) return nullptr;
    const Group* g = group_of(index);
    if (!g || index.row() >= int(g->entries.size())) return nullptr;
    return &g->entries[size_t(index.row())];
}

std::optional<core::Station> StationsTreeModel::station(const QModelIndex& index) const {
    if (const Entry* e = entry(index)) return e->station;
    return std::nullopt;
}

bool StationsTreeModel::is_favorite_group(const QModelIndex& index) const {
    const std::optional<QString> key = group_key(index);
    return key && *key == QLatin1String(stations::FAVORITE);
}

void StationsTreeModel::retranslate() {
    if (header_fn_) headers_ = header_fn_();
    emit headerDataChanged(Qt::Horizontal, 0, stations::COLUMNS - 1);
    for (auto& g : groups_) refresh_text(*g);
    if (!groups_.empty()) {
        // One range covers all the group rows. Station rows are not announced because none of
        // their cells use the label function.
        emit dataChanged(createIndex(0, 0, nullptr),
                         createIndex(int(groups_.size()) - 1, stations::COLUMNS - 1, nullptr),
                         {Qt::DisplayRole});
    }
}

QModelIndex StationsTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column < 0 || column >= stations::COLUMNS) return {};
    if (!parent.isValid()) {
        if (row >= int(groups_.size())) return {};
        // The null pointer marks this as a group row for group_of, parent and data.
        return createIndex(row, column, nullptr);
    }
    // Only a group, in its first column, holds stations.
    if (parent.model() != this || parent.internalPointer() || parent.column() != 0) return {};
    if (parent.row() >= int(groups_.size())) return {};
    Group* g = groups_[size_t(parent.row())].get();
    if (row >= int(g->entries.size())) return {};
    // A station row stores its group rather than its own entry, so parent() needs no search, and
    // the entry is found from the row.
    return createIndex(row, column, g);
}

QModelIndex StationsTreeModel::parent(const QModelIndex& child) const {
    if (!child.isValid()) return {};
    const Group* g = group_of(child);
    if (!g) return {};
    return createIndex(g->row, 0, nullptr);
}

int StationsTreeModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return int(groups_.size());
    // Station rows have no children, and by Qt's convention children hang from the first column
    // only, as in index().
    if (parent.internalPointer() || parent.column() != 0) return 0;
    if (parent.row() >= int(groups_.size())) return 0;
    return int(groups_[size_t(parent.row())]->entries.size());
}

int StationsTreeModel::columnCount(const QModelIndex&) const {
    return stations::COLUMNS;
}

QVariant StationsTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const Group* g = group_of(index);
    if (!g) {
        if (index.row() >= int(groups_.size())) return {};
        // A group row has text and a bold font in the first column and nothing in the others.
        if (index.column() != COL_CALL) return {};
        if (role == Qt::DisplayRole) return groups_[size_t(index.row())]->text;
        if (role == Qt::FontRole) return group_font_;
        return {};
    }
    if (index.row() >= int(g->entries.size())) return {};
    const Entry& e = g->entries[size_t(index.row())];
    const core::Station& s = e.station;
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
            case COL_CALL:
                return s.callsign;
            case COL_DESC:
                return s.description;
            case COL_USERS:
                return e.users;
            case COL_STATUS:
                return s.status;
            case COL_NODE:
                // Node 0 means there is no node to show, so the cell stays empty instead of
                // reading "0".
                return s.node != 0 ? QVariant(s.node) : QVariant();
            case stations::FAV_COL:
                return favorites_.contains(e.key) ? star_on_ : star_off_;
            default:
                return {};
        }
    }
    if (role == Qt::ForegroundRole) {
        if (index.column() == stations::FAV_COL) return favorites_.contains(e.key) ? warn_ : dim_;
        if (index.column() == COL_STATUS) {
            if (s.status == QLatin1String("ON")) return ok_;
            if (s.status == QLatin1String("BUSY")) return warn_;
            if (s.status == QLatin1String("OFF")) return dim_;
        }
        // Any other status, and the remaining columns, keep the view's default colour.
        return {};
    }
    if (role == Qt::TextAlignmentRole && index.column() == stations::FAV_COL)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    return {};
}

QVariant StationsTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    // A header list shorter than the column count gives empty headings for the rest.
    if (section < 0 || section >= headers_.size()) return {};
    return headers_[section];
}

// ---------------------------------------------------------------------------

GroupSortProxy::GroupSortProxy(QObject* parent) : QSortFilterProxyModel(parent) {
    // Keeps a group visible when one of its stations passes, although filterAcceptsRow rejects the
    // group itself. The two settings below serve the base class's filter, as the station filter
    // does its own case-insensitive matching.
    setRecursiveFilteringEnabled(true);
    setFilterCaseSensitivity(Qt::CaseInsensitive);
    setFilterKeyColumn(-1);
}

void GroupSortProxy::setSourceModel(QAbstractItemModel* model) {
    // Null for any other kind of model, which sends sorting and filtering to the base class. It is
    // set before the base call because attaching the model can already lead to lessThan and
    // filterAcceptsRow.
    stations_ = qobject_cast<const StationsTreeModel*>(model);
    QSortFilterProxyModel::setSourceModel(model);
}

void GroupSortProxy::set_filter_text(const QString& text) {
    if (text == filter_) return;
    filter_ = text;
    // One relayout instead of an insert or remove announcement for every changed run
    // of rows: with thousands of stations under an open view that is the difference
    // between a few and many tens of milliseconds per keystroke.
    invalidate();
}

bool GroupSortProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    if (!stations_) return QSortFilterProxyModel::lessThan(left, right);
    // For a descending sort Qt calls this with the two rows swapped. With the favourites as right
    // and another group as left, fav_l is false and so is the ascending test, so the result is
    // true and the favourites still come first.
    const bool fav_l = stations_->is_favorite_group(left);
    const bool fav_r = stations_->is_favorite_group(right);
    if (fav_l != fav_r && !left.parent().isValid() && !right.parent().isValid()) {
        // On top in both directions: descending order asks the same question reversed.
        return fav_l == (sortOrder() == Qt::AscendingOrder);
    }
    const StationsTreeModel::Entry* a = stations_->entry(left);
    const StationsTreeModel::Entry* b = stations_->entry(right);
    const Qt::CaseSensitivity cs = sortCaseSensitivity();
    if (!a || !b) {
        // Groups: their label in the first column. Elsewhere their cells are empty and
        // they keep their own order in both directions, whatever the sort before was.
        if (left.column() != COL_CALL)
            return (left.row() < right.row()) == (sortOrder() == Qt::AscendingOrder);
        return left.data().toString().compare(right.data().toString(), cs) < 0;
    }
    switch (left.column()) {
        case COL_CALL:
            return a->station.callsign.compare(b->station.callsign, cs) < 0;
        case COL_DESC:
            return a->station.description.compare(b->station.description, cs) < 0;
        case COL_USERS:
            return a->users.compare(b->users, cs) < 0;
        case COL_STATUS:
            return a->station.status.compare(b->station.status, cs) < 0;
        case COL_NODE:
            // Compared as numbers, so node 900 comes before node 1000, which a text comparison
            // would reverse.
            return a->station.node < b->station.node;
        case stations::FAV_COL: {
            const bool fa = stations_->is_favorite_key(a->key);
            const bool fb = stations_->is_favorite_key(b->key);
            // STAR_ON (U+2605) sorts before STAR_OFF (U+2606), as their texts would.
            return fa && !fb;
        }
        default:
            return false;
    }
}

bool GroupSortProxy::filterAcceptsRow(int source_row, const QModelIndex& source_parent) const {
    if (filter_.isEmpty()) return true;
    if (!stations_) return QSortFilterProxyModel::filterAcceptsRow(source_row, source_parent);
    // A group is shown through its stations only (the recursive filter asks them).
    const StationsTreeModel::Entry* e =
        stations_->entry(stations_->index(source_row, 0, source_parent));
    // Returning true here would show groups without a single matching station.
    if (!e) return false;
    const core::Station& s = e->station;
    const auto has = [this](const QString& cell) {
        return cell.contains(filter_, Qt::CaseInsensitive);
    };
    if (has(s.callsign) || has(s.description) || has(e->users) || has(s.status)) return true;
    // Node 0 is skipped because its cell is empty. Testing the filter for digits first avoids
    // building a number text that could not match. Any part of the number counts, so "12" finds
    // node 4123.
    if (s.node != 0 && is_digits(filter_) && has(QString::number(s.node))) return true;
    // The star column holds one character.
    const bool fav = stations_->is_favorite_key(e->key);
    // Typing or pasting a single star character thus lists just the favourites, or just the
    // others. Each star is one UTF-16 unit, so comparing one QChar is enough.
    return filter_.size() == 1 &&
           filter_[0] == QChar(fav ? stations::STAR_ON[0] : stations::STAR_OFF[0]);
}

}  // namespace ui
