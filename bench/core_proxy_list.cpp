// Parsing the public proxy list: a generated page of 500 proxies as the site
// writes it (ISO-8859-1, accented names, CDATA descriptions, distances, mixed
// states), decoded and picked through once per iteration.
#include "core/proxy_list.h"

#include <benchmark/benchmark.h>
#include <QByteArray>

namespace {

constexpr int ENTRIES = 500;

// The literals are UTF-8, but the page declares ISO-8859-1, so each accented letter must become a
// single byte. Text outside that character set would not survive.
QByteArray latin1(const char* utf8) {
    return QString::fromUtf8(utf8).toLatin1();
}

QByteArray proxy_page(int count) {
    const QByteArray towns[] = {latin1("Málaga"), latin1("A Coruña"), latin1("Cádiz"),
                                latin1("León"),   latin1("Ávila"),    latin1("Logroño"),
                                "Valencia",       latin1("Castelló")};
    // Half the slots are Ready; the rest cover both spellings of busy, offline and an empty state.
    const char* states[] = {"Ready", "Ready", "Busy", "Ready", "BUSY", "Offline", "", "Ready"};
    QByteArray page = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<proxylist>\n";
    unsigned seed = 2024;
    for (int i = 0; i < count; ++i) {
        seed = seed * 1103515245u + 12345u;
        // Town and state each have eight choices and use separate bits of the seed, 8 to 10 here
        // and 12 to 14 below, so they do not move in step.
        const QByteArray& town = towns[(seed >> 8) % std::size(towns)];
        const QByteArray n = QByteArray::number(i);
        page += "  <proxy name=\"" + latin1("Estación ") + town + " " + n + "\">\n";
        // CDATA lets the tags and the bare ampersand stand unescaped in well-formed XML.
        page += "    <desc><![CDATA[Proxy de " + town +
                latin1(" <b>abierto</b> & sin contraseña; ") + "nodo " + n + "]]></desc>\n";
        // Distances rise with the index, but the added 0 to 9 puts neighbours out of order: entry
        // 10 lies between 3.70 and 12.70.
        page += "    <distance>" + QByteArray::number(0.37 * i + (seed >> 20) % 10, 'f', 2) +
                "</distance>\n";
        page +=
            QByteArray("    <status>") + states[(seed >> 12) % std::size(states)] + "</status>\n";
        page += "    <address>proxy" + n + ".ea" + QByteArray::number(i % 10) +
                ".example.net</address>\n";
        page += "    <port>" + QByteArray::number(8100 + i % 3) + "</port>\n  </proxy>\n";
    }
    return page + "</proxylist>\n";
}

void BM_parse_proxy_list(benchmark::State& state) {
    const QByteArray page = proxy_page(ENTRIES);
    qsizetype found = 0;
    for (auto _ : state) {
        const QList<core::proxy_list::Entry> entries = core::proxy_list::parse(page);
        found = entries.size();
        benchmark::DoNotOptimize(core::proxy_list::candidates(entries).size());
    }
    // Compared after the loop, so the check adds nothing to the timing.
    if (found != ENTRIES) state.SkipWithError("the generated page did not parse whole");
    state.SetBytesProcessed(state.iterations() * page.size());
    state.SetItemsProcessed(state.iterations() * ENTRIES);
}
BENCHMARK(BM_parse_proxy_list)->Unit(benchmark::kMicrosecond);

}  // namespace
