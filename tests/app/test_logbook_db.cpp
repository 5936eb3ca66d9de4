// The logbook store against real SQLite files in a temporary directory: creation,
// rewrites, reading odd cells, failed saves and files made by other tools.
#include "app/logbook_db.h"

#include "tests/support/printers.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <optional>
#include <thread>
#include <ostream>


namespace {

using app::LogbookDb;
using app::LogbookError;
using app::LogbookRow;
using app::NCOLS;

// Fields are given in column order and app::fit_row pads what is missing, so row({"", "", "B"}) is
// a full row whose third field is "B" and whose other twelve are empty.
LogbookRow row(std::initializer_list<const char*> fields) {
    QStringList l;
    for (const char* f : fields) l.append(QString::fromUtf8(f));
    return app::fit_row(l);
}

// The second row names nine fields and relies on padding for the last four. The non-ASCII text,
// including a character outside the 16-bit range, has to survive the trip through the file.
const QList<LogbookRow> THREE = {
    row({"2026-09-01", "18:42", "Q1XYZ", "2m", "FM", "59", "59", "José", "Málaga", "IM76",
         "145.500", "", "first"}),
    row({"2026-09-02", "09:05", "EA1AB", "70cm", "DIGITALVOICE", "57", "59", "Jürgen", "Łódź"}),
    row({"2026-09-03", "21:00", "K9ZZ", "", "PARLONET", "59", "59", "", "", "", "", "sent",
         "北京 \U0001F4FB"}),
};

// The test's own connection to a file, for looking behind the store's back.
class Raw {
  public:
    // sqlite3_open normally hands back a handle even when it fails, so the message can be read
    // from db_ and the destructor still has something to close.
    explicit Raw(const QString& path) {
        if (sqlite3_open(QFile::encodeName(path).constData(), &db_) != SQLITE_OK)
            ADD_FAILURE() << sqlite3_errmsg(db_);
    }
    // Many tests use a temporary Raw, which closes at the end of the full expression and so holds
    // no lock when the next statement runs.
    ~Raw() { sqlite3_close(db_); }
    // SQL may hold several statements separated by semicolons, which sqlite3_exec runs in turn.
    // SQLite allocates the error text, so it is freed here; freeing null does nothing.
    void exec(const char* sql) {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK)
            ADD_FAILURE() << sql << ": " << err;
        sqlite3_free(err);
    }
    // The first column of every row, as text ("NULL" for NULL).
    QStringList column(const char* sql) {
        QStringList out;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
            return out;
        }
        while (sqlite3_step(st) == SQLITE_ROW) {
            // The pointer belongs to the statement and is valid only until the next step or
            // finalize, hence the immediate copy into a QString.
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            out.append(p ? QString::fromUtf8(p) : QStringLiteral("NULL"));
        }
        // Outside an explicit transaction, finalizing also ends the read and drops its lock. After
        // a BEGIN the lock stays until COMMIT or ROLLBACK.
        sqlite3_finalize(st);
        return out;
    }

  private:
    sqlite3* db_ = nullptr;
};

// A file that can't be opened reads as empty, so a comparison with non-empty text fails for a
// missing file too.
QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class LogbookDbTest : public ::testing::Test {
  protected:
    QString path(const char* name = "logbook.db") const {
        return dir.filePath(QLatin1String(name));
    }
    // Each test has its own fixture object and so its own directory. It is removed after the test
    // body has returned, when the body's local connections are already closed.
    QTemporaryDir dir;
};

TEST_F(LogbookDbTest, OpeningAMissingFileCreatesAnEmptyLogbook) {
    ASSERT_FALSE(QFile::exists(path()));
    {
        LogbookDb db(path());
        EXPECT_EQ(db.path(), path());
        EXPECT_TRUE(db.rows().isEmpty());
    }
    ASSERT_TRUE(QFile::exists(path()));
    EXPECT_TRUE(LogbookDb(path()).rows().isEmpty());

    // The table must be id followed by app::COLUMNS in that order; cid is the column's position in
    // the table.
    Raw raw(path());
    QStringList expected{QStringLiteral("id")};
    for (const char* c : app::COLUMNS) expected.append(QLatin1String(c));
    EXPECT_EQ(raw.column("SELECT name FROM pragma_table_info('qsos') ORDER BY cid"), expected);
    EXPECT_EQ(raw.column("SELECT DISTINCT type FROM pragma_table_info('qsos') WHERE name <> 'id'"),
              QStringList{QStringLiteral("TEXT")});
    // table_info does not report AUTOINCREMENT, so the stored CREATE statement is searched for it.
    const QStringList sql = raw.column("SELECT sql FROM sqlite_master WHERE name = 'qsos'");
    ASSERT_EQ(sql.size(), 1);
    EXPECT_TRUE(sql[0].contains(QLatin1String("PRIMARY KEY AUTOINCREMENT")))
        << sql[0].toStdString();
}

// AUTOINCREMENT remembers the highest id issued even after the rows are deleted. Three rows take 1
// to 3, the next two take 4 and 5, the empty save takes none, and the last row gets 6. A plain
// INTEGER PRIMARY KEY would start again from 1 once the table was empty.
TEST_F(LogbookDbTest, SaveReplacesAllRowsAndIdentifiersKeepRising) {
    {
        LogbookDb db(path());
        db.save(THREE);
        EXPECT_EQ(db.rows(), THREE);
        EXPECT_EQ(Raw(path()).column("SELECT id FROM qsos ORDER BY id"),
                  (QStringList{"1", "2", "3"}));
        // The last row first: the stored order is the order given, not any sort.
        db.save({THREE[2], THREE[0]});
        EXPECT_EQ(db.rows(), (QList<LogbookRow>{THREE[2], THREE[0]}));
    }
    EXPECT_EQ(LogbookDb(path()).rows(), (QList<LogbookRow>{THREE[2], THREE[0]}));
    EXPECT_EQ(Raw(path()).column("SELECT id FROM qsos ORDER BY id"), (QStringList{"4", "5"}));

    // Emptying and refilling still continues above everything ever issued.
    LogbookDb db(path());
    db.save({});
    EXPECT_TRUE(db.rows().isEmpty());
    db.save({THREE[1]});
    EXPECT_EQ(Raw(path()).column("SELECT id FROM qsos"), QStringList{"6"});
}

TEST_F(LogbookDbTest, RowsAreStoredAsExactlyThirteenTexts) {
    // Fifteen values, "0" to "14", must be cut to "0" to "12"; five must gain eight empty ones; an
    // empty list must become thirteen empty fields.
    QStringList fifteen;
    for (int i = 0; i < 15; ++i) fifteen.append(QString::number(i));
    const QStringList five{"2026-09-01", "18:42", "Q1XYZ", "2m", "FM"};
    const QList<LogbookRow> given{fifteen, five, QStringList{}};
    {
        LogbookDb db(path());
        db.save(given);  // straight in, no fit_row by the caller
    }
    const QList<LogbookRow> back = LogbookDb(path()).rows();
    ASSERT_EQ(back.size(), 3);
    EXPECT_EQ(back[0], fifteen.mid(0, NCOLS));
    // Qt compares a null QString equal to an empty one, so this can't tell NULL from ''. The
    // typeof query below can.
    EXPECT_EQ(back[1], five + QStringList(8, QString()));
    EXPECT_EQ(back[2], QStringList(NCOLS, QString()));
    // Missing fields are '' in the file, never NULL.
    EXPECT_EQ(Raw(path()).column("SELECT DISTINCT typeof(comment) FROM qsos"),
              QStringList{QStringLiteral("text")});

    // Any sequence of values: absent ones empty, numbers as text.
    const LogbookRow fitted =
        app::fit_row(QVariantList{QVariant(), 59, 145.5, QString(), QStringLiteral("Ana")});
    EXPECT_EQ(fitted, (QStringList{"", "59", "145.5", "", "Ana"} + QStringList(8, QString())));
}

TEST_F(LogbookDbTest, NullAndNumberCellsReadAsText) {
    LogbookDb(path()).save({});
    // The store's columns are TEXT, so SQLite turns 59 and 5.5 into text as they are inserted.
    // NULL and the blob are kept as they are, and reading must turn them into an empty string and
    // "OK".
    Raw(path()).exec(
        "INSERT INTO qsos (qso_date, time_on, call, band, mode, rst_sent, rst_rcvd, name, qth, "
        "gridsquare, freq, qsl, comment) VALUES "
        "(NULL, '18:42', 'Q1XYZ', NULL, 'FM', 59, 5.5, NULL, NULL, NULL, 145.5, NULL, X'4F4B')");
    const QList<LogbookRow> rows = LogbookDb(path()).rows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0],
              row({"", "18:42", "Q1XYZ", "", "FM", "59", "5.5", "", "", "", "145.5", "", "OK"}));
}

// A failed save must leave what was there, in the file and for the next save.
class FailedSave : public LogbookDbTest {
  protected:
    void SetUp() override { LogbookDb(path()).save(THREE); }
    // Checks the store that failed, a fresh one and the raw ids. The ids show that the old rows
    // were never replaced: writing the same rows again would have numbered them from 4.
    void expect_unchanged(LogbookDb& db) {
        EXPECT_EQ(db.rows(), THREE);
        EXPECT_EQ(LogbookDb(path()).rows(), THREE);
        EXPECT_EQ(Raw(path()).column("SELECT id FROM qsos ORDER BY id"),
                  (QStringList{"1", "2", "3"}));
    }
};

TEST_F(FailedSave, RefusedInsertHalfwayRollsBack) {
    // Another tool's trigger refusing one row: by then the table was emptied and
    // rows were inserted.
    Raw(path()).exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON qsos WHEN NEW.call = 'BAD' "
        "BEGIN SELECT RAISE(ABORT, 'call refused'); END");
    LogbookDb db(path());
    QList<LogbookRow> rows = THREE + THREE;
    // Index 4 is the second row of the second copy and field 2 is the call, so four rows go in
    // before the refusal. RAISE(ABORT) undoes only the failing INSERT and leaves the transaction
    // open, so the store itself has to roll back the rest.
    rows[4][2] = QStringLiteral("BAD");
    try {
        db.save(rows);
        FAIL() << "save succeeded";
    } catch (const LogbookError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("call refused"));
    }
    expect_unchanged(db);
    // The trigger is still in the file but lets this call through. The save would fail if the
    // earlier transaction were still open.
    db.save({THREE[0]});
    EXPECT_EQ(LogbookDb(path()).rows(), QList<LogbookRow>{THREE[0]});
}

// Has the signature of an SQLite extension entry point, run for each new connection while
// registered; a result other than SQLITE_OK makes the open fail. SQLite won't set the limit below
// the current size, so 1 means the present page count. The limit belongs to the connection and is
// not stored in the file.
int limit_pages(sqlite3* db, char**, const sqlite3_api_routines*) {
    // No page more than the file has now.
    return sqlite3_exec(db, "PRAGMA max_page_count = 1", nullptr, nullptr, nullptr);
}

TEST_F(FailedSave, FullDiskRollsBack) {
    // sqlite3_auto_extension takes a pointer to a function without parameters but calls it with
    // three, hence the cast.
    auto entry = reinterpret_cast<void (*)()>(&limit_pages);
    ASSERT_EQ(sqlite3_auto_extension(entry), SQLITE_OK);
    // An optional lets the store be built inside the try and outlive it. The registration is
    // process-wide, so it is cancelled on both paths; otherwise the connections opened by later
    // checks would be limited too.
    std::optional<LogbookDb> db;
    try {
        db.emplace(path());
    } catch (...) {
        sqlite3_cancel_auto_extension(entry);
        throw;
    }
    sqlite3_cancel_auto_extension(entry);

    LogbookRow big = THREE[0];
    // Field 12 is the comment. Two hundred rows of 2000 characters need about 400,000 bytes, far
    // beyond the pages three short rows occupy.
    big[12] = QString(2000, u'x');
    try {
        db->save(QList<LogbookRow>(200, big));
        FAIL() << "save succeeded";
    } catch (const LogbookError& e) {
        // SQLite may already have rolled back by itself on this error, so the store must cope
        // whether or not a transaction is still open.
        EXPECT_EQ(e.code(), SQLITE_FULL);
        EXPECT_EQ(e.message(), QStringLiteral("database or disk is full"));
    }
    expect_unchanged(*db);
    // The page limit still applies to this connection, but one short row fits in the pages the
    // file already has.
    db->save({THREE[1]});
    EXPECT_EQ(db->rows(), QList<LogbookRow>{THREE[1]});
}

// Another program reading the file: the save waits for the read to end instead
// of failing at once.
TEST_F(FailedSave, SaveWaitsForAReaderToFinish) {
    LogbookDb db(path());
    ASSERT_EQ(LogbookDb::BUSY_TIMEOUT, std::chrono::milliseconds(2000));
    Raw reader(path());
    // A plain BEGIN takes no lock. The SELECT that follows takes the shared lock, which the open
    // transaction then keeps until COMMIT.
    reader.exec("BEGIN");
    EXPECT_EQ(reader.column("SELECT count(*) FROM qsos"), QStringList{QStringLiteral("3")});

    const auto started = std::chrono::steady_clock::now();
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        reader.exec("COMMIT");
    });
    // The error is caught so that join is reached: destroying a thread that is still joinable ends
    // the program.
    try {
        db.save({THREE[1], THREE[0]});
    } catch (const LogbookError& e) {
        ADD_FAILURE() << "save failed: " << e.message().toStdString();
    }
    const auto waited = std::chrono::steady_clock::now() - started;
    release.join();
    EXPECT_GE(waited, std::chrono::milliseconds(150));
    EXPECT_EQ(LogbookDb(path()).rows(), (QList<LogbookRow>{THREE[1], THREE[0]}));
}

// A lock held past the time-out: a plain error after waiting that long, and the
// file and the store still good for the next save.
TEST_F(FailedSave, FileLockedPastTheTimeOut) {
    // The reader lets a save begin but stops it from committing; the writer keeps it from getting
    // any lock. Both must end in the same error.
    const struct {
        const char* what;
        const char* begin;
    } locks[] = {
        {"reader", "BEGIN; SELECT count(*) FROM qsos"},
        {"writer", "BEGIN EXCLUSIVE"},
    };
    for (const auto& lock : locks) {
        SCOPED_TRACE(lock.what);
        LogbookDb db(path(), std::chrono::milliseconds(100));
        {
            Raw other(path());
            other.exec(lock.begin);
            const auto started = std::chrono::steady_clock::now();
            try {
                db.save({THREE[0]});
                // Not FAIL, which would return from the test before the ROLLBACK and the second
                // kind of lock.
                ADD_FAILURE() << "save succeeded";
            } catch (const LogbookError& e) {
                // Extended codes keep the primary one in the low byte: SQLITE_BUSY_SNAPSHOT is
                // 517, and 517 & 0xff is 5, SQLITE_BUSY.
                EXPECT_EQ(e.code() & 0xff, SQLITE_BUSY);
                EXPECT_EQ(e.message(), QStringLiteral("database is locked"));
            }
            EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(90));
            other.exec("ROLLBACK");
        }
        EXPECT_EQ(db.rows(), THREE);
        EXPECT_EQ(LogbookDb(path()).rows(), THREE);
        db.save({THREE[2]});
        EXPECT_EQ(LogbookDb(path()).rows(), QList<LogbookRow>{THREE[2]});
        // Puts the three rows back, as the next pass expects to find them.
        db.save(THREE);
    }
}

TEST_F(LogbookDbTest, FileOfAnotherToolKeepsItsOwnContent) {
    {
        Raw raw(path());
        // Columns in another order, an extra column, no AUTOINCREMENT, and
        // other objects around the table.
        raw.exec(
            "CREATE TABLE qsos (id INTEGER PRIMARY KEY, call TEXT, qso_date TEXT, time_on TEXT, "
            "operator TEXT DEFAULT 'EA4OP', band TEXT, mode TEXT, rst_sent TEXT, rst_rcvd TEXT, "
            "name TEXT, qth TEXT, gridsquare TEXT, freq TEXT, qsl TEXT, comment TEXT)");
        raw.exec("CREATE INDEX qsos_call ON qsos(call)");
        raw.exec("CREATE TABLE contests (name TEXT, year INTEGER)");
        raw.exec("INSERT INTO contests VALUES ('CQ WW', 2025), ('IARU', 2026)");
        raw.exec("CREATE VIEW calls AS SELECT call FROM qsos");
        // Id 20 goes in before 10 but must be read after it, so the order comes from the id and
        // not from insertion.
        raw.exec(
            "INSERT INTO qsos (id, call, qso_date, time_on, operator) VALUES "
            "(20, 'EA1AB', '2026-01-02', '10:00', 'EA4XX'), (10, 'K9ZZ', '2026-01-01', "
            "'09:00', 'EA4XX')");
    }
    LogbookDb db(path());
    EXPECT_EQ(db.rows(), (QList<LogbookRow>{row({"2026-01-01", "09:00", "K9ZZ"}),
                                            row({"2026-01-02", "10:00", "EA1AB"})}));
    db.save(THREE);
    EXPECT_EQ(db.rows(), THREE);

    Raw raw(path());
    EXPECT_EQ(raw.column("SELECT name || ' ' || year FROM contests ORDER BY year"),
              (QStringList{"CQ WW 2025", "IARU 2026"}));
    // Saving replaces the rows, so 'EA4XX' is gone and the column the store doesn't know takes its
    // default.
    EXPECT_EQ(raw.column("SELECT operator FROM qsos"), QStringList(3, QStringLiteral("EA4OP")));
    EXPECT_EQ(raw.column("SELECT call FROM calls ORDER BY call"),
              (QStringList{"EA1AB", "K9ZZ", "Q1XYZ"}));
    EXPECT_EQ(raw.column("SELECT name FROM sqlite_master WHERE type = 'index'"),
              QStringList{QStringLiteral("qsos_call")});
}

TEST_F(LogbookDbTest, TableWithoutIdKeepsItsRowOrder) {
    {
        Raw raw(path());
        raw.exec(
            "CREATE TABLE qsos (qso_date, time_on, call, band, mode, rst_sent, rst_rcvd, name, "
            "qth, gridsquare, freq, qsl, comment)");
        // Neither sorted nor reverse sorted, so any ordering by call would show.
        raw.exec("INSERT INTO qsos (call) VALUES ('B'), ('A'), ('C')");
    }
    LogbookDb db(path());
    EXPECT_EQ(db.rows(),
              (QList<LogbookRow>{row({"", "", "B"}), row({"", "", "A"}), row({"", "", "C"})}));
    db.save({THREE[2], THREE[1]});
    EXPECT_EQ(LogbookDb(path()).rows(), (QList<LogbookRow>{THREE[2], THREE[1]}));
}

TEST_F(LogbookDbTest, FilesThatCannotBeALogbookFailToOpen) {
    const QByteArray text = "QSO_DATE,TIME_ON,CALL\n2026-09-01,18:42,Q1XYZ\n";
    {
        QFile f(path("notes.db"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    // A valid database whose table lacks most columns; it must be refused on opening, not at the
    // first read.
    Raw(path("short.db")).exec("CREATE TABLE qsos (qso_date TEXT, call TEXT)");
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder")));

    const struct {
        QString path;
        const char* error;
    } cases[] = {
        {path("notes.db"), "file is not a database"},
        {path("missing/logbook.db"), "unable to open database file"},
        {path("folder"), "unable to open database file"},
        {path("short.db"), "no such column: time_on"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        try {
            LogbookDb db(c.path);
            ADD_FAILURE() << "opened";
        } catch (const LogbookError& e) {
            EXPECT_EQ(e.message(), QLatin1String(c.error));
        }
    }
    // A refused file must keep its bytes, and a missing folder must not be created.
    EXPECT_EQ(read_file(path("notes.db")), text);
    EXPECT_FALSE(QFile::exists(path("missing")));
}

TEST_F(LogbookDbTest, ClosedStoreRefusesWork) {
    LogbookDb db(path());
    db.save(THREE);
    db.close();
    db.close();
    EXPECT_FALSE(db.is_open());
    EXPECT_THROW(db.rows(), LogbookError);
    EXPECT_THROW(db.save({}), LogbookError);
    // The file was released intact.
    Raw other(path());
    // An exclusive lock is granted only if no other connection holds one, and Raw sets no busy
    // time-out, so a leftover lock would fail at once.
    other.exec("BEGIN EXCLUSIVE");
    other.exec("COMMIT");
    EXPECT_EQ(LogbookDb(path()).rows(), THREE);
}

TEST_F(LogbookDbTest, NameStartingWithFileIsAPlainFile) {
    // SQLite here is built to read "file:" names as URIs.
    const QString previous = QDir::currentPath();
    // The name must be relative to start with "file:". The current directory is process-wide, so
    // it is restored on both paths.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    try {
        // Read as a URI this would mean a read-only log.db, which does not exist, and the open
        // would fail.
        LogbookDb(QStringLiteral("file:log.db?mode=ro")).save(THREE);
    } catch (...) {
        QDir::setCurrent(previous);
        throw;
    }
    QDir::setCurrent(previous);
    EXPECT_EQ(LogbookDb(path("file:log.db?mode=ro")).rows(), THREE);
}

}  // namespace
