// The national monitor's add() at national traffic: below the station bound,
// where every packet is a known station or a new one with room left, and at the
// bound, where every packet is a new station that first pushes out the least
// recently heard (the scan of all records).
#include "app/monitor.h"

#include <benchmark/benchmark.h>
#include <QSet>
#include <QStringList>
#include <random>

namespace {

// Distinct call signs as APRS-IS sends them: LU/LW/AZ, a digit, two or three
// letters, mostly with an SSID.
QStringList realistic_calls(int n) {
    static const char* const PREFIXES[] = {"LU", "LW", "AZ"};
    static const char* const SSIDS[] = {"",    "",   "",    "-9",  "-9", "-7",
                                        "-10", "-1", "-15", "-WX", "-5", "-14"};
    std::mt19937 rng(11);
    QStringList out;
    QSet<QString> seen;
    while (out.size() < n) {
        QString call =
            QString::fromLatin1(PREFIXES[rng() % 3]) + QChar(char16_t(u'0' + rng() % 10));
        const int letters = 2 + int(rng() % 2);
        for (int k = 0; k < letters; ++k) call += QChar(char16_t(u'A' + rng() % 26));
        call += QString::fromLatin1(SSIDS[rng() % std::size(SSIDS)]);
        if (!seen.contains(call)) {
            seen.insert(call);
            out.append(call);
        }
    }
    return out;
}

// (a) 1500 stations, heard in random order, about 150 packets per second of
// stamped time.
void BM_monitor_add(benchmark::State& state) {
    const QStringList calls = realistic_calls(1500);
    std::mt19937 rng(5);
    std::vector<int> order(1 << 16);
    for (int& i : order) i = int(rng() % calls.size());

    app::Monitor monitor;
    double ts = 1'700'000'000.0;
    size_t at = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(monitor.add(calls[order[at]], ts));
        at = (at + 1) & (order.size() - 1);
        ts += 1.0 / 150;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["stations"] = double(monitor.stations().size());
}
BENCHMARK(BM_monitor_add);

// (b) 4000 stations in turn under a bound of 2000: each one was dropped before
// it comes round again, so every add is a new station that evicts another.
void BM_monitor_add_evicting(benchmark::State& state) {
    const QStringList calls = realistic_calls(4000);
    app::Monitor monitor;
    double ts = 1'700'000'000.0;
    for (int i = 0; i < app::Monitor::MAX_STATIONS; ++i) monitor.add(calls[i], ts += 1.0 / 150);

    qsizetype at = app::Monitor::MAX_STATIONS;
    for (auto _ : state) {
        benchmark::DoNotOptimize(monitor.add(calls[at], ts));
        if (++at == calls.size()) at = 0;
        ts += 1.0 / 150;
    }
    if (monitor.stations().size() != app::Monitor::MAX_STATIONS)
        state.SkipWithError("the bound did not hold");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_monitor_add_evicting);

}  // namespace
