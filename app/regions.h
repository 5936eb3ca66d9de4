#pragma once
// How the national monitor puts stations into regions: provinces for Argentina,
// call-sign districts for every other country.

#include <QList>
#include <QSet>
#include <QString>

namespace app {

// The region of call signs that cannot be placed.
inline constexpr char UNKNOWN[] = "desc";
inline constexpr char UNKNOWN_NAME[] = "Sin decodificar";

struct RegionRow {
    QString id;
    QString name;
    QString detail;
};

class Regions {
  public:
    virtual ~Regions() = default;
    // "province" or "district": the panel titles its columns by it.
    virtual QString kind() const = 0;
    // base_callsign: upper case, without SSID.
    virtual QString region_of(const QString& base_callsign) const = 0;
    virtual QString region_name(const QString& id) const = 0;
    // The rows to show, given the regions heard so far.
    virtual QList<RegionRow> rows(const QSet<QString>& seen) const = 0;
};

}  // namespace app
