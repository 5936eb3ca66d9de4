#include "app/prefixes.h"

#include "app/aprs_log.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLoggingCategory>
#include <algorithm>

namespace app::prefixes {
namespace {

struct Extra {
    const char* code;
    const char* prefixes[2];
};
// Argentine prefixes the monitor wants even when the table lacks them.
constexpr Extra EXTRA[] = {{"ar", {"AY", "AZ"}}};

// Longest prefix the owner map can match; one character more is read for the
// district digit.
constexpr int MAX_PREFIX = 4;

// Up to four UTF-16 units in one integer. Prefixes never hold U+0000, so
// prefixes of different lengths never share a key.
quint64 pack(const char16_t* units, int n) {
    quint64 key = 0;
    for (int i = 0; i < n; ++i) key |= quint64(units[i]) << (16 * i);
    return key;
}

// The part of a call sign that matching looks at: the first five characters
// of the trimmed, upper-cased call sign, up to its first '-'. A U+0000 ends it
// too: no prefix holds one, and packed it would read as a shorter prefix.
struct Head {
    char16_t units[MAX_PREFIX + 1];
    int size = 0;
};

Head head_of(QStringView callsign) {
    Head head;
    const QStringView trimmed = callsign.trimmed();
    for (const QChar c : trimmed) {
        if (head.size == MAX_PREFIX + 1 || c == u'-' || c.isNull()) return head;
        char16_t u = c.unicode();
        if (u >= 0x80) {
            // Full Unicode upper-casing may change the length ("ß" -> "SS"), so
            // such call signs take the slow path through QString.
            const QString base = trimmed.toString().toUpper();
            head.size = 0;
            for (const QChar b : base) {
                if (head.size == MAX_PREFIX + 1 || b == u'-' || b.isNull()) break;
                head.units[head.size++] = b.unicode();
            }
            return head;
        }
        if (u >= u'a' && u <= u'z') u -= 0x20;
        head.units[head.size++] = u;
    }
    return head;
}

// Characters a call-sign prefix can hold; anything else would break the
// filter line ("/" separates prefixes, a space separates filters).
bool usable_prefix(const QString& prefix) {
    if (prefix.isEmpty()) return false;
    return std::all_of(prefix.cbegin(), prefix.cend(), [](QChar c) {
        return (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
    });
}

QString display_name(const QHash<QString, int>& counts) {
    QString best;
    int best_count = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const QString& name = it.key();
        const bool better =
            it.value() > best_count ||
            (it.value() == best_count &&
             (name.size() < best.size() || (name.size() == best.size() && name < best)));
        if (better) {
            best = name;
            best_count = it.value();
        }
    }
    return best;
}

// Sorted, without repeats, and without prefixes a shorter one already covers.
QStringList reduced(QStringList prefixes) {
    std::sort(prefixes.begin(), prefixes.end());
    QStringList out;
    for (const QString& p : prefixes) {
        // Sorted order puts every extension of a kept prefix right after it.
        if (!out.isEmpty() && p.startsWith(out.constLast())) continue;
        out << p;
    }
    return out;
}

QStringList cut(const QStringList& prefixes, int n) {
    QStringList out;
    out.reserve(prefixes.size());
    for (const QString& p : prefixes) out << p.left(n);
    return out;
}

QString filter_line(const QStringList& prefixes) {
    return QStringLiteral("p/") + prefixes.join(u'/');
}

}  // namespace

PrefixTable PrefixTable::from_json(const QByteArray& json) {
    PrefixTable table;
    QJsonParseError parse_error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parse_error);
    if (parse_error.error != QJsonParseError::NoError) {
        table.error_ = QStringLiteral("prefix table: %1 at offset %2")
                           .arg(parse_error.errorString())
                           .arg(parse_error.offset);
        return table;
    }
    if (!doc.isObject()) {
        table.error_ = QStringLiteral("prefix table: not a JSON object");
        return table;
    }

    QHash<QString, QHash<QString, int>> names;  // code -> entity name -> entries
    QList<std::pair<QString, QString>> owners;  // (prefix, code) in key order
    const QJsonObject root = doc.object();
    for (auto it = root.begin(); it != root.end(); ++it) {
        const QJsonObject entry = it.value().toObject();
        const QString code = entry.value(QLatin1String("flag_no")).toString();
        const QString prefix = it.key().trimmed().toUpper();
        if (code.isEmpty() || !usable_prefix(prefix)) continue;
        table.groups_[code].prefixes << prefix;
        const QString name = entry.value(QLatin1String("country")).toString();
        if (!name.isEmpty()) ++names[code][name];
        owners.append({prefix, code});
    }
    for (const Extra& extra : EXTRA) {
        const auto group = table.groups_.find(QString::fromLatin1(extra.code));
        if (group == table.groups_.end()) continue;
        for (const char* p : extra.prefixes) {
            const QString prefix = QString::fromLatin1(p);
            if (group->prefixes.contains(prefix)) continue;
            group->prefixes << prefix;
            owners.append({prefix, group.key()});
        }
    }
    for (auto it = table.groups_.begin(); it != table.groups_.end(); ++it) {
        it->name = display_name(names.value(it.key()));
        std::sort(it->prefixes.begin(), it->prefixes.end());
        it->prefixes.erase(std::unique(it->prefixes.begin(), it->prefixes.end()),
                           it->prefixes.end());
    }

    QHash<QString, int> code_index;
    for (const auto& [prefix, code] : owners) {
        if (prefix.size() > MAX_PREFIX) continue;  // can never match
        const quint64 key =
            pack(reinterpret_cast<const char16_t*>(prefix.utf16()), int(prefix.size()));
        // The same prefix twice ("lu" and "LU"): the first in key order keeps it.
        if (table.owner_.contains(key)) continue;
        int index = code_index.value(code, -1);
        if (index < 0) {
            index = int(table.codes_.size());
            table.codes_ << code;
            code_index.insert(code, index);
        }
        table.owner_.insert(key, index);
    }
    return table;
}

const PrefixTable& PrefixTable::shared() {
    // A function-local static: built once, on first use, safely across threads.
    static const PrefixTable table = [] {
        QFile file(QStringLiteral(":/data/prefix.json"));
        if (!file.open(QIODevice::ReadOnly)) {
            qCWarning(aprs_log) << "prefix table unreadable:" << file.errorString();
            return PrefixTable{};
        }
        PrefixTable loaded = from_json(file.readAll());
        if (!loaded.error().isEmpty()) qCWarning(aprs_log) << loaded.error();
        return loaded;
    }();
    return table;
}

int PrefixTable::match(QStringView callsign, QString* prefix, char16_t* next) const {
    const Head head = head_of(callsign);
    for (int n = std::min(head.size, MAX_PREFIX); n >= 1; --n) {
        const auto it = owner_.constFind(pack(head.units, n));
        if (it == owner_.cend()) continue;
        if (prefix) *prefix = QString(reinterpret_cast<const QChar*>(head.units), n);
        if (next) *next = n < head.size ? head.units[n] : 0;
        return it.value();
    }
    return -1;
}

QList<Country> PrefixTable::countries() const {
    QList<Country> list;
    list.reserve(groups_.size());
    for (auto it = groups_.cbegin(); it != groups_.cend(); ++it) list.append({it.key(), it->name});
    std::sort(list.begin(), list.end(), [](const Country& a, const Country& b) {
        return a.name != b.name ? a.name < b.name : a.code < b.code;
    });
    return list;
}

QString PrefixTable::name_of(const QString& code) const {
    const auto it = groups_.constFind(code);
    return it == groups_.cend() ? QString() : it->name;
}

Match PrefixTable::longest_match(const QString& callsign) const {
    Match m;
    const int index = match(callsign, &m.prefix, nullptr);
    if (index >= 0) m.code = codes_.at(index);
    return m;
}

QString PrefixTable::country_of(const QString& callsign) const {
    const int index = match(callsign, nullptr, nullptr);
    return index < 0 ? QString() : codes_.at(index);
}

QString PrefixTable::filter_for(const QString& code) const {
    if (code.isEmpty()) return {};
    const auto group = groups_.constFind(code);
    if (group == groups_.cend()) return {};
    QStringList prefixes = reduced(group->prefixes);
    QString line = filter_line(prefixes);
    // Shorter prefixes only widen a beginning-of-call filter, so the country
    // stays covered while the line shrinks.
    for (const int n : {3, 2}) {
        if (line.size() <= MAX_FILTER) break;
        prefixes = reduced(cut(prefixes, n));
        line = filter_line(prefixes);
    }
    return line;
}

QString PrefixTable::district_of(const QString& callsign) const {
    QString district;
    char16_t next = 0;
    if (match(callsign, &district, &next) < 0) return QString::fromLatin1(UNKNOWN);
    if (next >= u'0' && next <= u'9') district += QChar(next);
    return district;
}

QList<Country> countries() {
    return PrefixTable::shared().countries();
}
QString name_of(const QString& code) {
    return PrefixTable::shared().name_of(code);
}
QString country_of(const QString& callsign) {
    return PrefixTable::shared().country_of(callsign);
}
QString filter_for(const QString& code) {
    return PrefixTable::shared().filter_for(code);
}
QString district_of(const QString& callsign) {
    return PrefixTable::shared().district_of(callsign);
}

DistrictRegions::DistrictRegions(const QString& code, const PrefixTable& table)
    : code_(code), table_(table) {}

QString DistrictRegions::kind() const {
    return QStringLiteral("district");
}

QString DistrictRegions::region_of(const QString& base_callsign) const {
    return table_.district_of(base_callsign);
}

QString DistrictRegions::region_name(const QString& id) const {
    return id == QLatin1String(UNKNOWN) ? QString::fromUtf8(UNKNOWN_NAME) : id;
}

QList<RegionRow> DistrictRegions::rows(const QSet<QString>& seen) const {
    QStringList ids(seen.cbegin(), seen.cend());
    std::sort(ids.begin(), ids.end());
    QList<RegionRow> rows;
    rows.reserve(ids.size());
    for (const QString& id : ids) {
        const bool unknown = id == QLatin1String(UNKNOWN);
        rows.append(
            {id, region_name(id), unknown ? QString() : table_.name_of(table_.country_of(id))});
    }
    return rows;
}

}  // namespace app::prefixes
