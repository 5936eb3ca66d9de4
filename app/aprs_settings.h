#pragma once
// The user's APRS preferences as one record, read from the aprs/ keys of the
// settings store, and the decisions taken from it: whether to log in, whether a
// beacon may go out, the complete server filter, the beacon line and the
// signature that says whether a change needs a new connection. GUI thread only.

#include "app/aprs.h"

#include <QMetaType>
#include <QSettings>
#include <QString>
#include <array>
#include <optional>
#include <tuple>

namespace app {

namespace aprs_settings {

inline constexpr int DEFAULT_PORT = 14580;
inline constexpr int MIN_BEACON_MIN = 10;
inline constexpr int DEF_BEACON_MIN = 30;
// The APRS-IS pool: the rotating address, then South America, North America,
// Europe, Asia and Australia / New Zealand.
inline constexpr std::array<const char*, 6> SERVERS{
    "rotate.aprs2.net", "soam.aprs2.net", "noam.aprs2.net",
    "euro.aprs2.net",   "asia.aprs2.net", "aunz.aprs2.net",
};

}  // namespace aprs_settings

struct AprsSignature {
    QString server;
    int port = 0;
    QString callsign;
    QString passcode;
    QString filter_str;
    bool autoack = false;
    friend bool operator==(const AprsSignature&, const AprsSignature&) = default;
};

struct AprsSettings {
    bool enabled = false;
    QString server = QLatin1String(aprs_settings::SERVERS[1]);
    int port = aprs_settings::DEFAULT_PORT;
    QString callsign;  // with SSID, upper case
    QString passcode;  // as typed
    QString filter_str = QLatin1String(aprs::DEFAULT_FILTER);
    QString monitor;  // country code of the national monitor; empty = none
    bool beacon_enabled = false;
    int beacon_interval = aprs_settings::DEF_BEACON_MIN;  // minutes
    std::optional<double> lat;
    std::optional<double> lon;
    double altitude_m = 0.0;
    QString symbol_table = QStringLiteral("/");
    QString symbol_code = QStringLiteral("-");
    QString comment;
    bool chat_enabled = true;
    bool autoack = true;

    bool passcode_ok() const;
    bool can_login() const;
    bool has_position() const;
    bool can_beacon() const;
    QString filter_line() const;
    AprsSignature signature() const;
};

namespace aprs_settings {

AprsSettings load_settings(const QSettings& store);
// The one-time move of the old national filter into aprs/monitor.
void migrate_monitor(QSettings& store);
// The complete beacon line (TNC2, no line end), or absent unless can_beacon().
std::optional<QString> build_position_payload(const AprsSettings& settings);

}  // namespace aprs_settings

}  // namespace app

Q_DECLARE_METATYPE(app::AprsSettings)
