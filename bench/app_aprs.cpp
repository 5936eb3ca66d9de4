// The APRS-IS reader's per-line work: parse_line over the fixture of real lines
// (every kind the servers send, a few dozen of them), one line per item.
#include "app/aprs.h"

#include <benchmark/benchmark.h>
#include <QFile>
#include <QStringList>

namespace {

QStringList fixture_lines() {
    QFile f(QStringLiteral(PARLONET_SOURCE_DIR "/tests/fixtures/aprs/lines.tsv"));
    QStringList out;
    if (!f.open(QIODevice::ReadOnly)) return out;
    for (const QString& l : QString::fromUtf8(f.readAll()).split(u'\n'))
        if (!l.isEmpty() && !l.startsWith(u';')) out.append(l.section(u'\t', 0, 0));
    return out;
}

void BM_parse_line(benchmark::State& state) {
    const QStringList lines = fixture_lines();
    if (lines.isEmpty()) {
        state.SkipWithError("fixture lines.tsv not found");
        return;
    }
    for (auto _ : state) {
        for (const QString& l : lines) {
            auto p = app::aprs::parse_line(l);
            benchmark::DoNotOptimize(p);
        }
    }
    state.SetItemsProcessed(state.iterations() * lines.size());
}
BENCHMARK(BM_parse_line);

}  // namespace
