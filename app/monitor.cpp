/*
 * Turns a stream of heard call signs into per-station records and a per-minute packet histogram,
 * and derives the statistics from those two on request. Adding a packet normalises the call,
 * updates the histogram, then finds or creates the station; region and category are worked out
 * once, at creation, and stored in the record. Queries by region or category therefore only
 * compare stored texts, and changing the classifier has to rewrite the stored regions. The
 * province and category tables supply both the classification results and the rows shown.
 */
#include "app/monitor.h"

#include <QDateTime>
#include <QHash>
#include <QStringView>
#include <algorithm>
#include <cmath>

namespace app {

// The middle dots are written as their UTF-8 bytes so that no source encoding
// can change them; every text of these tables is read with QString::fromUtf8.
const std::array<ProvinceRow, 25> PROVINCES = {{
    {"caba", "Ciudad de Bs. As.", "A \xC2\xB7 B \xC2\xB7 C"},
    {"pba", "Provincia de Bs. As.", "D \xC2\xB7 E"},
    {"stafe", "Santa Fe", "F"},
    {"chaco", "Chaco", "GAA-GOZ"},
    {"formosa", "Formosa", "GPA-GZZ"},
    {"cba", "Cordoba", "H"},
    {"erios", "Entre Rios", "J"},
    {"tuc", "Tucuman", "K"},
    {"ctes", "Corrientes", "L"},
    {"mza", "Mendoza", "M"},
    {"sgo", "Sgo. del Estero", "N"},
    {"salta", "Salta", "O"},
    {"sjuan", "San Juan", "P"},
    {"sluis", "San Luis", "Q"},
    {"cata", "Catamarca", "R"},
    {"rioja", "La Rioja", "S"},
    {"jujuy", "Jujuy", "T"},
    {"pampa", "La Pampa", "U"},
    {"rnegro", "Rio Negro", "V"},
    {"chubut", "Chubut", "W"},
    {"scruz", "Santa Cruz", "XAA-XOZ"},
    {"tdf", "Tierra del Fuego", "XPA-XPZ"},
    {"misneu", "Misiones / Neuquen", "Y"},
    {"antart", "Antartida e Islas", "Z"},
    {UNKNOWN, UNKNOWN_NAME, "-"},
}};

// ssid_category picks rows of this table by number (10 for WX, 12 for the fallback, the rest
// through BY_NUMBER), so moving or inserting a row means changing those numbers too.
const std::array<CategoryRow, 13> CATEGORY_ORDER = {{
    {"Fija / Principal", "-0"},
    {"Generica / Digi", "-1 a -4, -15"},
    {"Smartphone / D-Star", "-5"},
    {"Satelite / Especial", "-6"},
    {"Portatil (HT)", "-7"},
    {"Embarcacion / RV", "-8"},
    {"Movil Principal", "-9"},
    {"Internet (iGate)", "-10"},
    {"Aeronave / Globo", "-11"},
    {"Tracker (1 via)", "-12"},
    {"Meteorologica", "-13, -WX"},
    {"Camionero", "-14"},
    {OTHER_CATEGORY, "otros"},
}};

namespace {

// Row numbers in PROVINCES.
enum Province : int {
    CABA,
    PBA,
    STAFE,
    CHACO,
    FORMOSA,
    CBA,
    ERIOS,
    TUC,
    CTES,
    MZA,
    SGO,
    SALTA,
    SJUAN,
    SLUIS,
    CATA,
    RIOJA,
    JUJUY,
    PAMPA,
    RNEGRO,
    CHUBUT,
    SCRUZ,
    TDF,
    MISNEU,
    ANTART,
    DESC,
};
// This compares only the number of rows. The order of the enumerators must follow PROVINCES by
// hand, because province_id uses them directly as indexes.
static_assert(DESC + 1 == std::tuple_size_v<decltype(PROVINCES)>);

// Province by the suffix's first letter; G and X are split by the second.
constexpr std::array<Province, 26> BY_FIRST_LETTER = {
    CABA, CABA,  CABA,  PBA,   PBA,  STAFE, CHACO, CBA,   DESC,   ERIOS,  TUC,   CTES,   MZA,
    SGO,  SALTA, SJUAN, SLUIS, CATA, RIOJA, JUJUY, PAMPA, RNEGRO, CHUBUT, SCRUZ, MISNEU, ANTART,
};

// The ids as shared strings: handing one out costs no allocation, which matters
// because every new station is classified while packets stream in.
const QString& province_id(Province p) {
    // Built on the first call and kept for the life of the program, so the returned references
    // stay valid.
    static const auto ids = [] {
        std::array<QString, PROVINCES.size()> out;
        for (size_t i = 0; i < PROVINCES.size(); ++i) out[i] = QString::fromUtf8(PROVINCES[i].id);
        return out;
    }();
    return ids[p];
}

bool is_letter(QChar c) {
    return c >= u'A' && c <= u'Z';
}

bool is_digit(QChar c) {
    return c >= u'0' && c <= u'9';
}

// Expects upper-case text without outer spaces, which province_of provides; an SSID is cut off
// here. "LU1ABC-9" becomes "LU1ABC", its suffix "ABC" starts with A, and the result is CABA.
// Whatever does not fit the pattern gives DESC.
Province province_in(QStringView call) {
    if (const qsizetype dash = call.indexOf(u'-'); dash >= 0) call = call.left(dash);
    // Prefix, one digit and a suffix of one to four letters: 4 to 7 characters.
    if (call.size() < 4 || call.size() > 7) return DESC;
    const QStringView prefix = call.left(2);
    if (prefix != u"LU" && prefix != u"LW" && prefix != u"AZ") return DESC;
    if (!is_digit(call[2])) return DESC;
    const QStringView suffix = call.mid(3);
    if (!std::all_of(suffix.begin(), suffix.end(), is_letter)) return DESC;

    const Province first = BY_FIRST_LETTER[suffix[0].unicode() - u'A'];
    if (first != CHACO && first != SCRUZ) return first;
    // G and X cannot be decided without a second letter: "LU1G" is DESC, "LU1GO" is CHACO and
    // "LU1GP" is FORMOSA.
    if (suffix.size() < 2) return DESC;
    const bool late = suffix[1] > u'O';
    if (first == CHACO) return late ? FORMOSA : CHACO;
    return late ? TDF : SCRUZ;
}

const QString& category_text(int row) {
    static const auto texts = [] {
        std::array<QString, CATEGORY_ORDER.size()> out;
        for (size_t i = 0; i < CATEGORY_ORDER.size(); ++i)
            out[i] = QString::fromUtf8(CATEGORY_ORDER[i].category);
        return out;
    }();
    return texts[row];
}

// Far beyond any real time and far from overflowing when a window's width is
// added or taken away.
constexpr double MINUTE_LIMIT = 1e15;

// Rounds down rather than towards zero, so times before the epoch get their own minutes: 125 s is
// minute 2, -30 s is minute -1. The limits come before the conversion because casting an
// out-of-range double to an integer is undefined.
qint64 minute_of(double ts) {
    const double m = std::floor(ts / 60.0);
    if (!(m > -MINUTE_LIMIT)) return qint64(-MINUTE_LIMIT);  // also NaN
    if (m > MINUTE_LIMIT) return qint64(MINUTE_LIMIT);
    return qint64(m);
}

double wall_clock() {
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

}  // namespace

QString province_of(const QString& callsign) {
    return province_id(province_in(callsign.trimmed().toUpper()));
}

SsidSplit split_ssid(const QString& callsign) {
    const QString call = callsign.trimmed().toUpper();
    const qsizetype dash = call.indexOf(u'-');
    // A call without a dash counts as SSID "0", while a trailing dash leaves an empty SSID, which
    // ssid_category puts in the fallback row. Only the first dash splits: "A-B-C" gives "A" and
    // "B-C".
    if (dash < 0) return {call, QStringLiteral("0")};
    return {call.left(dash), call.mid(dash + 1)};
}

QString ssid_category(const QString& ssid) {
    const QString s = ssid.trimmed().toUpper();
    // The fallback row stays for whatever is not recognised below. "9" gives row 6 and "15" row 1,
    // but "09" fails the leading-zero test and "16" lies past the end of BY_NUMBER, so both remain
    // at 12.
    int row = 12;
    if (s == u"WX") {
        row = 10;
    } else if (!s.isEmpty() && s.size() <= 2 && std::all_of(s.begin(), s.end(), is_digit) &&
               (s.size() == 1 || s[0] != u'0')) {
        // "0" to "99" written without leading zeros; the table is keyed by text.
        static constexpr std::array<int, 16> BY_NUMBER = {0, 1, 1, 1, 1, 2,  3,  4,
                                                          5, 6, 7, 8, 9, 10, 11, 1};
        const int n = s.toInt();
        if (n < int(BY_NUMBER.size())) row = BY_NUMBER[n];
    }
    return category_text(row);
}

QString ArgentinaRegions::kind() const {
    return QStringLiteral("province");
}

QString ArgentinaRegions::region_of(const QString& base_callsign) const {
    return province_of(base_callsign);
}

QString ArgentinaRegions::region_name(const QString& id) const {
    for (const ProvinceRow& row : PROVINCES)
        if (id == QLatin1StringView(row.id)) return QString::fromUtf8(row.name);
    // An id outside the table is shown as it is.
    return id;
}

// The seen set is ignored: all provinces are listed in table order, including those without
// stations.
QList<RegionRow> ArgentinaRegions::rows(const QSet<QString>&) const {
    QList<RegionRow> out;
    out.reserve(qsizetype(PROVINCES.size()));
    for (const ProvinceRow& row : PROVINCES)
        out.append({QString::fromUtf8(row.id), QString::fromUtf8(row.name),
                    QString::fromUtf8(row.suffixes)});
    return out;
}

Monitor::Monitor(std::shared_ptr<const Regions> classifier)
    : classifier_(classifier ? std::move(classifier) : std::make_shared<ArgentinaRegions>()) {}

const MonitorStation* Monitor::add(const QString& callsign, double ts) {
    if (!std::isfinite(ts)) return nullptr;
    const QString call = callsign.trimmed().toUpper();
    if (call.isEmpty()) return nullptr;
    ++packets_;

    // The histogram ends at the newest minute heard, not at this packet's: a late
    // packet counts in its own minute while that minute is within the window, so
    // there are never more than RATE_MINUTES + 1 buckets. A packet from before
    // the whole window means the clock was set back: the histogram starts again
    // from it, or it would stay blind until the clock caught up.
    const qint64 minute = minute_of(ts);
    // With 1000 as the newest minute, a packet from minute 970 is still counted, while one from
    // 969 empties the histogram and becomes its only entry. Stations and the packet total are not
    // affected.
    if (!buckets_.empty() && minute < buckets_.rbegin()->first - RATE_MINUTES) buckets_.clear();
    const qint64 newest = buckets_.empty() ? minute : std::max(minute, buckets_.rbegin()->first);
    const qint64 oldest_kept = newest - RATE_MINUTES;
    ++buckets_[minute];
    while (!buckets_.empty() && buckets_.begin()->first < oldest_kept)
        buckets_.erase(buckets_.begin());

    auto it = stations_.find(call);
    if (it == stations_.end()) {
        if (stations_.size() >= size_t(MAX_STATIONS)) {
            // Room is made before the new station goes in, so the newcomer is never the one
            // dropped, even if its time is the oldest. The scan covers the whole map, but runs
            // only for an unknown call when the map is full. Pointers to the dropped record become
            // invalid; those to other records survive, since unordered_map does not move its
            // elements.
            const auto oldest = std::min_element(
                stations_.begin(), stations_.end(),
                [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
            stations_.erase(oldest);
        }
        const SsidSplit split = split_ssid(call);
        MonitorStation s;
        s.call = call;
        s.base = split.base;
        s.ssid = split.ssid;
        s.region = classifier_->region_of(split.base);
        s.category = ssid_category(split.ssid);
        // Set here so that the maximum taken below starts from this packet's time and not from the
        // default 0, which would win over a negative time.
        s.last = ts;
        it = stations_.emplace(call, std::move(s)).first;
    }
    MonitorStation& s = it->second;
    ++s.count;
    // A packet stamped earlier than one already heard does not make the
    // station look less recent than it is.
    s.last = std::max(s.last, ts);
    return &s;
}

const MonitorStation* Monitor::add(const QString& callsign) {
    return add(callsign, wall_clock());
}

QList<const MonitorStation*> Monitor::stations() const {
    QList<const MonitorStation*> out;
    out.reserve(qsizetype(stations_.size()));
    for (const auto& [call, s] : stations_) out.append(&s);
    return out;
}

bool Monitor::is_active(const MonitorStation& station, double now) {
    // The limit itself is excluded: a station heard exactly 3600 s ago is inactive. One stamped
    // later than now is active.
    return now - station.last < ACTIVE_WINDOW;
}

int Monitor::active_count(double now) const {
    return int(std::count_if(stations_.begin(), stations_.end(),
                             [now](const auto& entry) { return is_active(entry.second, now); }));
}

void Monitor::set_classifier(std::shared_ptr<const Regions> classifier) {
    classifier_ = classifier ? std::move(classifier) : std::make_shared<ArgentinaRegions>();
    // Counts and times are kept; only the region depends on the classifier.
    for (auto& [call, s] : stations_) s.region = classifier_->region_of(s.base);
}

QList<RegionCount> Monitor::by_region(double now) const {
    struct Counts {
        int active = 0;
        int total = 0;
    };
    QHash<QString, Counts> counts;
    for (const auto& [call, s] : stations_) {
        Counts& c = counts[s.region];
        ++c.total;
        if (is_active(s, now)) ++c.active;
    }
    // The classifier decides which rows exist, and some list only regions that were heard, so it
    // is given the ids found in the stations.
    QSet<QString> seen;
    seen.reserve(counts.size());
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) seen.insert(it.key());

    QList<RegionCount> out;
    for (const RegionRow& row : classifier_->rows(seen)) {
        // A row without stations gets zeros from the default value.
        const Counts c = counts.value(row.id);
        out.append({row.id, row.name, row.detail, c.active, c.total});
    }
    // Largest total first, then by name; rows equal in both keep the classifier's order.
    std::stable_sort(out.begin(), out.end(), [](const RegionCount& a, const RegionCount& b) {
        if (a.total != b.total) return a.total > b.total;
        return a.name < b.name;
    });
    return out;
}

QList<const MonitorStation*> Monitor::stations_in(const QString& region) const {
    QList<const MonitorStation*> out;
    for (const auto& [call, s] : stations_)
        if (s.region == region) out.append(&s);
    // The map has no defined order, so equal times are settled by call sign, which is unique, and
    // the list comes out the same each time.
    std::sort(out.begin(), out.end(), [](const MonitorStation* a, const MonitorStation* b) {
        if (a->last != b->last) return a->last > b->last;
        return a->call < b->call;
    });
    return out;
}

QList<CategoryCount> Monitor::by_category() const {
    QList<CategoryCount> out;
    out.reserve(qsizetype(CATEGORY_ORDER.size()));
    for (size_t i = 0; i < CATEGORY_ORDER.size(); ++i)
        out.append({QString::fromUtf8(CATEGORY_ORDER[i].ssid_label), category_text(int(i)), 0});
    // Both texts come from category_text, so a station matches its row exactly.
    for (const auto& [call, s] : stations_) {
        for (CategoryCount& row : out) {
            if (row.category == s.category) {
                ++row.stations;
                break;
            }
        }
    }
    return out;
}

QList<const MonitorStation*> Monitor::top(int n) const {
    if (n <= 0) return {};
    QList<const MonitorStation*> all = stations();
    // Limits the sorted part to the stations there are; asking for 10 of 4 returns 4.
    const qsizetype k = std::min(qsizetype(n), all.size());
    std::partial_sort(all.begin(), all.begin() + k, all.end(),
                      [](const MonitorStation* a, const MonitorStation* b) {
                          if (a->count != b->count) return a->count > b->count;
                          if (a->last != b->last) return a->last > b->last;
                          return a->call < b->call;
                      });
    all.resize(k);
    return all;
}

QList<int> Monitor::rate(int minutes, double now) const {
    if (minutes <= 0) return {};
    QList<int> out(minutes, 0);
    const qint64 current = minute_of(now);
    // With now at 600 s and 3 minutes asked, current is 10 and first is 8, so the bucket of minute
    // 9 lands at index 1. Minutes without a bucket stay 0, and buckets later than now are left
    // out.
    const qint64 first = current - minutes + 1;
    for (auto it = buckets_.lower_bound(first); it != buckets_.end() && it->first <= current; ++it)
        out[qsizetype(it->first - first)] = it->second;
    return out;
}

QList<int> Monitor::rate(int minutes) const {
    return rate(minutes, wall_clock());
}

void Monitor::clear() {
    // Invalidates every station pointer handed out before; the classifier stays in place.
    stations_.clear();
    buckets_.clear();
    packets_ = 0;
}

}  // namespace app
