// PARLONET_TEST_LABEL(audio)
// PARLONET_TEST_SOUND_OUTPUT: plays into the test device.
// Received voice under network jitter, end to end: a lab station in a call
// with a real Qso sends a 20-second transmission whose packets are each late
// by a random 0-60 ms; the session's decoded audio goes into two real AudioIO
// on the private sound device that scripts/with-test-audio sets up, one with
// the playout delay and one without, so both hear the very same packets.
// Without the device these tests skip; under CI=true a missing device is a
// failure.
//
// The dispatcher binds free loopback ports and the lab station the same
// numbers on an address of its own, so no fixed station port is used.

#include "app/audio_io.h"
#include "core/dispatcher.h"
#include "core/net/socket.h"
#include "core/qso.h"
#include "core/qso_packets.h"
#include "core/timer_service.h"
#include "tools/lab/peer_station.h"

#include <gtest/gtest.h>
#include <QtEndian>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using app::AudioIO;
using clock_type = std::chrono::steady_clock;

namespace {

constexpr auto WAIT = 5s;  // bound of every wait for something expected
constexpr double TRANSMISSION = 20.0;
constexpr double JITTER = 0.06;
const QString OWN_IP = QStringLiteral("127.0.0.1");
const QString PEER_IP = QStringLiteral("127.0.0.61");

double since(clock_type::time_point t) {
    return std::chrono::duration<double>(clock_type::now() - t).count();
}

template <typename Pred>
bool wait_until(Pred pred, std::chrono::milliseconds timeout = WAIT,
                std::chrono::milliseconds step = 5ms) {
    const auto deadline = clock_type::now() + timeout;
    while (!pred()) {
        if (clock_type::now() > deadline) return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

app::AudioOptions with_delay(double seconds) {
    app::AudioOptions o;
    o.playout_delay = seconds;
    return o;
}

QByteArray frame(std::int16_t value) {
    const std::vector<std::int16_t> samples(AudioIO::OUT_BLOCK, value);
    QByteArray out(AudioIO::OUT_BLOCK * 2, Qt::Uninitialized);
    qToLittleEndian<std::int16_t>(samples.data(), AudioIO::OUT_BLOCK, out.data());
    return out;
}

class AudioJitter : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!qEnvironmentVariableIsEmpty("PARLONET_TEST_AUDIO")) return;
        if (qEnvironmentVariable("CI") == QLatin1String("true"))
            FAIL() << "no test sound device under CI: run the tests through "
                      "scripts/with-test-audio (PARLONET_TEST_AUDIO is not set)";
        GTEST_SKIP() << "no test sound device: run through scripts/with-test-audio to "
                        "include the audio device tests";
    }

    // Both streams of a started AudioIO are running at the device's pace.
    static bool warmed_up(const AudioIO& a) {
        const long before = a.captured_blocks();
        return wait_until([&] { return a.captured_blocks() >= before + 2; });
    }
};

TEST_F(AudioJitter, PlayoutDelayLeavesNoGapWhereImmediatePlayHasMany) {
    // Declared first, so that they outlive every thread that calls into them.
    std::mutex mutex;
    std::condition_variable called;
    bool incoming = false;
    std::atomic<int> frames{0};
    AudioIO delayed(nullptr, AudioIO::DEFAULT_DEVICE, AudioIO::DEFAULT_DEVICE);
    AudioIO immediate(nullptr, AudioIO::DEFAULT_DEVICE, AudioIO::DEFAULT_DEVICE, with_delay(0));
    ASSERT_NO_THROW(delayed.start());
    ASSERT_NO_THROW(immediate.start());
    ASSERT_TRUE(warmed_up(delayed));
    ASSERT_TRUE(warmed_up(immediate));

    auto dispatcher = std::make_shared<core::Dispatcher>(OWN_IP, 0, 0);
    dispatcher->set_on_incoming([&](const QString& ip, const QByteArray& data) {
        if (ip != PEER_IP || !core::qso_packets::is_sdes(data)) return;
        {
            std::lock_guard lock(mutex);
            incoming = true;
        }
        called.notify_all();
    });
    dispatcher->start();

    lab::PeerConfig config = lab::answering_station(PEER_IP);
    config.ctrl_port = config.peer_ctrl_port = dispatcher->ctrl_port();
    config.audio_port = config.peer_audio_port = dispatcher->audio_port();
    lab::PeerStation peer(config);
    peer.start();

    core::QsoCallbacks callbacks;
    callbacks.on_audio = [&](const QByteArray& pcm) {
        delayed.play(pcm);
        immediate.play(pcm);
        frames.fetch_add(1);
    };
    core::QsoTiming timing;
    timing.bye_grace = 0.1;
    // The lab station calls; the session answers it, as an incoming call.
    peer.call(OWN_IP);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(called.wait_for(lock, WAIT, [&] { return incoming; }));
    }
    auto qso = core::Qso::create(QStringLiteral("EA1TST"), QStringLiteral("Juan"), PEER_IP,
                                 QString(), callbacks, dispatcher, timing);
    qso->accept();
    ASSERT_TRUE(wait_until([&] { return peer.in_call(); }));

    lab::Transmission t;
    t.seconds = TRANSMISSION;
    t.max_jitter = JITTER;
    // A draw whose first packet is on time (0.3 ms late), the common case; a
    // first packet that is late itself gives immediate play slack for free.
    t.seed = 39;
    const auto started = clock_type::now();
    peer.send_transmission(t);
    const auto report =
        peer.wait_transmission(std::chrono::seconds(static_cast<int>(TRANSMISSION) + 10));
    ASSERT_TRUE(report.has_value()) << "the transmission did not finish";
    // Played out to the end; the silence after it changes no count.
    EXPECT_TRUE(
        wait_until([&] { return delayed.queued_output() == 0 && immediate.queued_output() == 0; }));
    const double took = since(started);
    const int with = delayed.underruns();
    const int without = immediate.underruns();
    std::printf(
        "jitter 0-%.0f ms over %.1f s (%d packets, largest delay %.1f ms, lab's own "
        "lateness at most %.1f ms): underruns with the %.0f ms playout delay %d, "
        "without it %d\n",
        JITTER * 1e3, took, report->packets, report->max_delay * 1e3, report->max_overshoot * 1e3,
        AudioIO::PLAYOUT_DELAY * 1e3, with, without);

    qso->disconnect();
    delayed.stop();
    immediate.stop();
    peer.stop();
    core::timer_service::shutdown();
    dispatcher->stop();

    const int packets = static_cast<int>(TRANSMISSION / AudioIO::PERIOD);
    EXPECT_EQ(report->packets, packets);
    EXPECT_EQ(frames.load(), packets * 4);  // nothing lost on loopback
    EXPECT_GT(report->max_delay, JITTER * 0.9);
    EXPECT_EQ(with, 0);
    // Without the delay each gap moves playback later for good, so gaps come
    // only until the worst lateness so far has been met: with 60 ms of jitter
    // and 20 ms callbacks, two or three in one transmission (and as many
    // again in every transmission after it). The delay spares them all.
    EXPECT_GE(without, 2);
}

TEST_F(AudioJitter, BeepIsNotHeldAndVoiceAfterItStillIs) {
    AudioIO a(nullptr, AudioIO::DEFAULT_DEVICE, AudioIO::DEFAULT_DEVICE);
    ASSERT_NO_THROW(a.start());
    ASSERT_TRUE(warmed_up(a));

    // The tone (six callbacks) plays out at once; held, it would take the
    // delay longer.
    auto t = clock_type::now();
    a.beep();
    ASSERT_TRUE(wait_until([&] { return a.queued_output() == 0; }, WAIT, 1ms));
    const double tone = since(t);

    // Voice right after it is a transmission's start all the same.
    t = clock_type::now();
    for (int i = 0; i < 4; ++i) a.play(frame(1000));
    ASSERT_TRUE(wait_until([&] { return a.queued_output() < 4; }, WAIT, 1ms));
    const double voice = since(t);
    a.stop();
    std::printf("tone played out in %.0f ms; first voice waited %.0f ms\n", tone * 1e3,
                voice * 1e3);
    EXPECT_LT(tone, 0.25);
    EXPECT_GE(voice, AudioIO::PLAYOUT_DELAY - 0.02);
    EXPECT_EQ(a.underruns(), 0);
}

// The lab's side alone, no device needed: a transmission to a given address
// and port keeps its schedule within the jitter asked for, and a seed
// repeats its draw.
TEST(LabTransmission, KeepsTheScheduleWithinTheJitter) {
    lab::PeerConfig config = lab::answering_station(PEER_IP);
    config.ctrl_port = config.audio_port = 0;
    lab::PeerStation peer(config);
    peer.start();
    core::net::UdpSocket sink(OWN_IP, 0);
    sink.set_recv_timeout(2.0);

    lab::Transmission t;
    t.seconds = 0.8;
    t.max_jitter = JITTER;
    t.seed = 7;
    t.to_ip = OWN_IP;
    t.to_port = sink.local_port();
    std::vector<double> max_delays;
    for (int run = 0; run < 2; ++run) {
        peer.send_transmission(t);
        std::vector<std::pair<double, QByteArray>> got;  // arrival, packet
        const auto start = clock_type::now();
        while (got.size() < 10) {
            const auto d = sink.recv_from(4096);
            ASSERT_TRUE(d.has_value()) << "packet " << got.size() << " did not come";
            got.emplace_back(since(start), d->data);
        }
        const auto report = peer.wait_transmission(WAIT);
        ASSERT_TRUE(report.has_value());
        EXPECT_EQ(report->packets, 10);
        max_delays.push_back(report->max_delay);
        for (size_t k = 0; k < got.size(); ++k) {
            const auto frames = core::qso_packets::parse_voice(got[k].second);
            ASSERT_TRUE(frames.has_value());
            EXPECT_EQ(frames->size(), 4);
            EXPECT_EQ(qFromBigEndian<quint16>(got[k].second.constData() + 2), run * 10 + k);
            // Late by the draw only (and what a busy machine adds).
            EXPECT_GE(got[k].first, k * AudioIO::PERIOD - 0.005) << "packet " << k;
            EXPECT_LE(got[k].first, k * AudioIO::PERIOD + JITTER + 0.03) << "packet " << k;
        }
    }
    EXPECT_GT(max_delays[0], 0.0);
    EXPECT_DOUBLE_EQ(max_delays[0], max_delays[1]);
    peer.stop();
}

}  // namespace
