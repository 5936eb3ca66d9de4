// The stations tree model and its sort/filter proxy.

#include "tests/ui/stations_fixture.h"
#include "ui/panels/stations_model.h"
#include "ui/theme/palette.h"

#include <gtest/gtest.h>
#include <QSet>
#include <utility>

using namespace stations_test;
using ui::GroupSortProxy;
using ui::StationsTreeModel;

namespace {

// Writes each signal of a model down as a short text, so that a test can compare the exact
// sequence. "+?" and "+" stand for before and after an insertion, "-?" and "-" for a removal,
// followed by the parent and the row range: "+ g0 1-1" is row 1 inserted under the first group.
class Announcements {
  public:
    // The slots capture this, but their context is the model, so they stay connected until the
    // model goes. The object must therefore live for as long as the model may still emit.
    explicit Announcements(QAbstractItemModel* m) {
        // The group number is the row at the moment of the signal. It shifts by one when the
        // favourites group appears or goes.
        auto where = [](const QModelIndex& p) {
            return p.isValid() ? QStringLiteral("g%1").arg(p.row()) : QStringLiteral("root");
        };
        auto rows = [this, where](const char* what) {
            return [this, where, what](const QModelIndex& p, int a, int b) {
                log << QStringLiteral("%1 %2 %3-%4").arg(what, where(p)).arg(a).arg(b);
            };
        };
        QObject::connect(m, &QAbstractItemModel::rowsAboutToBeInserted, m, rows("+?"));
        QObject::connect(m, &QAbstractItemModel::rowsInserted, m, rows("+"));
        QObject::connect(m, &QAbstractItemModel::rowsAboutToBeRemoved, m, rows("-?"));
        QObject::connect(m, &QAbstractItemModel::rowsRemoved, m, rows("-"));
        // The cells are logged as row:column of the first and last corner: "data g2 0:5-0:5" is
        // the star cell of the first station in the third group.
        QObject::connect(m, &QAbstractItemModel::dataChanged, m,
                         [this, where](const QModelIndex& a, const QModelIndex& b) {
                             const QString cells = QStringLiteral("%1:%2-%3:%4")
                                                       .arg(a.row())
                                                       .arg(a.column())
                                                       .arg(b.row())
                                                       .arg(b.column());
                             log << QStringLiteral("data %1 %2").arg(where(a.parent()), cells);
                         });
        // Resets and layout changes are logged too, so a model that rebuilt itself instead of
        // announcing single rows would fail the exact comparisons.
        QObject::connect(m, &QAbstractItemModel::modelReset, m, [this] { log << "reset"; });
        QObject::connect(m, &QAbstractItemModel::layoutChanged, m, [this] { log << "layout"; });
    }
    // Empties the log as it returns it, so each comparison covers only what happened since the
    // last one.
    QStringList take() { return std::exchange(log, {}); }
    QStringList log;
};

TEST_F(StationsTest, ResetGroupsByKindWithFavouritesAndPlaceholdersOnTop) {
    StationsTreeModel m(headers, label);
    ModelCheck check(&m);
    QList<core::Station> stations = listing();
    // The same callsign listed twice: the later record is the favourite's.
    stations << st("EA1AAA", "Oviedo, second record", 4321, "BUSY");
    // The favourites come in mixed case and out of order. They match whatever the case, and the
    // model reports them in upper case.
    m.set_stations(stations, {"ea4rcm-r", "EA9ZZZ", "ea1aaa"});

    // A listed favourite appears in its own group as well as on top, and the repeated callsign
    // counts twice, hence six users.
    EXPECT_EQ(top_texts(m), (QStringList{"Favorites (3)", "Conferences (2)", "Repeaters (3)",
                                         "Links (2)", "Users (6)"}));
    EXPECT_EQ(m.favorites(), (QSet<QString>{"EA4RCM-R", "EA9ZZZ", "EA1AAA"}));
    // Favourites are sorted by callsign, while the Users group checked next keeps the order of the
    // listing, with the second EA1AAA last.
    EXPECT_EQ(calls_of(m, 0), (QStringList{"EA1AAA", "EA4RCM-R", "EA9ZZZ"}));
    EXPECT_EQ(calls_of(m, 4),
              (QStringList{"EA1AAA", "N0CALL", "EA3CCC", "G4ABC", "EA4ABC-r", "EA1AAA"}));
    EXPECT_EQ(m.index(0, 1, m.index(0, 0)).data().toString(), "Oviedo, second record");
    EXPECT_EQ(m.group_key(m.index(0, 0)), "favorite");
    // group_key() answers only for group rows and station() only for station rows, so the pair
    // tells the two levels apart.
    EXPECT_EQ(m.group_key(m.index(0, 0, m.index(0, 0))), std::nullopt);
    EXPECT_EQ(m.station(m.index(0, 0)), std::nullopt);

    // The favourite that is not listed: a placeholder, off and dim, without node or address.
    const QModelIndex ph = m.index(2, 0, m.index(0, 0));
    const std::optional<core::Station> p = m.station(ph);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->status, "OFF");
    EXPECT_TRUE(p->ip.isEmpty());
    EXPECT_TRUE(p->description.isEmpty());
    EXPECT_FALSE(p->time);
    // No value at all rather than 0, so the cell stays blank.
    EXPECT_FALSE(ph.siblingAtColumn(4).data().isValid());
    EXPECT_EQ(fg(ph.siblingAtColumn(3)), QString::fromLatin1(ui::theme::TEXT_DIM));

    // Cells of a station row, with the colours of status and star.
    struct Cell {
        QModelIndex index;
        QVariant text;
        QString colour;
    };
    const QModelIndex iberia = find(m, "Conf", "*IBERIA*");
    const QModelIndex dx = find(m, "Conf", "*DX-NET");
    const QModelIndex ct1 = find(m, "Rep", "CT1ABC-R");
    const QModelIndex rcm = find(m, "Rep", "EA4RCM-R");
    // The users column shows "14/50" for one conference and a plain "3" for the other. A status
    // outside the known ones is shown as it is, uncoloured.
    const Cell cells[] = {
        {iberia.siblingAtColumn(1), "Iberian link", ""},
        {iberia.siblingAtColumn(2), "14/50", ""},
        {dx.siblingAtColumn(2), "3", ""},
        {iberia.siblingAtColumn(3), "ON", ui::theme::OK},
        {dx.siblingAtColumn(3), "BUSY", ui::theme::WARN},
        {ct1.siblingAtColumn(3), "UNKNOWN", ""},
        {iberia.siblingAtColumn(5), "\u2606", ui::theme::TEXT_DIM},
        {rcm.siblingAtColumn(5), "\u2605", ui::theme::WARN},
        {rcm.siblingAtColumn(0), "EA4RCM-R", ""},
        {rcm.siblingAtColumn(4), 400101, ""},
        {m.index(0, 1), QVariant(), ""},
    };
    for (const Cell& c : cells) {
        SCOPED_TRACE(c.text.toString().toStdString());
        EXPECT_EQ(c.index.data().toString(), c.text.toString());
        // Needed beside the text comparison, because an invalid value and an empty string both
        // convert to "".
        EXPECT_EQ(c.index.data().isValid(), c.text.isValid());
        EXPECT_EQ(fg(c.index), c.colour);
    }
    // The node is a number, so that it sorts as one.
    EXPECT_EQ(ct1.siblingAtColumn(4).data().typeId(), QMetaType::Int);
    // Columns run from 0 to 5, so 6 is out of range. The next two checks show that a station row
    // has no children.
    EXPECT_FALSE(m.index(0, 6, m.index(1, 0)).isValid());
    EXPECT_FALSE(m.index(0, 0, iberia).isValid());
    EXPECT_EQ(m.rowCount(iberia), 0);

    // Rows change here, so the plain indexes taken above must not be used any more. A favourite
    // keeps its group even when nothing is listed; without listing and favourites no group is
    // left.
    m.set_stations({}, {"EA9ZZZ"});
    EXPECT_EQ(top_texts(m), QStringList{"Favorites (1)"});
    m.set_stations({}, {});
    EXPECT_EQ(m.rowCount(), 0);
}

TEST_F(StationsTest, ToggleAnnouncesExactRowsAndKeepsEverythingElseInPlace) {
    StationsTreeModel m(headers, label);
    ModelCheck check(&m);
    m.set_stations(listing(), {});
    // Attached after the first filling, so the log starts empty.
    Announcements said(&m);
    // Persistent indexes are updated by the model as rows move; the end of the test uses them to
    // show that nothing was rebuilt.
    const QPersistentModelIndex n0call = find(m, "Users", "N0CALL");
    const QPersistentModelIndex links = m.index(2, 0);

    // The first favourite creates the group on top.
    m.toggle_favorite(*m.station(find(m, "Rep", "EA4RCM-R")));
    // The new group arrives together with its first station, so only the group row is announced.
    // The star changes under g2 because Repeaters, until now group 1, has moved down by one.
    EXPECT_EQ(said.take(),
              (QStringList{"+? root 0-0", "+ root 0-0", "data root 0:0-0:0", "data g2 0:5-0:5"}));
    EXPECT_EQ(top_texts(m).first(), "Favorites (1)");
    // Then in callsign order inside it.
    m.toggle_favorite(*m.station(find(m, "Users", "N0CALL")));
    // N0CALL sorts after EA4RCM-R and goes in at row 1; the data entry for root is the count in
    // the group's label.
    EXPECT_EQ(said.take(),
              (QStringList{"+? g0 1-1", "+ g0 1-1", "data root 0:0-0:0", "data g4 1:5-1:5"}));
    m.toggle_favorite(*m.station(find(m, "Users", "EA1AAA")));
    EXPECT_EQ(said.take(),
              (QStringList{"+? g0 0-0", "+ g0 0-0", "data root 0:0-0:0", "data g4 0:5-0:5"}));
    EXPECT_EQ(calls_of(m, 0), (QStringList{"EA1AAA", "EA4RCM-R", "N0CALL"}));
    EXPECT_EQ(top_texts(m).first(), "Favorites (3)");

    // Both places show the star; untoggling from the favourites group updates the other.
    const QModelIndex in_group = find(m, "Users", "N0CALL", 5);
    const QModelIndex in_favs = find(m, "Fav", "N0CALL", 5);
    EXPECT_EQ(in_group.data().toString(), "\u2605");
    EXPECT_EQ(in_favs.data().toString(), "\u2605");
    m.toggle_favorite(*m.station(in_favs));
    EXPECT_EQ(said.take(),
              (QStringList{"-? g0 2-2", "- g0 2-2", "data root 0:0-0:0", "data g4 1:5-1:5"}));
    // Looked up again, since a plain index must not be kept across a removal.
    EXPECT_EQ(find(m, "Users", "N0CALL", 5).data().toString(), "\u2606");
    EXPECT_EQ(fg(find(m, "Users", "N0CALL", 5)), QString::fromLatin1(ui::theme::TEXT_DIM));

    // Removing the last favourite removes the group.
    m.toggle_favorite(*m.station(find(m, "Users", "EA1AAA")));
    // Drops the announcements of the previous toggle, so that only the last removal is compared.
    said.take();
    m.toggle_favorite(*m.station(find(m, "Rep", "EA4RCM-R")));
    // The label goes away with the group, so no count change is announced, and Repeaters is group
    // 1 again.
    EXPECT_EQ(said.take(), (QStringList{"-? root 0-0", "- root 0-0", "data g1 0:5-0:5"}));
    EXPECT_EQ(top_texts(m),
              (QStringList{"Conferences (2)", "Repeaters (3)", "Links (2)", "Users (5)"}));
    EXPECT_TRUE(m.favorites().isEmpty());

    // No reset, no relayout; persistent indexes followed their rows.
    ASSERT_TRUE(n0call.isValid());
    EXPECT_EQ(n0call.data().toString(), "N0CALL");
    // Users was group 3, became 4 while there were favourites, and is 3 again.
    EXPECT_EQ(n0call.parent().row(), 3);
    EXPECT_EQ(links.data().toString(), "Links (2)");

    // A placeholder toggled off goes away with its group.
    m.set_stations(listing(), {"EA9ZZZ"});
    said.take();
    m.toggle_favorite(*m.station(m.index(0, 0, m.index(0, 0))));
    // A placeholder has no second row in another group, so no star change follows.
    EXPECT_EQ(said.take(), (QStringList{"-? root 0-0", "- root 0-0"}));
}

TEST_F(StationsTest, ProxyKeepsFavouritesOnTopAndFiltersByFixedTextInAnyColumn) {
    StationsTreeModel m(headers, label);
    GroupSortProxy proxy;
    proxy.setSourceModel(&m);
    ModelCheck check(&proxy);
    m.set_stations(listing(), {"EA9ZZZ", "N0CALL"});

    // Only column 0 sorts the groups, by label. In both directions the favourites stay first, and
    // under other columns the groups keep the source model's order.
    const QStringList by_label = {"Favorites (2)", "Conferences (2)", "Links (2)", "Repeaters (3)",
                                  "Users (5)"};
    const QStringList by_label_desc = {"Favorites (2)", "Users (5)", "Repeaters (3)", "Links (2)",
                                       "Conferences (2)"};
    const QStringList in_order = {"Favorites (2)", "Conferences (2)", "Repeaters (3)", "Links (2)",
                                  "Users (5)"};
    for (int col = 0; col < ui::stations::COLUMNS; ++col) {
        for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
            SCOPED_TRACE(testing::Message() << "column " << col << " order " << order);
            proxy.sort(col, order);
            if (col == 0) {
                EXPECT_EQ(top_texts(proxy), order == Qt::AscendingOrder ? by_label : by_label_desc);
            } else {
                EXPECT_EQ(top_texts(proxy), in_order);
            }
        }
    }
    // Nodes sort as numbers: 9 before 400101 and 400303.
    proxy.sort(4, Qt::AscendingOrder);
    // Sorted as text, 9 would come last, after 400101 and 400303.
    EXPECT_EQ(calls_of(proxy, 2), (QStringList{"CT1ABC-R", "EA4RCM-R", "F5XYZ-R"}));
    proxy.sort(4, Qt::DescendingOrder);
    EXPECT_EQ(calls_of(proxy, 2), (QStringList{"F5XYZ-R", "EA4RCM-R", "CT1ABC-R"}));
    // The expected lists below depend on this order, both for the groups and for the callsigns
    // within them.
    proxy.sort(0, Qt::AscendingOrder);

    struct Case {
        const char* text;
        // The number in a label is the size of the whole group, not of what the filter leaves:
        // "Repeaters (3)" may show a single station.
        QStringList shown;  // group: callsigns
    };
    const Case cases[] = {
        // Letter case is ignored; groups without a match go.
        {"ea4", {"Repeaters (3): EA4RCM-R", "Users (5): EA4ABC-r"}},
        // Fixed text, not a pattern: "*" and "." are themselves.
        {"*", {"Conferences (2): *DX-NET,*IBERIA*"}},
        {"145.6", {"Repeaters (3): EA4RCM-R"}},
        {"a.c", {}},
        // Description, users, status and node columns count too.
        {"BRUXELLES", {"Links (2): ON4BE-L"}},
        {"14/50", {"Conferences (2): *IBERIA*"}},
        {"busy", {"Conferences (2): *DX-NET", "Repeaters (3): F5XYZ-R", "Users (5): EA3CCC"}},
        {"998877", {"Conferences (2): *DX-NET"}},
        {"off", {"Favorites (2): EA9ZZZ"}},
        // A group label is no station: it shows nothing by itself.
        {"Repeaters", {}},
        {"N0C", {"Favorites (2): N0CALL", "Users (5): N0CALL"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        proxy.set_filter_text(QString::fromUtf8(c.text));
        QStringList shown;
        // A group without a match has no row in the proxy, so it adds nothing to the list, not
        // even its label.
        for (int g = 0; g < proxy.rowCount(); ++g)
            shown << top_texts(proxy)[g] + ": " + calls_of(proxy, g).join(',');
        EXPECT_EQ(shown, c.shown);
    }
    // An empty text lets every row through again, and the sorting set before the filters still
    // holds.
    proxy.set_filter_text({});
    EXPECT_EQ(top_texts(proxy), by_label);
}

}  // namespace
