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
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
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

// What each output callback of one AudioIO saw as it began, recorded from the
// callback itself into room set aside beforehand: its wall time, the device's
// output time and the items waiting.
struct CallbackLog {
    struct Entry {
        clock_type::time_point wall;
        double output_time;
        int queued;
    };
    static constexpr int ROOM = 1 << 13;  // callbacks, 160 s of output

    explicit CallbackLog() : entries(ROOM) {}
    // Set before the AudioIO starts, so every callback sees it.
    const AudioIO* audio = nullptr;
    std::vector<Entry> entries;
    std::atomic<int> count{0};

    std::function<void()> hook() {
        return [this] {
            const int n = count.load(std::memory_order_relaxed);
            if (n >= ROOM || !audio) return;
            entries[n] = {clock_type::now(), audio->output_time(), audio->queued_output()};
            count.store(n + 1, std::memory_order_release);
        };
    }
    // The entries so far; stable while the AudioIO is stopped.
    std::vector<Entry> taken() const {
        const int n = count.load(std::memory_order_acquire);
        return {entries.begin(), entries.begin() + n};
    }
    // The longest wall time between two callbacks from `from` on.
    double longest_pause(clock_type::time_point from) const {
        double longest = 0.0;
        const auto e = taken();
        for (size_t i = 1; i < e.size(); ++i)
            if (e[i].wall >= from)
                longest = std::max(
                    longest, std::chrono::duration<double>(e[i].wall - e[i - 1].wall).count());
        return longest;
    }
};

app::AudioOptions with_delay(double seconds, std::function<void()> before_fill = {}) {
    app::AudioOptions o;
    o.playout_delay = seconds;
    o.before_fill = std::move(before_fill);
    return o;
}

QByteArray frame(std::int16_t value) {
    const std::vector<std::int16_t> samples(AudioIO::OUT_BLOCK, value);
    QByteArray out(AudioIO::OUT_BLOCK * 2, Qt::Uninitialized);
    qToLittleEndian<std::int16_t>(samples.data(), AudioIO::OUT_BLOCK, out.data());
    return out;
}

// Runs its function on leaving the scope, an early ASSERT's return included.
struct AtExit {
    std::function<void()> fn;
    ~AtExit() {
        if (fn) fn();
    }
};

class AudioJitter : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!qEnvironmentVariableIsEmpty("PARLONET_TEST_AUDIO")) return;
        if (under_ci())
            FAIL() << "no test sound device under CI: run the tests through "
                      "scripts/with-test-audio (PARLONET_TEST_AUDIO is not set)";
        GTEST_SKIP() << "no test sound device: run through scripts/with-test-audio to "
                        "include the audio device tests";
    }

    static bool under_ci() { return qEnvironmentVariable("CI") == QLatin1String("true"); }
};

// Both streams of a started AudioIO are running at the device's pace.
bool warmed_up(const AudioIO& a) {
    const long before = a.captured_blocks();
    return wait_until([&] { return a.captured_blocks() >= before + 2; });
}

// One 20-second transmission heard by both AudioIO.
struct JitterRun {
    lab::TransmissionReport report;
    int frames = 0;
    int with = 0;     // underruns with the playout delay
    int without = 0;  // and without it
    double took = 0.0;
    double longest_pause = 0.0;  // between output callbacks of either AudioIO, s
};

// The lab sender late by more than this, or output callbacks further apart,
// and the run measured the machine rather than the playout: the first spends
// slack that the jitter is meant to have, the second makes the callbacks
// catch up in a burst that the queue cannot cover.
constexpr double MAX_SENDER_LATENESS = 0.02;
constexpr double MAX_CALLBACK_PAUSE = 0.1;

void run_transmission(JitterRun& run) {
    // Declared first, so that they outlive every thread that calls into them.
    std::mutex mutex;
    std::condition_variable called;
    bool incoming = false;
    std::atomic<int> frames{0};
    CallbackLog delayed_log;
    CallbackLog immediate_log;
    AudioIO delayed(nullptr, AudioIO::DEFAULT_DEVICE, AudioIO::DEFAULT_DEVICE,
                    with_delay(AudioIO::PLAYOUT_DELAY, delayed_log.hook()));
    AudioIO immediate(nullptr, AudioIO::DEFAULT_DEVICE, AudioIO::DEFAULT_DEVICE,
                      with_delay(0, immediate_log.hook()));
    delayed_log.audio = &delayed;
    immediate_log.audio = &immediate;

    std::shared_ptr<core::Dispatcher> dispatcher;
    std::unique_ptr<lab::PeerStation> peer;
    std::shared_ptr<core::Qso> qso;
    const AtExit cleanup{[&] {
        if (qso) qso->disconnect();
        delayed.stop();
        immediate.stop();
        if (peer) peer->stop();
        core::timer_service::shutdown();
        if (dispatcher) dispatcher->stop();
    }};

    ASSERT_NO_THROW(delayed.start());
    ASSERT_NO_THROW(immediate.start());
    ASSERT_TRUE(warmed_up(delayed));
    ASSERT_TRUE(warmed_up(immediate));

    dispatcher = std::make_shared<core::Dispatcher>(OWN_IP, 0, 0);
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
    peer = std::make_unique<lab::PeerStation>(config);
    peer->start();

    core::QsoCallbacks callbacks;
    callbacks.on_audio = [&](const QByteArray& pcm) {
        delayed.play(pcm);
        immediate.play(pcm);
        frames.fetch_add(1);
    };
    core::QsoTiming timing;
    timing.bye_grace = 0.1;
    // The lab station calls; the session answers it, as an incoming call.
    peer->call(OWN_IP);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(called.wait_for(lock, WAIT, [&] { return incoming; }));
    }
    qso = core::Qso::create(QStringLiteral("EA1TST"), QStringLiteral("Juan"), PEER_IP, QString(),
                            callbacks, dispatcher, timing);
    qso->accept();
    ASSERT_TRUE(wait_until([&] { return peer->in_call(); }));

    lab::Transmission t;
    t.seconds = TRANSMISSION;
    t.max_jitter = JITTER;
    // A draw whose first packet is on time (0.3 ms late), the common case; a
    // first packet that is late itself gives immediate play slack for free.
    t.seed = 39;
    const auto started = clock_type::now();
    peer->send_transmission(t);
    const auto report =
        peer->wait_transmission(std::chrono::seconds(static_cast<int>(TRANSMISSION) + 10));
    ASSERT_TRUE(report.has_value()) << "the transmission did not finish";
    // Played out to the end; the silence after it changes no count.
    EXPECT_TRUE(
        wait_until([&] { return delayed.queued_output() == 0 && immediate.queued_output() == 0; }));
    run.took = since(started);
    run.with = delayed.underruns();
    run.without = immediate.underruns();
    run.report = *report;
    run.frames = frames.load();
    delayed.stop();
    immediate.stop();
    run.longest_pause =
        std::max(delayed_log.longest_pause(started), immediate_log.longest_pause(started));
}

TEST_F(AudioJitter, PlayoutDelayLeavesNoGapWhereImmediatePlayHasMany) {
    // A loaded machine can spoil a run; it is then repeated, and its figures
    // are printed either way.
    constexpr int ATTEMPTS = 3;
    JitterRun run;
    QString why_invalid;
    bool valid = false;
    for (int attempt = 1; attempt <= ATTEMPTS && !valid; ++attempt) {
        run = JitterRun{};
        run_transmission(run);
        if (HasFatalFailure()) return;
        std::printf(
            "attempt %d: jitter 0-%.0f ms over %.1f s (%d packets, largest delay %.1f ms, lab's "
            "own lateness at most %.1f ms, longest pause between output callbacks %.0f ms): "
            "underruns with the %.0f ms playout delay %d, without it %d\n",
            attempt, JITTER * 1e3, run.took, run.report.packets, run.report.max_delay * 1e3,
            run.report.max_overshoot * 1e3, run.longest_pause * 1e3, AudioIO::PLAYOUT_DELAY * 1e3,
            run.with, run.without);
        std::fflush(stdout);
        if (run.report.max_overshoot > MAX_SENDER_LATENESS)
            why_invalid = QStringLiteral("the lab sender was %1 ms late")
                              .arg(run.report.max_overshoot * 1e3, 0, 'f', 1);
        else if (run.longest_pause > MAX_CALLBACK_PAUSE)
            why_invalid = QStringLiteral("the output callbacks paused for %1 ms")
                              .arg(run.longest_pause * 1e3, 0, 'f', 0);
        else
            valid = true;
        if (!valid)
            std::printf("attempt %d is no measurement: %s\n", attempt, qPrintable(why_invalid));
    }
    if (!valid) {
        const QString text = QStringLiteral(
                                 "no valid measurement in %1 attempts, the machine is "
                                 "too busy; last: %2")
                                 .arg(ATTEMPTS)
                                 .arg(why_invalid);
        if (under_ci()) FAIL() << text.toStdString();
        GTEST_SKIP() << text.toStdString();
    }

    const int packets = static_cast<int>(TRANSMISSION / AudioIO::PERIOD);
    EXPECT_EQ(run.report.packets, packets);
    EXPECT_EQ(run.frames, packets * 4);  // nothing lost on loopback
    EXPECT_GT(run.report.max_delay, JITTER * 0.9);
    EXPECT_EQ(run.with, 0);
    // Without the delay each gap moves playback later for good, so gaps come
    // until the worst lateness so far has been met: some in every
    // transmission. The delay spares them all.
    EXPECT_GT(run.without, run.with) << "underruns without the delay: " << run.without;
}

TEST_F(AudioJitter, BeepIsNotHeldAndVoiceAfterItStillIs) {
    // Measured in the device's output time, which the hold runs on, from
    // what each callback found queued.
    CallbackLog log;
    AudioIO a(nullptr, AudioIO::DEFAULT_DEVICE, AudioIO::DEFAULT_DEVICE,
              with_delay(AudioIO::PLAYOUT_DELAY, log.hook()));
    log.audio = &a;
    const AtExit cleanup{[&] { a.stop(); }};
    ASSERT_NO_THROW(a.start());
    ASSERT_TRUE(warmed_up(a));

    a.beep();
    ASSERT_TRUE(wait_until([&] { return a.queued_output() == 0; }, WAIT, 1ms));
    // A callback finds the queue empty before the voice comes.
    const int logged = log.count.load();
    ASSERT_TRUE(wait_until([&] { return log.count.load() > logged; }, WAIT, 1ms));
    // Voice right after it is a transmission's start all the same.
    for (int i = 0; i < 4; ++i) a.play(frame(1000));
    // Two frames played, so a callback has found the first one gone.
    ASSERT_TRUE(wait_until([&] { return a.queued_output() < 3; }, WAIT, 1ms));
    a.stop();

    // The output times of: the first callback that found the tone, the first
    // after it that found the queue empty, the first that found voice and the
    // first that found some of it played.
    const auto e = log.taken();
    size_t i = 0;
    const auto next = [&](auto pred) {
        while (i < e.size() && !pred(e[i])) ++i;
        return i < e.size() ? e[i].output_time : -1.0;
    };
    const double tone_seen = next([](const auto& x) { return x.queued > 0; });
    const double tone_done = next([](const auto& x) { return x.queued == 0; });
    const double voice_seen = next([](const auto& x) { return x.queued > 0; });
    const double voice_begun = next([](const auto& x) { return x.queued < 4; });
    for (const double t : {tone_seen, tone_done, voice_seen, voice_begun})
        ASSERT_GE(t, 0.0) << "the callbacks' log is incomplete";
    const double tone = tone_done - tone_seen;
    const double voice = voice_begun - voice_seen;
    std::printf("in output time: tone played out in %.0f ms; first voice waited %.0f ms\n",
                tone * 1e3, voice * 1e3);
    const double callback = static_cast<double>(AudioIO::OUT_BLOCK) / AudioIO::RATE;
    // Six callbacks of tone, held it would be eight more.
    EXPECT_LE(tone, AudioIO::ROGER_MS / 1000.0 + 1e-6);
    // The hold, then the callback that plays the first frame.
    EXPECT_GE(voice, AudioIO::PLAYOUT_DELAY + callback - 1e-6);
    EXPECT_LE(voice, AudioIO::PLAYOUT_DELAY + callback + 1e-6);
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
        // Before the lab's schedule starts, so no arrival can seem early.
        const auto start = clock_type::now();
        peer.send_transmission(t);
        std::vector<std::pair<double, QByteArray>> got;  // arrival, packet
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
            // Late by the draw only, and what a busy machine adds: a loaded
            // CI machine under a sanitizer can add tens of milliseconds.
            EXPECT_GE(got[k].first, k * AudioIO::PERIOD - 0.001) << "packet " << k;
            EXPECT_LE(got[k].first, k * AudioIO::PERIOD + JITTER + 0.1) << "packet " << k;
        }
    }
    EXPECT_GT(max_delays[0], 0.0);
    EXPECT_DOUBLE_EQ(max_delays[0], max_delays[1]);
    peer.stop();
}

}  // namespace
