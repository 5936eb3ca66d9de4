// The stations panel: actions, favourites, expansion, count, first-start note, look.

#include "tests/ui/stations_fixture.h"
#include "tests/ui/ui_test_util.h"
#include "ui/languages.h"
#include "ui/panels/stations_model.h"
#include "ui/panels/stations_panel.h"
#include "ui/theme/palette.h"

#include <gtest/gtest.h>
#include <QAction>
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

using namespace stations_test;
using test_util::MarkTranslator;
using test_util::pixels_near;
using test_util::settle;

namespace {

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
        QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, view()->visualRect(i).center());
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

    // A callsign is outside text: its ampersand is no shortcut mark.
    panel->set_stations({st("EA1&B", "", 1, "ON")});
    view()->expandAll();
    settle();
    menu.reset(panel->context_menu(view()->visualRect(row("Users", "EA1&B")).center()));
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->actions()[0]->iconText(), "Connect to EA1&B");
}

TEST_F(PanelTest, FavouritesGroupComesAndGoesAndExpansionOutlivesListings) {
    QSignalSpy favs(panel.get(), &ui::StationsPanel::favoritesChanged);
    panel->set_stations(listing());
    settle();
    // The first listing opens every group; the user closes two of them.
    EXPECT_EQ(expanded(),
              (QStringList{"Conferences (2)", "Links (2)", "Repeaters (3)", "Users (5)"}));
    view()->collapse(model()->index(2, 0));  // Repeaters
    view()->collapse(model()->index(3, 0));  // Users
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
    // The selected station filtered away takes the Connect button with it.
    view()->setCurrentIndex(row("Links", "ON4BE-L"));
    EXPECT_TRUE(panel->connect_button()->isEnabled());
    panel->filter_box()->setText("ea");
    EXPECT_EQ(expanded(), (QStringList{"Repeaters (3)", "Users (5)"}));
    EXPECT_EQ(panel->selected_station(), std::nullopt);
    EXPECT_FALSE(panel->connect_button()->isEnabled());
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

// A context menu left open while the link goes down: the tree empties under it,
// and choosing its favourite entry then changes the stored list as the user
// meant, never the tree nor the other favourites.
TEST_F(PanelTest, FavouriteChosenFromAMenuThatOutlivedTheListing) {
    QSignalSpy favs(panel.get(), &ui::StationsPanel::favoritesChanged);
    panel->set_favorites({"EA1AAA", "G4ABC", "N0CALL"});
    panel->set_stations(listing());
    settle();
    std::unique_ptr<QMenu> menu(
        panel->context_menu(view()->visualRect(row("Users", "G4ABC")).center()));
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->actions().last()->text(), "Remove from favorites");
    panel->clear();  // the disconnection, while the menu is still open
    menu->actions().last()->trigger();
    ASSERT_EQ(favs.count(), 1);
    EXPECT_EQ(favs.last().at(0).toStringList(), (QStringList{"EA1AAA", "N0CALL"}));
    EXPECT_EQ(panel->favorites(), (QStringList{"EA1AAA", "N0CALL"}));
    EXPECT_EQ(model()->rowCount(), 0);
    // The next listing shows the list as it is now.
    panel->set_stations(listing());
    EXPECT_EQ(model()->index(0, 0).data().toString(), "Favorites (2)");
}

TEST_F(PanelTest, FirstListingSizesTheColumnsOnceAndDescriptionTakesTheSpareWidth) {
    panel->set_stations(listing());
    settle();
    QHeaderView* h = view()->header();
    int used = 0;
    for (int c = 0; c < h->count(); ++c) used += h->sectionSize(c);
    EXPECT_EQ(used, view()->viewport()->width());
    EXPECT_GT(h->sectionSize(1), 2 * h->sectionSize(0));
    // Later listings leave the user's widths alone, also after a disconnection.
    h->resizeSection(1, 120);
    panel->clear();
    panel->set_stations(listing());
    settle();
    EXPECT_EQ(h->sectionSize(1), 120);
    EXPECT_EQ(h->sectionResizeMode(1), QHeaderView::Interactive);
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
        const QRect r =
            view()->visualRect(i).translated(view()->viewport()->mapTo(panel.get(), QPoint(0, 0)));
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
