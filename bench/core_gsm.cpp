// GSM encode/decode of one voice packet's worth of audio: 640 samples, four
// frames, 80 ms. "x_realtime" is how many times faster than the audio plays.
#include "core/gsm.h"

#include <benchmark/benchmark.h>
#include <QtEndian>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace {

constexpr int BLOCK_SAMPLES = 640;
// At the 8000 Hz used below, 640 samples last 0.080 s. report() multiplies by this value, so it
// must change together with BLOCK_SAMPLES.
constexpr double BLOCK_SECONDS = 0.080;
constexpr int BLOCKS = 25;  // two seconds, cycled so the encoder sees changing input

// Voiced, formant-shaped harmonics with a syllable envelope and a little noise.
QList<QByteArray> speech_blocks() {
    QList<QByteArray> blocks;
    unsigned seed = 12345;
    double phase = 0;
    for (int b = 0; b < BLOCKS; ++b) {
        QByteArray block(BLOCK_SAMPLES * 2, Qt::Uninitialized);
        for (int i = 0; i < BLOCK_SAMPLES; ++i) {
            const double t = (b * BLOCK_SAMPLES + i) / 8000.0;
            const double f0 = 110 + 30 * std::sin(2 * M_PI * 0.7 * t);
            // The phase is summed sample by sample because the pitch glides between 80 and 140 Hz.
            // It also carries over from block to block, so the signal has no jump at a block edge
            // within the two seconds.
            phase += 2 * M_PI * f0 / 8000.0;
            double v = 0;
            // Harmonics stop below 4000 Hz, half the sample rate, since higher ones would fold
            // back as false tones. At 110 Hz the last one is h = 36, at 3960 Hz.
            for (int h = 1; h * f0 < 4000; ++h) {
                const double f = h * f0;
                const double w = std::exp(-std::pow((f - 700) / 250, 2)) +
                                 0.6 * std::exp(-std::pow((f - 1200) / 300, 2)) +
                                 0.3 * std::exp(-std::pow((f - 2600) / 400, 2)) + 0.05;
                v += w * std::sin(h * phase) / std::sqrt(h);
            }
            seed = seed * 1103515245u + 12345u;
            // Bits 16 to 30 of the generator give noise from -0.5 to just under 0.5; its low bits
            // repeat too soon to be useful.
            const double noise = ((seed >> 16) & 0x7FFF) / 32768.0 - 0.5;
            const double env = 0.25 + 0.75 * std::pow(std::sin(M_PI * 4 * t), 2);
            // Without the clamp a loud sum could leave the 16-bit range and change sign in the
            // cast.
            const double s = std::clamp(env * (4000 * v + 600 * noise), -32768.0, 32767.0);
            qToLittleEndian<qint16>(static_cast<qint16>(std::lround(s)), block.data() + 2 * i);
        }
        blocks << block;
    }
    return blocks;
}

using Clock = std::chrono::steady_clock;

// A plain factor rather than a rate counter, which would print as "k/s".
void report(benchmark::State& state, Clock::time_point start) {
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    // 25 iterations are 2 s of audio; done in 0.01 s they give 200. With no measurable time the
    // counter is left out.
    if (elapsed > 0)
        state.counters["x_realtime"] =
            BLOCK_SECONDS * static_cast<double>(state.iterations()) / elapsed;
}

void BM_gsm_encode_block(benchmark::State& state) {
    const QList<QByteArray> blocks = speech_blocks();
    core::Gsm enc;
    int n = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        const QByteArray& pcm = blocks[n++ % BLOCKS];
        QByteArray packet;
        packet.reserve(4 * core::Gsm::FRAME_BYTES);
        // A frame is 160 samples of two bytes, so the slices start at bytes 0, 320, 640 and 960.
        for (int f = 0; f < 4; ++f) packet += enc.encode(pcm.mid(f * 320, 320));
        benchmark::DoNotOptimize(packet.constData());
    }
    report(state, start);
}
BENCHMARK(BM_gsm_encode_block)->Unit(benchmark::kMicrosecond);

void BM_gsm_decode_block(benchmark::State& state) {
    // Encoding is done before the clock starts, by one encoder taking the blocks in order, so the
    // decoder gets a continuous stream.
    QList<QByteArray> packets;
    {
        core::Gsm enc;
        for (const QByteArray& pcm : speech_blocks()) {
            QByteArray packet;
            for (int f = 0; f < 4; ++f) packet += enc.encode(pcm.mid(f * 320, 320));
            packets << packet;
        }
    }
    core::Gsm dec;
    int n = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        const QByteArray& packet = packets[n++ % BLOCKS];
        QByteArray pcm;
        pcm.reserve(BLOCK_SAMPLES * 2);
        for (int f = 0; f < 4; ++f) pcm += dec.decode(packet.mid(f * 33, 33));
        benchmark::DoNotOptimize(pcm.constData());
    }
    report(state, start);
}
BENCHMARK(BM_gsm_decode_block)->Unit(benchmark::kMicrosecond);

}  // namespace
