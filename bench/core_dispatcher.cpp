// Dispatcher latency on loopback: a peer's datagram through the control loop to
// its handler and back out with send_ctrl; and the cost of start() + stop().
#include "core/dispatcher.h"
#include "core/net/socket.h"

#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

const QString HOST = QStringLiteral("127.0.0.1");
const QString PEER = QStringLiteral("127.0.0.2");

void BM_dispatcher_roundtrip(benchmark::State& state) {
    core::Dispatcher d(HOST, 0, 0);
    // The peer listens on the dispatcher's control port number at its own
    // address, so the echo sent with send_ctrl reaches it.
    core::net::UdpSocket peer(PEER, d.ctrl_port());
    peer.set_recv_timeout(1.0);
    d.register_peer(PEER,
                    core::make_handler([&d](const QByteArray& data) { d.send_ctrl(PEER, data); }),
                    nullptr);
    d.start();

    const QByteArray packet(144, '\x5a');  // the size of a voice packet
    std::vector<double> samples;
    samples.reserve(1 << 16);
    for (auto _ : state) {
        const auto t0 = clock_type::now();
        peer.send_to(HOST, d.ctrl_port(), packet);
        auto echo = peer.recv_from(4096);
        const auto t1 = clock_type::now();
        if (!echo) {
            state.SkipWithError("echo lost");
            break;
        }
        const double seconds = std::chrono::duration<double>(t1 - t0).count();
        state.SetIterationTime(seconds);
        samples.push_back(seconds * 1e6);
    }
    d.stop();
    if (!samples.empty()) {
        std::sort(samples.begin(), samples.end());
        state.counters["p50_us"] = samples[samples.size() / 2];
        state.counters["p99_us"] = samples[samples.size() * 99 / 100];
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_dispatcher_roundtrip)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_dispatcher_stop(benchmark::State& state) {
    for (auto _ : state) {
        core::Dispatcher d(HOST, 0, 0);
        const auto t0 = clock_type::now();
        d.start();
        d.stop();
        state.SetIterationTime(std::chrono::duration<double>(clock_type::now() - t0).count());
    }
}
BENCHMARK(BM_dispatcher_stop)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
