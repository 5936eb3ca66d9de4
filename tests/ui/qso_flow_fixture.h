#pragma once
// The window's QSO flow against the lab: the directory session of
// directory_session_fixture.h, connected over a direct transport on 127.0.0.1,
// lab stations on 127.0.0.2 and up, all on the station ports 5199/5198, the virtual sound device of
// scripts/with-test-audio, and every time scaled down to milliseconds. Questions are answered by
// the test.

#include "app/audio_io.h"
#include "core/dispatcher.h"
#include "core/gsm.h"
#include "core/qso.h"
#include "core/qso_packets.h"
#include "core/timer_service.h"
#include "tests/support/qso_recorder.h"
#include "tests/ui/directory_session_fixture.h"
#include "tools/lab/peer_station.h"
#include "ui/flows/qso_flow.h"
#include "ui/panels/heard_panel.h"
#include "ui/panels/levels_panel.h"
#include "ui/panels/qso_panel.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>
#include <QThread>
#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

namespace qso_test {

using namespace std::chrono_literals;
using Kind = lab::Received::Kind;
using session_test::wait_until;
using ui::QsoFlow;

const QString OWN_IP = QStringLiteral("127.0.0.1");
const QString OWN_CALL = QStringLiteral("EA4TST");

// A fifth of the real times: 1.5 s between transmissions is 300 ms here.
inline ui::QsoFlowTimings scaled_timings() {
    ui::QsoFlowTimings t;
    t.meter_ms = 7;
    t.rx_hold_ms = 50;
    t.roger_gap_ms = 120;
    t.rx_gap_ms = 300;
    t.session = support::fast_timing();
    return t;
}

inline core::Station station_at(const QString& callsign, const QString& ip, int node = 4711) {
    core::Station s;
    s.callsign = callsign;
    s.description = QStringLiteral("Lab");
    s.node = node;
    s.ip = ip;
    s.status = QStringLiteral("ON");
    return s;
}

class QsoFlowTest : public session_test::SessionTest {
  protected:
    // Tests that open sound devices; the others run everywhere.
    static bool have_audio() { return !qEnvironmentVariableIsEmpty("PARLONET_TEST_AUDIO"); }
    void require_audio() {
        if (have_audio()) return;
        if (qEnvironmentVariable("CI") == QLatin1String("true"))
            FAIL() << "no test sound device under CI: run the tests through "
                      "scripts/with-test-audio (PARLONET_TEST_AUDIO is not set)";
        GTEST_SKIP() << "no test sound device: run through scripts/with-test-audio";
    }

    void SetUp() override {
        SessionTest::SetUp();
        hooks.probe.open_direct = [this] {
            // The station ports: a dispatcher sends to the peer's port of the same number.
            auto d = std::make_shared<core::Dispatcher>(OWN_IP);
            d->start();
            std::lock_guard lock(m);
            transport = d;
            return std::shared_ptr<core::Transport>(d);
        };
        apply_hooks();
        flow()->set_timings(scaled_timings());
        flow()->set_hooks(test_hooks());
    }

    // Questions answered by the test, the real clock and devices.
    ui::QsoFlowHooks test_hooks() {
        ui::QsoFlowHooks h;
        h.ask = [this](const QString& title, const QString& text) {
            questions << title + QStringLiteral(": ") + text;
            return ask ? ask() : answer;
        };
        return h;
    }

    // The flow's clock becomes `manual`, which only the test moves.
    ui::QsoFlowHooks with_manual_clock(ui::QsoFlowHooks h) {
        h.clock = [m = manual] { return m->load(); };
        return h;
    }
    // The meter on the manual clock with the real times: the test stamps each
    // received packet with a time of its choosing and runs the meter's ticks
    // itself (the timer never fires), so no stall of a loaded machine counts.
    void use_meter_clock() {
        flow()->set_hooks(with_manual_clock(test_hooks()));
        ui::QsoFlowTimings t = flow()->timings();
        t.meter_ms = 24 * 3600 * 1000;
        t.rx_hold_ms = ui::QsoFlowTimings::RX_HOLD;
        t.roger_gap_ms = ui::QsoFlowTimings::ROGER_GAP;
        t.rx_gap_ms = ui::QsoFlowTimings::RX_GAP;
        flow()->set_timings(t);
    }
    // One voice packet of the peer, received at manual time t, then a meter tick.
    void packet_at(lab::PeerStation& s, qint64 t) {
        manual->store(t);
        s.send_voice(OWN_IP, seq++, voice_frames());
        ASSERT_TRUE(wait_until([&] { return flow()->last_audio() == t; }, 3000))
            << "packet stamped at " << t << " never arrived";
        flow()->update_meters();
    }
    // A transmission of the peer from `from`, ms long, a packet every 80 ms (as
    // it sends them); returns the time of its last packet.
    qint64 transmission_at(lab::PeerStation& s, qint64 from, int ms) {
        qint64 t = from;
        for (; t <= from + ms; t += 80) {
            packet_at(s, t);
            if (testing::Test::HasFatalFailure()) break;
        }
        return t - 80;
    }
    // The meter's ticks after `from` up to and including `to`, with nothing received.
    void ticks_until(qint64 from, qint64 to) {
        for (qint64 t = from + ui::QsoFlowTimings::METER_MS; t < to;
             t += ui::QsoFlowTimings::METER_MS) {
            manual->store(t);
            flow()->update_meters();
        }
        manual->store(to);
        flow()->update_meters();
    }

    void TearDown() override {
        SessionTest::TearDown();
        for (auto& s : stations) s->stop();
        stations.clear();
        // Grace timers of ended sessions hold their transports.
        core::timer_service::shutdown();
    }

    QsoFlow* flow() const { return w->qso_flow(); }
    ui::QsoPanel* panel() const { return w->qso_panel(); }
    ui::HeardPanel* heard() const { return w->heard_panel(); }

    // A lab station at ip. Connect first.
    lab::PeerStation& station(lab::PeerConfig config) {
        std::shared_ptr<core::Dispatcher> t;
        {
            std::lock_guard lock(m);
            t = transport;
        }
        EXPECT_TRUE(t) << "connect before making stations";
        config.timing.tick = 0.002;
        if (config.timing.keep_alive == lab::PeerTiming{}.keep_alive)
            config.timing.keep_alive = 0.05;
        config.timing.call_retry = 0.03;
        config.timing.echo_gap = 0.1;
        stations.push_back(std::make_unique<lab::PeerStation>(std::move(config)));
        stations.back()->start();
        return *stations.back();
    }
    void drop_station(lab::PeerStation& s) {
        s.stop();
        std::erase_if(stations, [&](const auto& p) { return p.get() == &s; });
    }

    bool wait_state(const QString& state, int ms = 5000) {
        return wait_until([&] { return flow()->session() && flow()->session()->state() == state; },
                          ms);
    }
    // Calls the station and waits for "conn".
    bool call_and_connect(const lab::PeerStation& s, const QString& callsign) {
        w->start_qso(station_at(callsign, s.ip()));
        return wait_state(QString::fromLatin1(core::Qso::CONNECTED)) &&
               wait_until([&] { return panel()->badge()->text() == QStringLiteral("Connected"); });
    }
    bool wait_closed(int ms = 5000) {
        return wait_until([&] { return !flow()->is_open(); }, ms);
    }

    // Lets the event loop run for ms.
    static void run_for(int ms) {
        wait_until([] { return false; }, ms);
    }
    // Waits for pred (or ms) without running the event loop: the session's
    // reports stay queued meanwhile.
    template <class Pred>
    static bool hold(Pred pred, int ms) {
        return support::spin_until(pred, ms);
    }

    QList<QByteArray> voice_frames() {
        const QByteArray pcm = support::tone_block(440.0, 4 * 160);
        QList<QByteArray> frames;
        for (int i = 0; i < 4; ++i) frames << gsm.encode(pcm.mid(i * 320, 320));
        return frames;
    }

    // One transmission of the peer on the real clock: voice packets every 16 ms for ms.
    void transmit(lab::PeerStation& s, int ms) {
        const QList<QByteArray> frames = voice_frames();
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            s.send_voice(OWN_IP, seq++, frames);
            run_for(16);
        }
    }

    // Answers the next real question box of the flow once it is up: runs
    // while_open first (inside the box's modal loop), then presses button. A
    // box that is not up within 5 s fails the test; should it come later, it
    // is answered No so that nothing waits on it.
    void answer_question(QMessageBox::StandardButton button,
                         std::function<void()> while_open = {}) {
        auto* poll = new QTimer(w.get());
        auto clock = std::make_shared<QElapsedTimer>();
        auto late = std::make_shared<bool>(false);
        clock->start();
        QObject::connect(poll, &QTimer::timeout, [this, poll, clock, late, button, while_open] {
            auto* box = w->findChild<QMessageBox*>(QStringLiteral("qso_question"));
            const bool up = box && box->isVisible();
            if (!up) {
                if (!*late && clock->elapsed() >= 5000) {
                    *late = true;
                    ADD_FAILURE() << "the question box did not come up within 5 s";
                }
                return;  // the window's end stops the polling
            }
            poll->stop();
            poll->deleteLater();
            if (*late) {
                box->done(QMessageBox::No);
                return;
            }
            if (while_open) while_open();
            box->button(button)->click();
        });
        poll->start(5);
    }

    int count_in_log(const QString& text) const { return log_text().count(text); }
    QStringList heard_calls() const {
        QStringList out;
        for (int r = 0; r < heard()->model()->rowCount(); ++r)
            out << heard()->model()->index(r, ui::HeardPanel::COL_CALL).data().toString();
        return out;
    }

    std::shared_ptr<core::Dispatcher> transport;
    std::vector<std::unique_ptr<lab::PeerStation>> stations;
    core::Gsm gsm;
    int seq = 0;
    // The flow's clock after with_manual_clock, in milliseconds.
    std::shared_ptr<std::atomic<qint64>> manual = std::make_shared<std::atomic<qint64>>(1'000'000);
    QStringList questions;
    bool answer = false;
    std::function<bool()> ask;
};

}  // namespace qso_test
