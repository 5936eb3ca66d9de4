// Proxy tunnel latency on loopback: a voice-sized datagram from the client
// through the tunnel, out of the lab proxy's UDP port to a peer that echoes it,
// back into the tunnel and up to the handler.
#include "core/net/socket.h"
#include "core/proxy_dispatcher.h"
#include "tools/lab/proxy_server.h"

#include <benchmark/benchmark.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

const QString PEER = QStringLiteral("127.0.0.2");

void BM_tunnel_udp_roundtrip(benchmark::State& state) {
    // The peer answers to the source of each datagram: the proxy's UDP port.
    core::net::UdpSocket peer(PEER, 0);
    peer.set_recv_timeout(0.2);
    std::atomic<bool> done{false};
    std::thread echo([&] {
        while (!done.load()) {
            try {
                if (auto d = peer.recv_from(4096)) peer.send_to(d->ip, d->port, d->data);
            } catch (...) {
                return;
            }
        }
    });

    lab::ProxyServerConfig config;
    config.udp_ctrl_port = 0;
    config.udp_audio_port = 0;
    config.peer_ctrl_port = peer.local_port();
    lab::ProxyServer server(config);
    core::ProxyDispatcher proxy(server.host(), server.port(), QStringLiteral("EA4ABC"));
    proxy.connect();
    proxy.start();
    proxy.wait_ready(0.05);

    std::mutex mutex;
    std::condition_variable cv;
    int replies = 0;
    proxy.register_peer(PEER, core::make_handler([&](const QByteArray&) {
                            std::lock_guard lock(mutex);
                            ++replies;
                            cv.notify_all();
                        }),
                        nullptr);

    const QByteArray packet(144, '\x5a');  // the size of a voice packet
    std::vector<double> samples;
    samples.reserve(1 << 16);
    int expected = 0;
    for (auto _ : state) {
        const auto t0 = clock_type::now();
        proxy.send_ctrl(PEER, packet);
        ++expected;
        bool got;
        {
            std::unique_lock lock(mutex);
            got = cv.wait_for(lock, std::chrono::seconds(1), [&] { return replies >= expected; });
        }
        const auto t1 = clock_type::now();
        if (!got) {
            state.SkipWithError("echo lost");
            break;
        }
        const double seconds = std::chrono::duration<double>(t1 - t0).count();
        state.SetIterationTime(seconds);
        samples.push_back(seconds * 1e6);
    }
    proxy.stop();
    server.stop();
    done = true;
    peer.wake();
    echo.join();
    if (!samples.empty()) {
        std::sort(samples.begin(), samples.end());
        state.counters["p50_us"] = samples[samples.size() / 2];
        state.counters["p99_us"] = samples[samples.size() * 99 / 100];
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_tunnel_udp_roundtrip)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
