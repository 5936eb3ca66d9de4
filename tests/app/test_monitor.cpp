// The national monitor: the province and SSID rules on tables of call signs,
// the bounds on stations and minute buckets under long streams (also out of
// order), and the views the APRS panel shows.
#include "app/monitor.h"

#include "tests/support/printers.h"

#include <gtest/gtest.h>
#include <QDateTime>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <random>
#include <set>

namespace {

using app::Monitor;
using app::MonitorStation;

QString q(const char* s) {
    return QString::fromUtf8(s);
}

// Districts the way the other classifier makes them: the first three characters
// (prefix and digit), rows only for what was heard, sorted by id.
class TestDistricts : public app::Regions {
  public:
    QString kind() const override { return QStringLiteral("district"); }
    QString region_of(const QString& base) const override {
        return base.size() < 3 ? QString::fromLatin1(app::UNKNOWN) : base.left(3);
    }
    QString region_name(const QString& id) const override { return id; }
    QList<app::RegionRow> rows(const QSet<QString>& seen) const override {
        QStringList ids(seen.begin(), seen.end());
        ids.sort();
        QList<app::RegionRow> out;
        for (const QString& id : ids) out.append({id, id, QString()});
        return out;
    }
};

// An Argentine call sign of number i, every one distinct: LU/LW/AZ, a digit and
// three letters.
QString call_number(int i) {
    static const char* const PREFIXES[] = {"LU", "LW", "AZ"};
    QString call = QString::fromLatin1(PREFIXES[i % 3]) + QChar(u'0' + (i / 3) % 10);
    int rest = i / 30;
    for (int k = 0; k < 3; ++k) {
        call += QChar(u'A' + rest % 26);
        rest /= 26;
    }
    return call;
}

std::map<QString, std::pair<int, int>> totals(const QList<app::RegionCount>& rows) {
    std::map<QString, std::pair<int, int>> out;
    for (const auto& r : rows) out[r.id] = {r.active, r.total};
    return out;
}

QStringList calls_of(const QList<const MonitorStation*>& stations) {
    QStringList out;
    for (const MonitorStation* s : stations) out.append(s->call);
    return out;
}

TEST(Province, CallSignsToProvinces) {
    const struct {
        const char* call;
        const char* province;
    } cases[] = {
        {"LU1AA", "caba"},
        {"LW2C", "caba"},
        {"AZ3DEF", "pba"},
        {" lu5fzz ", "stafe"},
        {"LU7GA", "chaco"},
        {"LU7GO", "chaco"},
        {"LU7GOZZ", "chaco"},
        {"LU7GP", "formosa"},
        {"LU7GZZ", "formosa"},
        {"LU9XAB", "scruz"},
        {"LU9XO", "scruz"},
        {"LU9XP", "tdf"},
        {"LW9XQ", "tdf"},
        {"LU9XZZZ", "tdf"},
        {"LU0ZZZZ", "antart"},
        {"LU1YA-9", "misneu"},  // the SSID does not take part
        // G or X alone, and I, are not placed.
        {"LU7G", "desc"},
        {"LU9X", "desc"},
        {"LU9X-9", "desc"},
        {"LU1IAB", "desc"},
        // Not the Argentine pattern.
        {"LT1AA", "desc"},
        {"AY1AA", "desc"},
        {"EA4ABC", "desc"},
        {"LUAAA", "desc"},
        {"LU12AB", "desc"},
        {"LU1", "desc"},
        {"LU1ABCDE", "desc"},
        {"LU1A2B", "desc"},
        {"LU1AB/P", "desc"},
        {"XLU1AB", "desc"},
        {"LU1\u00C4B", "desc"},
        {"", "desc"},
    };
    for (const auto& c : cases) EXPECT_EQ(app::province_of(q(c.call)), q(c.province)) << c.call;
}

// The first letter of the suffix, for every letter: a slip in the letter table
// shows here, and every id it gives is one of the table's rows.
TEST(Province, EveryFirstLetter) {
    const char* expected[26] = {"caba",   "caba",   "caba",  "pba",    "pba",   "stafe", "chaco",
                                "cba",    "desc",   "erios", "tuc",    "ctes",  "mza",   "sgo",
                                "salta",  "sjuan",  "sluis", "cata",   "rioja", "jujuy", "pampa",
                                "rnegro", "chubut", "scruz", "misneu", "antart"};
    QSet<QString> ids;
    for (const auto& row : app::PROVINCES) ids.insert(q(row.id));
    for (int i = 0; i < 26; ++i) {
        const QString call = QStringLiteral("LU4") + QChar(u'A' + i) + QStringLiteral("AB");
        const QString id = app::province_of(call);
        EXPECT_EQ(id, q(expected[i])) << call.toStdString();
        EXPECT_TRUE(ids.contains(id)) << call.toStdString();
    }
}

TEST(Province, TableAndClassifier) {
    ASSERT_EQ(app::PROVINCES.size(), 25u);
    EXPECT_STREQ(app::PROVINCES.front().id, "caba");
    EXPECT_STREQ(app::PROVINCES.back().id, app::UNKNOWN);
    const QString dot = QString(QChar(0x00B7));
    EXPECT_EQ(q(app::PROVINCES[0].suffixes), "A " + dot + " B " + dot + " C");
    EXPECT_EQ(q(app::PROVINCES[1].suffixes), "D " + dot + " E");

    const app::ArgentinaRegions regions;
    EXPECT_EQ(regions.kind(), u"province");
    EXPECT_EQ(regions.region_of(QStringLiteral("LU8XPA")), u"tdf");
    EXPECT_EQ(regions.region_name(QStringLiteral("tdf")), u"Tierra del Fuego");
    EXPECT_EQ(regions.region_name(QStringLiteral("desc")), u"Sin decodificar");
    EXPECT_EQ(regions.region_name(QStringLiteral("nowhere")), u"nowhere");

    // All rows whatever was seen, in table order.
    const QList<app::RegionRow> rows = regions.rows({QStringLiteral("caba")});
    ASSERT_EQ(rows.size(), 25);
    for (int i = 0; i < 25; ++i) {
        EXPECT_EQ(rows[i].id, q(app::PROVINCES[i].id));
        EXPECT_EQ(rows[i].name, q(app::PROVINCES[i].name));
        EXPECT_EQ(rows[i].detail, q(app::PROVINCES[i].suffixes));
    }
    EXPECT_EQ(rows[24].detail, u"-");
}

TEST(Ssid, SplitAndCategory) {
    const struct {
        const char* call;
        const char* base;
        const char* ssid;
        const char* category;
    } cases[] = {
        {"LU1AA", "LU1AA", "0", "Fija / Principal"},
        {"LU1AA-0", "LU1AA", "0", "Fija / Principal"},
        {" lu1aa-9 ", "LU1AA", "9", "Movil Principal"},
        {"LU1AA-wx", "LU1AA", "WX", "Meteorologica"},
        {"LU1AA-13", "LU1AA", "13", "Meteorologica"},
        {"LU1AA-3", "LU1AA", "3", "Generica / Digi"},
        {"LU1AA-15", "LU1AA", "15", "Generica / Digi"},
        {"LU1AA-5", "LU1AA", "5", "Smartphone / D-Star"},
        {"LU1AA-10", "LU1AA", "10", "Internet (iGate)"},
        {"LU1AA-14", "LU1AA", "14", "Camionero"},
        {"LU1AA-16", "LU1AA", "16", app::OTHER_CATEGORY},
        {"LU1AA-09", "LU1AA", "09", app::OTHER_CATEGORY},
        {"LU1AA-", "LU1AA", "", app::OTHER_CATEGORY},
        {"LU1AA-9-1", "LU1AA", "9-1", app::OTHER_CATEGORY},
        {"LU1AA-TEST", "LU1AA", "TEST", app::OTHER_CATEGORY},
    };
    for (const auto& c : cases) {
        const app::SsidSplit split = app::split_ssid(q(c.call));
        EXPECT_EQ(split.base, q(c.base)) << c.call;
        EXPECT_EQ(split.ssid, q(c.ssid)) << c.call;
        EXPECT_EQ(app::ssid_category(split.ssid), q(c.category)) << c.call;
    }
    EXPECT_EQ(app::ssid_category(QStringLiteral(" wx ")), u"Meteorologica");
    EXPECT_EQ(app::ssid_category(QStringLiteral("Wx")), u"Meteorologica");
}

TEST(Ssid, CategoryOrderCoversEveryCategory) {
    ASSERT_EQ(app::CATEGORY_ORDER.size(), 13u);
    EXPECT_STREQ(app::CATEGORY_ORDER[1].ssid_label, "-1 a -4, -15");
    EXPECT_STREQ(app::CATEGORY_ORDER[10].ssid_label, "-13, -WX");
    EXPECT_STREQ(app::CATEGORY_ORDER[12].category, app::OTHER_CATEGORY);
    EXPECT_STREQ(app::CATEGORY_ORDER[12].ssid_label, "otros");
    QStringList order;
    for (const auto& row : app::CATEGORY_ORDER) order.append(q(row.category));
    // Every category an SSID can get is a row, and the numbers 0 to 14 walk the
    // rows in order (1 to 4 sharing one, 13 sharing with WX).
    int row = 0;
    for (int n = 0; n <= 16; ++n) {
        const QString category = app::ssid_category(QString::number(n));
        const int at = int(order.indexOf(category));
        ASSERT_GE(at, 0) << n;
        if (n <= 14) {
            EXPECT_GE(at, row) << n;
            row = at;
        }
    }
    EXPECT_EQ(row, 11);
}

TEST(Monitor, AddKeepsOneRecordPerFullCall) {
    Monitor m;
    EXPECT_EQ(m.add(QStringLiteral("  "), 100.0), nullptr);
    EXPECT_EQ(m.add(QString(), 100.0), nullptr);
    EXPECT_EQ(m.add(QStringLiteral("LU1AA"), qQNaN()), nullptr);
    EXPECT_EQ(m.packets(), 0);
    EXPECT_EQ(m.bucket_count(), 0);
    EXPECT_TRUE(m.stations().isEmpty());

    const MonitorStation* s = m.add(QStringLiteral(" lu7gp-9 "), 100.0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->call, u"LU7GP-9");
    EXPECT_EQ(s->base, u"LU7GP");
    EXPECT_EQ(s->ssid, u"9");
    EXPECT_EQ(s->region, u"formosa");
    EXPECT_EQ(s->category, u"Movil Principal");
    EXPECT_EQ(s->count, 1);
    EXPECT_EQ(s->last, 100.0);

    // The same record again, updated in place, so the panel's pointer sees it.
    EXPECT_EQ(m.add(QStringLiteral("LU7GP-9"), 130.5), s);
    EXPECT_EQ(s->count, 2);
    EXPECT_EQ(s->last, 130.5);

    const MonitorStation* plain = m.add(QStringLiteral("LU7GP"), 131.0);
    EXPECT_NE(plain, s);
    EXPECT_EQ(plain->ssid, u"0");
    EXPECT_EQ(plain->category, u"Fija / Principal");
    EXPECT_EQ(m.packets(), 3);
    EXPECT_EQ(m.stations().size(), 2);
}

TEST(Monitor, BoundsHoldOnALongStream) {
    Monitor m;
    std::mt19937 rng(7);
    // Some stations are heard far more often than others, like beacons of
    // digipeaters against passing mobiles.
    std::discrete_distribution<int> busy({3, 3, 4});
    std::map<QString, double> heard;  // call -> last time, for every call
    std::vector<double> times;
    double ts = 1'700'000'000.0;
    for (int i = 0; i < 100000; ++i) {
        const int kind = busy(rng);
        const int station = kind == 2   ? int(rng() % 500)
                            : kind == 1 ? 500 + int(rng() % 2500)
                                        : 3000 + int(rng() % 7000);
        const QString call = call_number(station);
        ts += 0.1 + double(rng() % 100) / 100.0;  // about 17 hours in all
        ASSERT_NE(m.add(call, ts), nullptr);
        heard[call] = ts;
        times.push_back(ts);
        ASSERT_LE(m.bucket_count(), Monitor::RATE_MINUTES + 1) << i;
        if (i % 1000 == 0) {
            ASSERT_LE(m.stations().size(), Monitor::MAX_STATIONS) << i;
        }
    }
    ASSERT_GT(heard.size(), 9900u);
    EXPECT_EQ(m.packets(), 100000);
    EXPECT_EQ(m.bucket_count(), Monitor::RATE_MINUTES + 1);

    // What is kept is exactly the 2000 most recently heard.
    std::vector<std::pair<double, QString>> by_time;
    for (const auto& [call, last] : heard) by_time.push_back({last, call});
    std::sort(by_time.begin(), by_time.end(), std::greater<>());
    std::set<QString> expected;
    for (int i = 0; i < Monitor::MAX_STATIONS; ++i) expected.insert(by_time[size_t(i)].second);
    std::set<QString> kept;
    for (const MonitorStation* s : m.stations()) {
        kept.insert(s->call);
        EXPECT_EQ(s->last, heard.at(s->call));
    }
    EXPECT_EQ(kept, expected);

    // The histogram still counts every packet of the last 30 minutes.
    const QList<int> rate = m.rate(Monitor::RATE_MINUTES, ts);
    ASSERT_EQ(rate.size(), Monitor::RATE_MINUTES);
    const double first = (std::floor(ts / 60) - Monitor::RATE_MINUTES + 1) * 60;
    const auto recent =
        std::count_if(times.begin(), times.end(), [&](double t) { return t >= first; });
    EXPECT_EQ(std::accumulate(rate.begin(), rate.end(), qsizetype(0)), recent);
}

TEST(Monitor, NewStationAtTheBoundDropsTheLeastRecentlyHeard) {
    Monitor m;
    for (int i = 0; i < Monitor::MAX_STATIONS; ++i) m.add(call_number(i), 1000.0 + i);
    // The first one added is heard again, so the second is now the oldest.
    m.add(call_number(0), 5000.0);
    ASSERT_EQ(m.stations().size(), Monitor::MAX_STATIONS);

    const MonitorStation* newcomer = m.add(QStringLiteral("LU1ZZZ-7"), 5001.0);
    ASSERT_NE(newcomer, nullptr);
    const QStringList calls = calls_of(m.stations());
    EXPECT_EQ(calls.size(), Monitor::MAX_STATIONS);
    EXPECT_TRUE(calls.contains(call_number(0)));
    EXPECT_FALSE(calls.contains(call_number(1)));
    EXPECT_TRUE(calls.contains(call_number(2)));
    EXPECT_TRUE(calls.contains(u"LU1ZZZ-7"));
    EXPECT_EQ(newcomer->count, 1);

    // Heard again after being dropped, a station starts over.
    const MonitorStation* back = m.add(call_number(1), 5002.0);
    EXPECT_EQ(back->count, 1);
    EXPECT_FALSE(calls_of(m.stations()).contains(call_number(2)));
}

TEST(Monitor, ActivityEndsAnHourAfterTheLastPacket) {
    Monitor m;
    const MonitorStation* s = m.add(QStringLiteral("LU1AA"), 1000.0);
    m.add(QStringLiteral("LU2BB"), 2000.0);
    EXPECT_TRUE(Monitor::is_active(*s, 1000.0 + 3599.9));
    EXPECT_FALSE(Monitor::is_active(*s, 1000.0 + 3600.0));
    EXPECT_EQ(m.active_count(4599.9), 2);
    EXPECT_EQ(m.active_count(4600.0), 1);
    EXPECT_EQ(m.active_count(5600.0), 0);
}

TEST(Monitor, RateCountsMinutesAndDropsOldBuckets) {
    Monitor m;
    const double minute = 60.0;
    for (double t : {10 * minute, 10 * minute + 59.9, 10 * minute + 30}) m.add("LU1AA", t);
    m.add("LU1AA", 20 * minute + 1);
    m.add("LU2BB", 20 * minute + 2);
    EXPECT_EQ(m.bucket_count(), 2);

    QList<int> rate = m.rate(30, 20 * minute + 5);
    ASSERT_EQ(rate.size(), 30);
    QList<int> want(30, 0);
    want[19] = 3;  // minute 10
    want[29] = 2;  // minute 20, the running one
    EXPECT_EQ(rate, want);
    EXPECT_EQ(m.rate(3, 20 * minute), QList<int>({0, 0, 2}));
    EXPECT_TRUE(m.rate(0, 20 * minute).isEmpty());
    EXPECT_TRUE(m.rate(-5, 20 * minute).isEmpty());

    // Thirty minutes after minute 10 it is still held; one more and it goes.
    m.add("LU3CC", 40 * minute);
    EXPECT_EQ(m.bucket_count(), 3);
    m.add("LU3CC", 41 * minute + 10);
    EXPECT_EQ(m.bucket_count(), 3);
    EXPECT_EQ(m.rate(30, 41 * minute)[29 - 21], 2);

    // Thirty-one minutes after all of them: only the new one is left.
    m.add("LU4DD", 72 * minute);
    EXPECT_EQ(m.bucket_count(), 1);
    want.fill(0);
    want[29] = 1;
    EXPECT_EQ(m.rate(30, 72 * minute + 59), want);
    // A view later than every packet is all zeros, and still 30 values.
    EXPECT_EQ(m.rate(30, 200 * minute), QList<int>(30, 0));
    EXPECT_EQ(m.packets(), 8);
}

// Packets stamped earlier than what was heard: a late one is counted in its
// minute while that is within the window; one from before the whole window means
// the clock was set back, and the histogram starts again from it. Never more
// buckets, and no station looks less recent than it is.
TEST(Monitor, OutOfOrderTimesKeepTheBounds) {
    Monitor m;
    const double minute = 60.0;
    const MonitorStation* s = m.add("LU1AA", 100 * minute);
    m.add("LU1AA", 80 * minute);  // within the window
    EXPECT_EQ(m.bucket_count(), 2);
    QList<int> want(30, 0);
    want[29 - 20] = 1;
    want[29] = 1;
    EXPECT_EQ(m.rate(30, 100 * minute), want);

    m.add("LU1AA", 60 * minute);  // before it: the clock went back 40 minutes
    m.add("LU2BB", 60 * minute + 1);
    EXPECT_EQ(s->count, 3);
    EXPECT_EQ(s->last, 100 * minute);
    EXPECT_EQ(m.packets(), 4);
    EXPECT_EQ(m.bucket_count(), 1);
    want.fill(0);
    want[29] = 2;
    EXPECT_EQ(m.rate(30, 60 * minute + 30), want);

    std::mt19937 rng(3);
    for (int i = 0; i < 20000; ++i) {
        const double t = double(rng() % 1'000'000);
        m.add(call_number(int(rng() % 50)), t);
        ASSERT_LE(m.bucket_count(), Monitor::RATE_MINUTES + 1) << i;
    }
    // Times far outside any clock do not break the arithmetic either, and the
    // packets after them are counted again.
    for (double t : {1e300, -1e300, 0.0}) m.add("LU2BB", t);
    EXPECT_EQ(m.add("LU2BB", qInf()), nullptr);
    EXPECT_EQ(m.add("LU2BB", qQNaN()), nullptr);
    EXPECT_LE(m.bucket_count(), Monitor::RATE_MINUTES + 1);
    EXPECT_EQ(m.rate(30, qQNaN()).size(), 30);
    EXPECT_EQ(m.rate(30, 1e300).size(), 30);
    for (int i = 0; i < 5; ++i) m.add("LU3CC", 1000 * minute + i);
    EXPECT_EQ(m.rate(30, 1000 * minute).last(), 5);
}

TEST(Monitor, ByCategoryCountsStationsInTableOrder) {
    Monitor m;
    QList<app::CategoryCount> rows = m.by_category();
    ASSERT_EQ(rows.size(), 13);
    for (int i = 0; i < 13; ++i) {
        EXPECT_EQ(rows[i].category, q(app::CATEGORY_ORDER[i].category));
        EXPECT_EQ(rows[i].ssid_label, q(app::CATEGORY_ORDER[i].ssid_label));
        EXPECT_EQ(rows[i].stations, 0);
    }

    for (int i = 0; i < 5; ++i) m.add("LU1AA-9", 10.0 + i);
    m.add("LU2BB-9", 20);
    m.add("LU3CC-wx", 21);
    m.add("LU3CC-13", 22);
    m.add("LU4DD", 23);
    m.add("LU5EE-", 24);
    m.add("LU6FF-99", 25);
    rows = m.by_category();
    ASSERT_EQ(rows.size(), 13);
    EXPECT_EQ(rows[0].stations, 1);   // fixed
    EXPECT_EQ(rows[6].stations, 2);   // mobile: stations, not packets
    EXPECT_EQ(rows[10].stations, 2);  // weather
    EXPECT_EQ(rows[12].stations, 2);  // other
    int sum = 0;
    for (const auto& r : rows) sum += r.stations;
    EXPECT_EQ(sum, 7);
}

TEST(Monitor, TopByCountThenMostRecent) {
    Monitor m;
    m.add("LU1AA", 10);
    m.add("LU2BB", 30);
    m.add("LU3CC", 20);
    m.add("LU4DD", 5);
    EXPECT_EQ(calls_of(m.top(3)), QStringList({"LU2BB", "LU3CC", "LU1AA"}));

    m.add("LU4DD", 6);  // two packets beat recency
    EXPECT_EQ(calls_of(m.top(3)), QStringList({"LU4DD", "LU2BB", "LU3CC"}));
    EXPECT_EQ(m.top().size(), 4);
    EXPECT_TRUE(m.top(0).isEmpty());
    EXPECT_TRUE(m.top(-1).isEmpty());
}

TEST(Monitor, ByRegionForArgentina) {
    Monitor m;
    const double now = 10000.0;
    m.add("LU1AA", now - 4000);  // heard, no longer active
    m.add("LU1BB-9", now - 10);
    m.add("LW2CC", now - 20);
    m.add("LU3DA", now - 30);
    m.add("AZ4EB-7", now - 5000);
    m.add("LU5GA", now - 40);
    m.add("EA4ABC", now - 50);
    for (int i = 0; i < 10; ++i) m.add("LU6FA", now - i);  // packets are not stations

    const QList<app::RegionCount> rows = m.by_region(now);
    ASSERT_EQ(rows.size(), 25);
    EXPECT_EQ(rows[0].id, u"caba");
    EXPECT_EQ(rows[0].total, 3);
    EXPECT_EQ(rows[0].active, 2);
    EXPECT_EQ(rows[0].name, u"Ciudad de Bs. As.");
    EXPECT_EQ(rows[0].detail, q(app::PROVINCES[0].suffixes));
    EXPECT_EQ(rows[1].id, u"pba");
    EXPECT_EQ(rows[1].total, 2);
    EXPECT_EQ(rows[1].active, 1);
    // Equal totals by name: Chaco, Santa Fe, Sin decodificar.
    EXPECT_EQ(rows[2].id, u"chaco");
    EXPECT_EQ(rows[3].id, u"stafe");
    EXPECT_EQ(rows[4].id, u"desc");
    EXPECT_EQ(rows[4].name, u"Sin decodificar");
    for (int i = 2; i < 5; ++i) EXPECT_EQ(rows[i].total, 1) << i;
    for (int i = 5; i < 25; ++i) {
        EXPECT_EQ(rows[i].total, 0) << i;
        EXPECT_EQ(rows[i].active, 0) << i;
        if (i > 5) {
            EXPECT_TRUE(rows[i - 1].name < rows[i].name) << i;
        }
    }

    EXPECT_EQ(calls_of(m.stations_in(QStringLiteral("caba"))),
              QStringList({"LU1BB-9", "LW2CC", "LU1AA"}));
    EXPECT_TRUE(m.stations_in(QStringLiteral("tdf")).isEmpty());
}

TEST(Monitor, SwitchingClassifierKeepsEverythingHeard) {
    Monitor m;
    m.add("LU1AA", 100);
    m.add("LU1BB-9", 200);
    m.add("LU1AB-9", 210);
    m.add("LW1DD", 300);
    m.add("LU9XP", 400);
    m.add("EA4ABC-7", 500);
    const auto provinces = totals(m.by_region(1000));
    const QList<int> rate = m.rate(30, 1000);
    const auto categories = m.by_category();

    m.set_classifier(std::make_shared<TestDistricts>());
    EXPECT_EQ(m.classifier().kind(), u"district");
    const QList<app::RegionCount> districts = m.by_region(1000);
    ASSERT_EQ(districts.size(), 4);
    EXPECT_EQ(districts[0].id, u"LU1");
    EXPECT_EQ(districts[0].total, 3);
    EXPECT_EQ(calls_of(m.stations_in(QStringLiteral("LU1"))),
              QStringList({"LU1AB-9", "LU1BB-9", "LU1AA"}));
    // Equal totals by name.
    EXPECT_EQ(districts[1].id, u"EA4");
    EXPECT_EQ(districts[2].id, u"LU9");
    EXPECT_EQ(districts[3].id, u"LW1");

    m.set_classifier(std::make_shared<app::ArgentinaRegions>());
    EXPECT_EQ(m.classifier().kind(), u"province");
    EXPECT_EQ(totals(m.by_region(1000)), provinces);
    EXPECT_EQ(m.rate(30, 1000), rate);
    const auto after = m.by_category();
    for (int i = 0; i < 13; ++i) EXPECT_EQ(after[i].stations, categories[i].stations) << i;
    EXPECT_EQ(m.packets(), 6);
    EXPECT_EQ(m.stations().size(), 6);

    // No classifier at all falls back to the provinces.
    m.set_classifier(nullptr);
    EXPECT_EQ(m.classifier().kind(), u"province");
    EXPECT_EQ(totals(m.by_region(1000)), provinces);
}

// A classifier whose rows leave out a region: its stations are counted but not
// shown.
TEST(Monitor, RegionsWithoutARowAreNotShown) {
    class OnlyOne : public TestDistricts {
      public:
        QList<app::RegionRow> rows(const QSet<QString>&) const override {
            return {{QStringLiteral("LU1"), QStringLiteral("LU1"), QString()}};
        }
    };
    Monitor m(std::make_shared<OnlyOne>());
    m.add("LU1AA", 1);
    m.add("LU2AA", 2);
    const QList<app::RegionCount> rows = m.by_region(3);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].total, 1);
    EXPECT_EQ(m.stations().size(), 2);
}

TEST(Monitor, ClearEmptiesAllButTheClassifier) {
    Monitor m(std::make_shared<TestDistricts>());
    m.add("LU1AA", 100);
    m.add("LU2BB", 200);
    m.clear();
    EXPECT_EQ(m.packets(), 0);
    EXPECT_EQ(m.bucket_count(), 0);
    EXPECT_TRUE(m.stations().isEmpty());
    EXPECT_TRUE(m.by_region(300).isEmpty());
    EXPECT_EQ(m.rate(30, 300), QList<int>(30, 0));
    EXPECT_EQ(m.classifier().kind(), u"district");
    EXPECT_EQ(m.add("LU1AA", 400)->count, 1);
}

// Without a time the wall clock stamps the packet and the histogram's minute.
TEST(Monitor, WallClockByDefault) {
    Monitor m;
    const double before = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    const MonitorStation* s = m.add(QStringLiteral("LU1AA"));
    const double after = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    ASSERT_NE(s, nullptr);
    EXPECT_GE(s->last, before);
    EXPECT_LE(s->last, after);
    const QList<int> rate = m.rate();
    ASSERT_EQ(rate.size(), Monitor::RATE_MINUTES);
    // The packet is in the last minute, or in the one before when the minute
    // turned between the two calls.
    EXPECT_EQ(rate[29] + rate[28], 1);
}

}  // namespace
