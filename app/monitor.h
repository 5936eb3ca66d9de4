#pragma once
// The national monitor: counts what the APRS-IS connection hears, per station,
// region, SSID category and minute. Keeps no frames, only counters, within fixed
// bounds. GUI thread only.

#include "app/regions.h"

#include <QList>
#include <QString>
#include <array>
#include <map>
#include <memory>
#include <unordered_map>

namespace app {

inline constexpr char OTHER_CATEGORY[] = "Sufijo no estandar";

struct ProvinceRow {
    const char* id;
    const char* name;
    const char* suffixes;
};
// The 25 rows of the Argentine province table, in display order ("desc" last).
// The texts of both tables are UTF-8 (the detail of the first two rows holds
// middle dots).
extern const std::array<ProvinceRow, 25> PROVINCES;

struct CategoryRow {
    const char* category;
    const char* ssid_label;
};
// CATEGORY_ORDER with CATEGORY_SSID: the 13 SSID categories in table order.
extern const std::array<CategoryRow, 13> CATEGORY_ORDER;

QString province_of(const QString& callsign);

struct SsidSplit {
    QString base;
    QString ssid;
};
SsidSplit split_ssid(const QString& callsign);
QString ssid_category(const QString& ssid);

class ArgentinaRegions : public Regions {
  public:
    QString kind() const override;
    QString region_of(const QString& base_callsign) const override;
    QString region_name(const QString& id) const override;
    QList<RegionRow> rows(const QSet<QString>& seen) const override;
};

struct MonitorStation {
    QString call;  // with SSID, upper case
    QString base;
    QString ssid;  // "0" when the call has none
    QString region;
    QString category;
    qint64 count = 0;
    double last = 0;  // seconds since the epoch
};

struct RegionCount {
    QString id;
    QString name;
    QString detail;
    int active = 0;
    int total = 0;
};

struct CategoryCount {
    QString ssid_label;
    QString category;
    int stations = 0;
};

class Monitor {
  public:
    static constexpr double ACTIVE_WINDOW = 3600.0;
    static constexpr int RATE_MINUTES = 30;
    static constexpr int MAX_STATIONS = 2000;

    // A null classifier means the provinces.
    explicit Monitor(
        std::shared_ptr<const Regions> classifier = std::make_shared<ArgentinaRegions>());

    // The stored record (valid until the station is dropped or cleared), or
    // nullptr for an empty call sign or a time that is no finite number, which count nothing.
    const MonitorStation* add(const QString& callsign, double ts);
    const MonitorStation* add(const QString& callsign);  // now

    // In no particular order.
    QList<const MonitorStation*> stations() const;
    static bool is_active(const MonitorStation& station, double now);
    int active_count(double now) const;
    // Re-classifies every station; a null classifier means the provinces.
    void set_classifier(std::shared_ptr<const Regions> classifier);
    const Regions& classifier() const { return *classifier_; }
    QList<RegionCount> by_region(double now) const;
    QList<const MonitorStation*> stations_in(const QString& region) const;
    QList<CategoryCount> by_category() const;
    QList<const MonitorStation*> top(int n = 10) const;
    // Packets per minute, oldest first, the last value being the current minute.
    QList<int> rate(int minutes, double now) const;
    QList<int> rate(int minutes = RATE_MINUTES) const;  // now
    qint64 packets() const { return packets_; }
    int bucket_count() const { return int(buckets_.size()); }
    void clear();

  private:
    std::shared_ptr<const Regions> classifier_;
    std::unordered_map<QString, MonitorStation> stations_;
    std::map<qint64, int> buckets_;  // minute number -> packets
    qint64 packets_ = 0;
};

}  // namespace app
