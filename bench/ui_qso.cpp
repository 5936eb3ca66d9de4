// One tick of the QSO meter timer (levels, heard check, end-of-reception check)
// with a QSO open and voice arriving. Target: under 0.5 ms.
//
// It opens a real QSO: the lab's directory on a free port, our transport on
// 127.0.0.1 and a lab station on 127.0.0.2 (both on the station ports
// 5199/5198), and the sound devices. Run it through scripts/with-test-audio
// where there is no sound card.

#include "app/secret_store.h"
#include "bench/ui_app.h"
#include "core/dispatcher.h"
#include "core/gsm.h"
#include "core/qso.h"
#include "core/qso_packets.h"
#include "tests/support/wait.h"
#include "tools/lab/directory_server.h"
#include "tools/lab/peer_station.h"
#include "ui/flows/directory_session.h"
#include "ui/flows/qso_flow.h"
#include "ui/flows/update_flow.h"
#include "ui/main_window.h"

#include <benchmark/benchmark.h>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

namespace {

using support::wait_until;

void BM_meter_tick(benchmark::State& state) {
    bench_app();
    QTemporaryDir dir;
    lab::DirectoryServer directory;
    directory.set_accounts({{QStringLiteral("EA4TST"), QStringLiteral("pw")}});
    auto secrets = std::make_shared<app::MemorySecretStore>();
    secrets->write(QStringLiteral("password"), QStringLiteral("pw"));
    auto s = std::make_unique<QSettings>(dir.filePath(QStringLiteral("parlonet.ini")),
                                         QSettings::IniFormat);
    s->setValue(QStringLiteral("callsign"), QStringLiteral("EA4TST"));
    s->setValue(QStringLiteral("server"), QStringLiteral("127.0.0.1:%1").arg(directory.port()));
    s->setValue(QStringLiteral("proxy/mode"), QStringLiteral("direct"));

    auto w = std::make_unique<ui::MainWindow>(std::move(s), secrets);
    w->update_flow()->set_fetch([] { return std::optional<app::update::Release>(); });
    ui::DirectorySessionHooks hooks;
    hooks.probe.open_direct = [] {
        auto d = std::make_shared<core::Dispatcher>(QStringLiteral("127.0.0.1"));
        d->start();
        return std::shared_ptr<core::Transport>(d);
    };
    w->directory_session()->set_hooks(hooks);
    w->on_connect();
    if (!wait_until([&] { return w->connected(); }, 10000)) {
        state.SkipWithError("no connection to the lab directory");
        return;
    }

    lab::PeerStation peer(lab::answering_station(QStringLiteral("127.0.0.2")));
    peer.start();
    core::Station station;
    station.callsign = QStringLiteral("EA4ANS");
    station.node = 101;
    station.ip = QStringLiteral("127.0.0.2");
    w->start_qso(station);
    ui::QsoFlow* flow = w->qso_flow();
    if (!wait_until(
            [&] {
                return flow->session() &&
                       flow->session()->state() == QLatin1String(core::Qso::CONNECTED);
            },
            5000)) {
        state.SkipWithError("no QSO (sound devices? run through scripts/with-test-audio)");
        return;
    }

    // Voice keeps arriving at the real pace, so the tick sees a live reception.
    std::atomic<bool> stop{false};
    std::thread voice([&] {
        core::Gsm gsm;
        QByteArray pcm(320 * 4, '\0');
        for (int i = 0; i < 640; ++i)
            reinterpret_cast<qint16*>(pcm.data())[i] =
                static_cast<qint16>(6000 * std::sin(i * 0.3));
        QList<QByteArray> frames;
        for (int i = 0; i < 4; ++i) frames << gsm.encode(pcm.mid(i * 320, 320));
        int seq = 0;
        while (!stop.load()) {
            peer.send_voice(QStringLiteral("127.0.0.1"), seq++, frames);
            std::this_thread::sleep_for(std::chrono::milliseconds(80));
        }
    });
    wait_until([] { return false; }, 300);

    for (auto _ : state) flow->update_meters();

    stop = true;
    voice.join();
    w->stop_qso();
    w->disconnect_all();
    wait_until([&] { return !w->has_directory_worker(); }, 3000);
    w.reset();
    peer.stop();
}
BENCHMARK(BM_meter_tick)->Unit(benchmark::kMicrosecond);

}  // namespace
