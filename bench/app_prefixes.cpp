// Country look-ups as the APRS panel makes them for every packet it hears: a
// mix of real-looking source calls with SSIDs, some in lower case, some of no
// known country.
#include "app/prefixes.h"

#include <benchmark/benchmark.h>
#include <QStringList>

namespace {

// Must not be empty: both loops below read mix[i] before they check for the end.
QStringList calls() {
    return {
        "LU1ABC-9", "LW3DKO",   "lu7hz-7",  "AZ2XYZ-10", "LU4FTA-15", "L21ESC",   "EA4XYZ-9",
        "EA8ABC",   "ea1ba-5",  "RA3ABC-9", "UA9CDV",    "UA0LQ-7",   "DL1ABC-9", "DB0ZZ-10",
        "K1ABC-9",  "W6XYZ-7",  "N0CALL",   "KL7ABC-5",  "KH6ABC",    "PY2ABC-9", "PU2KZK-15",
        "CE3ABC-9", "CX1ABC",   "JA1ABC-7", "JH1XXX-9",  "VK2ABC-9",  "G4ABC",    "GM3ABC-9",
        "I1ABC-9",  "IT9ABC",   "F5ABC-9",  "VE3ABC-9",  "ON4ABC",    "PA3ABC-9", "OH2ABC",
        "SM5ABC-9", "SP9ABC",   "OK1ABC-1", "HB9ABC",    "OE1ABC-9",  "ZL1ABC",   "ZS6ABC-9",
        "Q1ABC",    "NOCALL-0", "WIDE1-1",  "TCPIP",     "APRS",      "QZ9Z-9",   "1A0KM",
        "XX9ABC",
    };
}

void BM_country_of(benchmark::State& state) {
    // Taken before the loop, so getting the table is not timed.
    const app::prefixes::PrefixTable& table = app::prefixes::PrefixTable::shared();
    const QStringList mix = calls();
    qsizetype i = 0;
    for (auto _ : state) {
        QString code = table.country_of(mix[i]);
        benchmark::DoNotOptimize(code);
        // With the 50 calls above, i runs from 0 to 49 and then starts again at 0, so each call
        // weighs about the same in a long run.
        if (++i == mix.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_country_of);

void BM_district_of(benchmark::State& state) {
    const app::prefixes::PrefixTable& table = app::prefixes::PrefixTable::shared();
    // Const, so that mix[i] in the timed loop reads the list without QList's check for a detach.
    const QStringList mix = calls();
    qsizetype i = 0;
    for (auto _ : state) {
        QString district = table.district_of(mix[i]);
        // Keeps the compiler from dropping a look-up whose result nobody reads.
        benchmark::DoNotOptimize(district);
        if (++i == mix.size()) i = 0;
    }
    // One look-up per iteration, so items per second are look-ups per second.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_district_of);

}  // namespace
