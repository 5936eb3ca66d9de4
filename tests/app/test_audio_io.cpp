// AudioIO without a sound device, and without touching the sound system at
// all: levels, the roger tone, the output queue as the output callback sees
// it, and the input callback's accounting. Whatever opens PortAudio is in
// test_audio_device.cpp.

#include "app/audio_io.h"

#include <gtest/gtest.h>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

using app::AudioIO;

namespace {

std::vector<std::int16_t> constant(std::int16_t value, size_t n = AudioIO::BLOCK) {
    return std::vector<std::int16_t>(n, value);
}

QByteArray to_bytes(const std::vector<std::int16_t>& samples) {
    QByteArray out(static_cast<qsizetype>(samples.size() * 2), Qt::Uninitialized);
    qToLittleEndian<std::int16_t>(samples.data(), static_cast<qsizetype>(samples.size()),
                                  out.data());
    return out;
}

// A frame whose samples are all `tag`, so the output shows which frame played.
QByteArray frame(std::int16_t tag, size_t n = AudioIO::OUT_BLOCK) {
    return to_bytes(constant(tag, n));
}

// The queue's own mechanics, without the hold at the start of a transmission
// (test_audio_playout.cpp has that).
app::AudioOptions no_delay() {
    app::AudioOptions o;
    o.playout_delay = 0;
    return o;
}

std::vector<std::int16_t> pull(AudioIO& a, size_t n = AudioIO::OUT_BLOCK) {
    std::vector<std::int16_t> out(n, 12345);
    a.process_output(out.data(), n);
    return out;
}

struct LevelCase {
    const char* name;
    std::vector<std::int16_t> samples;
    double expected;
};

TEST(AudioLevel, Table) {
    std::vector<std::int16_t> quiet(AudioIO::BLOCK);
    for (size_t i = 0; i < quiet.size(); ++i) quiet[i] = (i % 2) ? 255 : -255;  // RMS 255
    const LevelCase cases[] = {
        {"constant 16384 (-6 dBFS)", constant(16384), 0.857},
        {"constant 3277 (-20 dBFS)", constant(3277), 0.524},
        {"constant 32767 (full scale)", constant(32767), 1.0},
        {"constant -32768 (full scale, negative)", constant(-32768), 1.0},
        {"RMS 255, under -42 dBFS", quiet, 0.0},
        {"RMS below 1", constant(0), 0.0},
        {"empty", {}, 0.0},
    };
    for (const auto& c : cases) EXPECT_NEAR(AudioIO::level(c.samples), c.expected, 1e-3) << c.name;
    // Just above -42 dBFS reads a little above 0.
    EXPECT_GT(AudioIO::level(constant(270)), 0.0);
}

TEST(RogerTone, Samples) {
    const auto& tone = AudioIO::roger_tone();
    ASSERT_EQ(tone.size(), 960u);
    EXPECT_EQ(tone[2], 172);
    EXPECT_EQ(tone[482], 8191);
    EXPECT_EQ(tone[485], -5792);
    EXPECT_EQ(tone.front(), 0);
    EXPECT_EQ(tone.back(), 0);
    EXPECT_EQ(*std::max_element(tone.begin(), tone.end()), 8191);
    EXPECT_EQ(*std::min_element(tone.begin(), tone.end()), -8191);
    EXPECT_EQ(&AudioIO::roger_tone(), &tone);  // computed once
}

TEST(OutputCallback, EmptyQueuePlaysSilence) {
    AudioIO a;
    EXPECT_EQ(pull(a), constant(0, AudioIO::OUT_BLOCK));
}

TEST(OutputCallback, LongItemPlaysOverSeveralCallbacksWithTheRestAtTheHead) {
    AudioIO a(nullptr, AudioIO::DEFAULT_DEVICE, AudioIO::DEFAULT_DEVICE, no_delay());
    // The tone's own samples, plus a frame queued behind it.
    a.play(to_bytes(AudioIO::roger_tone()));
    a.play(frame(7));
    ASSERT_EQ(a.queued_output(), 2);
    const auto& tone = AudioIO::roger_tone();
    for (int k = 0; k < 6; ++k) {
        const auto out = pull(a);
        const std::vector<std::int16_t> want(tone.begin() + k * 160, tone.begin() + (k + 1) * 160);
        EXPECT_EQ(out, want) << "callback " << k;
        // The rest of the tone stays one item at the head, ahead of the frame.
        EXPECT_EQ(a.queued_output(), k < 5 ? 2 : 1) << "callback " << k;
    }
    EXPECT_EQ(pull(a), constant(7, AudioIO::OUT_BLOCK));
    EXPECT_EQ(a.queued_output(), 0);
}

TEST(OutputCallback, ShortItemsAreJoinedAndTheSurplusPlaysNext) {
    AudioIO a(nullptr, AudioIO::DEFAULT_DEVICE, AudioIO::DEFAULT_DEVICE, no_delay());
    a.play(frame(1, 100));
    a.play(frame(2, 100));
    a.play(frame(3, 100));
    auto out = pull(a);
    EXPECT_EQ(std::count(out.begin(), out.begin() + 100, 1), 100);
    EXPECT_EQ(std::count(out.begin() + 100, out.end(), 2), 60);
    EXPECT_EQ(a.queued_output(), 2);  // 40 samples of 2, then 3
    out = pull(a);
    EXPECT_EQ(std::count(out.begin(), out.begin() + 40, 2), 40);
    EXPECT_EQ(std::count(out.begin() + 40, out.begin() + 140, 3), 100);
    EXPECT_EQ(std::count(out.begin() + 140, out.end(), 0), 20);  // then silence
    EXPECT_EQ(a.queued_output(), 0);
}

TEST(OutputCallback, FiftyFirstFrameIsDropped) {
    AudioIO a(nullptr, AudioIO::DEFAULT_DEVICE, AudioIO::DEFAULT_DEVICE, no_delay());
    for (int i = 1; i <= 51; ++i) a.play(frame(static_cast<std::int16_t>(i)));
    EXPECT_EQ(a.queued_output(), 50);
    for (int i = 1; i <= 50; ++i)
        ASSERT_EQ(pull(a), constant(static_cast<std::int16_t>(i), AudioIO::OUT_BLOCK));
    EXPECT_EQ(pull(a), constant(0, AudioIO::OUT_BLOCK));
}

TEST(OutputCallback, PutBackIsKeptEvenWhenTheQueueIsFull) {
    AudioIO a(nullptr, AudioIO::DEFAULT_DEVICE, AudioIO::DEFAULT_DEVICE, no_delay());
    a.play(to_bytes(AudioIO::roger_tone()));
    for (int i = 1; i < 50; ++i) a.play(frame(static_cast<std::int16_t>(i)));
    ASSERT_EQ(a.queued_output(), 50);
    pull(a);  // takes 160 of the tone, the other 800 go back to the head
    EXPECT_EQ(a.queued_output(), 50);
    a.play(frame(99));  // still full
    EXPECT_EQ(a.queued_output(), 50);
    for (int k = 1; k < 6; ++k) pull(a);
    EXPECT_EQ(pull(a), constant(1, AudioIO::OUT_BLOCK));
}

TEST(Play, SetsTheReceivedLevelEvenWhenDropped) {
    AudioIO a;
    EXPECT_EQ(a.rx_level(), 0.0);
    a.play(frame(16384));
    EXPECT_NEAR(a.rx_level(), 0.857, 1e-3);
    for (int i = 0; i < 60; ++i) a.play(frame(1));
    a.play(frame(3277));  // dropped, queue full
    EXPECT_NEAR(a.rx_level(), 0.524, 1e-3);
    // An odd trailing byte is no sample.
    a.play(QByteArray("\x00\x40\x01", 3));
    EXPECT_NEAR(a.rx_level(), 0.857, 1e-3);
}

TEST(Beep, OnlyWhileTheOutputStreamIsOpen) {
    AudioIO a;
    a.beep();
    EXPECT_EQ(a.queued_output(), 0);
}

class InputCallback : public ::testing::Test {
  protected:
    void feed(std::int16_t value, bool overflow = false) {
        const auto block = constant(value);
        audio.process_input(block.data(), block.size(), overflow);
    }
    AudioIO audio{[](const QByteArray&) {}};
};

TEST_F(InputCallback, LevelFollowsTheMicrophoneWithoutPtt) {
    EXPECT_EQ(audio.tx_level(), 0.0);
    feed(3277);
    EXPECT_NEAR(audio.tx_level(), 0.524, 1e-3);
    EXPECT_EQ(audio.captured_blocks(), 1);
}

TEST_F(InputCallback, BlocksAreQueuedOnlyWithPttAndTheTwentyFirstIsLost) {
    // Nothing drains the send queue here (no sender thread).
    for (int i = 0; i < 25; ++i) feed(100);
    EXPECT_EQ(audio.tx_lost(), 0);  // PTT off: nothing queued
    audio.set_ptt(true);
    for (int i = 0; i < 20; ++i) feed(100);
    EXPECT_EQ(audio.tx_lost(), 0);
    feed(100);
    feed(100);
    EXPECT_EQ(audio.tx_lost(), 2);
}

TEST_F(InputCallback, WithoutBlockCallbackNothingIsQueued) {
    AudioIO silent;
    silent.set_ptt(true);
    const auto block = constant(100);
    for (int i = 0; i < 25; ++i) silent.process_input(block.data(), block.size(), false);
    EXPECT_EQ(silent.tx_lost(), 0);
}

TEST_F(InputCallback, OverflowIsCountedAndTheBlockStillUsed) {
    feed(100, true);  // PTT off: counted anyway
    EXPECT_EQ(audio.tx_lost(), 1);
    audio.set_ptt(true);
    feed(100, true);  // counted, and queued
    for (int i = 0; i < 19; ++i) feed(100);
    EXPECT_EQ(audio.tx_lost(), 2);
    feed(100);  // 21st queued block
    EXPECT_EQ(audio.tx_lost(), 3);
}

TEST_F(InputCallback, OtherCallbackSizesAreAssembledIntoBlocks) {
    const auto part = constant(100, 240);
    for (int i = 0; i < 8; ++i) audio.process_input(part.data(), part.size(), false);
    EXPECT_EQ(audio.captured_blocks(), 3);  // 1920 samples
}

}  // namespace
