#pragma once
// Call-sign prefixes: the country and district of a call sign, the list of
// countries for the national monitor and the APRS-IS prefix filter of one.
// Countries are keyed by their lower-case ISO code ("ar", "es", "ru"): a country
// the table splits into entities (Spain and the Canary Islands) is one here.

#include "app/regions.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <memory>

namespace app::prefixes {

// The longest prefix filter line the shortening tries to reach.
inline constexpr int MAX_FILTER = 400;

struct Country {
    QString code;
    QString name;
};

struct Match {
    QString prefix;  // empty when nothing matched
    QString code;
};

// The groups built from one prefix file; read-only once built.
class PrefixTable {
  public:
    // The table of a prefix file's JSON text. An unreadable text gives an empty
    // table and error() says why.
    static PrefixTable from_json(const QByteArray& json);
    // The program's table, loaded on first use and kept for the process.
    static const PrefixTable& shared();

    QList<Country> countries() const;
    QString name_of(const QString& code) const;
    Match longest_match(const QString& callsign) const;
    QString country_of(const QString& callsign) const;
    QString filter_for(const QString& code) const;
    QString district_of(const QString& callsign) const;
    bool empty() const { return groups_.isEmpty(); }
    QString error() const { return error_; }

  private:
    struct Group {
        QString name;
        QStringList prefixes;  // sorted, distinct, upper case
    };
    // Index into codes_ of the longest prefix of the call sign, or -1. When
    // given, *prefix gets that prefix and *next the character after it (0 if none).
    int match(QStringView callsign, QString* prefix, char16_t* next) const;

    QHash<QString, Group> groups_;
    // The owner map for matching: prefixes of one to four characters, packed
    // into one integer so a look-up needs no string, -> index into codes_.
    QHash<quint64, int> owner_;
    QStringList codes_;
    QString error_;
};

// The same operations on the shared table.
QList<Country> countries();
QString name_of(const QString& code);
QString country_of(const QString& callsign);
QString filter_for(const QString& code);
QString district_of(const QString& callsign);

// The monitor's classifier for every country but Argentina.
class DistrictRegions : public Regions {
  public:
    explicit DistrictRegions(const QString& code, const PrefixTable& table = PrefixTable::shared());
    // The classifier keeps a reference: a temporary table would dangle.
    DistrictRegions(const QString& code, PrefixTable&& table) = delete;
    QString kind() const override;
    QString region_of(const QString& base_callsign) const override;
    QString region_name(const QString& id) const override;
    QList<RegionRow> rows(const QSet<QString>& seen) const override;
    QString code() const { return code_; }

  private:
    QString code_;
    const PrefixTable& table_;
};

}  // namespace app::prefixes
