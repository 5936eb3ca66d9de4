// The logbook's bulk work: ADIF export and import of a large log (100 000
// records, about 15 MB), and the whole-table rewrite and read of a 50 000-row
// file on disk that the panel does after every change.
#include "app/adif.h"
#include "app/logbook_db.h"
#include "bench/logbook_rows.h"

#include <benchmark/benchmark.h>
#include <QTemporaryDir>

namespace {

const QList<app::LogbookRow>& big_log() {
    static const QList<app::LogbookRow> rows = bench_logbook::realistic_rows(100000);
    return rows;
}

void BM_adif_format(benchmark::State& state) {
    const auto& rows = big_log();
    const qsizetype bytes = app::adif::format_adif(rows, QStringLiteral("Q1ABC")).toUtf8().size();
    for (auto _ : state) {
        const QString text = app::adif::format_adif(rows, QStringLiteral("Q1ABC"));
        benchmark::DoNotOptimize(text.constData());
    }
    // Bytes of the file as written, in UTF-8.
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["records"] = static_cast<double>(rows.size());
}
BENCHMARK(BM_adif_format)->Unit(benchmark::kMillisecond);

void BM_adif_parse(benchmark::State& state) {
    const QString text = app::adif::format_adif(big_log(), QStringLiteral("Q1ABC"));
    const qsizetype bytes = text.toUtf8().size();
    for (auto _ : state) {
        const auto rows = app::adif::parse_adif(text);
        if (rows.size() != big_log().size()) state.SkipWithError("wrong record count");
        benchmark::DoNotOptimize(rows.constData());
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_adif_parse)->Unit(benchmark::kMillisecond);

// What an import costs as the panel does it: decoding the file, then parsing.
void BM_adif_import(benchmark::State& state) {
    const QByteArray file = app::adif::format_adif(big_log(), QStringLiteral("Q1ABC")).toUtf8();
    for (auto _ : state) {
        const auto rows = app::adif::parse_adif(QString::fromUtf8(file));
        benchmark::DoNotOptimize(rows.constData());
    }
    state.SetBytesProcessed(state.iterations() * file.size());
}
BENCHMARK(BM_adif_import)->Unit(benchmark::kMillisecond);

constexpr int DB_ROWS = 50000;

void BM_logbook_save(benchmark::State& state) {
    QTemporaryDir dir;
    const QList<app::LogbookRow> rows = big_log().mid(0, DB_ROWS);
    app::LogbookDb db(dir.filePath(QStringLiteral("logbook.db")));
    db.save(rows);  // every save after the first replaces a full table, as in use
    for (auto _ : state) db.save(rows);
    state.SetItemsProcessed(state.iterations() * rows.size());
}
BENCHMARK(BM_logbook_save)->Unit(benchmark::kMillisecond);

void BM_logbook_rows(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("logbook.db"));
    app::LogbookDb(path).save(big_log().mid(0, DB_ROWS));
    app::LogbookDb db(path);
    bench_logbook::measure_rows(state, db, DB_ROWS);
}
BENCHMARK(BM_logbook_rows)->Unit(benchmark::kMillisecond);

}  // namespace
