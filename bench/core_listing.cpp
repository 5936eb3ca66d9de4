// Parsing a full directory listing against merely splitting the same bytes into
// lines: the parser should cost no more than a few splits.
#include "core/directory_client.h"
#include "tools/lab/directory_server.h"

#include <benchmark/benchmark.h>
#include <random>

namespace {

// About what a busy network lists: mostly users, some repeaters and links, a few
// conference rooms with user counts, and the server's notices on top.
QByteArray realistic_listing(int count) {
    // The fixed seed repeats the same draws on every run, so timings compare. Adding, removing or
    // reordering a pick() changes all the entries after it.
    std::mt19937 rng(2024);
    // Gives 0 to n - 1; n must be positive, as zero would divide by zero.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const char* places[] = {"Madrid", "Barcelona", "Valencia", "Sevilla", "Zaragoza",
                            "Bilbao", "Vigo",      "Murcia",   "Palma",   "Oviedo"};
    const char* words[] = {"QRV 2m",    "Radio club", "Equipo FT-991", "Antena vertical",
                           "Nodo fijo", "Portable",   "Escucha",       "caf\u00e9 y radio"};
    QList<core::Station> stations;
    stations.reserve(count);
    for (int i = 0; i < count; ++i) {
        core::Station s;
        // Out of 100 values, 0 to 2 make a room, 3 to 14 an -R station, 15 to 24 an -L station,
        // and the other 75 a plain callsign.
        const int kind = pick(100);
        const QString call = QStringLiteral("E%1%2%3%4%5")
                                 .arg(QChar(u'A' + pick(4)))
                                 .arg(pick(10))
                                 .arg(QChar(u'A' + pick(26)))
                                 .arg(QChar(u'A' + pick(26)))
                                 .arg(QChar(u'A' + pick(26)));
        if (kind < 3) {
            // The entry's index keeps room names distinct even when the place repeats, as in
            // *VIGO-12*.
            s.callsign = QStringLiteral("*%1-%2*")
                             .arg(QString::fromLatin1(places[pick(10)]).toUpper())
                             .arg(i);
            // Users stay between 0 and 39, so a room that has the limit of 50 is never over it.
            s.users = pick(40);
            if (pick(2)) s.max_users = 50;
        } else if (kind < 15) {
            s.callsign = call + QStringLiteral("-R");
        } else if (kind < 25) {
            s.callsign = call + QStringLiteral("-L");
        } else {
            s.callsign = call;
        }
        s.description = QStringLiteral("%1 %2 %3")
                            .arg(QLatin1String(places[pick(10)]))
                            .arg(QString::fromUtf8(words[pick(8)]))
                            .arg(pick(1000));
        // Six in ten are ON, two BUSY and two UNKNOWN. The time is set only below 5, so a value of
        // 5 gives a station that is ON without a time.
        const int st = pick(10);
        s.status = st < 6   ? QStringLiteral("ON")
                   : st < 8 ? QStringLiteral("BUSY")
                            : QStringLiteral("UNKNOWN");
        if (st < 5)
            s.time = QStringLiteral("%1:%2").arg(pick(24)).arg(pick(60), 2, 10, QChar(u'0'));
        s.node = 100000 + pick(900000);
        // The first number stays within 1 to 223, below the multicast range, and the last avoids 0
        // and 255.
        s.ip = QStringLiteral("%1.%2.%3.%4")
                   .arg(1 + pick(223))
                   .arg(pick(256))
                   .arg(pick(256))
                   .arg(1 + pick(254));
        stations.append(s);
    }
    return lab::listing_bytes(stations, {QStringLiteral("Bienvenido al directorio Parlonet"),
                                         QStringLiteral("Mantenimiento el domingo a las 08:00")});
}

// Built on the first call and then shared, so both benchmarks work on identical bytes and their
// byte rates can be compared directly.
const QByteArray& listing() {
    static const QByteArray data = realistic_listing(7000);
    return data;
}

void BM_parse_listing(benchmark::State& state) {
    const QByteArray& raw = listing();
    // Checked once before the timed loop: a parser that dropped entries, or took the notices for
    // stations, would otherwise just look faster or slower.
    if (core::parse_listing(raw).stations.size() != 7000)
        state.SkipWithError("listing not parsed whole");
    for (auto _ : state) {
        core::Listing l = core::parse_listing(raw);
        benchmark::DoNotOptimize(l);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * raw.size());
}
BENCHMARK(BM_parse_listing)->Unit(benchmark::kMicrosecond);

// The baseline: it finds the line ends and makes one QByteArray per line, without looking at the
// fields.
void BM_split_lines(benchmark::State& state) {
    const QByteArray& raw = listing();
    for (auto _ : state) {
        QList<QByteArray> lines = raw.split('\n');
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * raw.size());
}
BENCHMARK(BM_split_lines)->Unit(benchmark::kMicrosecond);

}  // namespace
