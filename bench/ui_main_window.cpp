// Start-up cost of the main window: construct, show and paint it offscreen with a
// fresh settings file, the way a first start does. Target: under 250 ms.

#include "ui/main_window.h"
#include "ui/theme/theme.h"

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QImage>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <memory>

namespace {

QApplication& app() {
    static int argc = 1;
    static char name[] = "bench_ui";
    static char* argv[] = {name, nullptr};
    static QApplication* a = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        QStandardPaths::setTestModeEnabled(true);
        auto* created = new QApplication(argc, argv);
        // The window is always built under the theme; its style sheet is part of the cost.
        ui::theme::apply_theme(*created);
        return created;
    }();
    return *a;
}

void BM_main_window_startup(benchmark::State& state) {
    app();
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
