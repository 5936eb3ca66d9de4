// The logbook panel on real SQLite files: opening, the file operations of the
// Logbook menu, ADIF in and out, the entry dialog, quick entries and saving.

#include "app/adif.h"
#include "tests/ui/logbook_fixture.h"
#include "ui/panels/qso_entry_dialog.h"
#include "ui/theme/palette.h"

#include <gtest/gtest.h>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTimeEdit>
#include <memory>

using namespace logbook_test;
using test_util::settle;

namespace {

class LogbookTest : public ::testing::Test {
  protected:
    // The panel is held by pointer so that it can be built here, after gui_app(). The chooser goes
    // in before any test can trigger a file operation, so that the panel asks it for paths.
    void SetUp() override {
        support::gui_app();
        panel = std::make_unique<ui::LogbookPanel>();
        panel->set_file_chooser(chooser.make());
        panel->resize(1000, 400);
        panel->show();
        settle();
    }
    QString path(const QString& name) const { return dir.filePath(name); }
    // A database file holding rows, opened in the panel.
    QString open_with(const QList<app::LogbookRow>& rows, const QString& name = "log.db") {
        // The rows are written through a temporary LogbookDb that is destroyed at the end of the
        // statement, before the panel opens the same file. The check is an EXPECT because
        // GoogleTest's ASSERT macros need a function returning void.
        const QString p = path(name);
        app::LogbookDb(p).save(rows);
        EXPECT_TRUE(panel->open_db(p));
        return p;
    }
    // Returns the full path. The QFile closes when it goes out of scope, so the bytes are on file
    // before the caller uses the path.
    QString write(const QString& name, const QByteArray& bytes) const {
        QFile f(path(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    }
    // Reads the table's own model, so filter and sort order show in the result. panel->model() is
    // the one to use for rows in stored order.
    QStringList shown_calls() const {
        QStringList out;
        const QAbstractItemModel* m = panel->table()->model();
        for (int r = 0; r < m->rowCount(); ++r)
            out.append(m->index(r, ui::LogbookPanel::COL_CALL).data().toString());
        return out;
    }
    // r counts rows as the view shows them, which differs from the stored position once the table
    // is sorted or filtered.
    void select_view_row(int r) {
        panel->table()->setCurrentIndex(panel->table()->model()->index(r, 0));
    }
    // Runs an entry-dialog step: fills it through fill, then presses OK.
    static Modals::Step in_dialog(std::function<void(ui::QsoEntryDialog&)> fill) {
        // fill is copied into the step because the step runs later, when the dialog appears. The
        // helper presses no button itself: the callbacks click OK or call reject(). With any other
        // window the ASSERT leaves the step before fill runs.
        return [fill](QWidget* w) {
            auto* d = qobject_cast<ui::QsoEntryDialog*>(w);
            ASSERT_NE(d, nullptr) << w->metaObject()->className();
            fill(*d);
        };
    }

    QTemporaryDir dir;
    Modals modals;
    Chooser chooser;
    // Declared last and so destroyed first: the panel goes away while the chooser, the modal
    // handler and the temporary folder still exist.
    std::unique_ptr<ui::LogbookPanel> panel;
};

TEST_F(LogbookTest, OpeningShowsTheRowsAndAFailedOpeningKeepsThePreviousDatabase) {
    // The spy is attached before the first opening, so that opening accounts for the single signal
    // expected through the whole test.
    QSignalSpy changed(panel.get(), &ui::LogbookPanel::dbChanged);
    const QString good = open_with({row("EA1AAA"), row("EA2BBB")});
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toString(), good);
    EXPECT_EQ(shown_calls(), (QStringList{"EA1AAA", "EA2BBB"}));
    EXPECT_EQ(panel->info_label()->text(), QStringLiteral("2 QSOs — log.db"));
    EXPECT_EQ(panel->info_label()->toolTip(), good);

    // Two different failures follow: a file that exists but is not a SQLite database, and a path
    // whose folder does not exist.
    const QString junk = write("junk.db", QByteArray(4096, 'x'));
    for (const QString& bad : {junk, path("gone/log.db")}) {
        modals.boxes.clear();
        EXPECT_FALSE(panel->open_db(bad));
        ASSERT_EQ(modals.boxes.size(), 1);
        EXPECT_EQ(modals.boxes[0].icon, QMessageBox::Critical);
        EXPECT_EQ(modals.boxes[0].title, "Logbook");
        EXPECT_TRUE(modals.boxes[0].text.startsWith("Cannot open " + bad + ":\n"))
            << modals.boxes[0].text.toStdString();
        EXPECT_EQ(panel->db_path(), good);
        EXPECT_EQ(shown_calls(), (QStringList{"EA1AAA", "EA2BBB"}));
    }
    // Still 1: neither failed opening announced a database change.
    EXPECT_EQ(changed.count(), 1);
    // Still working on the first file.
    panel->add_qso("EA3CCC");
    // stored() looks at the file and not at the panel, which proves that the new entry went to the
    // database opened first.
    EXPECT_EQ(calls(stored(good)), (QStringList{"EA1AAA", "EA2BBB", "EA3CCC"}));
    EXPECT_FALSE(QDir(path("gone")).exists());
}

TEST_F(LogbookTest, WithoutADatabaseEntriesStayInMemory) {
    // No database was open before this failure, so unlike in the previous test there is nothing to
    // fall back to.
    EXPECT_FALSE(panel->open_db(path("gone/log.db")));
    ASSERT_EQ(modals.boxes.size(), 1);
    EXPECT_TRUE(modals.boxes[0].text.startsWith("Cannot open "));
    EXPECT_EQ(panel->info_label()->text(), QStringLiteral("0 QSOs — no database"));
    EXPECT_TRUE(panel->info_label()->toolTip().isEmpty());

    panel->add_qso("ea1abc", "from the heard list");
    EXPECT_EQ(shown_calls(), QStringList{"EA1ABC"});
    EXPECT_EQ(panel->info_label()->text(), QStringLiteral("1 QSOs — no database"));
    // Nothing written anywhere, no box for it either.
    EXPECT_EQ(modals.boxes.size(), 1);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{});

    // A database opened later shows its own rows.
    const QString p = open_with({row("EA9ZZZ")});
    // The entry kept in memory is replaced, not merged: EA1ABC does not appear among the rows of
    // the newly opened file.
    EXPECT_EQ(shown_calls(), QStringList{"EA9ZZZ"});
    EXPECT_EQ(panel->db_path(), p);
}

TEST_F(LogbookTest, QuickEntryHasTheHeardPanelsShape) {
    const QString p = open_with({});
    // Taken before the entries are added, so the logged minute cannot lie before the minute of
    // this value.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    panel->add_qso("ea4xyz", "heard on *IBERIA*");
    panel->add_qso("EA5ABC");
    const auto rows = stored(p);
    ASSERT_EQ(rows.size(), 2);
    const app::LogbookRow& r = rows[0];
    EXPECT_EQ(r[2], "EA4XYZ");
    EXPECT_EQ(r[3], "");
    EXPECT_EQ(r[4], "PARLONET");
    EXPECT_EQ(r[5], "59");
    EXPECT_EQ(r[6], "59");
    // Columns 7 to 11 are name, QTH, grid, frequency and QSL; a quick entry knows none of them and
    // leaves them empty.
    for (int i : {7, 8, 9, 10, 11}) EXPECT_EQ(r[i], "") << i;
    EXPECT_EQ(r[12], "heard on *IBERIA*");
    EXPECT_EQ(rows[1][12], "");
    // The UTC date and minute of the moment (allowing for a minute turning over).
    const QDateTime logged = QDateTime::fromString(r[0] + " " + r[1], "yyyy-MM-dd HH:mm");
    ASSERT_TRUE(logged.isValid()) << (r[0] + " " + r[1]).toStdString();
    // The log holds minutes only, so the seconds are taken off here as well. If before is 12:00:59
    // it becomes 12:00:00, and an entry logged at 12:01 is 60 seconds away, which the limit just
    // allows.
    const QDateTime floor = before.addSecs(-before.time().second());
    EXPECT_LE(qAbs(QDateTime(logged.date(), logged.time(), Qt::UTC).secsTo(floor)), 60);
}

TEST_F(LogbookTest, FilterLooksAtTheCallsignOnlyInAnyCase) {
    // This row has the search text in its name and comment but not in its callsign, so it must
    // stay hidden. EA3AB is the near miss: it holds only the first two letters.
    app::LogbookRow in_name = row("G4XYZ");
    in_name[7] = "abc";
    in_name[12] = "ABC";
    open_with({row("EA1ABC"), row("ea2abcd"), in_name, row("XABCX"), row("EA3AB")});
    QTest::keyClicks(panel->filter(), "abc");
    EXPECT_EQ(shown_calls(), (QStringList{"EA1ABC", "ea2abcd", "XABCX"}));
    panel->filter()->clear();
    EXPECT_EQ(shown_calls().size(), 5);
    // A fixed text, not a pattern.
    QTest::keyClicks(panel->filter(), "A.C");
    // Read as a regular expression, "A.C" would match the ABC in EA1ABC. No rows at all means the
    // dot was taken literally.
    EXPECT_EQ(shown_calls(), QStringList{});
}

TEST_F(LogbookTest, ExportWritesEveryRowInStoredOrderWithTheExtensionRule) {
    open_with({row("EA1AAA"), row("G4BBB", "70cm"), row("EA2CCC")});
    panel->set_callsign("EA4ME");
    // The filter hides G4BBB and the sort reverses the other two. The view therefore differs from
    // the stored rows in both content and order, and the export must follow neither.
    QTest::keyClicks(panel->filter(), "EA");
    panel->table()->sortByColumn(ui::LogbookPanel::COL_CALL, Qt::DescendingOrder);
    ASSERT_EQ(shown_calls(), (QStringList{"EA2CCC", "EA1AAA"}));

    // Only a name without an extension gets .adi added. One that already has an extension is used
    // as chosen, even when it is not an ADIF one such as .txt.
    const struct {
        const char* chosen;
        const char* written;
    } cases[] = {{"out", "out.adi"}, {"out.txt", "out.txt"}, {"other.adif", "other.adif"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen);
        modals.boxes.clear();
        chooser.saves = {path(c.chosen)};
        panel->export_adif();
        EXPECT_EQ(chooser.asked.last().caption, "Export ADIF");
        EXPECT_EQ(chooser.asked.last().dir, "logbook.adi");
        EXPECT_EQ(chooser.asked.last().filter, "ADIF (*.adi *.adif);;All files (*)");
        QFile f(path(c.written));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        // The file is parsed back instead of compared as text, so the check covers the records and
        // their order but not the layout.
        EXPECT_EQ(calls(app::adif::parse_adif(text)), (QStringList{"EA1AAA", "G4BBB", "EA2CCC"}));
        // The 5 is the length of EA4ME; an ADIF tag states the size of the value that follows it.
        EXPECT_TRUE(text.contains("<STATION_CALLSIGN:5>EA4ME")) << text.toStdString();
        ASSERT_EQ(modals.boxes.size(), 1);
        EXPECT_EQ(modals.boxes[0].icon, QMessageBox::Information);
        EXPECT_EQ(modals.boxes[0].text, "3 QSOs exported to " + path(c.written));
    }
    EXPECT_FALSE(QFile::exists(path("out.txt.adi")));

    // Into a folder that is not there: said so, nothing written.
    modals.boxes.clear();
    chooser.saves = {path("gone/out.adi")};
    panel->export_adif();
    ASSERT_EQ(modals.boxes.size(), 1);
    EXPECT_EQ(modals.boxes[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(modals.boxes[0].text.startsWith("Cannot save " + path("gone/out.adi") + ":\n"));

    // Cancelled: no box, no file.
    modals.boxes.clear();
    // The one path given to the chooser was used by the export before, so this request gets no
    // path and counts as cancelled.
    panel->export_adif();
    EXPECT_TRUE(modals.boxes.isEmpty());
}

TEST_F(LogbookTest, ImportAppendsTheFileTwiceOverAndSaves) {
    const QString db = open_with({row("EA1OLD")});
    // The two records differ on purpose: one has a four-digit time and a band, the other a
    // lower-case callsign, a six-digit time and no band.
    const QString adi = write("in.adi",
                              "header <EOH>\n"
                              "<CALL:6>EA7AAA<QSO_DATE:8>20240102<TIME_ON:4>0930<BAND:2>2m<EOR>\n"
                              "<CALL:5>g4bbb<QSO_DATE:8>20240103<TIME_ON:6>101500<EOR>\n");
    // Import does not look for duplicates. The second round adds the same two records again, so 1
    // + 2 + 2 gives the five rows checked below.
    for (int round = 1; round <= 2; ++round) {
        modals.boxes.clear();
        chooser.opens = {adi};
        panel->import_adif();
        ASSERT_EQ(modals.boxes.size(), 1);
        EXPECT_EQ(modals.boxes[0].icon, QMessageBox::Information);
        EXPECT_EQ(modals.boxes[0].text, "2 QSOs imported.");
    }
    EXPECT_EQ(chooser.asked[0].caption, "Import ADIF");
    EXPECT_EQ(chooser.asked[0].dir, QFileInfo(db).absolutePath());
    const auto rows = stored(db);
    EXPECT_EQ(calls(rows), (QStringList{"EA1OLD", "EA7AAA", "G4BBB", "EA7AAA", "G4BBB"}));
    EXPECT_EQ(rows[1][0], "2024-01-02");
    // The time 101500 loses its seconds, because the log keeps hours and minutes only.
    EXPECT_EQ(rows[2][1], "10:15");
    EXPECT_EQ(panel->info_label()->text(), QStringLiteral("5 QSOs — log.db"));

    // Nothing in it: zero, and nothing changes.
    modals.boxes.clear();
    chooser.opens = {write("empty.adi", "no records here")};
    panel->import_adif();
    ASSERT_EQ(modals.boxes.size(), 1);
    EXPECT_EQ(modals.boxes[0].text, "0 QSOs imported.");
    EXPECT_EQ(stored(db).size(), 5);

    // Not readable: said so, nothing changes.
    modals.boxes.clear();
    chooser.opens = {path("missing.adi")};
    panel->import_adif();
    ASSERT_EQ(modals.boxes.size(), 1);
    EXPECT_EQ(modals.boxes[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(modals.boxes[0].text.startsWith("Cannot read " + path("missing.adi") + ":\n"));
    EXPECT_EQ(stored(db).size(), 5);
}

TEST_F(LogbookTest, ImportReadsByteCountsAndSurvivesLatin1Bytes) {
    const QString db = open_with({});
    // "José" is four characters and five UTF-8 bytes, as some programs count.
    QByteArray bytes = "<CALL:6>EA1AAA<NAME:5>Jos\xc3\xa9<QTH:6>Madrid<EOR>\n";
    // Latin-1 "é" is not UTF-8: a replacement character, and the import goes on.
    bytes += "<CALL:6>EA2BBB<NAME:4>Jos\xe9<QTH:7>Sevilla<EOR>\n";
    bytes += "<CALL:6>EA3CCC<EOR>\n";
    chooser.opens = {write("mixed.adi", bytes)};
    panel->import_adif();
    ASSERT_EQ(modals.boxes.size(), 1);
    EXPECT_EQ(modals.boxes[0].text, "3 QSOs imported.");
    const auto rows = stored(db);
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0][7], QString::fromUtf8("José"));
    // This guards the length count. If NAME:5 were taken as five characters, the value would
    // swallow the "<" of the next tag and the QTH would be lost.
    EXPECT_EQ(rows[0][8], "Madrid");
    EXPECT_EQ(rows[1][7], QStringLiteral("Jos\uFFFD"));
    // Here the count of 4 fits the bytes in the file. It would not fit the decoded text written
    // out again, since the replacement character alone takes three bytes in UTF-8.
    EXPECT_EQ(rows[1][8], "Sevilla");
    EXPECT_EQ(rows[2][2], "EA3CCC");
}

TEST_F(LogbookTest, EditingARowWithABadDateStoresToday) {
    const QString db = open_with({row("EA1AAA")});
    chooser.opens = {write("odd.adi", "<CALL:6>EA7XYZ<QSO_DATE:6>240102<TIME_ON:4>0930<EOR>")};
    panel->import_adif();
    // Import stores a date it cannot read as it stands: the six digits reach the database
    // unchanged. That gives the edit below a row with an unusable date.
    ASSERT_EQ(stored(db)[1][0], "240102");

    QDate shown;
    // shown is captured by reference, which works because the step runs during the mouse events or
    // settle() below, while this test body is still active.
    modals.then(in_dialog([&](ui::QsoEntryDialog& d) {
        shown = d.date_edit()->date();
        EXPECT_EQ(d.callsign_edit()->text(), "EA7XYZ");
        EXPECT_EQ(d.time_edit()->time(), QTime(9, 30));
        d.ok_button()->click();
    }));
    select_view_row(1);
    // As a window system delivers it: a click, then the second press as a double click.
    const QPoint at = panel->table()->visualRect(panel->table()->model()->index(1, 2)).center();
    QTest::mouseClick(panel->table()->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(panel->table()->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(panel->table()->viewport(), Qt::LeftButton, {}, at);
    settle();
    EXPECT_TRUE(modals.all_used());
    // The dialog cannot show 240102 and falls back to the current date. Pressing OK then writes
    // that date over the old text, although the user changed nothing.
    EXPECT_EQ(shown, QDate::currentDate());
    const auto rows = stored(db);
    EXPECT_EQ(rows[1][0], QDate::currentDate().toString("yyyy-MM-dd"));
    EXPECT_EQ(rows[1][1], "09:30");
    // Saving the edited row must leave its neighbour exactly as it was.
    EXPECT_EQ(rows[0], row("EA1AAA"));
}

TEST_F(LogbookTest, TypedBandModeAndCallsignAreStoredTheirOwnWay) {
    const QString db = open_with({});
    // The step is queued before the button is pressed: once the modal dialog opens, the answer to
    // it has to be waiting already.
    modals.then(in_dialog([](ui::QsoEntryDialog& d) {
        QTest::keyClicks(d.callsign_edit(), "ea4xyz/p");
        // Capitals while typing.
        EXPECT_EQ(d.callsign_edit()->text(), "EA4XYZ/P");
        // The box starts with a preset band, so its text is selected first; otherwise the typed
        // characters would be added to it.
        d.band_box()->lineEdit()->selectAll();
        QTest::keyClicks(d.band_box()->lineEdit(), " 6m ");
        d.mode_box()->lineEdit()->selectAll();
        QTest::keyClicks(d.mode_box()->lineEdit(), "ssb");
        QTest::keyClicks(d.grid_edit(), "in80dk");
        QTest::keyClicks(d.name_edit(), "  Ana ");
        QTest::keyClicks(d.comment_edit(), "first QSO ");
        d.ok_button()->click();
    }));
    panel->add_button()->click();
    settle();
    ASSERT_TRUE(modals.all_used());
    const auto rows = stored(db);
    ASSERT_EQ(rows.size(), 1);
    const app::LogbookRow& r = rows[0];
    // Callsign, mode and grid end in capitals. Band, name and comment keep their case and lose
    // only the blanks around them, so " 6m " becomes "6m".
    EXPECT_EQ(r[2], "EA4XYZ/P");
    EXPECT_EQ(r[3], "6m");
    EXPECT_EQ(r[4], "SSB");
    EXPECT_EQ(r[5], "59");
    EXPECT_EQ(r[6], "59");
    EXPECT_EQ(r[7], "Ana");
    EXPECT_EQ(r[9], "IN80DK");
    EXPECT_EQ(r[12], "first QSO");
    // The typed texts did not join the lists.
    ui::QsoEntryDialog fresh;
    // An editable combo box can add typed text to its list. A newly built dialog still offers two
    // bands and two modes, so 6m and SSB were not kept as choices.
    EXPECT_EQ(fresh.band_box()->count(), 2);
    EXPECT_EQ(fresh.mode_box()->count(), 2);

    // Band colours follow the exact text; other cells keep the default colour.
    panel->add_qso("EA1XXX");  // empty band
    // Added straight to the model, so the dialog has no part in it and the capital M stays as it
    // is.
    app::LogbookRow upper = row("EA2YYY", "6M");
    panel->model()->add_row(QVariantList(upper.begin(), upper.end()));
    const auto fg = [&](int r, int c) {
        return panel->model()->index(r, c).data(Qt::ForegroundRole);
    };
    // Row 0 holds "6m" and gets its colour. Row 1 has no band, and row 2 has "6M", which differs
    // in case from the colour table's key. For those the model returns an invalid value, which
    // leaves the default colour in place.
    EXPECT_EQ(fg(0, ui::LogbookPanel::COL_BAND).value<QColor>(),
              QColor(ui::theme::BAND_COLORS.value("6m")));
    EXPECT_FALSE(fg(0, ui::LogbookPanel::COL_CALL).isValid());
    EXPECT_FALSE(fg(1, ui::LogbookPanel::COL_BAND).isValid());
    EXPECT_FALSE(fg(2, ui::LogbookPanel::COL_BAND).isValid());
}

TEST_F(LogbookTest, EntryDialogRefusesAnEmptyCallsignAndStaysOpen) {
    const QString db = open_with({});
    QWidget* focus_after = nullptr;
    // Three steps are queued in the order the windows appear: the dialog, the warning box over it,
    // then the dialog again.
    modals.then(in_dialog([](ui::QsoEntryDialog& d) {
        EXPECT_EQ(QApplication::focusWidget(), d.callsign_edit());
        EXPECT_EQ(d.windowTitle(), "Log entry");
        EXPECT_GE(d.minimumWidth(), 640);
        EXPECT_EQ(d.ok_button()->objectName(), "primary");
        // A new entry's starting values.
        EXPECT_EQ(d.band_box()->currentText(), "2m");
        EXPECT_EQ(d.mode_box()->currentText(), "FM");
        EXPECT_EQ(d.rst_sent_edit()->text(), "59");
        EXPECT_EQ(d.rst_rcvd_edit()->text(), "59");
        EXPECT_EQ(d.date_edit()->displayFormat(), "yyyy-MM-dd");
        EXPECT_EQ(d.time_edit()->displayFormat(), "HH:mm");
        EXPECT_TRUE(d.date_edit()->calendarPopup());
        // Blanks alone count as empty, so the check must look at the trimmed text.
        QTest::keyClicks(d.callsign_edit(), "   ");
        d.ok_button()->click();
    }));
    modals.press(QMessageBox::Ok);
    // The same dialog again, after the box.
    modals.then(in_dialog([&](ui::QsoEntryDialog& d) {
        EXPECT_TRUE(d.isVisible());
        // Focus is back on the callsign field after the warning, so the user can type the
        // correction at once.
        focus_after = d.focusWidget();
        EXPECT_EQ(focus_after, d.callsign_edit());
        // The three blanks are still in the field, since a refused OK changes nothing that was
        // typed. They are removed so that only the new callsign is entered.
        d.callsign_edit()->clear();
        QTest::keyClicks(d.callsign_edit(), "ea1zz");
        d.ok_button()->click();
    }));
    panel->add_button()->click();
    settle();
    EXPECT_TRUE(modals.all_used());
    ASSERT_EQ(modals.boxes.size(), 1);
    EXPECT_EQ(modals.boxes[0].icon, QMessageBox::Warning);
    EXPECT_EQ(modals.boxes[0].title, "Logbook");
    EXPECT_EQ(modals.boxes[0].text, "The callsign cannot be empty.");
    EXPECT_EQ(calls(stored(db)), QStringList{"EA1ZZ"});

    // Cancel adds nothing.
    panel->add_button()->click();
    settle();
    EXPECT_EQ(stored(db).size(), 1);
}

TEST_F(LogbookTest, EditAndDeleteActOnTheSortedViewsRowInStoredOrder) {
    const QString db = open_with({row("EA1AAA"), row("EA3CCC"), row("EA2BBB")});
    // With this order the view and the store disagree: EA2BBB is second on screen but third in the
    // file. An action that used the view's row number directly would hit EA3CCC.
    panel->table()->sortByColumn(ui::LogbookPanel::COL_CALL, Qt::DescendingOrder);
    ASSERT_EQ(shown_calls(), (QStringList{"EA3CCC", "EA2BBB", "EA1AAA"}));

    // Nothing current: edit and delete do nothing.
    panel->table()->setCurrentIndex({});
    panel->edit_button()->click();
    panel->delete_button()->click();
    settle();
    EXPECT_TRUE(modals.seen.isEmpty());
    EXPECT_EQ(stored(db).size(), 3);

    select_view_row(1);  // EA2BBB, stored third
    modals.then(in_dialog([](ui::QsoEntryDialog& d) {
        EXPECT_EQ(d.callsign_edit()->text(), "EA2BBB");
        // 57 differs from the 59 a new entry starts with, so it shows that the dialog was filled
        // from the chosen row.
        EXPECT_EQ(d.rst_rcvd_edit()->text(), "57");
        d.qth_edit()->setText("Bilbao");
        d.ok_button()->click();
    }));
    panel->edit_button()->click();
    settle();
    auto rows = stored(db);
    // The sorted view must not leak into the file: after the edit the rows are still saved in the
    // order they were added.
    EXPECT_EQ(calls(rows), (QStringList{"EA1AAA", "EA3CCC", "EA2BBB"}));
    EXPECT_EQ(rows[2][8], "Bilbao");
    EXPECT_EQ(rows[1][8], "");

    select_view_row(0);  // EA3CCC, stored second
    panel->delete_button()->click();
    EXPECT_TRUE(modals.seen.size() == 1);  // only the edit dialog: no confirmation
    EXPECT_EQ(calls(stored(db)), (QStringList{"EA1AAA", "EA2BBB"}));
    EXPECT_EQ(panel->info_label()->text(), QStringLiteral("2 QSOs — log.db"));
}

TEST_F(LogbookTest, LogContactPrefillsFromTheStartAndTheLastBand) {
    // The band comes from the last stored row alone. In the third case that row has none, and the
    // result is the preset 2m, not the 70cm of the row before it.
    const struct {
        QList<app::LogbookRow> before;
        const char* band;
    } cases[] = {
        {{}, "2m"},
        {{row("EA1AAA", "6m"), row("EA2BBB", "70cm")}, "70cm"},
        {{row("EA1AAA", "70cm"), row("EA2BBB", "")}, "2m"},
    };
    // 01:30 at UTC+2 is 23:30 UTC of the day before (a leap day).
    const QDateTime start(QDate(2024, 3, 1), QTime(1, 30), Qt::OffsetFromUTC, 2 * 3600);
    // Each case gets its own file, log0.db to log2.db, so the rows of one case cannot influence
    // the band of the next.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.band);
        const QString db = open_with(c.before, QStringLiteral("log%1.db").arg(n++));
        modals.then(in_dialog([&](ui::QsoEntryDialog& d) {
            const app::LogbookRow v = d.values();
            EXPECT_EQ(v[0], "2024-02-29");
            EXPECT_EQ(v[1], "23:30");
            EXPECT_EQ(v[2], "EA4XYZ");
            EXPECT_EQ(v[3], c.band);
            EXPECT_EQ(v[4], "FM");
            // Rejecting the dialog must leave both the file and the model with the rows they had,
            // which the two counts below check.
            d.reject();
        }));
        panel->log_contact("ea4xyz", start);
        settle();
        EXPECT_TRUE(modals.all_used());
        EXPECT_EQ(stored(db).size(), c.before.size());
        EXPECT_EQ(panel->model()->rowCount(), c.before.size());
    }
    // Accepted: appended and saved, with what the dialog shows.
    const QString db = open_with({row("EA1AAA", "70cm")}, "accept.db");
    modals.then(in_dialog([](ui::QsoEntryDialog& d) { d.ok_button()->click(); }));
    panel->log_contact("EA4XYZ", start);
    settle();
    const auto rows = stored(db);
    ASSERT_EQ(rows.size(), 2);
    // The first seven columns run from the date to the received report. 70cm comes from the
    // existing row, while FM and both 59 are the dialog's starting values.
    EXPECT_EQ(rows[1].mid(0, 7),
              (QStringList{"2024-02-29", "23:30", "EA4XYZ", "70cm", "FM", "59", "59"}));
}

TEST_F(LogbookTest, DeleteAllAsksWithTheCountAndOnlyYesEmptiesTheFile) {
    // Empty: no question at all.
    const QString db = open_with({});
    panel->clear_all();
    settle();
    EXPECT_TRUE(modals.seen.isEmpty());

    panel->add_qso("EA1AAA");
    panel->add_qso("EA2BBB");
    modals.then([](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        // No is the default, so pressing Enter without reading the question deletes nothing.
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
        box->button(QMessageBox::No)->click();
    });
    panel->clear_all();
    ASSERT_EQ(modals.boxes.size(), 1);
    EXPECT_EQ(modals.boxes[0].icon, QMessageBox::Question);
    EXPECT_EQ(modals.boxes[0].text,
              "Delete all 2 QSOs from this database?\nThis cannot be undone.");
    EXPECT_EQ(stored(db).size(), 2);

    // Dismissed: everything stays.
    panel->clear_all();
    EXPECT_EQ(stored(db).size(), 2);

    modals.press(QMessageBox::Yes);
    panel->clear_all();
    EXPECT_TRUE(stored(db).isEmpty());
    // File and model are both emptied, but the database stays open, as the file name in the label
    // shows.
    EXPECT_EQ(panel->model()->rowCount(), 0);
    EXPECT_EQ(panel->info_label()->text(), QStringLiteral("0 QSOs — log.db"));
}

TEST_F(LogbookTest, SaveACopyOntoItselfDoesNothingAndOntoAnotherFileMovesThere) {
    const QString db = open_with({row("EA1AAA"), row("EA2BBB")});
    QSignalSpy changed(panel.get(), &ui::LogbookPanel::dbChanged);
    // The second path reaches the same file by way of a subfolder. Comparing the two strings would
    // miss that, and the copy would then replace the database it is made from.
    for (const QString& self : {db, dir.path() + "/sub/../log.db"}) {
        // The subfolder has to exist, because some systems resolve "sub/.." through the real
        // folder and would otherwise find no such path.
        QDir().mkpath(path("sub"));
        chooser.saves = {self};
        panel->save_copy_as();
    }
    EXPECT_EQ(chooser.asked[0].caption, "Save logbook as");
    EXPECT_EQ(chooser.asked[0].dir, QFileInfo(db).absolutePath());
    EXPECT_EQ(chooser.asked[0].filter, "SQLite (*.db *.db3 *.sqlite);;All files (*)");
    EXPECT_TRUE(modals.seen.isEmpty());
    // Saving onto itself is not a change of database, so no signal is sent either.
    EXPECT_EQ(changed.count(), 0);

    // Onto another file, replacing what was there.
    const QString copy = write("copy.db", "old contents");
    chooser.saves = {copy};
    panel->save_copy_as();
    EXPECT_TRUE(modals.seen.isEmpty());
    EXPECT_EQ(panel->db_path(), copy);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toString(), copy);
    EXPECT_EQ(stored(copy), stored(db));
    // After the copy the panel works on the new file, so this entry must reach the copy and leave
    // the original at two rows.
    panel->add_qso("EA3CCC");
    EXPECT_EQ(calls(stored(copy)), (QStringList{"EA1AAA", "EA2BBB", "EA3CCC"}));
    EXPECT_EQ(calls(stored(db)), (QStringList{"EA1AAA", "EA2BBB"}));

    // Into a folder that is not there: said so, the panel stays.
    chooser.saves = {path("gone/copy.db")};
    panel->save_copy_as();
    ASSERT_EQ(modals.boxes.size(), 1);
    EXPECT_TRUE(modals.boxes[0].text.startsWith("Cannot save " + path("gone/copy.db") + ":\n"));
    EXPECT_EQ(panel->db_path(), copy);

    // Without a database nothing is asked.
    ui::LogbookPanel bare;
    Chooser other;
    bare.set_file_chooser(other.make());
    bare.save_copy_as();
    EXPECT_TRUE(other.asked.isEmpty());
}

// A folder where SQLite wants its journal makes every write fail, whoever runs
// the test (root ignores read-only files).
void block_writes(const QString& db) {
    // SQLite's rollback journal is a file named after the database with "-journal" added. A folder
    // of that name cannot be opened as a file, and the inner folder x keeps it from being removed
    // as an empty one.
    ASSERT_TRUE(QDir().mkpath(db + "-journal/x"));
}
// Removes the folder with its contents, so that SQLite can create its journal again. The tests
// call this before they read a blocked file back.
void unblock_writes(const QString& db) {
    ASSERT_TRUE(QDir(db + "-journal").removeRecursively());
}

TEST_F(LogbookTest, AFailedSaveKeepsTheRowsInMemoryAndSaysSo) {
    const QString db = open_with({row("EA1AAA")});
    block_writes(db);
    panel->add_qso("EA2BBB");
    ASSERT_EQ(modals.boxes.size(), 1);
    EXPECT_EQ(modals.boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(modals.boxes[0].title, "Logbook");
    EXPECT_TRUE(modals.boxes[0].text.startsWith("Cannot save " + db + ":\n"))
        << modals.boxes[0].text.toStdString();
    EXPECT_EQ(shown_calls(), (QStringList{"EA1AAA", "EA2BBB"}));
    // The label counts the rows in memory: it says 2 while the file, read back below, still holds
    // 1.
    EXPECT_EQ(panel->info_label()->text(), QStringLiteral("2 QSOs — log.db"));
    unblock_writes(db);
    EXPECT_EQ(calls(stored(db)), QStringList{"EA1AAA"});

    // The next change that goes through writes everything, the earlier one too.
    panel->add_qso("EA3CCC");
    // A save writes the complete list and not just the newest row. That is how EA2BBB, whose own
    // save failed, gets into the file along with EA3CCC.
    EXPECT_EQ(calls(stored(db)), (QStringList{"EA1AAA", "EA2BBB", "EA3CCC"}));

    // A copy rescues rows the open file no longer takes.
    block_writes(db);
    modals.boxes.clear();
    panel->add_qso("EA4DDD");
    ASSERT_EQ(modals.boxes.size(), 1);
    const QString copy = path("rescue.db");
    chooser.saves = {copy};
    // The copy is made from the rows in memory. The open file has three of them, and only the
    // panel knows EA4DDD, so copying the file would lose it.
    panel->save_copy_as();
    EXPECT_EQ(modals.boxes.size(), 1);
    EXPECT_EQ(panel->db_path(), copy);
    EXPECT_EQ(calls(stored(copy)), (QStringList{"EA1AAA", "EA2BBB", "EA3CCC", "EA4DDD"}));
    unblock_writes(db);
}

// The question about rows a failed save left in memory, answered with button.
Modals::Step discard_question(QMessageBox::StandardButton button) {
    // The checks come before the click, so an unexpected window ends the step without an answer.
    // button is captured by value because the step outlives this call.
    return [button](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr) << w->metaObject()->className();
        ASSERT_EQ(box->icon(), QMessageBox::Question);
        ASSERT_NE(box->button(QMessageBox::No), nullptr);
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
        ASSERT_NE(box->button(button), nullptr);
        box->button(button)->click();
    };
}

TEST_F(LogbookTest, UnsavedRowsAreRetriedAndOnlyDroppedWhenTheUserSaysSo) {
    const QString db = open_with({row("EA1AAA")});
    const QString other = path("other.db");
    // Written before anything is blocked, so that a valid second logbook is ready to be opened.
    app::LogbookDb(other).save({row("EA9OTH")});
    block_writes(db);
    panel->add_qso("EA2BBB");
    ASSERT_EQ(modals.boxes.size(), 1);
    EXPECT_TRUE(panel->has_unsaved());

    // No: the logbook and its rows stay, whichever way another one was asked for.
    modals.then(discard_question(QMessageBox::No));
    EXPECT_FALSE(panel->open_db(other));
    ASSERT_EQ(modals.boxes.size(), 2);
    EXPECT_EQ(modals.boxes[1].title, "Logbook");
    EXPECT_TRUE(
        modals.boxes[1].text.startsWith("The last changes could not be saved to " + db + ":\n"))
        << modals.boxes[1].text.toStdString();
    EXPECT_TRUE(modals.boxes[1].text.endsWith("\n\nDiscard them?"));
    modals.then(discard_question(QMessageBox::No));
    chooser.saves = {path("new.db")};
    panel->new_db();
    modals.then(discard_question(QMessageBox::No));
    chooser.opens = {other};
    panel->open_db_dialog();
    EXPECT_TRUE(modals.all_used());
    // The list is not cleared in between: one box for the failed save plus three questions makes
    // four.
    EXPECT_EQ(modals.boxes.size(), 4);
    // Answering No stops new_db() before it creates the chosen file.
    EXPECT_FALSE(QFile::exists(path("new.db")));
    EXPECT_EQ(panel->db_path(), db);
    EXPECT_EQ(shown_calls(), (QStringList{"EA1AAA", "EA2BBB"}));
    EXPECT_TRUE(panel->has_unsaved());

    // A file that cannot be opened drops nothing, so there is nothing to ask.
    EXPECT_FALSE(panel->open_db(path("gone/x.db")));
    ASSERT_EQ(modals.boxes.size(), 5);
    EXPECT_TRUE(modals.boxes[4].text.startsWith("Cannot open "));
    EXPECT_EQ(shown_calls(), (QStringList{"EA1AAA", "EA2BBB"}));

    // Once the file takes writes again the retry saves them without a word,
    // and opening the same file shows what the retry wrote.
    unblock_writes(db);
    // Opening the same file again is the delicate case. The retry has to finish before the rows
    // are read, or EA2BBB would vanish from the panel.
    EXPECT_TRUE(panel->open_db(db));
    EXPECT_EQ(modals.boxes.size(), 5);
    EXPECT_FALSE(panel->has_unsaved());
    EXPECT_EQ(calls(stored(db)), (QStringList{"EA1AAA", "EA2BBB"}));
    EXPECT_EQ(shown_calls(), (QStringList{"EA1AAA", "EA2BBB"}));

    // Yes: the other logbook replaces the rows that could not be written.
    block_writes(db);
    panel->add_qso("EA3CCC");
    ASSERT_TRUE(panel->has_unsaved());
    // Writes are blocked again, so the retry cannot succeed and the question returns. Yes gives up
    // EA3CCC, which is then found neither in the panel nor in the old file.
    modals.then(discard_question(QMessageBox::Yes));
    EXPECT_TRUE(panel->open_db(other));
    EXPECT_TRUE(modals.all_used());
    EXPECT_EQ(panel->db_path(), other);
    EXPECT_EQ(shown_calls(), QStringList{"EA9OTH"});
    EXPECT_FALSE(panel->has_unsaved());
    unblock_writes(db);
    EXPECT_EQ(calls(stored(db)), (QStringList{"EA1AAA", "EA2BBB"}));

    // A save that goes through clears the flag too.
    block_writes(other);
    panel->add_qso("EA4DDD");
    EXPECT_TRUE(panel->has_unsaved());
    unblock_writes(other);
    // This save succeeds and clears the flag without a new opening. With nothing left to write,
    // settle_unsaved() then returns true.
    panel->add_qso("EA5EEE");
    EXPECT_FALSE(panel->has_unsaved());
    EXPECT_TRUE(panel->settle_unsaved());
}

TEST_F(LogbookTest, ExportOntoTheOpenDatabaseIsRefused) {
    const QString db = open_with({row("EA1AAA")});
    // The lambda closes its file handle before the export is tried, and lets the result be const.
    // Its check is an EXPECT because the lambda returns a value.
    const QByteArray before = [&] {
        QFile f(db);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }();
    QDir().mkpath(path("sub"));
    // As with saving a copy, the open file must be recognised under a roundabout path too. The
    // message names the path as it was chosen, not a shortened form.
    for (const QString& target : {db, dir.path() + "/sub/../log.db"}) {
        SCOPED_TRACE(target.toStdString());
        modals.boxes.clear();
        chooser.saves = {target};
        panel->export_adif();
        ASSERT_EQ(modals.boxes.size(), 1);
        EXPECT_EQ(modals.boxes[0].icon, QMessageBox::Critical);
        EXPECT_EQ(modals.boxes[0].text,
                  "Cannot save " + target + ":\nThis is the open logbook database.");
    }
    QFile f(db);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The bytes are compared as well as the rows, so even a change that left the rows readable
    // would be noticed.
    EXPECT_EQ(f.readAll(), before);
    EXPECT_EQ(calls(stored(db)), QStringList{"EA1AAA"});
    EXPECT_EQ(panel->db_path(), db);
}

TEST_F(LogbookTest, StaleJournalsBesideANewOrCopiedFileAreRemoved) {
    const QString db = open_with({row("EA1AAA"), row("EA2BBB")});
    const QStringList suffixes{"-journal", "-wal", "-shm"};
    // write() takes names relative to the test folder, so the full target path is cut down to its
    // file name here.
    const auto leave_stale = [&](const QString& target) {
        write(QFileInfo(target).fileName(), "an old logbook");
        // SQLite finds these side files by name alone. Left in place, they could be taken as
        // belonging to the new database, although they come from the file that was there before.
        for (const QString& suffix : suffixes)
            write(QFileInfo(target).fileName() + suffix, QByteArray(4096, '\x5a'));
    };
    // Called while the panel has the target open, so the panel's own work must not leave such
    // files behind either.
    const auto expect_gone = [&](const QString& target) {
        for (const QString& suffix : suffixes)
            EXPECT_FALSE(QFile::exists(target + suffix)) << suffix.toStdString();
    };

    const QString copy = path("copy.db");
    leave_stale(copy);
    chooser.saves = {copy};
    panel->save_copy_as();
    EXPECT_TRUE(modals.seen.isEmpty());
    EXPECT_EQ(panel->db_path(), copy);
    expect_gone(copy);
    EXPECT_EQ(calls(stored(copy)), (QStringList{"EA1AAA", "EA2BBB"}));

    const QString fresh = path("fresh.db");
    // The same leftovers are set up for new_db(), which replaces a file in a different way: it
    // ends with an empty database instead of copied rows.
    leave_stale(fresh);
    chooser.saves = {fresh};
    panel->new_db();
    EXPECT_TRUE(modals.seen.isEmpty());
    EXPECT_EQ(panel->db_path(), fresh);
    expect_gone(fresh);
    EXPECT_EQ(panel->model()->rowCount(), 0);
    EXPECT_TRUE(stored(fresh).isEmpty());
    EXPECT_EQ(calls(stored(db)), (QStringList{"EA1AAA", "EA2BBB"}));
}

TEST_F(LogbookTest, NewDatabaseReplacesTheChosenFileOrSaysWhyNot) {
    const QString db = open_with({row("EA1AAA")});
    QSignalSpy changed(panel.get(), &ui::LogbookPanel::dbChanged);
    // Cancelled: nothing.
    panel->new_db();
    EXPECT_EQ(chooser.asked[0].caption, "New logbook database");
    EXPECT_EQ(chooser.asked[0].dir, "logbook.db");
    EXPECT_EQ(changed.count(), 0);

    // This gives other.db a row to lose. The panel then goes back to db, so the file to be
    // replaced is not the open one.
    const QString other = open_with({row("EA9OLD")}, "other.db");
    ASSERT_TRUE(panel->open_db(db));
    // Drops the signals of the two openings above, leaving only the one from new_db() to be
    // counted.
    changed.clear();
    chooser.saves = {other};
    panel->new_db();
    EXPECT_EQ(panel->db_path(), other);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(panel->model()->rowCount(), 0);
    EXPECT_TRUE(stored(other).isEmpty());
    EXPECT_EQ(calls(stored(db)), QStringList{"EA1AAA"});

    // Something that cannot be deleted (a folder with files in it).
    QDir().mkpath(path("busy.db/inside"));
    chooser.saves = {path("busy.db")};
    panel->new_db();
    ASSERT_EQ(modals.boxes.size(), 1);
    EXPECT_EQ(modals.boxes[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(modals.boxes[0].text.startsWith("Cannot save " + path("busy.db") + ":\n"));
    // The failure comes before the switch: the panel keeps its current database, and the folder in
    // the way is left untouched.
    EXPECT_EQ(panel->db_path(), other);
    EXPECT_TRUE(QDir(path("busy.db/inside")).exists());
}

TEST_F(LogbookTest, OpenDialogStartsBesideTheOpenDatabase) {
    // An empty path is what a cancelled file dialog returns. No database is open yet, so the
    // dialog gets no starting folder.
    chooser.opens = {QString()};
    panel->open_db_dialog();
    EXPECT_EQ(chooser.asked[0].caption, "Open logbook database");
    EXPECT_EQ(chooser.asked[0].dir, "");
    const QString db = open_with({row("EA1AAA")});
    const QString other = open_with({row("EA2BBB")}, "other.db");
    ASSERT_TRUE(panel->open_db(db));
    chooser.opens = {other};
    panel->open_db_dialog();
    // asked keeps every request, so index 1 is this second one. It starts in the folder of the
    // database open at that time.
    EXPECT_EQ(chooser.asked[1].dir, QFileInfo(db).absolutePath());
    EXPECT_EQ(panel->db_path(), other);
    EXPECT_EQ(shown_calls(), QStringList{"EA2BBB"});
}

TEST_F(LogbookTest, TextsFollowTheLanguage) {
    test_util::MarkTranslator mark;
    const QString m = test_util::MarkTranslator::MARK;
    open_with({row("EA1AAA")});
    EXPECT_EQ(panel->title(), "Logbook");
    EXPECT_EQ(panel->objectName(), "panel_logbook");
    EXPECT_EQ(panel->filter()->placeholderText(), "Filter by callsign…");
    EXPECT_EQ(panel->import_button()->toolTip(), "Load QSOs from an ADIF file");
    const QStringList headers{"Date (UTC)", "Time (UTC)", "Callsign", "Band", "Mode",
                              "RST S",      "RST R",      "Name",     "QTH",  "Grid",
                              "Freq",       "QSL",        "Comment"};
    // Compared before the translator is installed, so these are the untranslated texts. Their
    // order also fixes the column numbers that the other tests use as row indexes.
    for (int c = 0; c < headers.size(); ++c)
        EXPECT_EQ(panel->model()->headerData(c, Qt::Horizontal).toString(), headers[c]);

    QCoreApplication::installTranslator(&mark);
    // The open panel changes its texts only when the language change reaches it as an event, so
    // that has to be handled first.
    settle();
    EXPECT_EQ(panel->model()->headerData(12, Qt::Horizontal).toString(), m + "Comment");
    EXPECT_EQ(panel->filter()->placeholderText(), m + "Filter by callsign…");
    for (QPushButton* b : {panel->add_button(), panel->edit_button(), panel->delete_button(),
                           panel->import_button(), panel->export_button()})
        EXPECT_TRUE(b->text().startsWith(m)) << b->text().toStdString();
    EXPECT_TRUE(panel->export_button()->toolTip().startsWith(m));
    // The count line is not translated; only "no database" is.
    EXPECT_EQ(panel->info_label()->text(), QStringLiteral("1 QSOs — log.db"));
    // Built while the translator is installed, so its texts come out translated from the start,
    // without a language change event.
    ui::LogbookPanel bare;
    EXPECT_EQ(bare.info_label()->text(), QStringLiteral("0 QSOs — ") + m + "no database");
    QCoreApplication::removeTranslator(&mark);
    settle();
    EXPECT_EQ(panel->edit_button()->text(), "Edit");
}

TEST_F(LogbookTest, APathThatLooksLikeMarkupIsShownAsText) {
    // The folder has to exist beforehand, since SQLite creates a database file but not the folders
    // above it.
    QDir().mkpath(path("<b>x"));
    const QString db = open_with({}, "<b>x/<i>log.db");
    // Confirms the premise: Qt's own check would take this path for rich text. Without that the
    // checks below would prove nothing.
    ASSERT_TRUE(Qt::mightBeRichText(db));
    EXPECT_EQ(panel->info_label()->textFormat(), Qt::PlainText);
    EXPECT_EQ(panel->info_label()->text(), QStringLiteral("0 QSOs — <i>log.db"));
    // A tooltip has no text format setting and Qt guesses from the content, so the path has to be
    // escaped there. Reading the tooltip as HTML must give back the exact path; unescaped, the <b>
    // and <i> would disappear as tags.
    EXPECT_EQ(QTextDocumentFragment::fromHtml(panel->info_label()->toolTip()).toPlainText(), db);
}

}  // namespace
