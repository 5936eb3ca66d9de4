// The heard panel: what add_heard records, the newest-first list and its limit,
// filtering, sorting, turning an entry into a logbook entry, and its look.

#include "tests/support/gui_app.h"
#include "tests/ui/ui_test_util.h"
#include "ui/languages.h"
#include "ui/panels/heard_panel.h"
#include "ui/theme/palette.h"
#include "ui/theme/theme.h"

#include <gtest/gtest.h>
#include <QDateTime>
#include <QDir>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTest>
#include <memory>

using test_util::MarkTranslator;
using test_util::pixels_near;
using test_util::settle;
using ui::HeardPanel;

namespace {

// The callsigns in model order, newest first.
QStringList model_calls(const HeardPanel& p) {
    // Reads the rows straight from the model, so neither sorting nor filtering in the view affects
    // the result.
    QStringList out;
    for (const auto& row : p.model()->rows()) out << row.value(HeardPanel::COL_CALL).toString();
    return out;
}

// The callsigns as the view shows them, top to bottom.
QStringList shown_calls(const HeardPanel& p) {
    // Goes through the table's own model, the sorted and filtered one, so hidden rows are missing
    // and the order is that on screen.
    QStringList out;
    QAbstractItemModel* m = p.table()->model();
    for (int r = 0; r < m->rowCount(); ++r)
        out << m->index(r, HeardPanel::COL_CALL).data().toString();
    return out;
}

// Gives each test a new, visible panel and helpers for its two views of the data: cell() and
// model_calls() count rows in the order of recording, newest at 0, while shown_calls() and pick()
// work on rows as sorted and filtered. A row number from one side is not valid on the other.
class HeardPanelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Qt needs the application object before the first widget is made.
        support::gui_app();
        panel = std::make_unique<HeardPanel>();
        // Size, show and settle give the table a real layout, which the tests that click at
        // positions or grab an image depend on.
        panel->resize(640, 420);
        panel->show();
        settle();
    }

    // The leading :: is needed: inside the class the member's name hides the free function of the
    // same name.
    QStringList model_calls() const { return ::model_calls(*panel); }
    QStringList shown_calls() const { return ::shown_calls(*panel); }
    QString cell(int row, int col) const {
        return panel->model()->index(row, col).data().toString();
    }
    // Makes the view row holding `call` current, as a click would.
    void pick(const QString& call) {
        const int r = shown_calls().indexOf(call);
        // A failed ASSERT leaves only this helper, not the test that called it. It still marks the
        // test as failed, and the current row stays as it was.
        ASSERT_GE(r, 0) << call.toStdString();
        // The index is built from the view's model because r is a position among the shown rows.
        panel->table()->setCurrentIndex(panel->table()->model()->index(r, 0));
    }

    std::unique_ptr<HeardPanel> panel;
};

TEST_F(HeardPanelTest, RecordsEachTransmissionOnceNewestFirst) {
    // A call is dropped only when it equals the newest entry, ignoring case. In "A B A" the second
    // EA1AAA follows EB2BBB and is kept, while in "A B B A" only the repeated EB2BBB goes. Blank
    // calls are not recorded and do not separate two equal ones.
    const struct {
        const char* name;
        QStringList added;
        QStringList kept;
    } cases[] = {
        {"lower case", {"ea4abc"}, {"EA4ABC"}},
        {"empty and blank", {"", "  "}, {}},
        {"the same twice", {"EA1AAA", "EA1AAA"}, {"EA1AAA"}},
        {"case does not make it new", {"ea1aaa", "EA1AAA"}, {"EA1AAA"}},
        {"A B A", {"EA1AAA", "EB2BBB", "EA1AAA"}, {"EA1AAA", "EB2BBB", "EA1AAA"}},
        {"an empty one between", {"EA1AAA", "", "EA1AAA"}, {"EA1AAA"}},
        {"A B B A", {"EA1AAA", "EB2BBB", "eb2bbb", "EA1AAA"}, {"EA1AAA", "EB2BBB", "EA1AAA"}},
    };
    for (const auto& c : cases) {
        // Each case needs its own empty panel, since the repeat check depends on what was added
        // before.
        HeardPanel p;
        for (const QString& call : c.added) p.add_heard(call);
        EXPECT_EQ(::model_calls(p), c.kept) << c.name;
        EXPECT_EQ(::shown_calls(p), c.kept) << c.name;
    }
}

TEST_F(HeardPanelTest, RowHoldsTheTalkerAndTheUtcTimeOfRecording) {
    // The two clock readings enclose the recording, so the times in the rows can be checked
    // without knowing the exact moment.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    panel->add_heard("ea4rcm-r", "*IBERIA*", "400101", "10.1.2.3");
    panel->add_heard("EA1AAA", QString(), "0");
    panel->add_heard("EB2BBB");
    const QDateTime after = QDateTime::currentDateTimeUtc();

    ASSERT_EQ(panel->model()->rowCount(), 3);
    ASSERT_EQ(panel->model()->columnCount(), 6);
    // Row numbers run against the order of adding: the first call added ends up in row 2.
    const struct {
        int row;
        const char* call;
        const char* conference;
        const char* node;
        const char* ip;
    } rows[] = {
        {2, "EA4RCM-R", "*IBERIA*", "400101", "10.1.2.3"},
        {1, "EA1AAA", "", "", ""},  // node 0 is no node
        {0, "EB2BBB", "", "", ""},
    };
    const QRegularExpression date(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    const QRegularExpression time(QStringLiteral("^\\d{2}:\\d{2}$"));
    for (const auto& r : rows) {
        EXPECT_EQ(cell(r.row, HeardPanel::COL_CALL), r.call);
        EXPECT_EQ(cell(r.row, HeardPanel::COL_CONFERENCE), r.conference);
        EXPECT_EQ(cell(r.row, HeardPanel::COL_NODE), r.node);
        EXPECT_EQ(cell(r.row, HeardPanel::COL_IP), r.ip);
        // Columns 4 and 5 are the date and the time, as the header list below shows.
        const QString d = cell(r.row, 4);
        const QString t = cell(r.row, 5);
        EXPECT_TRUE(date.match(d).hasMatch()) << d.toStdString();
        EXPECT_TRUE(time.match(t).hasMatch()) << t.toStdString();
        // The parsed value has no UTC mark, so the checks rebuild it from its date and time as UTC
        // instead of converting it, which would shift it by the local offset.
        const QDateTime at = QDateTime::fromString(d + " " + t, "yyyy-MM-dd HH:mm");
        // Recorded in UTC, to the minute.
        EXPECT_GE(QDateTime(at.date(), at.time(), Qt::UTC).secsTo(after), 0);
        // The cell drops the seconds, so it may lie up to 59 s before the first reading: recorded
        // at 12:34:50 it says 12:34, which is 50 s earlier and still passes.
        EXPECT_LT(QDateTime(at.date(), at.time(), Qt::UTC).secsTo(before), 60);
    }
    const QStringList headers = {"Callsign", "Conference", "Node",
                                 "IP",       "Date (UTC)", "Time (UTC)"};
    for (int c = 0; c < 6; ++c)
        EXPECT_EQ(panel->model()->headerData(c, Qt::Horizontal).toString(), headers[c]);
    // Node and address are kept but not shown.
    EXPECT_TRUE(panel->table()->isColumnHidden(HeardPanel::COL_NODE));
    EXPECT_TRUE(panel->table()->isColumnHidden(HeardPanel::COL_IP));
    EXPECT_FALSE(panel->table()->isColumnHidden(HeardPanel::COL_CONFERENCE));
}

TEST_F(HeardPanelTest, KeepsTheNewestTwoHundred) {
    // One call more than the limit: C1 to C201 are added, so C1 is the one that falls out and C2
    // becomes the oldest.
    for (int i = 1; i <= HeardPanel::MAX_ROWS + 1; ++i)
        panel->add_heard(QStringLiteral("C%1").arg(i));
    ASSERT_EQ(panel->model()->rowCount(), HeardPanel::MAX_ROWS);
    EXPECT_EQ(cell(0, 0), "C201");
    EXPECT_EQ(cell(HeardPanel::MAX_ROWS - 1, 0), "C2");
    EXPECT_FALSE(model_calls().contains("C1"));
    // The sorted and filtered model has to follow the removal too, not just the one beneath it.
    EXPECT_EQ(panel->proxy()->rowCount(), HeardPanel::MAX_ROWS);
    // Still a list of the newest: one more pushes out the next oldest.
    panel->add_heard("C1");
    // C1 counts as new again because only the newest entry, C201, is compared. Its arrival pushes
    // out C2 and leaves C3 at the bottom.
    EXPECT_EQ(cell(0, 0), "C1");
    EXPECT_EQ(cell(HeardPanel::MAX_ROWS - 1, 0), "C3");
    EXPECT_EQ(panel->model()->rowCount(), HeardPanel::MAX_ROWS);
}

TEST_F(HeardPanelTest, FilterLooksAtEveryColumnHiddenOnesToo) {
    panel->add_heard("EA4RCM-R", "*IBERIA*", "400101", "10.1.2.3");
    panel->add_heard("EA1AAA", "EA4RCM-R", "1234", "10.9.9.9");
    panel->add_heard("CT1XYZ", "*DX-NET", "", "");
    // The expected lists are newest first, as no sorting is set. "ea4rcm" finds two rows, one by
    // its callsign and one by its conference. As a pattern "." would match CT1XYZ as well, but as
    // plain text it finds only the two rows with an address.
    const struct {
        const char* typed;
        QStringList shown;
    } cases[] = {
        {"400101", {"EA4RCM-R"}},            // hidden node column
        {"10.9.9", {"EA1AAA"}},              // hidden address column
        {"iberia", {"EA4RCM-R"}},            // any letter case
        {"ea4rcm", {"EA1AAA", "EA4RCM-R"}},  // a callsign and a conference
        {".", {"EA1AAA", "EA4RCM-R"}},       // a fixed text, not a pattern
        {"*dx", {"CT1XYZ"}},
        {"nobody", {}},
        {"", {"CT1XYZ", "EA1AAA", "EA4RCM-R"}},
    };
    for (const auto& c : cases) {
        panel->filter()->setText(QString::fromUtf8(c.typed));
        EXPECT_EQ(shown_calls(), c.shown) << c.typed;
    }
    EXPECT_TRUE(panel->filter()->isClearButtonEnabled());
}

TEST_F(HeardPanelTest, SortingTheViewLeavesTheRepeatCheckOnTheNewest) {
    panel->add_heard("EA1AAA");
    panel->add_heard("CT1XYZ");
    panel->add_heard("EB2BBB");
    EXPECT_EQ(shown_calls(), (QStringList{"EB2BBB", "CT1XYZ", "EA1AAA"}));
    // A click on the callsign header sorts by its text.
    QHeaderView* header = panel->table()->horizontalHeader();
    // The click goes to the header's viewport, the widget that takes its mouse events, 5 pixels
    // inside the first section to stay clear of its edge.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(0) + 5, header->height() / 2));
    settle();
    const QStringList sorted = shown_calls();
    // Either direction is accepted, since the point is only that a click sorts. The explicit call
    // below then fixes the ascending order for the rest of the test.
    EXPECT_TRUE(sorted == (QStringList{"CT1XYZ", "EA1AAA", "EB2BBB"}) ||
                sorted == (QStringList{"EB2BBB", "EA1AAA", "CT1XYZ"}))
        << sorted.join(' ').toStdString();
    panel->table()->sortByColumn(0, Qt::AscendingOrder);
    ASSERT_EQ(shown_calls(), (QStringList{"CT1XYZ", "EA1AAA", "EB2BBB"}));

    // The newest is EB2BBB whatever the view shows on top.
    panel->add_heard("EB2BBB");
    // At this point the view has CT1XYZ on top. A check against the top row shown would have added
    // EB2BBB a second time here and dropped the CT1XYZ that follows.
    EXPECT_EQ(model_calls(), (QStringList{"EB2BBB", "CT1XYZ", "EA1AAA"}));
    panel->add_heard("CT1XYZ");
    EXPECT_EQ(model_calls(), (QStringList{"CT1XYZ", "EB2BBB", "CT1XYZ", "EA1AAA"}));
    // The new row takes its sorted place by itself, without another call to sort.
    EXPECT_EQ(shown_calls(), (QStringList{"CT1XYZ", "CT1XYZ", "EA1AAA", "EB2BBB"}));
}

TEST_F(HeardPanelTest, AddToLogbookGivesTheCurrentEntryWithItsNode) {
    panel->add_heard("EA4RCM-R", "*IBERIA*", "400101", "10.1.2.3");
    panel->add_heard("EA1AAA", "*IBERIA*");
    panel->add_heard("CT1XYZ", "", "0", "10.0.0.7");
    // The signal carries the callsign as its first argument and the logbook comment as its second.
    QSignalSpy logged(panel.get(), &HeardPanel::addToLog);
    const QString dash = QStringLiteral("\u2014");

    // With no current row nothing happens.
    panel->add_button()->click();
    EXPECT_EQ(logged.count(), 0);

    // The node is added to the comment only where the entry has one: EA1AAA was heard without any,
    // and the "0" given for CT1XYZ counts as none.
    const struct {
        const char* call;
        const char* filter;
        bool sort;
        QString comment;
    } cases[] = {
        {"EA4RCM-R", "", false, "Parlonet QSO " + dash + " node 400101"},
        {"EA1AAA", "", false, "Parlonet QSO"},
        {"CT1XYZ", "", false, "Parlonet QSO"},
        // The view's row is mapped to the model's, through sorting and filtering.
        {"EA4RCM-R", "", true, "Parlonet QSO " + dash + " node 400101"},
        {"EA1AAA", "aaa", false, "Parlonet QSO"},
        {"EA4RCM-R", "4001", true, "Parlonet QSO " + dash + " node 400101"},
    };
    for (const auto& c : cases) {
        panel->filter()->setText(QString::fromLatin1(c.filter));
        // Column -1 takes the sorting off, which returns the view to the model's newest-first
        // order and keeps one case from affecting the next.
        panel->table()->sortByColumn(c.sort ? 0 : -1, Qt::AscendingOrder);
        // Picked after filter and sort are set, because pick() looks the call up among the rows
        // shown at that moment.
        pick(QString::fromLatin1(c.call));
        // Emptied just before the click, so a count of 1 belongs to this click alone.
        logged.clear();
        panel->add_button()->click();
        ASSERT_EQ(logged.count(), 1) << c.call;
        EXPECT_EQ(logged.at(0).at(0).toString(), c.call);
        EXPECT_EQ(logged.at(0).at(1).toString(), c.comment) << c.call;
    }

    // A double click on a row does the same.
    panel->filter()->clear();
    panel->table()->sortByColumn(-1, Qt::AscendingOrder);
    const QModelIndex row = panel->table()->model()->index(0, 0);  // CT1XYZ
    // visualRect() answers in viewport coordinates, which is why the mouse events are sent to the
    // viewport and not to the table.
    const QPoint at = panel->table()->visualRect(row).center();
    logged.clear();
    QTest::mouseClick(panel->table()->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(panel->table()->viewport(), Qt::LeftButton, {}, at);
    // One signal for the whole sequence: the plain click only selects, and the double click adds
    // the entry once.
    ASSERT_EQ(logged.count(), 1);
    EXPECT_EQ(logged.at(0).at(0).toString(), "CT1XYZ");

    // A filter that hides the current row leaves no current entry.
    panel->filter()->setText("nobody");
    // "nobody" matches no row, so the view is left without any row that could become current in
    // place of the hidden one.
    logged.clear();
    panel->add_button()->click();
    EXPECT_EQ(logged.count(), 0);
}

TEST_F(HeardPanelTest, LanguageChangeRetranslatesHeadersAndTexts) {
    panel->add_heard("EA4RCM-R", "", "400101");
    EXPECT_EQ(panel->filter()->placeholderText(), "Filter…");
    EXPECT_EQ(panel->add_button()->text(), "Add to logbook");
    // Puts a mark in front of each text it translates, so a text that was not fetched again after
    // the change shows up by lacking it.
    MarkTranslator mark;
    QCoreApplication::installTranslator(&mark);
    // Lets the language change reach the panel before its texts are read.
    settle();
    const QString m = MarkTranslator::MARK;
    EXPECT_EQ(panel->model()->headerData(0, Qt::Horizontal).toString(), m + "Callsign");
    EXPECT_EQ(panel->model()->headerData(5, Qt::Horizontal).toString(), m + "Time (UTC)");
    EXPECT_EQ(panel->filter()->placeholderText(), m + "Filter…");
    EXPECT_EQ(panel->add_button()->text(), m + "Add to logbook");
    EXPECT_EQ(panel->title(), m + "Last heard");
    QSignalSpy logged(panel.get(), &HeardPanel::addToLog);
    pick("EA4RCM-R");
    panel->add_button()->click();
    ASSERT_EQ(logged.count(), 1);
    // A single mark at the front means the phrase is translated as a whole with the node filled
    // in, not joined from separately translated pieces.
    EXPECT_EQ(logged.at(0).at(1).toString(), m + QStringLiteral("Parlonet QSO \u2014 node 400101"));
    // Taken out again so the marks do not reach later tests in the same process. The header check
    // then shows that the panel returns to the source texts.
    QCoreApplication::removeTranslator(&mark);
    settle();
    EXPECT_EQ(panel->model()->headerData(0, Qt::Horizontal).toString(), "Callsign");
}


TEST_F(HeardPanelTest, ScreenshotsInEnglishAndSpanish) {
    ui::theme::apply_theme(support::gui_app());
    ui::set_translations_dir(QString());
    const QString dir = QStringLiteral(PARLONET_BINARY_DIR "/screenshots");
    ASSERT_TRUE(QDir().mkpath(dir));
    // EA1AAA comes twice with another call between, so nothing is dropped as a repeat and all
    // seven rows stay.
    const struct {
        const char* call;
        const char* conference;
        const char* node;
    } heard[] = {
        {"CT1XYZ", "*IBERIA*", ""},   {"EA1AAA", "*IBERIA*", "1234"}, {"EA4RCM-R", "", "400101"},
        {"ON4BE", "*DX-NET", "77"},   {"EA1AAA", "*IBERIA*", "1234"}, {"G4ABC", "EA4RCM-R", ""},
        {"EA4ABC", "*IBERIA*", "42"},
    };
    for (const auto& h : heard) panel->add_heard(h.call, h.conference, h.node, "10.0.0.1");
    const int rows = panel->model()->rowCount();
    ASSERT_EQ(rows, 7);
    // This call is in view row 4, so the selection appears in the picture without changing the
    // backgrounds of rows 0 and 1 that are measured at the end.
    pick("EA4RCM-R");

    for (const char* lang : {"en", "es"}) {
        ASSERT_TRUE(ui::install_translator(support::gui_app(), QString::fromLatin1(lang)));
        settle();
        const QImage img = panel->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        EXPECT_TRUE(img.save(dir + QStringLiteral("/heard_panel_%1.png").arg(lang)));
        // The grab is in device pixels, so on a scaled display it is larger than the panel's
        // logical size.
        EXPECT_EQ(img.size(), panel->size() * panel->devicePixelRatio());

        QTableView* table = panel->table();
        // Cell rectangles are relative to the viewport and the image to the panel. This offset
        // carries the one over to the other.
        const QPoint origin = table->viewport()->mapTo(panel.get(), QPoint(0, 0));
        const QString text = QString::fromLatin1(ui::theme::TEXT);
        // Every row's callsign and time are painted; below the last row, nothing.
        for (int r = 0; r < rows; ++r) {
            for (int col : {HeardPanel::COL_CALL, 5}) {
                const QRect cell =
                    table->visualRect(table->model()->index(r, col)).translated(origin);
                // The wide tolerance of 40 accepts the blended edges of smoothed letters. More
                // than 10 matching pixels is enough to say that text was painted.
                EXPECT_GT(pixels_near(img, cell, text, 40), 10) << lang << " row " << r;
            }
        }
        const QRect last = table->visualRect(table->model()->index(rows - 1, 0)).translated(origin);
        // Starts 4 pixels under the last row. Its height subtracts last.bottom(), which is already
        // in panel coordinates, so the area ends at the viewport's height less 4, counted from the
        // panel's top, and stays inside the table.
        const QRect below(origin.x(), last.bottom() + 4, table->viewport()->width(),
                          table->viewport()->height() - last.bottom() - 8);
        // Without some height the zero count below would hold even if rows were painted wrongly.
        ASSERT_GT(below.height(), 20);
        EXPECT_EQ(pixels_near(img, below, text, 40), 0) << lang;
        // The hidden columns take no room: the visible four fill the width.
        const QHeaderView* h = table->horizontalHeader();
        // Column 5 is the last one, so its right edge is the end of all columns. One pixel is
        // allowed as slack.
        EXPECT_GE(h->sectionViewportPosition(5) + h->sectionSize(5),
                  table->viewport()->width() - 1);
        // Rows alternate between the two base colours.
        const QRect row0 = table->visualRect(table->model()->index(0, 1)).translated(origin);
        const QRect row1 = table->visualRect(table->model()->index(1, 1)).translated(origin);
        // The tolerance is only 3 here because two background colours are being told apart. Row 1
        // must be more than half BG_2 and row 0 less than a twentieth, which leaves room for the
        // text in both cells.
        EXPECT_GT(pixels_near(img, row1, ui::theme::BG_2, 3), row1.width() * row1.height() / 2)
            << lang;
        EXPECT_LT(pixels_near(img, row0, ui::theme::BG_2, 3), row0.width() * row0.height() / 20)
            << lang;
    }
}

}  // namespace
