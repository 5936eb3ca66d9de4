#include "app/logbook_db.h"

#include <sqlite3.h>
#include <QFile>

namespace app {

namespace detail {
void SqliteCloser::operator()(sqlite3* db) const noexcept {
    sqlite3_close_v2(db);
}
}  // namespace detail

namespace {

[[noreturn]] void fail(sqlite3* db) {
    throw LogbookError(QString::fromUtf8(sqlite3_errmsg(db)), sqlite3_extended_errcode(db));
}

void exec(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(db);
}

// A prepared statement, finalised on every way out.
class Statement {
  public:
    Statement(sqlite3* db, const QByteArray& sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql.constData(), static_cast<int>(sql.size()), &stmt_,
                               nullptr) != SQLITE_OK)
            fail(db);
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // True while rows come; false when done; throws on any error.
    bool step() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        fail(db_);
    }
    void reset() { sqlite3_reset(stmt_); }

    // The bytes must stay alive until the next bind of this index or the end of the statement.
    void bind_text(int index, const QByteArray& utf8) {
        // A null pointer would bind NULL; an empty field is stored as ''.
        const char* data = utf8.isNull() ? "" : utf8.constData();
        if (sqlite3_bind_text(stmt_, index, data, static_cast<int>(utf8.size()), SQLITE_STATIC) !=
            SQLITE_OK)
            fail(db_);
    }

    // SQLite gives every storage class a text form; NULL has none and reads as "".
    QString text(int column) const {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
        const int size = p ? sqlite3_column_bytes(stmt_, column) : 0;
        return size > 0 ? QString::fromUtf8(p, size) : QString();
    }

  private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// Bare names: a double-quoted name that matches no column is read by SQLite as
// a string, so a missing column would not be noticed.
QByteArray column_list() {
    QByteArray s;
    for (int i = 0; i < NCOLS; ++i) {
        if (i) s += ", ";
        s += COLUMNS[i];
    }
    return s;
}

QByteArray create_sql() {
    QByteArray s = "CREATE TABLE IF NOT EXISTS qsos (id INTEGER PRIMARY KEY AUTOINCREMENT";
    for (const char* c : COLUMNS) {
        s += ", ";
        s += c;
        s += " TEXT";
    }
    return s + ')';
}

QByteArray insert_sql() {
    QByteArray s = "INSERT INTO qsos (" + column_list() + ") VALUES (";
    for (int i = 1; i <= NCOLS; ++i) {
        if (i > 1) s += ", ";
        s += '?' + QByteArray::number(i);
    }
    return s + ')';
}

}  // namespace

LogbookRow fit_row(const QVariantList& values) {
    LogbookRow row;
    row.reserve(NCOLS);
    for (int i = 0; i < NCOLS; ++i)
        row.append(i < values.size() ? values[i].toString() : QString());
    return row;
}

LogbookRow fit_row(const QStringList& values) {
    LogbookRow row = values.mid(0, NCOLS);
    while (row.size() < NCOLS) row.append(QString());
    return row;
}

LogbookDb::LogbookDb(const QString& path, std::chrono::milliseconds busy_timeout) : path_(path) {
    QByteArray name = QFile::encodeName(path);
    // SQLite here takes names starting with "file:" as URIs; a file of that name
    // in the working directory must stay a plain file.
    if (name.startsWith("file:")) name.prepend("./");
    sqlite3* raw = nullptr;
    // One connection, never used by two threads at once: SQLite's own locking
    // around every call can go.
    const int rc =
        sqlite3_open_v2(name.constData(), &raw,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    db_.reset(raw);  // a handle comes back even when opening failed, and must be closed
    if (rc != SQLITE_OK) throw LogbookError(QString::fromUtf8(sqlite3_errmsg(raw)), rc);
    sqlite3_extended_result_codes(raw, 1);
    // Another program reading the file holds a lock for a moment; wait for it
    // rather than fail the save at once.
    sqlite3_busy_timeout(raw, static_cast<int>(busy_timeout.count()));

    // Also the first read of the file, where a file that is not SQLite shows.
    exec(raw, create_sql().constData());

    // Our table orders by id; a table of another tool may have no such column.
    bool has_id = false;
    {
        Statement probe(raw,
                        "SELECT 1 FROM pragma_table_info('qsos') WHERE name = 'id' COLLATE NOCASE");
        has_id = probe.step();
    }
    select_sql_ = "SELECT " + column_list() + " FROM qsos ORDER BY " + (has_id ? "id" : "rowid");
    // Preparing checks that all 13 columns are there, so a table that cannot be
    // read fails here rather than on the first rows().
    Statement check(raw, select_sql_);
    Statement check_insert(raw, insert_sql());
}

LogbookDb::~LogbookDb() = default;
LogbookDb::LogbookDb(LogbookDb&&) noexcept = default;
LogbookDb& LogbookDb::operator=(LogbookDb&&) noexcept = default;

sqlite3* LogbookDb::handle() const {
    if (!db_) throw LogbookError(QStringLiteral("base de datos cerrada"), SQLITE_MISUSE);
    return db_.get();
}

QList<LogbookRow> LogbookDb::rows() const {
    Statement select(handle(), select_sql_);
    QList<LogbookRow> out;
    while (select.step()) {
        LogbookRow row;
        row.reserve(NCOLS);
        for (int i = 0; i < NCOLS; ++i) row.append(select.text(i));
        out.append(std::move(row));
    }
    return out;
}

void LogbookDb::save(const QList<LogbookRow>& rows) {
    sqlite3* db = handle();
    try {
        // IMMEDIATE takes the write lock first, so a file busy elsewhere fails
        // before anything is deleted.
        exec(db, "BEGIN IMMEDIATE");
        exec(db, "DELETE FROM qsos");
        std::array<QByteArray, NCOLS> utf8;  // outlives the statement that points into it
        Statement insert(db, insert_sql());
        for (const LogbookRow& row : rows) {
            // fit_row without the copy: missing fields are empty, extra ones dropped
            for (int i = 0; i < NCOLS; ++i) {
                utf8[i] = i < row.size() ? row[i].toUtf8() : QByteArray();
                insert.bind_text(i + 1, utf8[i]);
            }
            insert.step();
            insert.reset();
        }
        exec(db, "COMMIT");
    } catch (...) {
        // Some errors (full disk, I/O) have rolled the transaction back already.
        if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void LogbookDb::close() {
    db_.reset();
}

}  // namespace app
