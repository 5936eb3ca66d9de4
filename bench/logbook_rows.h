/*
 * Generates logbook rows from a fixed seed and times reading them back from a database. A
 * benchmark first saves the result of realistic_rows() through app::LogbookDb, then hands an open
 * database to measure_rows(), which reports an error unless it finds exactly the expected number
 * of rows. Equal counts give equal rows, and a shorter list matches the start of a longer one. The
 * functions are inline because several source files include this header.
 */
#pragma once
// A busy station's logbook rows, shared by the store and panel benchmarks so
// both measure the same data.

#include "app/logbook_db.h"

#include <benchmark/benchmark.h>
#include <QList>
#include <random>

namespace bench_logbook {

// A busy station's log: mostly short FM and digital contacts, many with a name
// and place (some with accents), some with a locator, frequency or comment.
inline QList<app::LogbookRow> realistic_rows(int count) {
    std::mt19937 rng(2026);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto letter = [&] { return QChar(static_cast<char16_t>(u'A' + pick(26))); };
    // Repeated and empty entries set the weights: two names in sixteen are blank. The pick()
    // limits below are written as plain numbers, so they must follow any change in the length of
    // these arrays.
    const char* names[] = {"José",   "María",  "Jürgen", "Ann",    "Pierre", "Łukasz",
                           "Carmen", "Íñigo",  "Bob",    "Hans",   "Begoña", "",
                           "",       "Giulia", "Søren",  "Takeshi"};
    const char* qths[] = {"Madrid", "Málaga",   "A Coruña", "Zürich", "Lyon",     "Kraków",
                          "Bilbao", "Valencia", "",         "",       "Göteborg", "Porto"};
    const char* bands[] = {"2m", "2m", "70cm", "6m", "10m", ""};
    const char* modes[] = {"FM", "FM", "DIGITALVOICE", "PARLONET", "SSB", "C4FM"};
    const char* comments[] = {"",
                              "",
                              "",
                              "tnx QSO 73",
                              "via repeater",
                              "señal 5/9 fuerte",
                              "first QSO on 70cm",
                              "QSL via bureau"};
    QList<app::LogbookRow> rows;
    rows.reserve(count);
    for (int i = 0; i < count; ++i) {
        // The row starts with all its columns, so the optional ones skipped below still exist as
        // empty cells. The indexes used here need NCOLS to be at least 13.
        app::LogbookRow r(app::NCOLS);
        // Years run from 2020 to 2026. Days stop at 28, so the date is valid in every month,
        // February included.
        r[0] = QStringLiteral("20%1-%2-%3")
                   .arg(20 + pick(7))
                   .arg(1 + pick(12), 2, 10, QChar(u'0'))
                   .arg(1 + pick(28), 2, 10, QChar(u'0'));
        r[1] = QStringLiteral("%1:%2")
                   .arg(pick(24), 2, 10, QChar(u'0'))
                   .arg(pick(60), 2, 10, QChar(u'0'));
        // Two letters, a digit and two letters, as in EA4BC. Nothing prevents the same callsign
        // from coming up twice.
        r[2] = QStringLiteral("%1%2%3%4%5")
                   .arg(letter())
                   .arg(letter())
                   .arg(pick(10))
                   .arg(letter())
                   .arg(letter());
        r[3] = QString::fromUtf8(bands[pick(6)]);
        r[4] = QString::fromUtf8(modes[pick(6)]);
        r[5] = QStringLiteral("5%1").arg(5 + pick(5));
        r[6] = QStringLiteral("59");
        r[7] = QString::fromUtf8(names[pick(16)]);
        r[8] = QString::fromUtf8(qths[pick(12)]);
        // pick(3) is zero one time in three, so about a third of the rows get this column; the
        // next column has the same odds, and the one after it one in four.
        if (!pick(3))
            r[9] =
                QStringLiteral("%1%2%3%4").arg(letter()).arg(letter()).arg(pick(10)).arg(pick(10));
        // Ranges from 144.000 to 145.999 whatever band was drawn above, so the columns of a row
        // need not agree with each other.
        if (!pick(3))
            r[10] = QStringLiteral("14%1.%2").arg(4 + pick(2)).arg(pick(1000), 3, 10, QChar(u'0'));
        if (!pick(4)) r[11] = QStringLiteral("Y");
        r[12] = QString::fromUtf8(comments[pick(8)]);
        rows.append(r);
    }
    return rows;
}

// Reading every row of the database, `count` of them, once per iteration.
inline void measure_rows(benchmark::State& state, app::LogbookDb& db, int count) {
    for (auto _ : state) {
        // The list is also destroyed inside the loop, so the time covers releasing the rows as
        // well as reading them.
        const auto rows = db.rows();
        if (rows.size() != count) state.SkipWithError("wrong row count");
        benchmark::DoNotOptimize(rows.constData());
    }
    state.SetItemsProcessed(state.iterations() * count);
}

}  // namespace bench_logbook
