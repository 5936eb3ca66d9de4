// The window's side of the logbook: the opening at start-up, the callsign after
// the preferences, quick entries from the heard panel, and the Logbook menu.

#include "tests/ui/logbook_fixture.h"
#include "tests/ui/main_window_fixture.h"
#include "ui/dialogs/settings_dialog.h"
#include "ui/flows/logbook_flow.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QStandardPaths>

using namespace logbook_test;

namespace {

// Starts main windows on a private settings store and checks what reaches the logbook panel, the
// "logbook/path" setting and the database file. SetUp gives the application a name unique to the
// process before it asks for the data folder, because that path is derived from the name; TearDown
// deletes the folder and restores the name. Settings a window must start with are written by put()
// before make_window(). Answers to file dialogs and message boxes are queued before the call that
// opens them, as that call returns only once they are closed.
class LogbookWindowTest : public window_test::MainWindowTest {
  protected:
    void SetUp() override {
        support::gui_app();
        // A data folder of this program run alone: other test programs open
        // their default logbook at the same time.
        old_name_ = QCoreApplication::applicationName();
        QCoreApplication::setApplicationName(
            QStringLiteral("parlonet-logbook-test-%1").arg(QCoreApplication::applicationPid()));
        // Kept as a full path, so TearDown still has the right folder whatever the application
        // name is by then.
        data_ = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        ASSERT_TRUE(data_.contains(QStringLiteral("parlonet-logbook-test")));
        // A process id can come round again; a folder left by an earlier run would break the
        // first-start test, which needs it to be absent.
        QDir(data_).removeRecursively();
    }
    void TearDown() override {
        QDir(data_).removeRecursively();
        QCoreApplication::setApplicationName(old_name_);
    }
    // Serves values a window reads while it is built. Once a window exists, the tests go through
    // its own settings() instead.
    void put(const QString& key, const QString& value) {
        auto s = store();
        s->setValue(key, value);
    }

    Modals modals;
    QString data_;
    QString old_name_;
};

TEST_F(LogbookWindowTest, FirstStartCreatesTheDataFolderAndRemembersTheFile) {
    put("callsign", "EA4ME");
    ASSERT_FALSE(QDir(data_).exists());
    auto w = make_window();
    const QString expected = QDir(data_).filePath("logbook.db");
    EXPECT_TRUE(QFile::exists(expected));
    EXPECT_EQ(w->settings().value("logbook/path").toString(), expected);
    EXPECT_EQ(w->logbook_panel()->db_path(), expected);
    EXPECT_EQ(w->logbook_panel()->callsign(), "EA4ME");
    EXPECT_EQ(w->logbook_panel()->info_label()->text(), QStringLiteral("0 QSOs — logbook.db"));
    // Creating the default logbook is silent: a first start must not greet the user with a box.
    EXPECT_TRUE(modals.seen.isEmpty());

    // The next start opens the remembered file with what was logged.
    w->logbook_panel()->add_qso("EA1AAA");
    // The first window is destroyed before the second is built, so the one row found below can
    // only have come from the file, reached through the path stored in the settings.
    w.reset();
    auto again = make_window();
    EXPECT_EQ(again->logbook_panel()->model()->rowCount(), 1);
}

TEST_F(LogbookWindowTest, AStoredPathInAMissingFolderIsSaidAndNotForgotten) {
    const QString gone = dir.filePath("gone/logbook.db");
    put("logbook/path", gone);
    auto w = make_window();
    ASSERT_EQ(modals.boxes.size(), 1);
    EXPECT_EQ(modals.boxes[0].title, "Logbook");
    // Only the beginning is compared, since the reason after the line break comes from the failed
    // opening.
    EXPECT_TRUE(modals.boxes[0].text.startsWith("Cannot open " + gone + ":\n"));
    EXPECT_EQ(w->logbook_panel()->info_label()->text(), QStringLiteral("0 QSOs — no database"));
    EXPECT_EQ(w->settings().value("logbook/path").toString(), gone);
    // The default data folder is created on demand, but the folder of a stored path is not, so the
    // user sees that the file is out of reach.
    EXPECT_FALSE(QDir(dir.filePath("gone")).exists());
    // Heard entries are still shown, kept in memory only.
    emit w->heard_panel()->addToLog("ea1abc", "on the repeater");
    const auto rows = w->logbook_panel()->logbook_rows();
    ASSERT_EQ(rows.size(), 1);
    // The callsign was sent in lower case and must be stored in capitals.
    EXPECT_EQ(rows[0][2], "EA1ABC");
    EXPECT_EQ(rows[0][4], "PARLONET");
    EXPECT_EQ(rows[0][12], "on the repeater");
}

TEST_F(LogbookWindowTest, TheCallsignFollowsAcceptedPreferencesOnly) {
    put("callsign", "EA4OLD");
    auto w = make_window();
    ASSERT_EQ(w->logbook_panel()->callsign(), "EA4OLD");
    // The new callsign is already in the settings before either dialog opens, so the two runs
    // differ only in how the dialog is closed.
    w->settings().setValue("callsign", "EA4NEW");
    // Queued first because open_settings() blocks; the handler runs while the dialog is up and
    // closes it.
    modals.then([](QWidget* m) {
        auto* d = qobject_cast<ui::SettingsDialog*>(m);
        ASSERT_NE(d, nullptr) << m->metaObject()->className();
        d->reject();
    });
    EXPECT_EQ(w->open_settings(), QDialog::Rejected);
    EXPECT_EQ(w->logbook_panel()->callsign(), "EA4OLD");
    modals.then([](QWidget* m) {
        auto* d = qobject_cast<ui::SettingsDialog*>(m);
        ASSERT_NE(d, nullptr) << m->metaObject()->className();
        d->accept();
    });
    EXPECT_EQ(w->open_settings(), QDialog::Accepted);
    EXPECT_EQ(w->logbook_panel()->callsign(), "EA4NEW");
}

TEST_F(LogbookWindowTest, TheLogbookMenuRunsThePanelsFileOperations) {
    auto w = make_window();
    ui::LogbookPanel* panel = w->logbook_panel();
    Chooser chooser;
    panel->set_file_chooser(chooser.make());
    const ui::MainWindow::Actions& a = w->actions();
    const struct {
        QAction* action;
        const char* caption;
    } menu[] = {
        {a.new_logbook, "New logbook database"}, {a.open_logbook, "Open logbook database"},
        {a.save_copy, "Save logbook as"},        {a.import_adif, "Import ADIF"},
        {a.export_adif, "Export ADIF"},
    };
    for (const auto& m : menu) {
        SCOPED_TRACE(m.caption);
        EXPECT_TRUE(m.action->isEnabled());
        // Emptied for each action, so that a count of one below belongs to this action alone.
        chooser.asked.clear();
        m.action->trigger();  // cancelled in the file dialog
        ASSERT_EQ(chooser.asked.size(), 1);
        EXPECT_EQ(chooser.asked[0].caption, m.caption);
    }
    EXPECT_TRUE(modals.seen.isEmpty());

    // A new database there, remembered for the next start.
    const QString fresh = dir.filePath("fresh.db");
    chooser.saves = {fresh};
    a.new_logbook->trigger();
    EXPECT_EQ(w->settings().value("logbook/path").toString(), fresh);
    // Logged in fresh.db, so that the copy made next has a row to carry over.
    panel->add_qso("EA1AAA");
    // A copy, which the window then follows.
    const QString copy = dir.filePath("copy.db");
    chooser.saves = {copy};
    a.save_copy->trigger();
    EXPECT_EQ(w->settings().value("logbook/path").toString(), copy);
    // Read back from the file itself, not from the panel, which would show the row even if the
    // copy had failed.
    EXPECT_EQ(calls(stored(copy)), QStringList{"EA1AAA"});

    EXPECT_TRUE(a.clear_logbook->isEnabled());
    modals.press(QMessageBox::Yes);
    a.clear_logbook->trigger();
    // The only box so far is this question: neither creating the database nor saving the copy
    // opened one. Since the window now follows the copy, that is the file that ends up empty.
    ASSERT_EQ(modals.boxes.size(), 1);
    EXPECT_EQ(modals.boxes[0].icon, QMessageBox::Question);
    EXPECT_TRUE(stored(copy).isEmpty());
}

TEST_F(LogbookWindowTest, ClosingWithUnsavedRowsRetriesThenAsks) {
    auto w = make_window();
    show(*w);
    ui::LogbookPanel* panel = w->logbook_panel();
    const QString db = dir.filePath("log.db");
    app::LogbookDb(db).save({row("EA1AAA")});
    ASSERT_TRUE(panel->open_db(db));
    // A journal folder makes every write to the file fail.
    ASSERT_TRUE(QDir().mkpath(db + "-journal/x"));
    // The save fails, which opens the first box, but the row stays in the panel as unsaved.
    panel->add_qso("EA2BBB");
    ASSERT_EQ(modals.boxes.size(), 1);
    ASSERT_TRUE(panel->has_unsaved());

    // No: the window stays, for "Save a copy as…".
    modals.press(QMessageBox::No);
    // Closing tries to save again, fails because the journal folder is still there, and opens the
    // second box. Answering No makes close() return false.
    EXPECT_FALSE(w->close());
    EXPECT_TRUE(modals.all_used());
    ASSERT_EQ(modals.boxes.size(), 2);
    EXPECT_EQ(modals.boxes[1].icon, QMessageBox::Question);
    EXPECT_TRUE(modals.boxes[1].text.startsWith("The last changes could not be saved to " + db))
        << modals.boxes[1].text.toStdString();
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(calls(panel->logbook_rows()), (QStringList{"EA1AAA", "EA2BBB"}));

    // Writable again: the close saves them, and asks nothing.
    ASSERT_TRUE(QDir(db + "-journal").removeRecursively());
    EXPECT_TRUE(w->close());
    // Still two boxes, counting those from before: the retry succeeded, so there was nothing to
    // ask.
    EXPECT_EQ(modals.boxes.size(), 2);
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(calls(stored(db)), (QStringList{"EA1AAA", "EA2BBB"}));
}

TEST_F(LogbookWindowTest, ClosingCanDiscardUnsavedRows) {
    auto w = make_window();
    show(*w);
    ui::LogbookPanel* panel = w->logbook_panel();
    const QString db = dir.filePath("log.db");
    app::LogbookDb(db).save({row("EA1AAA")});
    ASSERT_TRUE(panel->open_db(db));
    ASSERT_TRUE(QDir().mkpath(db + "-journal/x"));
    panel->add_qso("EA2BBB");
    // Queued after add_qso(), whose failure has already opened its own box, so this Yes answers
    // the question asked on closing.
    modals.press(QMessageBox::Yes);
    EXPECT_TRUE(w->close());
    EXPECT_TRUE(modals.all_used());
    EXPECT_EQ(modals.boxes.size(), 2);
    EXPECT_FALSE(w->isVisible());
    // The obstacle goes before the file is read back. Only the row saved at the start may be
    // there, since Yes dropped EA2BBB.
    ASSERT_TRUE(QDir(db + "-journal").removeRecursively());
    EXPECT_EQ(calls(stored(db)), QStringList{"EA1AAA"});
}

}  // namespace
