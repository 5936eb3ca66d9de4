#pragma once
// The stations tree: groups by station kind with the favourites on top, and the
// proxy that sorts and filters it for the stations panel.

#include "core/station.h"

#include <QAbstractItemModel>
#include <QColor>
#include <QFont>
#include <QList>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ui {

namespace stations {

inline constexpr int COLUMNS = 6;
inline constexpr int FAV_COL = 5;
inline constexpr char16_t STAR_ON[] = u"\u2605";
inline constexpr char16_t STAR_OFF[] = u"\u2606";
inline constexpr char FAVORITE[] = "favorite";
// The order of the groups in the model, and the set of group keys.
inline const QStringList GROUP_ORDER = {QStringLiteral("favorite"), QStringLiteral("conference"),
                                        QStringLiteral("repeater"), QStringLiteral("link"),
                                        QStringLiteral("user")};

// The record shown for a favourite that is not in the listing.
core::Station placeholder(const QString& callsign);

}  // namespace stations

class StationsTreeModel final : public QAbstractItemModel {
    Q_OBJECT

  public:
    using HeaderFn = std::function<QStringList()>;
    using LabelFn = std::function<QString(const QString& key)>;

    // One station row. The upper-case callsign and the users text are kept so that
    // drawing, sorting and filtering allocate nothing per row.
    struct Entry {
        core::Station station;
        QString key;    // callsign in upper case
        QString users;  // users_text()
    };

    struct Group {
        QString key;
        std::vector<Entry> entries;
        int row = 0;
        QString text;  // "Label (n)", refreshed when the count or the language changes
    };

    explicit StationsTreeModel(HeaderFn headers, LabelFn labels, QObject* parent = nullptr);
    ~StationsTreeModel() override;

    // Replaces everything inside one model reset.
    void set_stations(const QList<core::Station>& stations, const QStringList& favorites);
    // Adds or removes one favourite with exact row announcements, so that no group
    // closes and nothing else moves.
    void toggle_favorite(const core::Station& station);
    QSet<QString> favorites() const { return favorites_; }
    bool is_favorite(const core::Station& station) const;
    // The same for a callsign already in upper case.
    bool is_favorite_key(const QString& key) const { return favorites_.contains(key); }

    // The key of a group row; nothing for anything else.
    std::optional<QString> group_key(const QModelIndex& index) const;
    // The station of a station row; nothing for anything else.
    std::optional<core::Station> station(const QModelIndex& index) const;
    // The same without a copy; null for a group row or an invalid index.
    const Entry* entry(const QModelIndex& index) const;
    bool is_favorite_group(const QModelIndex& index) const;

    // Asks the header and label functions again and announces the change.
    void retranslate();

    QModelIndex index(int row, int column,
                      const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

  private:
    const Group* group_of(const QModelIndex& index) const;
    QString label(const QString& key) const;
    void refresh_text(Group& g) const;
    void renumber();

    HeaderFn header_fn_;
    LabelFn label_fn_;
    QStringList headers_;
    std::vector<std::unique_ptr<Group>> groups_;
    QSet<QString> favorites_;
    const QString star_on_;
    const QString star_off_;
    const QColor ok_;
    const QColor warn_;
    const QColor dim_;
    QFont group_font_;
};

// Sorts the tree keeping the favourites group on top in both directions, and
// filters it by a fixed text in any column, ignoring case, down into the groups.
class GroupSortProxy final : public QSortFilterProxyModel {
    Q_OBJECT

  public:
    explicit GroupSortProxy(QObject* parent = nullptr);

    void setSourceModel(QAbstractItemModel* model) override;
    // The text a station row must contain in one of its cells.
    void set_filter_text(const QString& text);

  protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
    bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;

  private:
    const StationsTreeModel* stations_ = nullptr;
    QString filter_;
};

}  // namespace ui
