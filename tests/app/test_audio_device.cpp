// PARLONET_TEST_LABEL(audio)
// PARLONET_TEST_SOUND_OUTPUT: plays into the test device and listens to its monitor.
// AudioIO on a real sound device: the private PulseAudio null sink that
// scripts/with-test-audio sets up and announces with PARLONET_TEST_AUDIO=1.
// Its monitor is the default input, so what AudioIO plays comes back through
// its own capture. Without the device these tests skip; under CI=true a
// missing device is a failure.
//
// The null sink runs at real-time pace, so these tests take real time: the
// pacing measurement lasts PACING_SECONDS.

#include "app/audio_devices.h"
#include "app/audio_io.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <QProcess>
#include <QtEndian>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <numbers>
#include <numeric>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using app::AudioError;
using app::AudioIO;
using clock_type = std::chrono::steady_clock;

namespace {

constexpr double PACING_SECONDS = 10.0;
constexpr auto WAIT = 3s;  // bound of every wait for something expected

double since(clock_type::time_point t) {
    return std::chrono::duration<double>(clock_type::now() - t).count();
}

template <typename Pred>
bool wait_until(Pred pred, std::chrono::milliseconds timeout = WAIT) {
    const auto deadline = clock_type::now() + timeout;
    while (!pred()) {
        if (clock_type::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Every block handed to on_block, with its arrival time.
class Recorder {
  public:
    AudioIO::BlockFn fn() {
        return [this](const QByteArray& bytes) {
            std::vector<std::int16_t> samples(static_cast<size_t>(bytes.size() / 2));
            qFromLittleEndian<std::int16_t>(bytes.constData(), bytes.size() / 2, samples.data());
            std::lock_guard lock(mutex_);
            times_.push_back(clock_type::now());
            sizes_.push_back(bytes.size());
            blocks_.push_back(std::move(samples));
        };
    }
    size_t count() const {
        std::lock_guard lock(mutex_);
        return times_.size();
    }
    std::vector<clock_type::time_point> times() const {
        std::lock_guard lock(mutex_);
        return times_;
    }
    std::vector<qsizetype> sizes() const {
        std::lock_guard lock(mutex_);
        return sizes_;
    }
    std::vector<std::vector<std::int16_t>> blocks_from(size_t first) const {
        std::lock_guard lock(mutex_);
        return {blocks_.begin() + static_cast<std::ptrdiff_t>(std::min(first, blocks_.size())),
                blocks_.end()};
    }

  private:
    mutable std::mutex mutex_;
    std::vector<clock_type::time_point> times_;
    std::vector<qsizetype> sizes_;
    std::vector<std::vector<std::int16_t>> blocks_;
};

// Share of a block's energy at one frequency (Goertzel), 0..1.
double tone_share(const std::vector<std::int16_t>& x, double hz) {
    const double w = 2.0 * std::numbers::pi * hz / AudioIO::RATE;
    const double c = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0, energy = 0;
    for (const std::int16_t v : x) {
        const double s = v + c * s1 - s2;
        s2 = s1;
        s1 = s;
        energy += static_cast<double>(v) * v;
    }
    if (energy <= 0) return 0;
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;  // |X(f)|^2
    return 2.0 * power / static_cast<double>(x.size()) / energy;
}

// The best match among the blocks: share of the frequency, and its level.
std::pair<double, double> best_tone(const std::vector<std::vector<std::int16_t>>& blocks,
                                    double hz) {
    std::pair<double, double> best{0, 0};
    for (const auto& b : blocks) {
        const double share = tone_share(b, hz);
        if (share > best.first) best = {share, AudioIO::level(b)};
    }
    return best;
}

// Streams this process has open on the private PulseAudio server, as the server
// sees them: capture streams plus playback streams.
int server_streams_of_this_process() {
    const QString marker = QStringLiteral("application.process.id = \"%1\"").arg(getpid());
    int n = 0;
    for (const char* what : {"source-outputs", "sink-inputs"}) {
        QProcess p;
        p.start(QStringLiteral("pactl"), {QStringLiteral("list"), QString::fromLatin1(what)});
        if (!p.waitForFinished(5000) || p.exitCode() != 0) {
            p.kill();
            p.waitForFinished(1000);
            return -1;
        }
        n += QString::fromUtf8(p.readAllStandardOutput()).count(marker);
    }
    return n;
}

class AudioDevice : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!qEnvironmentVariableIsEmpty("PARLONET_TEST_AUDIO")) return;
        if (qEnvironmentVariable("CI") == QLatin1String("true"))
            FAIL() << "no test sound device under CI: run the tests through "
                      "scripts/with-test-audio (PARLONET_TEST_AUDIO is not set)";
        GTEST_SKIP() << "no test sound device: run through scripts/with-test-audio to "
                        "include the audio device tests";
    }

    // stop() within its bound, every time.
    static void stop_promptly(AudioIO& a) {
        const auto t = clock_type::now();
        a.stop();
        const double took = since(t);
        EXPECT_LT(took, 1.0);
        std::printf("stop() took %.1f ms\n", took * 1e3);
    }
};

TEST_F(AudioDevice, CapturesBlocksAndSendsThemEvery80ms) {
    Recorder rec;
    AudioIO a(rec.fn());
    ASSERT_NO_THROW(a.start());
    a.set_ptt(true);
    ASSERT_TRUE(wait_until([&] { return rec.count() > 0; })) << "no block reached on_block";
    const auto t0 = clock_type::now();
    const long captured0 = a.captured_blocks();
    std::this_thread::sleep_for(std::chrono::duration<double>(PACING_SECONDS));
    const long captured1 = a.captured_blocks();
    const double span = since(t0);
    stop_promptly(a);
    const size_t after_stop = rec.count();

    const double capture_rate = static_cast<double>(captured1 - captured0) / span;
    const auto times = rec.times();
    std::vector<double> gaps;
    for (size_t i = 1; i < times.size(); ++i)
        gaps.push_back(std::chrono::duration<double>(times[i] - times[i - 1]).count());
    ASSERT_GE(gaps.size(), static_cast<size_t>(PACING_SECONDS / 0.08) - 5);
    const double mean = std::accumulate(gaps.begin(), gaps.end(), 0.0) / gaps.size();
    double var = 0;
    for (const double g : gaps) var += (g - mean) * (g - mean);
    const double sd = std::sqrt(var / gaps.size());
    const auto [lo, hi] = std::minmax_element(gaps.begin(), gaps.end());
    std::printf(
        "pacing over %.1f s: %zu blocks, interval mean %.3f ms, sd %.3f ms, min %.1f ms, "
        "max %.1f ms; capture %.2f blocks/s; lost %d\n",
        span, times.size(), mean * 1e3, sd * 1e3, *lo * 1e3, *hi * 1e3, capture_rate, a.tx_lost());

    EXPECT_NEAR(mean, 0.080, 0.001);
    EXPECT_LT(sd, 0.005);
    EXPECT_EQ(a.tx_lost(), 0);
    EXPECT_NEAR(capture_rate, 12.5, 0.5);
    for (const qsizetype s : rec.sizes()) ASSERT_EQ(s, 1280);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(rec.count(), after_stop);  // nothing after stop()
}

TEST_F(AudioDevice, PlayedSoundComesOutOfTheOutputStream) {
    Recorder rec;
    AudioIO a(rec.fn());
    a.beep();  // not open yet: dropped
    EXPECT_EQ(a.queued_output(), 0);
    ASSERT_NO_THROW(a.start());
    a.set_ptt(true);
    ASSERT_TRUE(wait_until([&] { return rec.count() >= 2; }));
    // The null sink's monitor is silent until we play.
    for (const auto& b : rec.blocks_from(0)) EXPECT_EQ(AudioIO::level(b), 0.0);

    // 0.8 s of 500 Hz at half scale, as the 160-sample frames the QSO plays.
    size_t first = rec.count();
    double played_level = 0;
    for (int f = 0; f < 40; ++f) {
        std::vector<std::int16_t> frame(AudioIO::OUT_BLOCK);
        for (int i = 0; i < AudioIO::OUT_BLOCK; ++i)
            frame[i] = static_cast<std::int16_t>(
                16384 * std::sin(2 * std::numbers::pi * 500 * (f * AudioIO::OUT_BLOCK + i) /
                                 AudioIO::RATE));
        QByteArray bytes(AudioIO::OUT_BLOCK * 2, Qt::Uninitialized);
        qToLittleEndian<std::int16_t>(frame.data(), AudioIO::OUT_BLOCK, bytes.data());
        a.play(bytes);
        played_level = AudioIO::level(frame);
    }
    EXPECT_NEAR(played_level, 0.785, 0.001);  // -9 dBFS
    EXPECT_DOUBLE_EQ(a.rx_level(), played_level);
    // The output callback takes it all, and it comes back through the monitor
    // at the level it was played.
    ASSERT_TRUE(wait_until([&] { return a.queued_output() == 0; }));
    ASSERT_TRUE(wait_until([&] { return best_tone(rec.blocks_from(first), 500).first > 0.95; }))
        << "the tone did not come back; best share "
        << best_tone(rec.blocks_from(first), 500).first;
    EXPECT_NEAR(best_tone(rec.blocks_from(first), 500).second, played_level, 0.01);

    // The roger tone, three times: 1 kHz at a quarter of full scale.
    ASSERT_TRUE(wait_until([&] {
        const auto last = rec.blocks_from(rec.count() - 1);
        return !last.empty() && AudioIO::level(last.front()) == 0.0;
    }));  // the tone has passed
    first = rec.count();
    for (int i = 0; i < 3; ++i) a.beep();
    EXPECT_GE(a.queued_output(), 2);  // each takes six callbacks to play
    ASSERT_TRUE(wait_until([&] { return a.queued_output() == 0; }));
    ASSERT_TRUE(wait_until([&] { return best_tone(rec.blocks_from(first), 1000).first > 0.9; }))
        << "the roger tone did not come back; best share "
        << best_tone(rec.blocks_from(first), 1000).first;

    stop_promptly(a);
    a.beep();  // closed again: dropped
    EXPECT_EQ(a.queued_output(), 0);
}

TEST_F(AudioDevice, ListHoldsTheDeviceInLibraryOrder) {
    const auto list = app::audio_devices::list();
    ASSERT_FALSE(list.inputs.isEmpty());
    ASSERT_FALSE(list.outputs.isEmpty());
    for (const auto* side : {&list.inputs, &list.outputs}) {
        for (qsizetype i = 0; i < side->size(); ++i) {
            EXPECT_GE((*side)[i].index, 0);
            EXPECT_FALSE((*side)[i].name.isEmpty());
            if (i > 0) {
                EXPECT_LT((*side)[i - 1].index, (*side)[i].index);
            }
        }
    }
}

struct BadDevice {
    int input;
    int output;
    AudioError::Stream stream;
    int reported;
};

TEST_F(AudioDevice, UnknownDeviceIndexFailsWithAClearError) {
    int top = -1;
    const auto list = app::audio_devices::list();
    for (const auto* side : {&list.inputs, &list.outputs})
        for (const auto& d : *side) top = std::max(top, d.index);
    const int unknown = top + 50;
    const BadDevice cases[] = {
        {unknown, -1, AudioError::Stream::Input, unknown},
        {-7, -1, AudioError::Stream::Input, -7},  // negative, but not the default
        {-1, unknown, AudioError::Stream::Output, unknown},
    };
    for (const auto& c : cases) {
        AudioIO a([](const QByteArray&) {}, c.input, c.output);
        try {
            a.start();
            ADD_FAILURE() << "start() accepted devices " << c.input << ", " << c.output;
        } catch (const AudioError& e) {
            EXPECT_EQ(e.stream(), c.stream);
            EXPECT_EQ(e.device(), c.reported);
            EXPECT_EQ(e.detail(), QLatin1String("Invalid device"));
            const QString where = c.stream == AudioError::Stream::Input
                                      ? QStringLiteral("la entrada de audio")
                                      : QStringLiteral("la salida de audio");
            EXPECT_EQ(e.message(),
                      QStringLiteral("no se pudo abrir %1 (dispositivo %2): Invalid device")
                          .arg(where)
                          .arg(c.reported));
        }
        EXPECT_FALSE(a.running());
        a.beep();  // the output stream is not open
        EXPECT_EQ(a.queued_output(), 0);
        a.stop();  // nothing to stop, still fine
    }
}

TEST_F(AudioDevice, FailedStartLeavesNothingOpen) {
    ASSERT_EQ(server_streams_of_this_process(), 0);
    // The input opens first; the unknown output must take it down again.
    AudioIO bad([](const QByteArray&) {}, AudioIO::DEFAULT_DEVICE, 999);
    try {
        bad.start();
        FAIL() << "start() accepted output device 999";
    } catch (const AudioError& e) {
        EXPECT_EQ(e.stream(), AudioError::Stream::Output);
        EXPECT_EQ(e.device(), 999);
        EXPECT_TRUE(e.message().contains(QLatin1String("dispositivo 999"))) << e.what();
        EXPECT_TRUE(e.message().contains(QLatin1String("Invalid device"))) << e.what();
    }
    EXPECT_FALSE(bad.running());
    EXPECT_EQ(server_streams_of_this_process(), 0);

    // The same check sees the two streams of a working start, and their end.
    Recorder rec;
    AudioIO good(rec.fn());
    ASSERT_NO_THROW(good.start());
    EXPECT_TRUE(good.running());
    EXPECT_TRUE(wait_until([&] { return server_streams_of_this_process() == 2; }));
    stop_promptly(good);
    EXPECT_FALSE(good.running());
    EXPECT_TRUE(wait_until([&] { return server_streams_of_this_process() == 0; }));
}

TEST_F(AudioDevice, ChosenDeviceFromTheListOpens) {
    const auto list = app::audio_devices::list();
    ASSERT_FALSE(list.inputs.isEmpty());
    ASSERT_FALSE(list.outputs.isEmpty());
    auto find_default = [](const QList<app::audio_devices::Device>& l) {
        for (const auto& d : l)
            if (d.name == QLatin1String("default")) return d.index;
        return l.front().index;
    };
    AudioIO a([](const QByteArray&) {}, find_default(list.inputs), find_default(list.outputs));
    ASSERT_NO_THROW(a.start());
    const long before = a.captured_blocks();
    EXPECT_TRUE(wait_until([&] { return a.captured_blocks() >= before + 2; }));
    a.start();  // already started: nothing happens
    EXPECT_TRUE(a.running());
    stop_promptly(a);
}

}  // namespace
