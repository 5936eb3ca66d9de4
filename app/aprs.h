#pragma once
// The pure APRS side: call signs, the APRS-IS passcode, position and altitude
// formatting, the Maidenhead locator, beacon and message text rules, message
// payloads, TNC2 lines, the parser of received lines, the addressee test, the
// filter expansion and the login line. No sockets, no threads; nothing here
// throws on bad input.

#include <QMetaType>
#include <QString>
#include <QStringView>
#include <array>
#include <optional>

namespace app::aprs {

inline constexpr char TOCALL[] = "APZTRV";
inline constexpr char PATH[] = "TCPIP*";
inline constexpr int ADDRESSEE_LEN = 9;
inline constexpr int MSG_TEXT_MAX = 67;
inline constexpr int COMMENT_MAX = 36;
inline constexpr char DEFAULT_FILTER[] = "g/$CALL*";
// The national-monitor filter older settings kept inside the filter text.
inline constexpr char LEGACY_NATIONAL[] = "p/LU/LW/AZ";
// First payload characters of a position report.
inline constexpr char POSITION_MARKS[] = "!=/@";
// Removed from every beacon comment and message text.
inline constexpr char BAD_CHARS[] = "|~{}";

// A beacon symbol the user can choose; the descriptions are shown as they are.
struct Symbol {
    char table;
    char code;
    const char* description;
};
inline constexpr std::array<Symbol, 10> SYMBOLS{{
    {'/', '-', "Casa"},
    {'/', 'r', "Repetidora"},
    {'/', 'y', "Yagi / gateway"},
    {'/', '#', "Digipeater"},
    {'/', '[', "Persona"},
    {'/', '>', "Auto"},
    {'/', '&', "Gateway"},
    {'\\', '-', "Casa (HF)"},
    {'\\', '#', "Digi alternativo"},
    {'\\', '&', "Diamante"},
}};

// One received APRS-IS line. Every field is plain text from the network.
struct AprsPacket {
    QString raw;
    QString src;
    QString tocall;
    QString path;
    QString payload;
    QString kind = QStringLiteral("other");  // "server", "message", "ack", "rej" or "other"
    QString addressee;
    QString text;
    QString msg_no;

    bool is_position() const;
};

struct LatLon {
    double lat = 0;
    double lon = 0;
};

// Upper case one character for one, so a text never changes its length.
QString upper_case(QStringView text);

QString base_call(const QString& callsign);
QString full_callsign(const QString& call, const QString& ssid);

int passcode(const QString& callsign);
bool passcode_valid(const QString& callsign, const QString& code);

// Text with a decimal point or a decimal comma; absent when it is no number.
std::optional<double> to_float(const QString& value);

QString format_lat(double lat);
QString format_lon(double lon);
// Empty, or "/A=" and six digits of feet.
QString format_altitude(const QString& meters);
QString format_altitude(std::optional<double> meters);

QString sanitize_comment(const QString& text);
QString sanitize_text(const QString& text);
QString clean_dest(const QString& dest);

QString position_payload(double lat, double lon, const QString& symbol_table = QStringLiteral("/"),
                         const QString& symbol_code = QStringLiteral("-"),
                         const QString& comment = QString(),
                         std::optional<double> altitude_m = std::nullopt);
QString tnc2(const QString& src, const QString& payload,
             const QString& tocall = QLatin1String(TOCALL),
             const QString& path = QLatin1String(PATH));

// Centre of a 4- or 6-character square; absent for anything else.
std::optional<LatLon> locator_to_latlon(const QString& locator);
// Explicit coordinates in range win, else the locator's centre.
std::optional<LatLon> resolve_position(const QString& lat, const QString& lon,
                                       const QString& locator);

QString message_payload(const QString& dest, const QString& text,
                        const QString& msg_no = QString());
QString ack_payload(const QString& dest, const QString& msg_no);
QString rej_payload(const QString& dest, const QString& msg_no);

std::optional<AprsPacket> parse_line(const QString& line);

bool addressed_to_us(const QString& addressee, const QString& my_call);
// Control characters become spaces: a pasted line break separates like a blank.
QString controls_to_spaces(QString s);
QString expand_filter(const QString& filter, const QString& callsign);
QString login_line(const QString& callsign, const QString& code, const QString& version = QString(),
                   const QString& filter = QString());

}  // namespace app::aprs

Q_DECLARE_METATYPE(app::aprs::AprsPacket)
