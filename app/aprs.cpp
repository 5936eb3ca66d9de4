/*
 * Builds and reads the text lines exchanged with an APRS-IS server, as plain functions that share
 * no changing state. Outgoing text is cleaned first, then laid out as a position, message, ack or
 * rej payload, and tnc2 wraps that payload into a full line. In the other direction parse_line
 * splits a received line at the same separators and classifies it. Both directions count the
 * addressee field in code points, so a padded name written here is found again by the parser. The
 * login line and passcode functions serve the start of a connection.
 */
#include "app/aprs.h"

#include "app/aprs_log.h"
#include "app/code_points.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace app {
// With this threshold, info and debug messages stay silent unless the logging rules enable them.
Q_LOGGING_CATEGORY(aprs_log, "aprs", QtWarningMsg)
}

namespace app::aprs {

namespace {

// Tab and line breaks are control characters too, so a caller that wants them to act as blanks
// must test for white space first.
bool is_control(char16_t u) {
    return u < 0x20 || u == 0x7f;
}

// u is one of the characters of set (never the terminating NUL).
bool one_of(const char* set, char16_t u) {
    // strchr also finds the terminating NUL, hence the test for 0. It narrows its argument to
    // char, so without the 0x80 limit U+017C would become 0x7C and match '|'.
    return u != 0 && u < 0x80 && std::strchr(set, int(u)) != nullptr;
}

// Line breaks count as white space, so two lines typed into the comment stay two
// words. Other control characters have no place in an APRS-IS line and go.
QString sanitize(QStringView text, bool keep_percent, qsizetype max_chars) {
    // White space is only remembered here and written before the next kept character. Runs
    // therefore shrink to one blank and the ends get none: "  a \n b " becomes "a b".
    QString out;
    out.reserve(std::min<qsizetype>(text.size(), max_chars * 2 + 1));
    bool space = false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        // A dropped character leaves the pending blank alone, so "a | b" gives "a b" with a single
        // space.
        if (one_of(BAD_CHARS, u) || (u == '%' && !keep_percent)) continue;
        if (c.isSpace()) {
            space = !out.isEmpty();
            continue;
        }
        if (is_control(u)) continue;
        if (space) out.append(u' ');
        space = false;
        out.append(c);
        // Enough for the cut below; what follows cannot change the kept part.
        if (out.size() > max_chars * 2) break;
    }
    // The cut counts code points, so it cannot split a surrogate pair. The loop stops only above
    // twice max_chars units, and a code point takes at most two, so enough characters are present.
    return code_points::left(out, max_chars).toString();
}

// What goes out as one line must stay one line, whatever the pieces held.
QString without_controls(QString s) {
    // Controls are removed here, not replaced, so the pieces on either side join;
    // controls_to_spaces is the variant that keeps them apart.
    s.removeIf([](QChar c) { return is_control(c.unicode()); });
    return s;
}

// Writes degrees padded to width, minutes with two decimals, then the hemisphere letter. For
// -34.6037 and width 2: 34 degrees, 0.6037 * 60 = 36.222 minutes, giving "3436.22S".
QString format_angle(double v, double limit, int width, char positive, char negative) {
    // Callers check their ranges; this only keeps the field's width and meaning.
    if (std::isnan(v)) v = 0;
    // NaN must be gone by this point: clamp would pass it through, and converting it to int below
    // is undefined.
    v = std::clamp(v, -limit, limit);
    const char hemisphere = v < 0 ? negative : positive;
    const double a = std::fabs(v);
    int degrees = static_cast<int>(std::floor(a));
    // to_chars rounds the exact value to hundredths, as a decimal rounding would,
    // and never writes a decimal comma, whatever the user's locale.
    char minutes[32];
    const auto end = std::to_chars(minutes, minutes + sizeof minutes - 1, (a - degrees) * 60.0,
                                   std::chars_format::fixed, 2)
                         .ptr;
    // Minutes below ten need the leading zero, as in "05.50", or every later field of the report
    // would shift.
    QString m = QString::fromLatin1(minutes, end - minutes).rightJustified(5, u'0');
    // Rounding can reach a full degree: 9.99995 leaves 59.997 minutes, written as "60.00", and
    // becomes 10 degrees "00.00". The carry cannot pass the limit, because a value at the limit
    // has no minutes left.
    if (m == u"60.00") {
        ++degrees;
        m = QStringLiteral("00.00");
    }
    return QStringLiteral("%1%2%3")
        .arg(degrees, width, 10, QLatin1Char('0'))
        .arg(m)
        .arg(QChar::fromLatin1(hemisphere));
}

// Characters outside a to z come back unchanged, and no locale is involved.
int ascii_upper(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') ? u - ('a' - 'A') : u;
}

// last must be an upper case letter, since c is raised to upper case before the comparison.
bool letter_in(QChar c, char last) {
    const int u = ascii_upper(c);
    return u >= 'A' && u <= last;
}

bool digit(QChar c) {
    return c.unicode() >= '0' && c.unicode() <= '9';
}

// Six decimals drop the floating-point residue that twelfths and twenty-fourths of a degree leave
// behind.
double round6(double x) {
    return std::round(x * 1e6) / 1e6;
}

// An absent value is out of range, and so is NaN, for which both comparisons are false.
bool in_range(const std::optional<double>& v, double limit) {
    return v && *v >= -limit && *v <= limit;
}

// The first character, or the default when it is no printable ASCII character: a
// symbol is one byte of a fixed-width field.
QChar symbol_char(const QString& text, char16_t def) {
    if (text.isEmpty()) return QChar(def);
    const char16_t u = text.front().unicode();
    // A space falls outside this range as well, so it also yields the default symbol.
    return u > 0x20 && u < 0x7f ? QChar(u) : QChar(def);
}

// clean_dest has already cut the name to nine code points, so only padding is left to do: "N0CALL"
// gets three blanks. parse_line relies on the colon that follows exactly nine characters.
QString addressee_field(const QString& dest) {
    QString d = clean_dest(dest);
    const qsizetype pad = ADDRESSEE_LEN - code_points::count(d);
    if (pad > 0) d.append(QString(pad, u' '));
    return d;
}

bool starts_with_ci(QStringView s, const char* word) {
    const qsizetype n = static_cast<qsizetype>(std::strlen(word));
    if (s.size() < n) return false;
    for (qsizetype i = 0; i < n; ++i)
        if (ascii_upper(s[i]) != ascii_upper(QChar(word[i]))) return false;
    return true;
}

}  // namespace

// One character for one: a full case mapping would turn a stray "ß" into "SS" and
// push an addressee past its nine characters.
QString upper_case(QStringView s) {
    // The buffer starts uninitialised; the loop fills it completely because each input unit yields
    // exactly one output unit.
    QString out(s.size(), Qt::Uninitialized);
    QChar* d = out.data();
    for (QChar c : s) *d++ = c.unicode() < 0x80 ? QChar(ascii_upper(c)) : c.toUpper();
    return out;
}

bool AprsPacket::is_position() const {
    if (payload.isEmpty()) return false;
    const char16_t c = payload.front().unicode();
    return one_of(POSITION_MARKS, c);
}

// Cutting at the dash and then at the slash ends the call at whichever comes first, so "n0call-9"
// and "n0call/p" both give "N0CALL".
QString base_call(const QString& callsign) {
    QStringView c = QStringView(callsign).trimmed();
    const qsizetype dash = c.indexOf(u'-');
    if (dash >= 0) c = c.left(dash);
    const qsizetype slash = c.indexOf(u'/');
    if (slash >= 0) c = c.left(slash);
    return upper_case(c);
}

// SSID "0" means the same as none, so both give the bare call. An empty call gives an empty result
// even when an SSID is present.
QString full_callsign(const QString& call, const QString& ssid) {
    const QString c = upper_case(QStringView(call).trimmed());
    if (c.isEmpty()) return {};
    const QString s = ssid.trimmed();
    if (s.isEmpty() || s == u"0") return c;
    return c + u'-' + s;
}

// Folds the base call into the hash two characters at a time, the first into the high byte and the
// second into the low one. "AB" turns 0x73E2 into 0x32A0, which is 12960. The SSID has no
// influence, because base_call removes it.
int passcode(const QString& callsign) {
    const QString call = base_call(callsign);
    unsigned hash = 0x73E2;
    for (qsizetype i = 0; i < call.size(); i += 2) {
        hash ^= static_cast<unsigned>(call[i].unicode()) << 8;
        // With an odd number of characters the last one changes the high byte only.
        if (i + 1 < call.size()) hash ^= call[i + 1].unicode();
    }
    // The mask keeps the result between 0 and 32767, so it is never negative.
    return static_cast<int>(hash & 0x7FFF);
}

bool passcode_valid(const QString& callsign, const QString& code) {
    // Without this test an empty call would have a matching code, the untouched start value 29666.
    if (base_call(callsign).isEmpty()) return false;
    QStringView c = QStringView(code).trimmed();
    bool negative = false;
    if (!c.isEmpty() && (c.front() == u'+' || c.front() == u'-')) {
        negative = c.front() == u'-';
        c = c.mid(1);
    }
    if (c.isEmpty()) return false;
    // Digits only; leading zeros do not change the number, and anything longer
    // than five significant digits is beyond every passcode.
    long value = 0;
    // The limit of five counted digits also keeps value at 99999 or less, so it cannot overflow.
    int significant = 0;
    for (QChar ch : c) {
        if (!digit(ch)) return false;
        // Zeros are skipped only while value is still 0: "00123" counts three digits, while the
        // zero in "102" counts like any other.
        if (value == 0 && ch == u'0') continue;
        if (++significant > 5) return false;
        value = value * 10 + (ch.unicode() - '0');
    }
    // A passcode is never negative, so "-1" parses as a number but fails the comparison.
    if (negative) value = -value;
    return value == passcode(callsign);
}

std::optional<double> to_float(const QString& value) {
    QString t = value.trimmed();
    if (t.isEmpty()) return std::nullopt;
    // Every comma becomes a point, so "12,5" reads as 12.5, while "1,234.5" turns into "1.234.5"
    // and is rejected as no number.
    t.replace(u',', u'.');
    bool ok = false;
    const double v = t.toDouble(&ok);
    // "nan" and "inf" read as numbers but say nothing about a place or height.
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

QString format_lat(double lat) {
    return format_angle(lat, 90.0, 2, 'N', 'S');
}

QString format_lon(double lon) {
    return format_angle(lon, 180.0, 3, 'E', 'W');
}

// Text that is no number becomes an absent height and gives an empty result.
QString format_altitude(const QString& meters) {
    return format_altitude(to_float(meters));
}

// Zero metres is treated like an absent height and adds nothing to the report.
QString format_altitude(std::optional<double> meters) {
    // A height that is no finite number is no height at all.
    if (!meters || !std::isfinite(*meters) || *meters == 0) return {};
    // 100 m is 328.084 feet, rounded to 328 and written "/A=000328". Heights below zero become 0,
    // and the upper cap keeps the field at six digits and the conversion to int in range.
    double feet = std::nearbyint(*meters * 3.28084);
    if (!(feet >= 0)) feet = 0;
    if (feet > 999999) feet = 999999;
    return QStringLiteral("/A=%1").arg(static_cast<int>(feet), 6, 10, QLatin1Char('0'));
}

// Comments lose '%' as well as the characters of BAD_CHARS; message texts keep it.
QString sanitize_comment(const QString& text) {
    return sanitize(text, false, COMMENT_MAX);
}

QString sanitize_text(const QString& text) {
    return sanitize(text, true, MSG_TEXT_MAX);
}

QString clean_dest(const QString& dest) {
    // Controls go before trimming, so a blank behind one at either end is trimmed too. The
    // temporary string lives until the end of the statement, and upper_case returns its own copy.
    const QString d = upper_case(QStringView(without_controls(dest)).trimmed());
    return code_points::left(d, ADDRESSEE_LEN).toString();
}

// Latitude, table, longitude and code have fixed widths, so their order carries the meaning. With
// the default symbol, -34.6037 and -58.3816 give "=3436.22S/05822.90W-".
QString position_payload(double lat, double lon, const QString& symbol_table,
                         const QString& symbol_code, const QString& comment,
                         std::optional<double> altitude_m) {
    const QChar table = symbol_char(symbol_table, u'/');
    const QChar code = symbol_char(symbol_code, u'-');
    QString body = u'=' + format_lat(lat) + table + format_lon(lon) + code;
    const QString altitude = format_altitude(altitude_m);
    body += altitude;
    const QString text = sanitize_comment(comment);
    if (!text.isEmpty()) {
        // The blank only separates the altitude from the comment. The altitude does not count
        // towards COMMENT_MAX, which applies to the comment alone.
        if (!altitude.isEmpty()) body += u' ';
        body += text;
    }
    return body;
}

QString tnc2(const QString& src, const QString& payload, const QString& tocall,
             const QString& path) {
    // A line break from a remote party (an acknowledged message number, say)
    // must never become a second line of ours.
    return without_controls(src + u'>' + tocall + u',' + path + u':' + payload);
}

// Each pair of characters narrows the square, longitude first, and half a step is added to reach
// the centre. "JN58" gives longitude 0 + 10 + 1 = 11 and latitude 40 + 8 + 0.5 = 48.5.
std::optional<LatLon> locator_to_latlon(const QString& locator) {
    const QStringView t = QStringView(locator).trimmed();
    if (t.size() != 4 && t.size() != 6) return std::nullopt;
    if (!letter_in(t[0], 'R') || !letter_in(t[1], 'R') || !digit(t[2]) || !digit(t[3]))
        return std::nullopt;
    if (t.size() == 6 && (!letter_in(t[4], 'X') || !letter_in(t[5], 'X'))) return std::nullopt;
    double lon = (ascii_upper(t[0]) - 'A') * 20.0 - 180.0;
    double lat = (ascii_upper(t[1]) - 'A') * 10.0 - 90.0;
    lon += (t[2].unicode() - '0') * 2.0;
    lat += (t[3].unicode() - '0') * 1.0;
    if (t.size() == 6) {
        // The last pair divides the 2 by 1 degree square into 24 steps each way, so half a step is
        // 1/24 degree of longitude and 1/48 of latitude.
        lon += (ascii_upper(t[4]) - 'A') / 12.0 + 1.0 / 24.0;
        lat += (ascii_upper(t[5]) - 'A') / 24.0 + 1.0 / 48.0;
    } else {
        lon += 1.0;
        lat += 0.5;
    }
    return LatLon{round6(lat), round6(lon)};
}

std::optional<LatLon> resolve_position(const QString& lat, const QString& lon,
                                       const QString& locator) {
    const auto la = to_float(lat);
    const auto lo = to_float(lon);
    // Both coordinates must be usable; one bad value sends the whole pair to the locator instead
    // of mixing two sources.
    if (in_range(la, 90.0) && in_range(lo, 180.0)) return LatLon{*la, *lo};
    return locator_to_latlon(locator);
}

QString message_payload(const QString& dest, const QString& text, const QString& msg_no) {
    // sanitize_text removes '{' from the text, so the brace added below is the one that starts the
    // message number.
    QString p = u':' + addressee_field(dest) + u':' + sanitize_text(text);
    if (!msg_no.isEmpty()) p += u'{' + msg_no;
    return p;
}

// The number is returned exactly as the sender wrote it; tnc2 later strips any control characters
// from it.
QString ack_payload(const QString& dest, const QString& msg_no) {
    return u':' + addressee_field(dest) + QLatin1String(":ack") + msg_no;
}

QString rej_payload(const QString& dest, const QString& msg_no) {
    return u':' + addressee_field(dest) + QLatin1String(":rej") + msg_no;
}

// Returns nothing only for a blank line or one without a "src>dest:" header. Any other line yields
// a packet, with kind left at "other" when it is neither a server line nor a message.
std::optional<AprsPacket> parse_line(const QString& line) {
    const QString raw = line.trimmed();
    if (raw.isEmpty()) return std::nullopt;
    const QStringView v(raw);

    // Server lines have no header, so they must be handled before the search for a colon, and
    // their src stays empty.
    if (v.front() == u'#') {
        qsizetype i = 0;
        while (i < v.size() && (v[i] == u'#' || v[i] == u' ')) ++i;
        AprsPacket p;
        p.raw = raw;
        p.kind = QStringLiteral("server");
        p.text = v.mid(i).trimmed().toString();
        return p;
    }

    // The first colon ends the header; later ones, such as those around an addressee, belong to
    // the payload.
    const qsizetype colon = v.indexOf(u':');
    if (colon < 0) return std::nullopt;
    const QStringView header = v.left(colon);
    const qsizetype gt = header.indexOf(u'>');
    if (gt < 0) return std::nullopt;

    AprsPacket p;
    p.raw = raw;
    p.src = upper_case(header.left(gt).trimmed());
    const QStringView dest = header.mid(gt + 1);
    const qsizetype comma = dest.indexOf(u',');
    if (comma < 0) {
        p.tocall = dest.trimmed().toString();
    } else {
        p.tocall = dest.left(comma).trimmed().toString();
        p.path = dest.mid(comma + 1).toString();
    }
    const QStringView payload = v.mid(colon + 1);
    p.payload = payload.toString();

    // The addressee field is nine characters, counted as message_payload counts
    // them (a character outside the BMP is one).
    const QStringView field =
        payload.isEmpty() ? QStringView() : code_points::left(payload.mid(1), ADDRESSEE_LEN);
    // The size test comes first because it keeps both index accesses in bounds. field.size() is in
    // UTF-16 units and can exceed nine, so it, and not ADDRESSEE_LEN, locates the closing colon.
    if (payload.size() >= field.size() + 2 && payload[0] == u':' &&
        code_points::count(field) == ADDRESSEE_LEN && payload[field.size() + 1] == u':') {
        p.addressee = upper_case(field.trimmed());
        const QStringView body = payload.mid(field.size() + 2);
        if (starts_with_ci(body, "ack") || starts_with_ci(body, "rej")) {
            p.kind = ascii_upper(body[0]) == 'A' ? QStringLiteral("ack") : QStringLiteral("rej");
            p.msg_no = body.mid(3).trimmed().toString();
        } else {
            p.kind = QStringLiteral("message");
            // The last brace starts the number, so earlier ones stay in the text: "a{b{12" gives
            // text "a{b" and number "12".
            const qsizetype brace = body.lastIndexOf(u'{');
            if (brace >= 0) {
                p.msg_no = body.mid(brace + 1).trimmed().toString();
                p.text = body.left(brace).trimmed().toString();
            } else {
                p.text = body.trimmed().toString();
            }
        }
    }
    return p;
}

bool addressed_to_us(const QString& addressee, const QString& my_call) {
    const QString a = upper_case(QStringView(addressee).trimmed());
    const QString me = upper_case(QStringView(my_call).trimmed());
    if (a.isEmpty() || me.isEmpty()) return false;
    // For my_call "N0CALL-9", both "N0CALL-9" and "N0CALL" match, but "N0CALL-5" does not.
    return a == me || a == base_call(me);
}

QString controls_to_spaces(QString s) {
    for (QChar& c : s)
        if (is_control(c.unicode())) c = u' ';
    return s;
}

QString expand_filter(const QString& filter, const QString& callsign) {
    QString f = filter.trimmed();
    // A blank filter selects the default, so "g/$CALL*" for N0CALL-9 becomes "g/N0CALL*".
    if (f.isEmpty()) f = QLatin1String(DEFAULT_FILTER);
    f.replace(QLatin1String("$CALL"), base_call(callsign));
    // Filter terms are separated by spaces; a pasted line break is one more.
    return controls_to_spaces(f);
}

QString login_line(const QString& callsign, const QString& code, const QString& version,
                   const QString& filter) {
    QString c = code.trimmed();
    // "-1" can never equal a result of passcode(), so passcode_valid rejects it for every call.
    if (c.isEmpty()) c = QStringLiteral("-1");
    QString ver = version.trimmed();
    if (ver.isEmpty()) ver = QStringLiteral("0");
    QString line = QLatin1String("user ") + callsign + QLatin1String(" pass ") + c +
                   QLatin1String(" vers Parlonet-py ") + ver;
    const QString f = expand_filter(filter, callsign);
    if (!f.isEmpty()) line += QLatin1String(" filter ") + f;
    // Cleaning the finished line covers call, code and version too, so a line break in one of them
    // cannot start a second command.
    return controls_to_spaces(line);
}

}  // namespace app::aprs
