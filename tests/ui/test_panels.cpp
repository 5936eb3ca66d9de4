// Panel base, the row-list table model and the view helpers.

#include "tests/support/gui_app.h"
#include "tests/ui/ui_test_util.h"
#include "ui/panels/aprs_chat_panel.h"
#include "ui/panels/aprs_panel.h"
#include "ui/panels/clock_panel.h"
#include "ui/panels/ehamlog_panel.h"
#include "ui/panels/heard_panel.h"
#include "ui/panels/levels_panel.h"
#include "ui/panels/log_panel.h"
#include "ui/panels/logbook_panel.h"
#include "ui/panels/panel.h"
#include "ui/panels/qso_panel.h"
#include "ui/panels/stations_panel.h"

#include <gtest/gtest.h>
#include <QColor>
#include <QHeaderView>
#include <QTableView>
#include <QTreeView>
#include <memory>

using test_util::MarkTranslator;
using test_util::settle;

namespace {

// Drives the panels and their table model through direct calls and Qt signals, and the view
// helpers through real views. A language change takes the longest path: installing or removing a
// translator sends a LanguageChange event, the panel base answers with one retranslate(), a panel
// with a table passes that on to its model, and the model fetches its titles again and announces
// them. Language changes and column stretching take effect once events have run, so settle()
// stands between the change and its check. The fixtures build on each other, from the application
// up to a filled three-column model.
class CountingPanel : public ui::Panel {
  public:
    CountingPanel() : Panel("panel_counting") {}
    QString title() const override { return QStringLiteral("Counting"); }
    void retranslate() override { ++count; }
    int count = 0;
};

class PanelTest : public ::testing::Test {
  protected:
    // Runs before the test body, so widgets created there find an application. Fixture members are
    // built earlier than SetUp(), so a widget does not belong among them; the model in StretchTest
    // is not a widget and can be one.
    void SetUp() override { support::gui_app(); }
};

TEST_F(PanelTest, ConcretePanelsCarryTheirNamesAndTitles) {
    struct Case {
        std::unique_ptr<ui::Panel> panel;
        const char* name;
        const char* title;
    };
    Case cases[] = {
        {std::make_unique<ui::StationsPanel>(), "panel_stations", "Stations"},
        {std::make_unique<ui::QsoPanel>(), "panel_qso", "QSO"},
        {std::make_unique<ui::HeardPanel>(), "panel_heard", "Last heard"},
        {std::make_unique<ui::LevelsPanel>(), "panel_levels", "Levels"},
        {std::make_unique<ui::LogbookPanel>(), "panel_logbook", "Logbook"},
        {std::make_unique<ui::LogPanel>(), "panel_log", "Log"},
        {std::make_unique<ui::EhamlogPanel>(), "panel_ehamlog", "eHamLog"},
        {std::make_unique<ui::AprsPanel>(), "panel_aprs", "APRS"},
        {std::make_unique<ui::AprsChatPanel>(), "panel_aprs_chat", "APRS chat"},
        {std::make_unique<ui::ClockPanel>(), "panel_clock", "Clock"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.panel->objectName(), QString::fromLatin1(c.name));
        EXPECT_EQ(c.panel->object_name(), QString::fromLatin1(c.name));
        EXPECT_EQ(c.panel->title(), QString::fromLatin1(c.title));
    }
}

TEST_F(PanelTest, TitlesFollowTheInstalledLanguage) {
    ui::LogPanel log;
    ui::AprsChatPanel chat;
    MarkTranslator tr;
    QCoreApplication::installTranslator(&tr);
    settle();
    EXPECT_EQ(log.title(), MarkTranslator::MARK + "Log");
    EXPECT_EQ(chat.title(), MarkTranslator::MARK + "APRS chat");
    QCoreApplication::removeTranslator(&tr);
    settle();
    EXPECT_EQ(log.title(), "Log");
}

TEST_F(PanelTest, RetranslateRunsOncePerLanguageChange) {
    CountingPanel top;
    QWidget holder;
    auto* child = new CountingPanel;
    // The holder now owns the child and deletes it. A nested panel gets the event from its parent,
    // because the application notifies top-level widgets only, so the test covers both ways.
    child->setParent(&holder);
    top.show();
    holder.show();

    MarkTranslator a;
    MarkTranslator b;
    // Removing one catalogue and installing two, as a language switch does,
    // is still one change.
    QCoreApplication::installTranslator(&a);
    settle();
    EXPECT_EQ(top.count, 1);
    EXPECT_EQ(child->count, 1);

    // Three calls without settle() in between take the count from 1 to 2; one run per call would
    // make it 4.
    QCoreApplication::removeTranslator(&a);
    QCoreApplication::installTranslator(&a);
    QCoreApplication::installTranslator(&b);
    settle();
    EXPECT_EQ(top.count, 2);
    EXPECT_EQ(child->count, 2);

    QCoreApplication::removeTranslator(&a);
    QCoreApplication::removeTranslator(&b);
    settle();
    EXPECT_EQ(top.count, 3);
    EXPECT_EQ(child->count, 3);
}

// --- SimpleTableModel ------------------------------------------------------

class TableModelTest : public PanelTest {
  protected:
    QStringList titles{QStringLiteral("Call"), QStringLiteral("Band"), QStringLiteral("Count")};
    std::unique_ptr<ui::SimpleTableModel> model_with(QList<ui::SimpleTableModel::Row> rows,
                                                     ui::SimpleTableModel::ColorFn color = {}) {
        // The title function captures the fixture and reads titles at each call, so the fixture
        // has to outlive the model. This holds in StretchTest too, where the model is a member of
        // the derived class and is destroyed before the base's titles.
        return std::make_unique<ui::SimpleTableModel>([this] { return titles; }, std::move(rows),
                                                      std::move(color));
    }
};

TEST_F(TableModelTest, ShowsCellsAsTextAndHeadersHorizontallyOnly) {
    auto m = model_with({{QStringLiteral("EA1AAA"), QStringLiteral("20m"), 12345},
                         {QStringLiteral("EA2BBB"), QStringLiteral("40m"), -7}});
    EXPECT_EQ(m->rowCount(), 2);
    EXPECT_EQ(m->columnCount(), 3);
    EXPECT_EQ(m->data(m->index(0, 0)).toString(), "EA1AAA");
    // Numbers in plain decimal, no group separators.
    EXPECT_EQ(m->data(m->index(0, 2)), QVariant(QStringLiteral("12345")));
    EXPECT_EQ(m->data(m->index(1, 2)), QVariant(QStringLiteral("-7")));
    // Requests without an answer give an invalid QVariant: an index outside the model, the edit
    // role, and the foreground when no colour function was given.
    EXPECT_FALSE(m->data(QModelIndex()).isValid());
    EXPECT_FALSE(m->data(m->index(0, 0), Qt::EditRole).isValid());
    EXPECT_FALSE(m->data(m->index(0, 0), Qt::ForegroundRole).isValid());

    EXPECT_EQ(m->headerData(1, Qt::Horizontal).toString(), "Band");
    EXPECT_FALSE(m->headerData(0, Qt::Vertical).isValid());
    EXPECT_FALSE(m->headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
    EXPECT_FALSE(m->headerData(3, Qt::Horizontal).isValid());
}

TEST_F(TableModelTest, ColourFunctionGivesForegroundOrNothing) {
    auto m = model_with({{QStringLiteral("EA1AAA"), QStringLiteral("20m"), 1},
                         {QStringLiteral("EA2BBB"), QStringLiteral("9m"), 2}},
                        [](int row, int col) -> std::optional<QString> {
                            if (col == 1 && row == 0) return QStringLiteral("#3fb950");
                            return std::nullopt;
                        });
    // The coloured cell is row 0, column 1. With the arguments swapped the function would see row
    // 1, column 0 and give nothing; the two checks below rule out colouring the whole column or
    // the whole row.
    EXPECT_EQ(m->data(m->index(0, 1), Qt::ForegroundRole).value<QColor>(), QColor("#3fb950"));
    EXPECT_FALSE(m->data(m->index(1, 1), Qt::ForegroundRole).isValid());
    EXPECT_FALSE(m->data(m->index(0, 0), Qt::ForegroundRole).isValid());
}

TEST_F(TableModelTest, RowChangesAreAnnouncedPrecisely) {
    auto m = model_with({{QStringLiteral("A")}, {QStringLiteral("B")}});
    QList<QPair<int, int>> inserted, removed;
    int resets = 0;
    QObject::connect(m.get(), &QAbstractItemModel::rowsInserted,
                     [&](const QModelIndex& p, int a, int b) {
                         EXPECT_FALSE(p.isValid());
                         inserted.append({a, b});
                     });
    QObject::connect(m.get(), &QAbstractItemModel::rowsRemoved,
                     [&](const QModelIndex&, int a, int b) {
                         removed.append({a, b});
                     });
    QObject::connect(m.get(), &QAbstractItemModel::modelReset, [&] { ++resets; });

    m->add_row({QStringLiteral("C")});
    EXPECT_EQ(inserted, (QList<QPair<int, int>>{{2, 2}}));
    EXPECT_EQ(m->data(m->index(2, 0)).toString(), "C");

    // 3 equals the row count and is the nearest index past the end. Such a row has to be ignored
    // without a signal, since a view told of a removal that never happened falls out of step with
    // the model.
    for (int bad : {-1, 3, 100}) m->remove_row(bad);
    EXPECT_TRUE(removed.isEmpty());
    EXPECT_EQ(m->rowCount(), 3);

    m->remove_row(0);
    EXPECT_EQ(removed, (QList<QPair<int, int>>{{0, 0}}));
    EXPECT_EQ(m->data(m->index(0, 0)).toString(), "B");

    m->set_rows({{QStringLiteral("X")}});
    // A whole new list is one reset, not a series of row signals; the count of 1 also shows that
    // adding and removing rows went without a reset.
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(m->rowCount(), 1);

    // rows() is the model's own list: an in-place edit shows at once.
    m->rows()[0][0] = QStringLiteral("Y");
    // The assignment happens after rows() has returned, so rows() cannot announce it; an attached
    // view has to be told separately.
    EXPECT_EQ(m->data(m->index(0, 0)).toString(), "Y");
}

TEST_F(TableModelTest, RetranslateAsksForTitlesAgainAndAnnouncesThem) {
    int calls = 0;
    QString suffix;
    ui::SimpleTableModel m([&] {
        ++calls;
        return QStringList{QStringLiteral("Call") + suffix, QStringLiteral("Band") + suffix};
    });
    EXPECT_EQ(calls, 1);
    QList<QPair<int, int>> changed;
    QObject::connect(&m, &QAbstractItemModel::headerDataChanged,
                     [&](Qt::Orientation o, int a, int b) {
                         EXPECT_EQ(o, Qt::Horizontal);
                         changed.append({a, b});
                     });
    suffix = QStringLiteral("!");
    m.retranslate();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(changed, (QList<QPair<int, int>>{{0, 1}}));
    EXPECT_EQ(m.headerData(1, Qt::Horizontal).toString(), "Band!");

    ui::SimpleTableModel empty([] { return QStringList{}; });
    QList<QPair<int, int>> empty_changed;
    QObject::connect(&empty, &QAbstractItemModel::headerDataChanged,
                     [&](Qt::Orientation, int a, int b) {
                         empty_changed.append({a, b});
                     });
    empty.retranslate();
    // With no columns the last index would work out as 0 - 1 = -1; the announced range is 0 to 0
    // instead.
    EXPECT_EQ(empty_changed, (QList<QPair<int, int>>{{0, 0}}));
}

TEST_F(TableModelTest, HeadersFollowALanguageChangeThroughThePanel) {
    class TablePanel : public ui::Panel {
      public:
        TablePanel()
            : Panel("panel_table"), model([] {
                  // tr() stands inside the function and so runs at each fetch; strings translated
                  // once outside it would keep the language of construction time.
                  return QStringList{tr("Callsign"), tr("Band")};
              }) {}
        QString title() const override { return tr("Table"); }
        // The link between panel and model: language events go to widgets, and the model is not
        // one, so it has to be told here.
        void retranslate() override { model.retranslate(); }
        ui::SimpleTableModel model;
    };
    TablePanel panel;
    // Without a Q_OBJECT of its own the panel translates in the base's context.
    MarkTranslator mark;
    QCoreApplication::installTranslator(&mark);
    settle();
    EXPECT_EQ(panel.model.headerData(0, Qt::Horizontal).toString(),
              MarkTranslator::MARK + "Callsign");
    QCoreApplication::removeTranslator(&mark);
    settle();
    EXPECT_EQ(panel.model.headerData(0, Qt::Horizontal).toString(), "Callsign");
}

// --- Views -----------------------------------------------------------------

TEST_F(PanelTest, MakeTableConfiguresTheView) {
    std::unique_ptr<QTableView> t(ui::make_table());
    EXPECT_EQ(t->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(t->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(t->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_TRUE(t->alternatingRowColors());
    EXPECT_TRUE(t->isSortingEnabled());
    EXPECT_FALSE(t->wordWrap());
    EXPECT_TRUE(t->verticalHeader()->isHidden());
    EXPECT_EQ(t->verticalHeader()->defaultSectionSize(), 24);
    EXPECT_FALSE(t->horizontalHeader()->highlightSections());
    // Bounds how many rows are measured when a column is fitted to its contents, so a long table
    // is not scanned in full.
    EXPECT_EQ(t->horizontalHeader()->resizeContentsPrecision(), 50);
}

TEST_F(PanelTest, MakeTreeConfiguresTheView) {
    std::unique_ptr<QTreeView> t(ui::make_tree());
    EXPECT_EQ(t->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(t->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(t->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_TRUE(t->alternatingRowColors());
    EXPECT_TRUE(t->isSortingEnabled());
    // Lets the tree use one row's height for all rows instead of measuring each, which is right
    // only while the rows are equally tall.
    EXPECT_TRUE(t->uniformRowHeights());
    EXPECT_FALSE(t->expandsOnDoubleClick());
    EXPECT_FALSE(t->wordWrap());
    EXPECT_FALSE(t->header()->highlightSections());
    // Off, because a last column that stretches itself would take the spare width that
    // stretch_tree_column() gives to a chosen column.
    EXPECT_FALSE(t->header()->stretchLastSection());
}

class StretchTest : public TableModelTest {
  protected:
    std::unique_ptr<ui::SimpleTableModel> model =
        model_with({{QStringLiteral("EA1AAA"), QStringLiteral("20m"), 1},
                    {QStringLiteral("EA2BBB"), QStringLiteral("40m"), 22}});

    // Width taken by the visible columns; when it equals the viewport's width, there is neither a
    // gap on the right nor anything to scroll sideways.
    static int used(QHeaderView* h) {
        int sum = 0;
        for (int i = 0; i < h->count(); ++i) {
            if (!h->isSectionHidden(i)) sum += h->sectionSize(i);
        }
        return sum;
    }
};

TEST_F(StretchTest, TableGivesSpareWidthToOneColumnAndStaysDraggable) {
    std::unique_ptr<QTableView> t(ui::make_table());
    t->setModel(model.get());
    t->resize(600, 300);
    t->show();
    settle();
    ui::stretch_column(t.get(), 1);
    QHeaderView* h = t->horizontalHeader();
    // Read before events run: the column has not grown yet when stretch_column() returns, but does
    // so during the settle() below.
    const int before = h->sectionSize(1);
    const int call_before = h->sectionSize(0);
    settle();
    EXPECT_GT(h->sectionSize(1), before);
    EXPECT_EQ(h->sectionSize(0), call_before);
    EXPECT_EQ(used(h), t->viewport()->width());
    // The extra width is set as a plain size, not through the Stretch mode, in which Qt does not
    // let the user drag the column. The resize to 50 below stands for such a drag.
    for (int i = 0; i < h->count(); ++i) {
        EXPECT_EQ(h->sectionResizeMode(i), QHeaderView::Interactive) << i;
    }
    h->resizeSection(1, 50);
    EXPECT_EQ(h->sectionSize(1), 50);
}

TEST_F(StretchTest, TreeGivesSpareWidthToOneColumn) {
    std::unique_ptr<QTreeView> t(ui::make_tree());
    t->setModel(model.get());
    t->resize(600, 300);
    t->show();
    settle();
    ui::stretch_tree_column(t.get(), 0);
    settle();
    EXPECT_EQ(used(t->header()), t->viewport()->width());
    EXPECT_EQ(t->header()->sectionResizeMode(0), QHeaderView::Interactive);
}

TEST_F(StretchTest, FillWidthSkipsHiddenColumnsAndNeverShrinks) {
    std::unique_ptr<QTableView> t(ui::make_table());
    t->setModel(model.get());
    t->resize(600, 300);
    t->show();
    settle();
    QHeaderView* h = t->horizontalHeader();
    for (int i = 0; i < 3; ++i) h->resizeSection(i, 100);
    h->hideSection(2);
    ui::fill_width(t->viewport(), h, 0);
    // Each column is 100 wide and the last is hidden, so column 1 keeps its 100 and column 0 gets
    // the rest: in a viewport of 598 pixels that is 498. Counting the hidden column as well would
    // leave a gap of 100.
    EXPECT_EQ(h->sectionSize(0), t->viewport()->width() - 100);
    EXPECT_EQ(used(h), t->viewport()->width());

    // Columns that already overflow the view stay as they are.
    h->showSection(2);
    h->resizeSection(2, 2000);
    const int col0 = h->sectionSize(0);
    ui::fill_width(t->viewport(), h, 0);
    // Column 2 alone is wider than the 600 pixel table, so the spare width is negative; adding it
    // would shrink column 0.
    EXPECT_EQ(h->sectionSize(0), col0);
    EXPECT_EQ(h->sectionSize(2), 2000);
}

TEST_F(PanelTest, StationsPanelKeepsFavouritesUpperCaseAndSorted) {
    ui::StationsPanel p;
    p.set_favorites({QStringLiteral(" ea4xyz "), QString(), QStringLiteral("  "),
                     QStringLiteral("EA1AAA"), QStringLiteral("ea4xyz")});
    // Trimming and upper-casing have to come before duplicates are dropped, so that both spellings
    // of ea4xyz fall together. The null string and the one of blanks disappear, and five entries
    // become two.
    EXPECT_EQ(p.favorites(), (QStringList{QStringLiteral("EA1AAA"), QStringLiteral("EA4XYZ")}));
}

}  // namespace
