// Start-up cost of the main window: construct, show and paint it offscreen with a
// fresh settings file, the way a first start does. Target: under 250 ms.

#include "ui/main_window.h"
#include "bench/ui_app.h"

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QImage>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <memory>

namespace {

void BM_main_window_startup(benchmark::State& state) {
    bench_app();
    QTemporaryDir dir;
    int run = 0;
    for (auto _ : state) {
        auto settings = std::make_unique<QSettings>(
            dir.filePath(QStringLiteral("parlonet-%1.ini").arg(run++)), QSettings::IniFormat);
        auto w = std::make_unique<ui::MainWindow>(std::move(settings));
        w->show();
        // The first-show step (default sizes) runs on the next turn of the loop.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QImage frame = w->grab().toImage();
        benchmark::DoNotOptimize(frame.constBits());

        state.PauseTiming();
        w.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_main_window_startup)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
