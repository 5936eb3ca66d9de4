// The work of the audio callbacks: the level of one captured block, and one
// output callback's 160 samples taken from a queue of decoded frames.
#include "app/audio_io.h"

#include <benchmark/benchmark.h>
#include <QtEndian>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

std::vector<std::int16_t> speech_like(size_t n) {
    std::vector<std::int16_t> out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] =
            static_cast<std::int16_t>(6000 * std::sin(2 * std::numbers::pi * 300 * i / 8000.0) +
                                      2000 * std::sin(2 * std::numbers::pi * 1700 * i / 8000.0));
    return out;
}

void BM_level_block(benchmark::State& state) {
    const auto block = speech_like(app::AudioIO::BLOCK);
    for (auto _ : state) {
        benchmark::DoNotOptimize(block.data());
        double level = app::AudioIO::level(block);
        benchmark::DoNotOptimize(level);
    }
}
BENCHMARK(BM_level_block);

// The queue is kept between 10 and 40 frames deep, as during reception; the
// refill is outside the timed part.
void BM_output_callback(benchmark::State& state) {
    app::AudioIO audio;
    const auto samples = speech_like(app::AudioIO::OUT_BLOCK);
    QByteArray frame(app::AudioIO::OUT_BLOCK * 2, Qt::Uninitialized);
    qToLittleEndian<std::int16_t>(samples.data(), app::AudioIO::OUT_BLOCK, frame.data());
    std::vector<std::int16_t> out(app::AudioIO::OUT_BLOCK);
    for (int i = 0; i < 40; ++i) audio.play(frame);
    for (auto _ : state) {
        audio.process_output(out.data(), out.size());
        benchmark::DoNotOptimize(out.data());
        if (audio.queued_output() < 10) {
            state.PauseTiming();
            for (int i = 0; i < 30; ++i) audio.play(frame);
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_output_callback);

}  // namespace
