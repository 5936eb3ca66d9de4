// The logbook's bulk work: ADIF export and import of a large log (100 000
// records, about 15 MB), and the whole-table rewrite and read of a 50 000-row
// file on disk that the panel does after every change.
#include "app/adif.h"
#include "app/logbook_db.h"

#include <benchmark/benchmark.h>
#include <QTemporaryDir>
#include <random>

namespace {

// A busy station's log: mostly short FM and digital contacts, many with a name
// and place (some with accents), some with a locator, frequency or comment.
QList<app::LogbookRow> realistic_rows(int count) {
    std::mt19937 rng(2026);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto letter = [&] { return QChar(static_cast<char16_t>(u'A' + pick(26))); };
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
        app::LogbookRow r(app::NCOLS);
        r[0] = QStringLiteral("20%1-%2-%3")
                   .arg(20 + pick(7))
                   .arg(1 + pick(12), 2, 10, QChar(u'0'))
                   .arg(1 + pick(28), 2, 10, QChar(u'0'));
        r[1] = QStringLiteral("%1:%2")
                   .arg(pick(24), 2, 10, QChar(u'0'))
                   .arg(pick(60), 2, 10, QChar(u'0'));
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
        if (!pick(3))
            r[9] =
                QStringLiteral("%1%2%3%4").arg(letter()).arg(letter()).arg(pick(10)).arg(pick(10));
        if (!pick(3))
            r[10] = QStringLiteral("14%1.%2").arg(4 + pick(2)).arg(pick(1000), 3, 10, QChar(u'0'));
        if (!pick(4)) r[11] = QStringLiteral("Y");
        r[12] = QString::fromUtf8(comments[pick(8)]);
        rows.append(r);
    }
    return rows;
}

const QList<app::LogbookRow>& big_log() {
    static const QList<app::LogbookRow> rows = realistic_rows(100000);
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
    for (auto _ : state) {
        const auto rows = db.rows();
        if (rows.size() != DB_ROWS) state.SkipWithError("wrong row count");
        benchmark::DoNotOptimize(rows.constData());
    }
    state.SetItemsProcessed(state.iterations() * DB_ROWS);
}
BENCHMARK(BM_logbook_rows)->Unit(benchmark::kMillisecond);

}  // namespace
