#pragma once
// The logbook: one SQLite file per logbook, one table `qsos`, rewritten whole on
// every save. Rows are plain lists of 13 texts in FIELDS order; the panel keeps
// them in memory and never sees row identifiers.

#include "core/errors.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <array>
#include <chrono>
#include <memory>

struct sqlite3;

namespace app {

inline constexpr int NCOLS = 13;

struct LogbookField {
    const char* column;  // in the `qsos` table
    const char* tag;     // in ADIF
};

inline constexpr std::array<LogbookField, NCOLS> FIELDS{{
    {"qso_date", "QSO_DATE"},
    {"time_on", "TIME_ON"},
    {"call", "CALL"},
    {"band", "BAND"},
    {"mode", "MODE"},
    {"rst_sent", "RST_SENT"},
    {"rst_rcvd", "RST_RCVD"},
    {"name", "NAME"},
    {"qth", "QTH"},
    {"gridsquare", "GRIDSQUARE"},
    {"freq", "FREQ"},
    {"qsl", "QSL_SENT"},
    {"comment", "COMMENT"},
}};

inline constexpr std::array<const char*, NCOLS> COLUMNS = [] {
    std::array<const char*, NCOLS> c{};
    for (int i = 0; i < NCOLS; ++i) c[i] = FIELDS[i].column;
    return c;
}();

// Exactly NCOLS texts once it has passed fit_row; rows() and parse_adif give
// nothing else. Empty fields are empty strings.
using LogbookRow = QStringList;

// Exactly NCOLS texts: absent (null or invalid) values become "", others their
// text form (59 -> "59"); extra values are dropped, a short row is padded.
LogbookRow fit_row(const QVariantList& values);
LogbookRow fit_row(const QStringList& values);

// A failure of the logbook file; the text is SQLite's own message.
class LogbookError : public core::Error {
  public:
    LogbookError(const QString& text, int code) : core::Error(text), code_(code) {}
    // SQLite's extended result code (SQLITE_FULL, SQLITE_READONLY, ...).
    int code() const { return code_; }

  private:
    int code_;
};

namespace detail {
struct SqliteCloser {
    void operator()(sqlite3* db) const noexcept;
};
}  // namespace detail

class LogbookDb {
  public:
    // How long a call waits for a lock another program holds on the file (a
    // logbook tool reading it, say) before it fails with "database is locked".
    static constexpr std::chrono::milliseconds BUSY_TIMEOUT{2000};

    // Opens or creates the file and the `qsos` table. A file of another tool is
    // fine if its `qsos` has the 13 columns; anything else in it is left alone.
    // Throws LogbookError (not a database, cannot open, cannot create the table,
    // columns missing, locked past busy_timeout).
    explicit LogbookDb(const QString& path, std::chrono::milliseconds busy_timeout = BUSY_TIMEOUT);
    ~LogbookDb();
    LogbookDb(LogbookDb&&) noexcept;
    LogbookDb& operator=(LogbookDb&&) noexcept;
    LogbookDb(const LogbookDb&) = delete;
    LogbookDb& operator=(const LogbookDb&) = delete;

    const QString& path() const { return path_; }

    // All contacts in stored order (ascending id). NULL reads as "", numbers as text.
    QList<LogbookRow> rows() const;
    // Replaces the whole table by rows (each through fit_row) in one transaction.
    // On failure nothing in the file changes and LogbookError is thrown.
    void save(const QList<LogbookRow>& rows);
    // Releases the file. rows() and save() throw afterwards; closing twice is harmless.
    void close();
    bool is_open() const { return db_ != nullptr; }

  private:
    sqlite3* handle() const;

    QString path_;
    QByteArray select_sql_;
    std::unique_ptr<sqlite3, detail::SqliteCloser> db_;
};

}  // namespace app
