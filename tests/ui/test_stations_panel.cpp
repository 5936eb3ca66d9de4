// The stations tree model, its sort/filter proxy and the stations panel.

#include "tests/support/gui_app.h"
#include "tests/ui/ui_test_util.h"
#include "ui/languages.h"
#include "ui/panels/stations_model.h"
#include "ui/panels/stations_panel.h"
#include "ui/theme/palette.h"
#include "ui/theme/theme.h"

#include <gtest/gtest.h>
#include <QAbstractItemModelTester>
#include <QAction>
#include <QColor>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>
#include <memory>

using test_util::MarkTranslator;
using test_util::settle;
using ui::GroupSortProxy;
using ui::StationsTreeModel;

namespace {

core::Station st(const char* call, const char* desc, int node, const char* status,
                 std::optional<int> users = std::nullopt,
                 std::optional<int> max_users = std::nullopt, const char* ip = "10.0.0.1") {
    core::Station s;
    s.callsign = QString::fromUtf8(call);
    s.description = QString::fromUtf8(desc);
    s.node = node;
    s.ip = QString::fromLatin1(ip);
    s.status = QString::fromLatin1(status);
    s.users = users;
    s.max_users = max_users;
    return s;
}

// Twelve stations of every kind, in listing order.
QList<core::Station> listing() {
    return {
        st("*IBERIA*", "Iberian link", 112233, "ON", 14, 50),
        st("EA1AAA", "Oviedo", 1234, "ON"),
        st("EA4RCM-R", "Madrid 145.600", 400101, "ON"),
        st("*DX-NET", "DX chat", 998877, "BUSY", 3),
        st("CT1ABC-R", "Lisboa", 9, "UNKNOWN"),
        st("EA2LNK-L", "Bilbao link", 300100, "ON"),
        st("N0CALL", "Test station", 123456, "ON"),
        st("F5XYZ-R", "Paris nord", 400303, "BUSY"),
        st("ON4BE-L", "Bruxelles", 300200, "ON"),
        st("EA3CCC", "Barcelona", 77, "BUSY"),
        st("G4ABC", "London", 100, "UNKNOWN"),
        st("EA4ABC-r", "Lower-case r: a user", 555, "ON"),
    };
}

QStringList headers() {
    return {"Callsign", "Description", "Users", "Status", "Node", "\u2605"};
}

QString label(const QString& key) {
    static const QMap<QString, QString> names = {{"favorite", "Favorites"},
                                                 {"conference", "Conferences"},
                                                 {"repeater", "Repeaters"},
                                                 {"link", "Links"},
                                                 {"user", "Users"}};
    return names.value(key, key);
}

// Fails the test on anything QAbstractItemModelTester reports.
class ModelCheck {
  public:
    explicit ModelCheck(QAbstractItemModel* m) {
        messages().clear();
        previous_ = qInstallMessageHandler(&ModelCheck::handler);
        tester_ = std::make_unique<QAbstractItemModelTester>(
            m, QAbstractItemModelTester::FailureReportingMode::Warning);
    }
    ~ModelCheck() {
        tester_.reset();
        qInstallMessageHandler(previous_);
        EXPECT_TRUE(messages().isEmpty()) << messages().join('\n').toStdString();
    }

  private:
    static QStringList& messages() {
        static QStringList list;
        return list;
    }
    static void handler(QtMsgType type, const QMessageLogContext& ctx, const QString& text) {
        if (type != QtDebugMsg && ctx.category && QByteArray(ctx.category) == "qt.modeltest")
            messages().append(text);
    }
    QtMessageHandler previous_ = nullptr;
    std::unique_ptr<QAbstractItemModelTester> tester_;
};

// Every row announcement and data change of a model, as short texts.
class Announcements {
  public:
    explicit Announcements(QAbstractItemModel* m) {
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
        QObject::connect(m, &QAbstractItemModel::dataChanged, m,
                         [this, where](const QModelIndex& a, const QModelIndex& b) {
                             const QString cells = QStringLiteral("%1:%2-%3:%4")
                                                       .arg(a.row())
                                                       .arg(a.column())
                                                       .arg(b.row())
                                                       .arg(b.column());
                             log << QStringLiteral("data %1 %2").arg(where(a.parent()), cells);
                         });
        QObject::connect(m, &QAbstractItemModel::modelReset, m, [this] { log << "reset"; });
        QObject::connect(m, &QAbstractItemModel::layoutChanged, m, [this] { log << "layout"; });
    }
    QStringList take() { return std::exchange(log, {}); }
    QStringList log;
};

QStringList top_texts(const QAbstractItemModel& m) {
    QStringList out;
    for (int r = 0; r < m.rowCount(); ++r) out << m.index(r, 0).data().toString();
    return out;
}

QStringList calls_of(const QAbstractItemModel& m, int group_row) {
    QStringList out;
    const QModelIndex g = m.index(group_row, 0);
    for (int r = 0; r < m.rowCount(g); ++r) out << m.index(r, 0, g).data().toString();
    return out;
}

// The row of `call` under the top-level row whose label starts with `group`.
QModelIndex find(const QAbstractItemModel& m, const QString& group, const QString& call,
                 int column = 0) {
    for (int g = 0; g < m.rowCount(); ++g) {
        const QModelIndex gi = m.index(g, 0);
        if (!gi.data().toString().startsWith(group)) continue;
        for (int r = 0; r < m.rowCount(gi); ++r) {
            if (m.index(r, 0, gi).data().toString() == call) return m.index(r, column, gi);
        }
    }
    return {};
}

QString fg(const QModelIndex& i) {
    const QVariant v = i.data(Qt::ForegroundRole);
    return v.isValid() ? v.value<QColor>().name() : QString();
}

class StationsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QApplication& app = support::gui_app();
        static bool themed = false;
        if (!themed) ui::theme::apply_theme(app);
        themed = true;
    }
};

TEST_F(StationsTest, ResetGroupsByKindWithFavouritesAndPlaceholdersOnTop) {
    StationsTreeModel m(headers, label);
    ModelCheck check(&m);
    QList<core::Station> stations = listing();
    // The same callsign listed twice: the later record is the favourite's.
    stations << st("EA1AAA", "Oviedo, second record", 4321, "BUSY");
    m.set_stations(stations, {"ea4rcm-r", "EA9ZZZ", "ea1aaa"});

    EXPECT_EQ(top_texts(m), (QStringList{"Favorites (3)", "Conferences (2)", "Repeaters (3)",
                                         "Links (2)", "Users (6)"}));
    EXPECT_EQ(m.favorites(), (QSet<QString>{"EA4RCM-R", "EA9ZZZ", "EA1AAA"}));
    EXPECT_EQ(calls_of(m, 0), (QStringList{"EA1AAA", "EA4RCM-R", "EA9ZZZ"}));
    EXPECT_EQ(calls_of(m, 4), (QStringList{"EA1AAA", "N0CALL", "EA3CCC", "G4ABC", "EA4ABC-r",
                                           "EA1AAA"}));
    EXPECT_EQ(m.index(0, 1, m.index(0, 0)).data().toString(), "Oviedo, second record");
    EXPECT_EQ(m.group_key(m.index(0, 0)), "favorite");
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
    EXPECT_FALSE(ph.siblingAtColumn(4).data().isValid());
    EXPECT_EQ(fg(ph.siblingAtColumn(3)), ui::theme::TEXT_DIM);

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
        EXPECT_EQ(c.index.data(), c.text);
        EXPECT_EQ(fg(c.index), c.colour);
    }
    // The node is a number, so that it sorts as one.
    EXPECT_EQ(ct1.siblingAtColumn(4).data().typeId(), QMetaType::Int);
    EXPECT_FALSE(m.index(0, 6, m.index(1, 0)).isValid());
    EXPECT_FALSE(m.index(0, 0, iberia).isValid());
    EXPECT_EQ(m.rowCount(iberia), 0);

    m.set_stations({}, {"EA9ZZZ"});
    EXPECT_EQ(top_texts(m), QStringList{"Favorites (1)"});
    m.set_stations({}, {});
    EXPECT_EQ(m.rowCount(), 0);
}

TEST_F(StationsTest, ToggleAnnouncesExactRowsAndKeepsEverythingElseInPlace) {
    StationsTreeModel m(headers, label);
    ModelCheck check(&m);
    m.set_stations(listing(), {});
    Announcements said(&m);
    const QPersistentModelIndex n0call = find(m, "Users", "N0CALL");
    const QPersistentModelIndex links = m.index(2, 0);

    // The first favourite creates the group on top.
    m.toggle_favorite(*m.station(find(m, "Rep", "EA4RCM-R")));
    EXPECT_EQ(said.take(), (QStringList{"+? root 0-0", "+ root 0-0", "data root 0:0-0:0",
                                        "data g2 0:5-0:5"}));
    EXPECT_EQ(top_texts(m).first(), "Favorites (1)");
    // Then in callsign order inside it.
    m.toggle_favorite(*m.station(find(m, "Users", "N0CALL")));
    EXPECT_EQ(said.take(), (QStringList{"+? g0 1-1", "+ g0 1-1", "data root 0:0-0:0",
                                        "data g4 1:5-1:5"}));
    m.toggle_favorite(*m.station(find(m, "Users", "EA1AAA")));
    EXPECT_EQ(said.take(), (QStringList{"+? g0 0-0", "+ g0 0-0", "data root 0:0-0:0",
                                        "data g4 0:5-0:5"}));
    EXPECT_EQ(calls_of(m, 0), (QStringList{"EA1AAA", "EA4RCM-R", "N0CALL"}));
    EXPECT_EQ(top_texts(m).first(), "Favorites (3)");

    // Both places show the star; untoggling from the favourites group updates the other.
    const QModelIndex in_group = find(m, "Users", "N0CALL", 5);
    const QModelIndex in_favs = find(m, "Fav", "N0CALL", 5);
    EXPECT_EQ(in_group.data().toString(), "\u2605");
    EXPECT_EQ(in_favs.data().toString(), "\u2605");
    m.toggle_favorite(*m.station(in_favs));
    EXPECT_EQ(said.take(), (QStringList{"-? g0 2-2", "- g0 2-2", "data root 0:0-0:0",
                                        "data g4 1:5-1:5"}));
    EXPECT_EQ(find(m, "Users", "N0CALL", 5).data().toString(), "\u2606");
    EXPECT_EQ(fg(find(m, "Users", "N0CALL", 5)), ui::theme::TEXT_DIM);

    // Removing the last favourite removes the group.
    m.toggle_favorite(*m.station(find(m, "Users", "EA1AAA")));
    said.take();
    m.toggle_favorite(*m.station(find(m, "Rep", "EA4RCM-R")));
    EXPECT_EQ(said.take(), (QStringList{"-? root 0-0", "- root 0-0", "data g1 0:5-0:5"}));
    EXPECT_EQ(top_texts(m), (QStringList{"Conferences (2)", "Repeaters (3)", "Links (2)",
                                         "Users (5)"}));
    EXPECT_TRUE(m.favorites().isEmpty());

    // No reset, no relayout; persistent indexes followed their rows.
    ASSERT_TRUE(n0call.isValid());
    EXPECT_EQ(n0call.data().toString(), "N0CALL");
    EXPECT_EQ(n0call.parent().row(), 3);
    EXPECT_EQ(links.data().toString(), "Links (2)");

    // A placeholder toggled off goes away with its group.
    m.set_stations(listing(), {"EA9ZZZ"});
    said.take();
    m.toggle_favorite(*m.station(m.index(0, 0, m.index(0, 0))));
    EXPECT_EQ(said.take(), (QStringList{"-? root 0-0", "- root 0-0"}));
}

TEST_F(StationsTest, ProxyKeepsFavouritesOnTopAndFiltersByFixedTextInAnyColumn) {
    StationsTreeModel m(headers, label);
    GroupSortProxy proxy;
    proxy.setSourceModel(&m);
    ModelCheck check(&proxy);
    m.set_stations(listing(), {"EA9ZZZ", "N0CALL"});

    const QStringList by_label = {"Favorites (2)", "Conferences (2)", "Links (2)",
                                  "Repeaters (3)", "Users (5)"};
    const QStringList by_label_desc = {"Favorites (2)", "Users (5)", "Repeaters (3)",
                                       "Links (2)", "Conferences (2)"};
    const QStringList in_order = {"Favorites (2)", "Conferences (2)", "Repeaters (3)",
                                  "Links (2)", "Users (5)"};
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
    EXPECT_EQ(calls_of(proxy, 2), (QStringList{"CT1ABC-R", "EA4RCM-R", "F5XYZ-R"}));
    proxy.sort(4, Qt::DescendingOrder);
    EXPECT_EQ(calls_of(proxy, 2), (QStringList{"F5XYZ-R", "EA4RCM-R", "CT1ABC-R"}));
    proxy.sort(0, Qt::AscendingOrder);

    struct Case {
        const char* text;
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
        for (int g = 0; g < proxy.rowCount(); ++g)
            shown << top_texts(proxy)[g] + ": " + calls_of(proxy, g).join(',');
        EXPECT_EQ(shown, c.shown);
    }
    proxy.set_filter_text({});
    EXPECT_EQ(top_texts(proxy), by_label);
}

// ---------------------------------------------------------------------------

class PanelTest : public StationsTest {
  protected:
    void SetUp() override {
        StationsTest::SetUp();
        panel = std::make_unique<ui::StationsPanel>();
        panel->resize(760, 640);
        panel->show();
        settle();
    }
    QTreeView* view() { return panel->view(); }
    QAbstractItemModel* model() { return view()->model(); }
    QModelIndex row(const QString& group, const QString& call, int col = 0) {
        return find(*model(), group, call, col);
    }
    // Clicks a visible row (the tests open its group first).
    void click(const QModelIndex& i) {
        EXPECT_TRUE(view()->isExpanded(i.parent().siblingAtColumn(0)));
        view()->scrollTo(i);
        QTest::mouseClick(view()->viewport(), Qt::LeftButton, {},
                          view()->visualRect(i).center());
    }
    void double_click(const QModelIndex& i) {
        EXPECT_TRUE(!i.parent().isValid() || view()->isExpanded(i.parent().siblingAtColumn(0)));
        view()->scrollTo(i);
        // As a window system delivers it: a click, then the second press as a double click.
        const QPoint at = view()->visualRect(i).center();
        QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(view()->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(view()->viewport(), Qt::LeftButton, {}, at);
    }
    QStringList expanded() {
        QStringList out;
        for (int r = 0; r < model()->rowCount(); ++r) {
            if (view()->isExpanded(model()->index(r, 0)))
                out << model()->index(r, 0).data().toString();
        }
        return out;
    }
    std::unique_ptr<ui::StationsPanel> panel;
};

TEST_F(PanelTest, StarsContextMenuAndConnectButtonActOnTheRightStation) {
    ModelCheck check(model());
    QSignalSpy activated(panel.get(), &ui::StationsPanel::stationActivated);
    QSignalSpy favs(panel.get(), &ui::StationsPanel::favoritesChanged);
    panel->set_favorites({"EA9ZZZ"});
    panel->set_stations(listing());
    view()->expandAll();
    settle();
    EXPECT_EQ(panel->connect_button()->objectName(), "primary");
    EXPECT_FALSE(panel->connect_button()->isEnabled());

    // A placeholder: no Connect, and its menu offers only the favourite entry.
    const QModelIndex ph = row("Fav", "EA9ZZZ");
    view()->setCurrentIndex(ph);
    EXPECT_FALSE(panel->connect_button()->isEnabled());
    std::unique_ptr<QMenu> menu(panel->context_menu(view()->visualRect(ph).center()));
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), "Remove from favorites");
    double_click(ph);
    EXPECT_EQ(activated.count(), 0);

    // A listed station: the menu connects to it, the button too.
    menu.reset(panel->context_menu(view()->visualRect(row("Links", "ON4BE-L")).center()));
    ASSERT_TRUE(menu);
    EXPECT_EQ(panel->selected_station()->callsign, "ON4BE-L");
    EXPECT_TRUE(panel->connect_button()->isEnabled());
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), "Connect to ON4BE-L");
    EXPECT_EQ(menu->actions()[1]->text(), "Add to favorites");
    menu->actions()[0]->trigger();
    ASSERT_EQ(activated.count(), 1);
    EXPECT_EQ(activated.takeFirst()[0].value<core::Station>().callsign, "ON4BE-L");
    panel->connect_button()->click();
    ASSERT_EQ(activated.count(), 1);
    EXPECT_EQ(activated.takeFirst()[0].value<core::Station>().node, 300200);
    menu->actions()[1]->trigger();
    ASSERT_EQ(favs.count(), 1);
    EXPECT_EQ(favs.takeFirst()[0].toStringList(), (QStringList{"EA9ZZZ", "ON4BE-L"}));
    // The selection survives a favourite change.
    EXPECT_EQ(panel->selected_station()->callsign, "ON4BE-L");

    // Group rows and empty space have no menu.
    view()->collapseAll();
    settle();
    EXPECT_EQ(panel->context_menu(view()->visualRect(model()->index(1, 0)).center()), nullptr);
    EXPECT_EQ(panel->context_menu(QPoint(5, view()->viewport()->height() - 3)), nullptr);
    view()->expandAll();
    settle();

    // Star clicks toggle both places; other cells only select.
    click(row("Users", "EA3CCC", 1));
    EXPECT_EQ(favs.count(), 0);
    EXPECT_EQ(panel->selected_station()->callsign, "EA3CCC");
    click(row("Users", "EA3CCC", ui::stations::FAV_COL));
    ASSERT_EQ(favs.count(), 1);
    EXPECT_EQ(favs.takeFirst()[0].toStringList(), (QStringList{"EA3CCC", "EA9ZZZ", "ON4BE-L"}));
    EXPECT_EQ(row("Fav", "EA3CCC", 5).data().toString(), "\u2605");
    click(row("Fav", "EA3CCC", ui::stations::FAV_COL));
    EXPECT_EQ(favs.takeFirst()[0].toStringList(), (QStringList{"EA9ZZZ", "ON4BE-L"}));
    EXPECT_EQ(row("Users", "EA3CCC", 5).data().toString(), "\u2606");
    EXPECT_EQ(panel->favorites(), (QStringList{"EA9ZZZ", "ON4BE-L"}));

    // Double clicks: a station calls (not on its star), a group opens and closes.
    double_click(row("Users", "G4ABC", 2));
    ASSERT_EQ(activated.count(), 1);
    EXPECT_EQ(activated.takeFirst()[0].value<core::Station>().callsign, "G4ABC");
    // On the star only its first click counts: the new favourite moves the rows down,
    // and the second click must not land on the station that slid under the pointer.
    double_click(row("Users", "G4ABC", ui::stations::FAV_COL));
    EXPECT_EQ(activated.count(), 0);
    EXPECT_EQ(favs.count(), 1);
    EXPECT_EQ(panel->favorites(), (QStringList{"EA9ZZZ", "G4ABC", "ON4BE-L"}));
    // A press after it is a click again.
    click(row("Fav", "G4ABC", ui::stations::FAV_COL));
    EXPECT_EQ(panel->favorites(), (QStringList{"EA9ZZZ", "ON4BE-L"}));
    favs.clear();
    const QModelIndex links = model()->index(2, 0);
    ASSERT_TRUE(links.data().toString().startsWith("Links"));
    double_click(links.siblingAtColumn(2));
    EXPECT_FALSE(view()->isExpanded(links));
    double_click(links);
    EXPECT_TRUE(view()->isExpanded(links));
}

TEST_F(PanelTest, FavouritesGroupComesAndGoesAndExpansionOutlivesListings) {
    QSignalSpy favs(panel.get(), &ui::StationsPanel::favoritesChanged);
    panel->set_stations(listing());
    settle();
    EXPECT_TRUE(expanded().isEmpty());
    view()->expand(model()->index(0, 0));  // Conferences
    view()->expand(model()->index(1, 0));  // Links
    settle();

    // The first favourite creates the group on top, expanded.
    click(row("Conf", "*DX-NET", 5));
    EXPECT_EQ(model()->index(0, 0).data().toString(), "Favorites (1)");
    EXPECT_EQ(expanded(), (QStringList{"Favorites (1)", "Conferences (2)", "Links (2)"}));
    // Sorting either way keeps it on top.
    view()->sortByColumn(0, Qt::DescendingOrder);
    EXPECT_EQ(model()->index(0, 0).data().toString(), "Favorites (1)");
    view()->sortByColumn(3, Qt::AscendingOrder);
    EXPECT_EQ(model()->index(0, 0).data().toString(), "Favorites (1)");
    view()->sortByColumn(0, Qt::AscendingOrder);

    // A new listing keeps what was open and drops the selection.
    view()->setCurrentIndex(row("Links", "ON4BE-L"));
    EXPECT_TRUE(panel->connect_button()->isEnabled());
    QList<core::Station> next = listing();
    next.removeAt(5);  // EA2LNK-L
    panel->set_stations(next);
    EXPECT_EQ(expanded(), (QStringList{"Favorites (1)", "Conferences (2)", "Links (1)"}));
    EXPECT_EQ(panel->selected_station(), std::nullopt);
    EXPECT_FALSE(panel->connect_button()->isEnabled());

    // Removing the last favourite removes the group.
    click(row("Fav", "*DX-NET", 5));
    EXPECT_EQ(favs.count(), 2);
    EXPECT_EQ(favs.last()[0].toStringList(), QStringList());
    EXPECT_EQ(model()->index(0, 0).data().toString(), "Conferences (2)");

    // A filter opens every group and hides those without a match; clearing keeps them open.
    panel->filter_box()->setText("ea");
    EXPECT_EQ(expanded(), (QStringList{"Repeaters (3)", "Users (5)"}));
    panel->filter_box()->clear();
    EXPECT_EQ(expanded().size(), 4);

    // Disconnected: empty tree although favourites are stored, empty filter, count 0.
    panel->set_favorites({"EA9ZZZ", "N0CALL"});
    panel->filter_box()->setText("x");
    panel->clear();
    EXPECT_EQ(model()->rowCount(), 0);
    EXPECT_TRUE(panel->filter_box()->text().isEmpty());
    EXPECT_EQ(panel->count_badge()->text(), "0 station(s)");
    EXPECT_EQ(panel->favorites(), (QStringList{"EA9ZZZ", "N0CALL"}));
    panel->set_stations(listing());
    EXPECT_EQ(model()->index(0, 0).data().toString(), "Favorites (2)");
}

TEST_F(PanelTest, CountBadgeCountsTheListingAndFollowsTheLanguage) {
    EXPECT_EQ(panel->count_badge()->objectName(), "badge");
    EXPECT_EQ(panel->count_badge()->text(), "0 station(s)");
    panel->set_favorites({"EA9ZZZ"});
    panel->set_stations(listing());
    // The placeholder is no station of the listing, and the filter changes nothing.
    EXPECT_EQ(panel->count_badge()->text(), "12 station(s)");
    EXPECT_EQ(panel->station_count(), 12);
    panel->filter_box()->setText("EA4");
    EXPECT_EQ(panel->count_badge()->text(), "12 station(s)");

    MarkTranslator mark;
    QCoreApplication::installTranslator(&mark);
    settle();
    const QString m = MarkTranslator::MARK;
    EXPECT_EQ(panel->count_badge()->text(), m + "12 station(s)");
    EXPECT_EQ(panel->connect_button()->text(), m + "Connect");
    EXPECT_EQ(panel->filter_box()->placeholderText(), m + "Filter by callsign or location…");
    EXPECT_EQ(model()->headerData(0, Qt::Horizontal).toString(), m + "Callsign");
    EXPECT_EQ(model()->headerData(5, Qt::Horizontal).toString(), "\u2605");
    EXPECT_TRUE(model()->index(0, 0).data().toString().startsWith(m + "Repeaters ("));
    QCoreApplication::removeTranslator(&mark);
    settle();
    EXPECT_EQ(panel->connect_button()->text(), "Connect");
    EXPECT_EQ(model()->index(0, 0).data().toString(), "Repeaters (3)");
}

TEST_F(PanelTest, FirstStartNoteStandsInForTheTreeUntilTheFirstListing) {
    QSignalSpy prefs(panel.get(), &ui::StationsPanel::preferencesRequested);
    EXPECT_FALSE(panel->first_start_shown());
    EXPECT_FALSE(panel->preferences_button()->isVisible());

    panel->set_first_start(true);
    settle();
    EXPECT_TRUE(panel->first_start_shown());
    EXPECT_FALSE(view()->isVisible());
    ASSERT_TRUE(panel->preferences_button()->isVisible());
    EXPECT_EQ(panel->preferences_button()->text(), "Open Preferences");
    QStringList notes;
    for (QLabel* l : panel->findChildren<QLabel*>()) {
        if (l == panel->count_badge() || !l->isVisible()) continue;
        // The note is plain text, never markup.
        EXPECT_EQ(l->textFormat(), Qt::PlainText);
        notes << l->text();
    }
    const QString all = notes.join(' ');
    EXPECT_TRUE(all.contains("callsign")) << all.toStdString();
    EXPECT_TRUE(all.contains("password")) << all.toStdString();
    EXPECT_TRUE(all.contains("Preferences")) << all.toStdString();
    EXPECT_TRUE(all.contains("parlonet --demo")) << all.toStdString();
    QTest::mouseClick(panel->preferences_button(), Qt::LeftButton);
    EXPECT_EQ(prefs.count(), 1);

    // The first listing takes its place; clearing does not bring it back.
    panel->set_stations(listing());
    settle();
    EXPECT_FALSE(panel->first_start_shown());
    EXPECT_TRUE(view()->isVisible());
    EXPECT_FALSE(panel->preferences_button()->isVisible());
    panel->clear();
    settle();
    EXPECT_FALSE(panel->first_start_shown());
    EXPECT_TRUE(view()->isVisible());
    panel->set_first_start(true);
    settle();
    EXPECT_TRUE(panel->preferences_button()->isVisible());
}

// How many pixels of `rect` lie close to `colour`.
int pixels_near(const QImage& img, QRect rect, const QString& colour, int tolerance = 20) {
    const QColor want(colour);
    int n = 0;
    rect = rect.intersected(img.rect());
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor c = img.pixelColor(x, y);
            if (qAbs(c.red() - want.red()) <= tolerance &&
                qAbs(c.green() - want.green()) <= tolerance &&
                qAbs(c.blue() - want.blue()) <= tolerance)
                ++n;
        }
    }
    return n;
}

TEST_F(PanelTest, ScreenshotsInEnglishAndSpanish) {
    const QString dir = QStringLiteral(PARLONET_BINARY_DIR "/screenshots");
    QDir().mkpath(dir);
    panel->set_favorites({"EA4RCM-R", "EA9ZZZ"});
    panel->set_stations(listing());
    view()->expandAll();
    view()->setCurrentIndex(row("Users", "N0CALL"));
    settle();

    const auto shoot = [&](const QString& name) {
        settle();
        const QImage img = panel->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        EXPECT_TRUE(img.save(dir + "/" + name));
        return img;
    };
    const qreal dpr = panel->devicePixelRatio();
    const auto cell = [&](const QModelIndex& i) {
        const QRect r = view()->visualRect(i).translated(view()->viewport()->mapTo(
            panel.get(), QPoint(0, 0)));
        return QRect((QPointF(r.topLeft()) * dpr).toPoint(), r.size() * dpr);
    };

    const QImage en = shoot("stations_panel_en.png");
    EXPECT_EQ(en.size(), panel->size() * dpr);
    // The favourite's star in warning yellow, a placeholder's status dim, ON green.
    EXPECT_GT(pixels_near(en, cell(row("Fav", "EA4RCM-R", 5)), ui::theme::WARN), 4);
    EXPECT_EQ(pixels_near(en, cell(row("Conf", "*IBERIA*", 5)), ui::theme::WARN), 0);
    EXPECT_GT(pixels_near(en, cell(row("Fav", "EA9ZZZ", 3)), ui::theme::TEXT_DIM), 4);
    EXPECT_GT(pixels_near(en, cell(row("Links", "ON4BE-L", 3)), ui::theme::OK), 4);
    EXPECT_EQ(pixels_near(en, cell(row("Users", "G4ABC", 3)), ui::theme::OK), 0);
    // Group rows carry visible text.
    EXPECT_GT(pixels_near(en, cell(model()->index(0, 0)), ui::theme::TEXT, 40), 10);

    ASSERT_TRUE(ui::install_translator(*qApp, "es"));
    settle();
    EXPECT_EQ(panel->title(), "Estaciones");
    const QImage es = shoot("stations_panel_es.png");
    // Whatever the texts' lengths, the top row stays inside the panel and above the tree.
    for (QWidget* w : {static_cast<QWidget*>(panel->filter_box()),
                       static_cast<QWidget*>(panel->connect_button()),
                       static_cast<QWidget*>(panel->count_badge())}) {
        const QRect r(w->mapTo(panel.get(), QPoint(0, 0)), w->size());
        EXPECT_TRUE(panel->rect().contains(r)) << w->metaObject()->className();
        EXPECT_LT(r.bottom(), view()->mapTo(panel.get(), QPoint(0, 0)).y());
    }
    EXPECT_GT(pixels_near(es, cell(row("", "EA4RCM-R", 5)), ui::theme::WARN), 4);
    ui::install_translator(*qApp, "en");
    settle();
}

}  // namespace
