// How received voice is played out, driven through play() and the output
// callback with no device: the hold at the start of each transmission, steady
// play after it, what counts as an underrun, and the queue around them. One
// callback is 160 samples, 20 ms of the device's time.

#include "app/audio_io.h"
#include "app/audio_queues.h"

#include <gtest/gtest.h>
#include <QtEndian>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using app::AudioIO;
using app::AudioOptions;
using app::OutputQueue;

namespace {

constexpr int CALLBACK = AudioIO::OUT_BLOCK;
constexpr int PER_SECOND = AudioIO::RATE / CALLBACK;  // callbacks
constexpr int HOLD = 8;                               // callbacks of the 160 ms delay
constexpr int GAP = 30;                               // callbacks of the 0.6 s gap

QByteArray frame(std::int16_t tag) {
    const std::vector<std::int16_t> samples(CALLBACK, tag);
    QByteArray out(CALLBACK * 2, Qt::Uninitialized);
    qToLittleEndian<std::int16_t>(samples.data(), CALLBACK, out.data());
    return out;
}

AudioOptions with_delay(double seconds, std::function<void()> before_fill = {}) {
    AudioOptions o;
    o.playout_delay = seconds;
    o.before_fill = std::move(before_fill);
    return o;
}

// One AudioIO and its output timeline: each step is one callback, and frames
// can be played before it as if they had just arrived from the network.
class Playout {
  public:
    explicit Playout(double delay = AudioIO::PLAYOUT_DELAY, int device = AudioIO::DEFAULT_DEVICE)
        : audio(nullptr, device, device, with_delay(delay, [this] {
                    if (during_callback) std::exchange(during_callback, {})();
                })) {}

    // A frame tagged with its number arrives.
    void arrive(int frames = 1) {
        for (int i = 0; i < frames; ++i) audio.play(frame(static_cast<std::int16_t>(++sent)));
    }
    // One callback: the tag it played (0 for silence, -1 for a mix).
    int step() {
        std::vector<std::int16_t> out(CALLBACK, 12345);
        audio.process_output(out.data(), out.size());
        for (const auto s : out)
            if (s != out.front()) return -1;
        return out.front();
    }
    // n callbacks: what each played.
    std::vector<int> steps(int n) {
        std::vector<int> played;
        for (int i = 0; i < n; ++i) played.push_back(step());
        return played;
    }
    // A packet of four frames before every fourth callback, as the network
    // delivers them on time; what each callback played.
    std::vector<int> packets_on_time(int packets) {
        std::vector<int> played;
        for (int p = 0; p < packets; ++p) {
            arrive(4);
            for (int i = 0; i < 4; ++i) played.push_back(step());
        }
        return played;
    }

    // Runs once, inside the next callback, after it has looked at the queue
    // and before it takes from it: as if a frame landed just then.
    std::function<void()> during_callback;
    AudioIO audio;
    int sent = 0;
};

std::vector<int> silence(int n) {
    return std::vector<int>(static_cast<size_t>(n), 0);
}

std::vector<int> counting(int from, int n) {
    std::vector<int> v;
    for (int i = 0; i < n; ++i) v.push_back(from + i);
    return v;
}

std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(Playout, ProductionKeepsTheDelay) {
    // The counts of callbacks above rest on these.
    EXPECT_DOUBLE_EQ(AudioOptions{}.playout_delay, 0.16);
    EXPECT_DOUBLE_EQ(AudioIO::TRANSMISSION_GAP, 0.6);
}

TEST(Playout, FirstVoiceWaitsTheDelayThenPlaysSteadily) {
    Playout p;
    // Packets on time: after the 160 ms hold, 160 ms of voice and the next
    // packet are waiting, and every callback from then on has a frame.
    const auto played = p.packets_on_time(10);
    EXPECT_EQ(played, silence(HOLD) + counting(1, 32));
    EXPECT_EQ(p.audio.queued_output(), 8);  // the 160 ms of slack stays
    EXPECT_EQ(p.audio.underruns(), 0);
}

TEST(Playout, HoldIsReckonedFromTheFirstArrival) {
    // The delay is the slack of every later packet: a second packet that is
    // late, or an early burst, changes nothing of when playback starts.
    struct Case {
        const char* name;
        std::vector<int> arrivals;  // frames arriving before each callback
    };
    const Case cases[] = {
        {"one frame a callback", {1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {"second packet 60 ms late", {4, 0, 0, 0, 0, 0, 0, 4, 0}},
        {"160 ms at once", {8, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a single frame only", {1, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        Playout p;
        std::vector<int> played;
        for (const int n : c.arrivals) {
            p.arrive(n);
            played.push_back(p.step());
        }
        EXPECT_EQ(played, silence(HOLD) + counting(1, 1)) << c.name;
        EXPECT_EQ(p.audio.underruns(), 0) << c.name;
    }
}

TEST(Playout, LatePacketsWithinTheDelayLeaveNoGap) {
    // Each packet of 80 ms is up to 60 ms late (3 callbacks), the first one
    // on time: the 160 ms of slack absorbs it all.
    const int lateness[] = {0, 3, 0, 2, 3, 1, 0, 3, 3, 0, 2, 1, 3, 0};
    Playout p;
    std::vector<std::vector<int>> due(100);
    for (int k = 0; k < static_cast<int>(std::size(lateness)); ++k)
        due[k * 4 + lateness[k]].push_back(k);
    std::vector<int> played;
    for (int t = 0; t < 70; ++t) {
        for (size_t i = 0; i < due[t].size(); ++i) p.arrive(4);
        played.push_back(p.step());
    }
    EXPECT_EQ(played, silence(HOLD) + counting(1, 56) + silence(6));
    EXPECT_EQ(p.audio.underruns(), 0);
}

TEST(Playout, UnderrunsCountGapsInsideATransmissionOnly) {
    Playout p;
    p.packets_on_time(3);  // hold, then frames 1..4 played
    // Nothing arrives for 14 callbacks: 8 frames of slack, then 6 padded.
    EXPECT_EQ(p.steps(14), counting(5, 8) + silence(6));
    EXPECT_EQ(p.audio.underruns(), 0);  // not yet known to be a gap
    // More of the same transmission: the padded callbacks were underruns,
    // and it plays at once, without a new hold.
    p.arrive(4);
    EXPECT_EQ(p.steps(4), counting(13, 4));
    EXPECT_EQ(p.audio.underruns(), 6);

    // The end: silence long past the gap is not an underrun, nor is the
    // hold of the next transmission.
    EXPECT_EQ(p.steps(GAP + 10), silence(GAP + 10));
    p.arrive(4);
    EXPECT_EQ(p.steps(HOLD + 4), silence(HOLD) + counting(17, 4));
    EXPECT_EQ(p.audio.underruns(), 6);
}

TEST(Playout, PartlyPaddedCallbackIsOneUnderrun) {
    Playout p(0.0);
    p.audio.play(frame(1).left(100 * 2));  // 100 samples only
    std::vector<std::int16_t> out(CALLBACK);
    p.audio.process_output(out.data(), out.size());
    EXPECT_EQ(out[99], 1);
    EXPECT_EQ(out[100], 0);
    p.arrive();
    EXPECT_EQ(p.step(), 1);
    EXPECT_EQ(p.audio.underruns(), 1);
}

TEST(Playout, GapFromTheLastVoiceDecidesANewTransmission) {
    // Callbacks between the last voice of one burst and the first of the
    // next. At the window's end-of-reception gap a new transmission begins:
    // it is held again, and the silence before it was the end of the old one.
    struct Case {
        int gap;  // callbacks between the two arrivals
        bool new_transmission;
    };
    const Case cases[] = {{15, false}, {GAP - 1, false}, {GAP, true}, {3 * PER_SECOND, true}};
    for (const auto& c : cases) {
        Playout p;
        p.arrive(4);
        p.steps(1);  // the first arrival is seen
        p.steps(c.gap - 1);
        p.arrive();
        const int first = p.step();
        SCOPED_TRACE("gap of " + std::to_string(c.gap) + " callbacks");
        if (c.new_transmission) {
            EXPECT_EQ(first, 0);  // held
            EXPECT_EQ(p.steps(HOLD), silence(HOLD - 1) + counting(5, 1));
            EXPECT_EQ(p.audio.underruns(), 0);
        } else {
            EXPECT_EQ(first, 5);  // at once
            // Every callback since the first burst ran dry was padded.
            EXPECT_EQ(p.audio.underruns(), c.gap - 4 - HOLD);
        }
    }
}

TEST(Playout, WithoutDelayEveryLatePacketIsHeard) {
    // The old behaviour: play whatever is queued at once. A packet 40 ms
    // late after one on time is a 40 ms gap.
    Playout p(0.0);
    p.arrive(4);
    EXPECT_EQ(p.steps(4), counting(1, 4));
    EXPECT_EQ(p.steps(2), silence(2));
    p.arrive(4);
    EXPECT_EQ(p.steps(4), counting(5, 4));
    EXPECT_EQ(p.audio.underruns(), 2);
    // A new transmission is not held either.
    p.steps(GAP + 5);
    p.arrive();
    EXPECT_EQ(p.step(), 9);
    EXPECT_EQ(p.audio.underruns(), 2);
}

TEST(Playout, QueueBoundHoldsDuringTheHold) {
    Playout p;
    p.arrive(60);  // ten more than the queue takes
    EXPECT_EQ(p.audio.queued_output(), AudioIO::OUT_QUEUE);
    EXPECT_EQ(p.steps(HOLD + AudioIO::OUT_QUEUE + 2),
              silence(HOLD) + counting(1, AudioIO::OUT_QUEUE) + silence(2));
    EXPECT_EQ(p.audio.queued_output(), 0);
}

TEST(Playout, VoiceStillPlayingIsNotHeldByALaterTransmission) {
    // A full queue takes a second to play; voice that comes after the gap
    // but before it has played out joins it instead of stopping it.
    Playout p;
    p.arrive(AudioIO::OUT_QUEUE);
    p.steps(HOLD + GAP + 2);  // frames 1..32 played
    p.arrive();
    EXPECT_EQ(p.steps(19), counting(33, 19));
    EXPECT_EQ(p.audio.underruns(), 0);
}

TEST(Playout, VoiceLandingInsideACallbackIsHeldAllTheSame) {
    // The callback decides from the voice it has seen, then fills from the
    // queue; a packet pushed in between waits for the next callback, which
    // starts its transmission with the hold, instead of playing unheld and
    // leaving the whole transmission without one.
    struct Case {
        const char* name;
        int before;  // frames of an earlier transmission, played out well before
    };
    for (const Case c : {Case{"first voice", 0}, Case{"after a gap", 4}}) {
        Playout p;
        p.arrive(c.before);
        p.steps(c.before > 0 ? HOLD + c.before + GAP + 5 : 3);
        p.during_callback = [&p] { p.arrive(4); };
        EXPECT_EQ(p.step(), 0) << c.name;
        EXPECT_EQ(p.steps(HOLD + 4), silence(HOLD) + counting(c.before + 1, 4)) << c.name;
        EXPECT_EQ(p.audio.underruns(), 0) << c.name;
    }

    // Inside a transmission whose slack has run out it plays a callback
    // later, and the silence that callback played was a gap in it.
    Playout p;
    p.packets_on_time(3);
    EXPECT_EQ(p.steps(8), counting(5, 8));  // the queue is dry now
    p.during_callback = [&p] { p.arrive(4); };
    EXPECT_EQ(p.step(), 0);
    EXPECT_EQ(p.steps(4), counting(13, 4));
    EXPECT_EQ(p.audio.underruns(), 1);
}

TEST(Playout, RestartBeginsFromSilence) {
    // A device that does not exist: start() fails at once, with nothing run,
    // as a restart does before its streams are opened.
    Playout p(AudioIO::PLAYOUT_DELAY, 9999);
    p.packets_on_time(3);  // inside a transmission, frames 1..4 played
    EXPECT_THROW(p.audio.start(), app::AudioError);
    p.audio.stop();
    // The queued voice is the start of a new transmission: held again, and
    // the hold is no underrun.
    EXPECT_EQ(p.steps(HOLD + 8), silence(HOLD) + counting(5, 8));
    p.arrive(4);
    EXPECT_EQ(p.steps(4), counting(13, 4));
    EXPECT_EQ(p.audio.underruns(), 0);
}

// The tone kind of the queue, which beep() uses: without an open stream
// beep() drops its tone, so these drive the queue itself.
TEST(OutputQueueKinds, TonesPlayThroughAHoldAndAreNoVoice) {
    OutputQueue q;
    const std::vector<std::int16_t> tone(CALLBACK * 2, 7);
    const std::vector<std::int16_t> voice(CALLBACK, 3);
    ASSERT_TRUE(q.push(tone.data(), tone.size(), OutputQueue::Kind::Tone));
    EXPECT_EQ(q.voice_pushed(), 0u);
    ASSERT_TRUE(q.push(voice.data(), voice.size()));
    EXPECT_EQ(q.voice_pushed(), static_cast<std::uint64_t>(CALLBACK));

    std::vector<std::int16_t> out(CALLBACK + 60, -1);
    // Held: the tone plays, the voice behind it waits and the rest is silence.
    auto got = q.fill(out.data(), out.size(), 0);
    EXPECT_EQ(got.samples, static_cast<size_t>(CALLBACK + 60));
    EXPECT_EQ(got.voice, 0u);
    got = q.fill(out.data(), out.size(), 0);
    EXPECT_EQ(got.samples, static_cast<size_t>(CALLBACK - 60));
    EXPECT_EQ(out[CALLBACK - 61], 7);
    EXPECT_EQ(out[CALLBACK - 60], 0);
    EXPECT_EQ(q.size(), 1);
    // Released: the voice, counted as such.
    got = q.fill(out.data(), out.size());
    EXPECT_EQ(got.samples, static_cast<size_t>(CALLBACK));
    EXPECT_EQ(got.voice, static_cast<size_t>(CALLBACK));
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(q.size(), 0);
}

TEST(OutputQueueKinds, AVoiceRunBegunPlaysOnWithTheNextBudget) {
    OutputQueue q;
    const std::vector<std::int16_t> voice(CALLBACK * 2, 5);
    ASSERT_TRUE(q.push(voice.data(), voice.size()));
    std::vector<std::int16_t> out(CALLBACK, -1);
    q.fill(out.data(), out.size());
    const auto got = q.fill(out.data(), out.size(), CALLBACK);
    EXPECT_EQ(got.voice, static_cast<size_t>(CALLBACK));
    EXPECT_EQ(out.back(), 5);
}

TEST(OutputQueueKinds, VoiceBeyondTheBudgetWaitsAndTonesAheadOfItPlay) {
    // What the callback saw before filling is its budget; voice pushed
    // after that, or past a budget that ends inside a run, stays queued.
    OutputQueue q;
    const std::vector<std::int16_t> voice(CALLBACK, 3);
    const std::vector<std::int16_t> tone(40, 7);
    ASSERT_TRUE(q.push(voice.data(), voice.size()));
    const std::uint64_t seen = q.voice_pushed();
    ASSERT_TRUE(q.push(tone.data(), tone.size(), OutputQueue::Kind::Tone));
    ASSERT_TRUE(q.push(voice.data(), voice.size()));  // lands after the look
    std::vector<std::int16_t> out(CALLBACK * 2, -1);
    auto got = q.fill(out.data(), out.size(), seen - 60);
    EXPECT_EQ(got.voice, static_cast<size_t>(CALLBACK - 60));
    EXPECT_EQ(got.samples, got.voice);
    EXPECT_EQ(out[CALLBACK - 61], 3);
    EXPECT_EQ(out[CALLBACK - 60], 0);
    got = q.fill(out.data(), out.size(), 60);
    EXPECT_EQ(got.voice, 60u);
    EXPECT_EQ(got.samples, 100u);  // the rest of the run, then the tone
    EXPECT_EQ(out[59], 3);
    EXPECT_EQ(out[60], 7);
    EXPECT_EQ(out[100], 0);
    EXPECT_EQ(q.size(), 1);
    got = q.fill(out.data(), out.size(), CALLBACK);
    EXPECT_EQ(got.voice, static_cast<size_t>(CALLBACK));
    EXPECT_EQ(q.size(), 0);
}

}  // namespace
