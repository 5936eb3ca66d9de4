// APRS-IS receive throughput: the lab server writes a feed of typical lines
// as fast as loopback takes them; each goes through the client's socket
// reader, decoder and line splitter (and the parser) up to on_raw.
#include "app/aprs_client.h"
#include "tools/lab/aprs_server.h"

#include <benchmark/benchmark.h>
#include <QStringList>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// A mix of what a busy feed carries: positions with comments, weather,
// status and the odd message to someone else.
QStringList feed_lines(int count) {
    QStringList lines;
    lines.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QString src = QStringLiteral("LU%1ABC-%2").arg(i % 10).arg(i % 16);
        switch (i % 4) {
            case 0:
                lines << src + QStringLiteral(
                                   ">APRS,TCPIP*,qAC,T2LAB:=3436.%1S/05822.%2W-"
                                   "PHG2360 Estación de prueba %3")
                                   .arg(i % 100, 2, 10, QLatin1Char('0'))
                                   .arg(i % 97, 2, 10, QLatin1Char('0'))
                                   .arg(i);
                break;
            case 1:
                lines << src + QStringLiteral(
                                   ">APRS,WIDE2-1,qAR,LU1XYZ:@092345z3436.00S/05822.00W_"
                                   "090/005g010t068r000p000P000h85b10132");
                break;
            case 2:
                lines << src + QStringLiteral(">APZTRV,TCPIP*,qAC,T2LAB:>En el aire, QRV 145.170");
                break;
            default:
                lines << src + QStringLiteral(">APZTRV,TCPIP*,qAC,T2LAB::LW2DEF   :hola{%1")
                                   .arg(i % 99 + 1);
                break;
        }
    }
    return lines;
}

void BM_aprs_receive(benchmark::State& state) {
    const int per_round = static_cast<int>(state.range(0));
    const QStringList lines = feed_lines(per_round);
    const QString call = QStringLiteral("N0CALL-7");
    lab::AprsServer server;
    // Before the client: its destructor's stop() still reports into them.
    std::mutex mutex;
    std::condition_variable cv;
    long long seen = 0;
    bool verified = false;
    app::AprsClient client(call, QString::number(lab::aprs_passcode(call)),
                           QStringLiteral("127.0.0.1"), server.port(), QString(),
                           QStringLiteral("1.05"));
    client.set_on_state([&](const QString& s, const QString&) {
        std::lock_guard lock(mutex);
        verified = s == QLatin1String("verified");
        cv.notify_all();
    });
    client.set_on_raw([&](const QString& line) {
        benchmark::DoNotOptimize(line.size());
        std::lock_guard lock(mutex);
        if (++seen % per_round == 0) cv.notify_all();
    });
    client.start();
    {
        std::unique_lock lock(mutex);
        if (!cv.wait_for(lock, std::chrono::seconds(5), [&] { return verified; })) {
            state.SkipWithError("the lab server did not verify the login");
            return;
        }
        seen = 0;
    }

    long long target = 0;
    for (auto _ : state) {
        target += per_round;
        server.feed(lines);
        std::unique_lock lock(mutex);
        if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return seen >= target; })) {
            state.SkipWithError("lines went missing");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(target));
    client.stop();
}
BENCHMARK(BM_aprs_receive)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
