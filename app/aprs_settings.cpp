/*
 * Turns the stored APRS keys into one settings record and derives from it what the connection and
 * the beacon may do. load_settings() fills the record, replacing missing values with defaults, and
 * the member functions then work on that copy without going back to the store. migrate_monitor()
 * rewrites the store itself, so it has to run before load_settings() for the moved monitor to show
 * up in the record. build_position_payload() is the last step, gated by the same checks as the
 * beacon.
 */
#include "app/aprs_settings.h"

#include "app/prefixes.h"
#include "app/settings.h"

namespace app {

using settings::read_flag;
using settings::read_int;
using settings::read_number_text;
using settings::read_text;

bool AprsSettings::passcode_ok() const {
    return aprs::passcode_valid(callsign, passcode);
}

// The passcode is not asked for here, only in can_beacon(): a record with a wrong passcode can
// still log in but never yields a beacon line.
bool AprsSettings::can_login() const {
    return enabled && !callsign.isEmpty();
}

bool AprsSettings::has_position() const {
    return lat.has_value() && lon.has_value();
}

bool AprsSettings::can_beacon() const {
    return can_login() && beacon_enabled && passcode_ok() && has_position();
}

QString AprsSettings::filter_line() const {
    const QString own = aprs::expand_filter(filter_str, callsign);
    // No monitor needs no prefix table: skip loading it.
    if (monitor.isEmpty()) return own;
    const QString national = prefixes::filter_for(monitor);
    return national.isEmpty() ? own : own + QLatin1Char(' ') + national;
}

// Monitor, beacon, position and symbol are left out, so changing only those leaves two signatures
// equal.
AprsSignature AprsSettings::signature() const {
    return AprsSignature{server, port, callsign, passcode, filter_str, autoack};
}

namespace aprs_settings {

namespace {

// Keeps one UTF-16 unit: "/>" gives "/", and empty text gives def.
QString first_char_or(const QString& text, const QString& def) {
    return text.isEmpty() ? def : text.left(1);
}

}  // namespace

AprsSettings load_settings(const QSettings& store) {
    AprsSettings s;
    s.enabled = read_flag(store, QStringLiteral("aprs/enabled"), false);

    const QString server = read_text(store, QStringLiteral("aprs/server"));
    s.server = server.isEmpty() ? QLatin1String(SERVERS[1]) : server;
    s.port = read_int(store, QStringLiteral("aprs/port"), DEFAULT_PORT, 1);

    QString call = read_text(store, QStringLiteral("aprs/callsign"));
    // Without an APRS callsign of its own, the program's general one is used; the SSID still comes
    // from the aprs/ keys.
    if (call.isEmpty()) call = read_text(store, QStringLiteral("callsign"));
    s.callsign = aprs::full_callsign(call, read_text(store, QStringLiteral("aprs/ssid")));
    s.passcode = read_text(store, QStringLiteral("aprs/passcode"));

    s.filter_str =
        read_text(store, QStringLiteral("aprs/filter"), QLatin1String(aprs::DEFAULT_FILTER));
    s.monitor = read_text(store, QStringLiteral("aprs/monitor"));

    s.beacon_enabled = read_flag(store, QStringLiteral("aprs/beacon_enabled"), false);
    s.beacon_interval =
        read_int(store, QStringLiteral("aprs/beacon_interval"), DEF_BEACON_MIN, MIN_BEACON_MIN);

    // Latitude and longitude are set together or not at all, so a loaded record never holds half a
    // position.
    if (const auto pos =
            aprs::resolve_position(read_number_text(store, QStringLiteral("aprs/latitude")),
                                   read_number_text(store, QStringLiteral("aprs/longitude")),
                                   read_text(store, QStringLiteral("aprs/locator")))) {
        s.lat = pos->lat;
        s.lon = pos->lon;
    }
    s.altitude_m = aprs::to_float(read_number_text(store, QStringLiteral("aprs/altitude"),
                                                   QStringLiteral("0")))
                       .value_or(0.0);

    s.symbol_table =
        first_char_or(read_text(store, QStringLiteral("aprs/symbol_table")), QStringLiteral("/"));
    s.symbol_code =
        first_char_or(read_text(store, QStringLiteral("aprs/symbol_code")), QStringLiteral("-"));
    s.comment = read_text(store, QStringLiteral("aprs/comment"));

    s.chat_enabled = read_flag(store, QStringLiteral("aprs/chat_enabled"), true);
    s.autoack = read_flag(store, QStringLiteral("aprs/autoack"), true);
    return s;
}

void migrate_monitor(QSettings& store) {
    const QString monitor_key = QStringLiteral("aprs/monitor");
    // Once the key exists, even empty, the old layout is gone for good.
    if (store.contains(monitor_key)) return;

    const QString filter_key = QStringLiteral("aprs/filter");
    const QString legacy = QLatin1String(aprs::LEGACY_NATIONAL);
    QString filter = read_text(store, filter_key);
    const bool found = filter.contains(legacy);
    if (found) {
        // The space keeps the neighbouring terms apart, and simplified() then removes the surplus
        // blanks. If nothing else was in the filter, the default is stored instead of an empty
        // one.
        filter = filter.replace(legacy, QStringLiteral(" ")).simplified();
        store.setValue(filter_key,
                       filter.isEmpty() ? QString::fromLatin1(aprs::DEFAULT_FILTER) : filter);
    }
    // Written in both cases, since the key's presence is what makes later calls return early.
    store.setValue(monitor_key, found ? QStringLiteral("ar") : QStringLiteral(""));
}

std::optional<QString> build_position_payload(const AprsSettings& settings) {
    // can_beacon() includes has_position(), so both optionals hold a value when dereferenced
    // below.
    if (!settings.can_beacon()) return std::nullopt;
    return aprs::tnc2(
        settings.callsign,
        aprs::position_payload(*settings.lat, *settings.lon, settings.symbol_table,
                               settings.symbol_code, settings.comment, settings.altitude_m));
}

}  // namespace aprs_settings

}  // namespace app
