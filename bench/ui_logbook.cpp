// The logbook panel with a 50 000-row file: reading the rows with the store
// alone (the floor), opening the file into the shown panel, and one keystroke
// of the callsign filter.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QLineEdit>
#include <QSortFilterProxyModel>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>

#include "app/logbook_db.h"
#include "bench/logbook_rows.h"
#include "bench/ui_app.h"
#include "ui/panels/logbook_panel.h"

namespace {

constexpr int DB_ROWS = 50000;

// The file, written once per run.
const QString& big_file() {
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString p = dir.filePath(QStringLiteral("logbook.db"));
        app::LogbookDb(p).save(bench_logbook::realistic_rows(DB_ROWS));
        return p;
    }();
    return path;
}

void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// A failed opening says so in a modal box, and nobody is there to answer it:
// the box is closed so that the run can fail instead of hanging. (Skipping
// is left to the benchmark: the timer must not be paused after a skip.)
class ModalCloser {
  public:
    ModalCloser() {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget* w = QApplication::activeModalWidget();
            if (!w) return;
            seen_ = true;
            if (auto* d = qobject_cast<QDialog*>(w))
                d->done(0);
            else
                w->close();
        });
        timer_.start();
    }
    bool seen() const { return seen_; }

  private:
    QTimer timer_;
    bool seen_ = false;
};

void BM_logbook_rows(benchmark::State& state) {
    bench_app();
    app::LogbookDb db(big_file());
    bench_logbook::measure_rows(state, db, DB_ROWS);
}
BENCHMARK(BM_logbook_rows)->Unit(benchmark::kMillisecond);

// What start-up pays: the file into the empty panel, the view laid out and
// painted.
void BM_logbook_panel_load(benchmark::State& state) {
    bench_app();
    ModalCloser closer;
    const QString path = big_file();
    for (auto _ : state) {
        state.PauseTiming();
        auto panel = std::make_unique<ui::LogbookPanel>();
        panel->resize(1200, 300);
        panel->show();
        settle();
        state.ResumeTiming();
        const bool opened = panel->open_db(path);
        settle();
        if (!opened || closer.seen()) {
            state.SkipWithError("cannot open");
            break;
        }
        state.PauseTiming();
        if (panel->model()->rowCount() != DB_ROWS) {
            state.SkipWithError("wrong row count");
            break;
        }
        panel.reset();
        settle();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * DB_ROWS);
}
BENCHMARK(BM_logbook_panel_load)->Unit(benchmark::kMillisecond);

// Open on a panel that already shows a 50 000-row log: the old rows are
// released too.
void BM_logbook_panel_reopen(benchmark::State& state) {
    bench_app();
    ModalCloser closer;
    const QString path = big_file();
    ui::LogbookPanel panel;
    panel.resize(1200, 300);
    panel.show();
    if (!panel.open_db(path)) {
        state.SkipWithError("cannot open");
        return;
    }
    settle();
    for (auto _ : state) {
        if (!panel.open_db(path) || closer.seen()) {
            state.SkipWithError("cannot open");
            break;
        }
        settle();
    }
    state.SetItemsProcessed(state.iterations() * DB_ROWS);
}
BENCHMARK(BM_logbook_panel_reopen)->Unit(benchmark::kMillisecond);

// One letter typed or taken back, with the view repainted.
void BM_logbook_filter(benchmark::State& state) {
    bench_app();
    ModalCloser closer;
    ui::LogbookPanel panel;
    panel.resize(1200, 300);
    panel.show();
    if (!panel.open_db(big_file())) {
        state.SkipWithError("cannot open");
        return;
    }
    settle();
    panel.filter()->setText(QStringLiteral("E"));
    settle();
    bool longer = true;
    for (auto _ : state) {
        panel.filter()->setText(longer ? QStringLiteral("EA") : QStringLiteral("E"));
        settle();
        longer = !longer;
    }
    state.counters["shown"] = panel.proxy()->rowCount();
}
BENCHMARK(BM_logbook_filter)->Unit(benchmark::kMillisecond);

}  // namespace
