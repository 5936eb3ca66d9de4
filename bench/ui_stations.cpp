// The stations panel with a large directory: a new listing (model reset and the
// proxy's sort) against filling a QStandardItemModel tree the plain way, and one
// keystroke of the filter.

#include <benchmark/benchmark.h>

#include <QLineEdit>
#include <QStandardItemModel>
#include <QTreeView>

#include "bench/ui_app.h"
#include "ui/panels/stations_model.h"
#include "ui/panels/stations_panel.h"
#include "ui/theme/palette.h"

namespace {

// Must stay above 4000, because favourites() indexes the listing at 5, 1234 and 4000.
constexpr int STATIONS = 7000;

// A listing shaped like the real one: mostly users, some repeaters, links and rooms.
QList<core::Station> big_listing() {
    static const char* const cities[] = {"Madrid", "Lisboa", "Paris", "Roma",   "Berlin",
                                         "Oslo",   "Quito",  "Lima",  "Bogota", "Sevilla"};
    QList<core::Station> out;
    out.reserve(STATIONS);
    for (int i = 0; i < STATIONS; ++i) {
        core::Station s;
        // The index in base 36, padded to four places, keeps each callsign distinct. For i = 1234
        // the digit is 1234 % 9 + 1 = 2 and 1234 is 34 * 36 + 10, "00ya", which gives EA2X00YA.
        const QString base =
            QStringLiteral("EA%1X%2").arg(i % 9 + 1).arg(i, 4, 36, QLatin1Char('0')).toUpper();
        // With 7000 stations this gives 350 starred callsigns, 700 ending in -R, 350 ending in -L
        // and 5600 plain ones.
        switch (i % 20) {
            case 0:
                s.callsign = QLatin1Char('*') + base + QLatin1Char('*');
                break;
            case 1:
            case 2:
                s.callsign = base + QStringLiteral("-R");
                break;
            case 3:
                s.callsign = base + QStringLiteral("-L");
                break;
            default:
                s.callsign = base;
                break;
        }
        // Madrid opens 700 of the descriptions, so the texts typed in BM_stations_filter are
        // prefixes of real listing text.
        s.description = QStringLiteral("%1 %2 145.%3")
                            .arg(QString::fromLatin1(cities[i % 10]))
                            .arg(i)
                            .arg(i % 1000, 3, 10, QLatin1Char('0'));
        // 7919 shares no factor with 900000, so the numbers do not repeat, and they jump about
        // instead of rising with i: i = 200 gives 1583800 % 900000 = 683800, hence node 783800.
        s.node = 100000 + (i * 7919) % 900000;
        s.ip = QStringLiteral("10.%1.%2.%3").arg(i / 65536).arg(i / 256 % 256).arg(i % 256);
        s.status = i % 7 == 0 ? QStringLiteral("BUSY") : QStringLiteral("ON");
        // Multiples of 20 modulo 30 give only 0, 20 and 10, so the count stays under the maximum
        // of 50.
        if (i % 20 == 0) {
            s.users = i % 30;
            s.max_users = 50;
        }
        out.append(s);
    }
    return out;
}

QStringList favourites(const QList<core::Station>& listing) {
    // The first two are plain callsigns and the third is a starred one. The last matches nothing,
    // since each generated callsign has an X after the digit, so it stands for a favourite absent
    // from the listing.
    return {listing[5].callsign, listing[1234].callsign, listing[4000].callsign,
            QStringLiteral("EA9ZZZ")};
}

// Asks the proxy for every group, which maps and sorts it as a view would.
int touch_all(const QAbstractItemModel& m) {
    int rows = 0;
    for (int g = 0; g < m.rowCount(); ++g) rows += m.rowCount(m.index(g, 0));
    return rows;
}

// The panel is filled once before the loop, so each timed call replaces a full listing and the
// first one is no cheaper than the rest.
void BM_stations_reset(benchmark::State& state) {
    bench_app();
    const QList<core::Station> listing = big_listing();
    ui::StationsPanel panel;
    panel.set_favorites(favourites(listing));
    panel.set_stations(listing);
    for (auto _ : state) {
        // A fresh copy each time, as every listing of the directory is.
        state.PauseTiming();
        QList<core::Station> fresh = listing;
        // The copy above only shares the list's data. detach() duplicates the array here, while
        // the clock is paused, so that cost cannot fall inside the timed part.
        fresh.detach();
        state.ResumeTiming();
        panel.set_stations(fresh);
        benchmark::DoNotOptimize(touch_all(*panel.proxy()));
    }
    state.counters["rows"] = touch_all(*panel.proxy());
}
BENCHMARK(BM_stations_reset)->Unit(benchmark::kMillisecond);

// The straightforward tree: one item per cell, six per station, in the same groups.
void BM_stations_reset_baseline(benchmark::State& state) {
    bench_app();
    const QList<core::Station> listing = big_listing();
    const QStringList favs = favourites(listing);
    const QColor ok(QString::fromLatin1(ui::theme::OK));
    const QColor warn(QString::fromLatin1(ui::theme::WARN));
    const QColor dim(QString::fromLatin1(ui::theme::TEXT_DIM));
    // The order matters: index 0 is the favourites group used below. Each value of kind() must be
    // in this list, because its position is used directly as an index into groups.
    const QStringList keys = {"favorite", "conference", "repeater", "link", "user"};
    QStandardItemModel model;
    for (auto _ : state) {
        // clear() also destroys the items of the previous round and drops the columns, so the
        // column count is set again and the teardown is part of the measured time.
        model.clear();
        model.setColumnCount(6);
        QList<QStandardItem*> groups;
        for (const QString& k : keys) groups.append(new QStandardItem(k));
        const auto add = [&](QStandardItem* group, const core::Station& s) {
            const bool fav = favs.contains(s.callsign);
            QList<QStandardItem*> row;
            row.append(new QStandardItem(s.callsign));
            row.append(new QStandardItem(s.description));
            row.append(new QStandardItem(s.users_text()));
            auto* status = new QStandardItem(s.status);
            if (s.status == QLatin1String("ON")) status->setForeground(ok);
            if (s.status == QLatin1String("BUSY")) status->setForeground(warn);
            row.append(status);
            auto* node = new QStandardItem;
            // Stored as a number and not as text, so the cell keeps its numeric type.
            node->setData(s.node, Qt::DisplayRole);
            row.append(node);
            auto* star =
                new QStandardItem(fav ? QStringLiteral("\u2605") : QStringLiteral("\u2606"));
            star->setForeground(fav ? warn : dim);
            row.append(star);
            group->appendRow(row);
        };
        for (const core::Station& s : listing) {
            const int g = int(keys.indexOf(s.kind()));
            add(groups[g], s);
            // An item can have only one parent, so a favourite gets a second set of six items.
            // Three favourites are in the listing, which makes 7003 rows and 42018 cells.
            if (favs.contains(s.callsign)) add(groups[0], s);
        }
        // Groups join the model only once filled, so the model does not signal each station row.
        // Joining hands over ownership; an empty group never joins and has to be deleted here.
        for (QStandardItem* g : groups) {
            if (g->rowCount() > 0) {
                model.appendRow(g);
            } else {
                delete g;
            }
        }
        benchmark::DoNotOptimize(model.rowCount());
    }
}
BENCHMARK(BM_stations_reset_baseline)->Unit(benchmark::kMillisecond);

// One keystroke in the filter box, the panel shown, until the view has laid out.
void BM_stations_filter(benchmark::State& state) {
    bench_app();
    const QList<core::Station> listing = big_listing();
    ui::StationsPanel panel;
    panel.resize(800, 600);
    panel.set_favorites(favourites(listing));
    panel.set_stations(listing);
    panel.show();
    panel.view()->expandAll();
    // Handles the events pending from show() and expandAll() before the clock starts.
    QCoreApplication::processEvents();
    const QString typed[] = {QStringLiteral("ma"), QStringLiteral("mad"), QStringLiteral("madr")};
    int i = 0;
    for (auto _ : state) {
        // The text differs from the previous round each time; setting the same text again would
        // emit no change and measure nothing. Two steps narrow the filter and the return to "ma"
        // widens it.
        panel.filter_box()->setText(typed[i++ % 3]);
        benchmark::DoNotOptimize(touch_all(*panel.proxy()));
        // Lays out at once instead of waiting for the event loop, which does not run inside the
        // loop.
        panel.view()->doItemsLayout();
    }
}
BENCHMARK(BM_stations_filter)->Unit(benchmark::kMillisecond);

}  // namespace
