// Drawing costs of the instruments: one VU frame over the cached face, a fresh face,
// and one tick of the clock panel.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cmath>

#include "bench/ui_app.h"
#include "ui/panels/clock_panel.h"
#include "ui/widgets/vu_meter.h"

namespace {

void BM_vu_frame(benchmark::State& state) {
    bench_app();
    double now = 0;
    ui::VuMeter meter(ui::VuMeter::Timing{[&] { return now; }, 33, 150});
    meter.resize(430, 240);
    QImage frame(430, 240, QImage::Format_ARGB32_Premultiplied);
    {
        QPainter p(&frame);
        meter.draw(p);  // renders and caches the face
    }
    int i = 0;
    for (auto _ : state) {
        // A needle that keeps moving, with the peak marker and the lamps in play.
        meter.set_level(0.55 + 0.45 * std::sin(i++ * 0.07));
        now += 0.033;
        meter.tick();
        QPainter p(&frame);
        meter.draw(p);
        benchmark::DoNotOptimize(frame.constBits());
    }
    state.counters["face_renders"] = meter.face_renders();
}
BENCHMARK(BM_vu_frame)->Unit(benchmark::kMicrosecond);

void BM_vu_face_render(benchmark::State& state) {
    bench_app();
    const ui::VuMeter::Geometry g = ui::VuMeter::compute_geometry(QSizeF(860, 480));
    for (auto _ : state) {
        QPixmap face = ui::VuMeter::render_face(g, 1.0);
        benchmark::DoNotOptimize(face.cacheKey());
    }
}
BENCHMARK(BM_vu_face_render)->Unit(benchmark::kMillisecond);

void BM_clock_tick(benchmark::State& state) {
    bench_app();
    ui::ClockPanel panel;
    for (auto _ : state) panel.tick();
}
BENCHMARK(BM_clock_tick)->Unit(benchmark::kMicrosecond);

}  // namespace
