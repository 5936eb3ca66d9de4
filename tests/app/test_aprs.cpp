// The APRS formats: call signs and passcodes against values from an independent
// implementation, the exact texts of positions, altitudes, payloads and the login
// line, Maidenhead centres worked out by hand, a fixture of real APRS-IS lines
// through the parser, and robustness against anything at all.
#include "app/aprs.h"
#include "tests/support/fuzz.h"

#include "tests/support/printers.h"

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QFile>
#include <cmath>
#include <limits>
#include <optional>
#include <random>

namespace {

namespace aprs = app::aprs;

// Decodes a literal as UTF-8 up to its first NUL. Texts with NULs inside are therefore built with
// fromLatin1 and an explicit length further down.
QString q(const char* s) {
    return QString::fromUtf8(s);
}

// Counts a surrogate pair as one, where size() would count two. The length limits of the formats
// are checked in this unit.
qsizetype code_points(const QString& s) {
    return static_cast<qsizetype>(s.toUcs4().size());
}

// Looks for the ASCII control characters, 0x00 to 0x1f and 0x7f. A line break among them would
// split an outgoing line in two, which is why the hostile-input checks use this on whole lines.
bool has_control(const QString& s) {
    for (QChar c : s)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) return true;
    return false;
}

// ---------------------------------------------------------------- call signs

TEST(AprsCall, BaseCallDropsSsidAndSuffix) {
    // The SSID after "-" and a suffix after "/" both go, also together, and the rest is trimmed
    // and raised. A text that starts with "-" has no call at all and gives an empty one.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"lu1abc-10/p", "LU1ABC"},
        {"  LU1ABC-10  ", "LU1ABC"},
        {"lu1abc/m", "LU1ABC"},
        {"LU1ABC", "LU1ABC"},
        {"", ""},
        {"-7", ""},
        {"ea1xyz-15", "EA1XYZ"},
    };
    for (const auto& c : cases) EXPECT_EQ(aprs::base_call(q(c.in)), q(c.out)) << c.in;
    // A null string is accepted as well; QString compares null and empty as equal.
    EXPECT_EQ(aprs::base_call(QString()), QString(""));
}

TEST(AprsCall, FullCallsign) {
    // An SSID of "0" or blank adds nothing, so "lu1abc" with "0" is plain LU1ABC. Without a call
    // sign the result is empty even when an SSID is given, so no lone "-7" can come out.
    const struct {
        const char* call;
        const char* ssid;
        const char* out;
    } cases[] = {
        {"lu1abc", "0", "LU1ABC"},
        {"lu1abc", "", "LU1ABC"},
        {" lu1abc ", " 7 ", "LU1ABC-7"},
        {"LU1ABC", "10", "LU1ABC-10"},
        {"", "7", ""},
        {"  ", "7", ""},
        {"LU1ABC", "  ", "LU1ABC"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(aprs::full_callsign(q(c.call), q(c.ssid)), q(c.out)) << c.call << " " << c.ssid;
}

// ----------------------------------------------------------------- passcodes

// Reference values computed with Xastir's `callpass` (Debian xastir 2.1.8), an
// implementation independent of this one; N0CALL 13023 is also the widely
// published value.
const struct {
    // Stored in upper case and without SSID, because the variants test appends its own suffixes to
    // it.
    const char* call;
    int code;
} PASSCODES[] = {
    {"N0CALL", 13023}, {"W1AW", 25988},   {"K1ABC", 14993},  {"LU1ABC", 19637}, {"LW3DQL", 23997},
    {"AZ9Z", 3042},    {"EA8AAA", 20387}, {"EA1XYZ", 24225}, {"DL1ABC", 17580}, {"G4ABC", 13972},
    {"VK2ABC", 21931}, {"JA1XYZ", 20897}, {"PY2ABC", 21433}, {"CE3ABC", 16805}, {"CX1AA", 16635},
    {"RA3ABC", 20641}, {"UA9ABC", 23969}, {"F5ABC", 14229},  {"I2XYZ", 14473},  {"ON4ABC", 19118},
    {"OH2ABC", 19624}, {"SM5ABC", 22445}, {"KB2XYZ", 21410}, {"AB1CD", 18403},
};

TEST(AprsPasscode, MatchesReferenceValues) {
    // Compares with the independent values, so an error in the calculation cannot hide behind a
    // check made with the same code.
    for (const auto& p : PASSCODES) EXPECT_EQ(aprs::passcode(q(p.call)), p.code) << p.call;
}

TEST(AprsPasscode, SsidSuffixAndCaseDoNotChangeIt) {
    for (const auto& p : PASSCODES) {
        const QString call = q(p.call);
        // For W1AW these are "w1aw", "W1AW-7", "W1AW-15", "W1AW/P", " w1aw-10/m " and "w1aw/p";
        // all must give 25988.
        for (const QString& variant :
             {call.toLower(), call + q("-7"), call + q("-15"), call + q("/P"),
              q(" ") + call.toLower() + q("-10/m "), call.toLower() + q("/p")}) {
            EXPECT_EQ(aprs::passcode(variant), p.code) << variant.toStdString();
            // passcode_valid takes the code as text, the way a user enters it, hence the
            // conversion.
            EXPECT_TRUE(aprs::passcode_valid(variant, QString::number(p.code)))
                << variant.toStdString();
        }
    }
}

TEST(AprsPasscode, Validity) {
    // The code is read as a decimal number, so blanks around it, a plus sign and leading zeros do
    // no harm. "0x4cb5" equals 19637 in hexadecimal and must still be refused, as must digits too
    // many for an integer. "-1", which login_line() sends when no passcode is set, does not count
    // as valid either.
    const struct {
        const char* call;
        const char* code;
        bool valid;
    } cases[] = {
        {"LU1ABC-10", "19637", true},
        {"LU1ABC", "  19637\t", true},
        {"LU1ABC", "+19637", true},
        {"LU1ABC", "019637", true},
        {"LU1ABC", "19638", false},
        {"LU1ABC", "", false},
        {"LU1ABC", "   ", false},
        {"LU1ABC", "abc", false},
        {"LU1ABC", "19637x", false},
        {"LU1ABC", "196 37", false},
        {"LU1ABC", "19637.0", false},
        {"LU1ABC", "-19637", false},
        {"LU1ABC", "-1", false},
        {"LU1ABC", "+", false},
        {"LU1ABC", "99999999999999999999999999", false},
        {"LU1ABC", "0x4cb5", false},
        // Every code is invalid without a call sign, even the hash of nothing.
        {"", "29666", false},
        {"  ", "29666", false},
        {"-9", "29666", false},
        {"/P", "29666", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(aprs::passcode_valid(q(c.call), q(c.code)), c.valid) << c.call << " " << c.code;
}

// ------------------------------------------------------------------- numbers

TEST(AprsNumbers, ToFloat) {
    // One comma may serve as decimal separator: "-36,5" is -36.5. A comma together with a point,
    // or two commas, is no number. The words for not-a-number and infinity are refused as well,
    // and so is 1e999, which overflows a double; an empty optional stands for all of these.
    const struct {
        const char* in;
        std::optional<double> out;
    } cases[] = {
        {"-36,5", -36.5}, {" 12.25 ", 12.25}, {"0", 0.0},       {"-58.3816", -58.3816},
        {"", {}},         {"   ", {}},        {"abc", {}},      {"12abc", {}},
        {"1,000.5", {}},  {"1,2,3", {}},      {"nan", {}},      {"NaN", {}},
        {"inf", {}},      {"-inf", {}},       {"infinity", {}}, {"1e999", {}},
    };
    // Compares optionals, so a value where none is expected fails too. Exact equality is fine
    // because the decimal texts denote the same doubles as the literals.
    for (const auto& c : cases) EXPECT_EQ(aprs::to_float(q(c.in)), c.out) << c.in;
}

// ------------------------------------------------------------------ position

TEST(AprsPosition, Latitude) {
    // Two digits of degrees, then minutes with two decimals: for -34.6037 the fraction gives
    // 0.6037 * 60 = 36.222, hence 3436.22S. Rounding comes before the split into fields: 45
    // degrees 59.996 minutes would round to 60.00 and must carry to 4600.00N, while 59.994 stays
    // 4559.99N. Negative zero counts as north.
    const struct {
        double in;
        const char* out;
    } cases[] = {
        {-12.5, "1230.00S"},
        {12.99999, "1300.00N"},
        {89.999999, "9000.00N"},
        {-89.999999, "9000.00S"},
        {0.0, "0000.00N"},
        {-0.0, "0000.00N"},
        {90.0, "9000.00N"},
        {-90.0, "9000.00S"},
        {-34.6037, "3436.22S"},
        {52.520833, "5231.25N"},
        {1.0 / 60 * 0.004, "0000.00N"},
        {1.0 / 60 * 0.006, "0000.01N"},
        {45.0 + 59.994 / 60, "4559.99N"},
        {45.0 + 59.996 / 60, "4600.00N"},
        // Out of range: clamped to the pole; no number at all reads as zero.
        {95.0, "9000.00N"},
        {-1e300, "9000.00S"},
        {std::numeric_limits<double>::infinity(), "9000.00N"},
        {std::numeric_limits<double>::quiet_NaN(), "0000.00N"},
    };
    for (const auto& c : cases) EXPECT_EQ(aprs::format_lat(c.in), q(c.out)) << c.in;
}

TEST(AprsPosition, Longitude) {
    // As for latitude, but with three digits of degrees: -58.3816 gives 0.3816 * 60 = 22.896, so
    // 05822.90W. The carry can also widen the number, as when 9.999999 becomes 01000.00E, and the
    // field must keep its nine characters.
    const struct {
        double in;
        const char* out;
    } cases[] = {
        {45.25, "04515.00E"},
        {-0.5, "00030.00W"},
        {-58.3816, "05822.90W"},
        {0.0, "00000.00E"},
        {-0.0, "00000.00E"},
        {179.9999999, "18000.00E"},
        {-179.9999999, "18000.00W"},
        {9.999999, "01000.00E"},
        {99.99999, "10000.00E"},
        {180.0, "18000.00E"},
        {200.0, "18000.00E"},
        {-std::numeric_limits<double>::infinity(), "18000.00W"},
        {std::numeric_limits<double>::quiet_NaN(), "00000.00E"},
    };
    for (const auto& c : cases) EXPECT_EQ(aprs::format_lon(c.in), q(c.out)) << c.in;
}

// Over the whole globe the fields keep their width, minutes stay below 60 and the
// text reads back within the rounding.
TEST(AprsPosition, EveryValueReadsBack) {
    // A set seed, so a coordinate that fails is found again on the next run.
    std::mt19937 rng(4242);
    std::uniform_real_distribution<double> lat_d(-90.0, 90.0), lon_d(-180.0, 180.0);
    // Turns the text back into degrees: deg_digits of degrees (2 or 3), five characters of minutes
    // such as "36.22", then the hemisphere letter, which gives the sign.
    auto read_back = [](const QString& s, int deg_digits) {
        const double deg = s.left(deg_digits).toInt();
        const double min = s.mid(deg_digits, 5).toDouble();
        // Catches a missing carry. "4560.00N" would read back as exactly 46 degrees, so the
        // comparison of values alone would not notice it.
        EXPECT_LT(min, 60.0) << s.toStdString();
        const double v = deg + min / 60;
        return (s.back() == u'S' || s.back() == u'W') ? -v : v;
    };
    for (int i = 0; i < 20000; ++i) {
        // Values just below a whole degree are where the carry happens.
        double lat = lat_d(rng), lon = lon_d(rng);
        // One value in four is moved to 0.0000001 below the next whole degree away from zero: 12.3
        // becomes 12.9999999, whose 59.999994 minutes must round up to 1300.00N.
        if (i % 4 == 0) lat = std::trunc(lat) + (lat < 0 ? -0.9999999 : 0.9999999);
        if (i % 4 == 0) lon = std::trunc(lon) + (lon < 0 ? -0.9999999 : 0.9999999);
        // The shift can push a value drawn at the very edge past the limit; it is brought back to
        // the whole degree, because clamped input would not read back as itself.
        if (std::fabs(lat) > 90) lat = std::trunc(lat);
        if (std::fabs(lon) > 180) lon = std::trunc(lon);
        const QString a = aprs::format_lat(lat), o = aprs::format_lon(lon);
        // 2 + 5 + 1 characters for latitude and 3 + 5 + 1 for longitude. Asserted before reading
        // back, since read_back() takes the last character and needs a text that is not empty.
        ASSERT_EQ(a.size(), 8) << lat;
        ASSERT_EQ(o.size(), 9) << lon;
        // Half of the last digit, 0.005 minutes, is about 0.000083 degrees; the 1e-12 leaves room
        // for floating-point error.
        EXPECT_NEAR(read_back(a, 2), lat, 0.005 / 60 + 1e-12) << a.toStdString();
        EXPECT_NEAR(read_back(o, 3), lon, 0.005 / 60 + 1e-12) << o.toStdString();
    }
}

TEST(AprsPosition, Altitude) {
    // Metres as typed, converted to feet in six digits: 100 * 3.28084 = 328.084 gives 000328. Zero
    // or unreadable text gives no field at all, a negative height gives 000000, and anything above
    // six digits stops at 999999.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"100", "/A=000328"},
        {"304.8", "/A=001000"},
        {"1,5", "/A=000005"},
        {"0", ""},
        {"0.0", ""},
        {"-0", ""},
        {"", ""},
        {"abc", ""},
        {"nan", ""},
        {"-50", "/A=000000"},
        {"400000", "/A=999999"},
        {"1e300", "/A=999999"},
    };
    for (const auto& c : cases) EXPECT_EQ(aprs::format_altitude(q(c.in)), q(c.out)) << c.in;

    // Metres whose product with 3.28084 is exactly n.5 in double arithmetic: ties
    // go to the even number of feet.
    EXPECT_EQ(aprs::format_altitude(0.7619999756160007), q("/A=000002"));
    // 5.5 feet goes up to the even 6, whereas the 2.5 of the line above goes down to 2. Rounding
    // halves away from zero would give 3 there.
    EXPECT_EQ(aprs::format_altitude(1.6763999463552017), q("/A=000006"));
    // 0.5 feet rounds to zero, yet the field is written: it is left out for an altitude of zero
    // metres, not for a result of zero feet.
    EXPECT_EQ(aprs::format_altitude(0.15239999512320015), q("/A=000000"));

    // No altitude, not-a-number and both infinities are treated alike, as nothing to report.
    EXPECT_EQ(aprs::format_altitude(std::nullopt), QString());
    EXPECT_EQ(aprs::format_altitude(std::numeric_limits<double>::quiet_NaN()), QString());
    EXPECT_EQ(aprs::format_altitude(std::numeric_limits<double>::infinity()), QString());
    EXPECT_EQ(aprs::format_altitude(-std::numeric_limits<double>::infinity()), QString());
    // The product with 3.28084 overflows to infinity, but the input is finite, so it must be
    // clamped and not dropped like the infinite inputs above.
    EXPECT_EQ(aprs::format_altitude(std::numeric_limits<double>::max()), q("/A=999999"));
}

TEST(AprsPosition, Payload) {
    // The symbol's first character stands between latitude and longitude and its second one after
    // them. A space separates the altitude from the comment.
    EXPECT_EQ(aprs::position_payload(-12.5, 45.25, q("/"), q("-"), q("Hello"), 100.0),
              q("=1230.00S/04515.00E-/A=000328 Hello"));
    // Without altitude the comment follows the symbol code directly.
    EXPECT_EQ(aprs::position_payload(-12.5, 45.25, q("/"), q("-"), q("Hello")),
              q("=1230.00S/04515.00E-Hello"));
    // Zero metres means no altitude here too, so the result equals the one without it, with no
    // extra space before the comment.
    EXPECT_EQ(aprs::position_payload(-12.5, 45.25, q("/"), q("-"), q("Hello"), 0.0),
              q("=1230.00S/04515.00E-Hello"));
    // An altitude without a comment ends the payload, with no trailing space. 25 m is 82.02 feet,
    // hence 000082.
    EXPECT_EQ(aprs::position_payload(-34.6037, -58.3816, q("\\"), q("&"), QString(), 25.0),
              q("=3436.22S\\05822.90W&/A=000082"));
    EXPECT_EQ(aprs::position_payload(0, 0), q("=0000.00N/00000.00E-"));
    // Empty symbol texts fall back to the house; longer ones give their first character.
    EXPECT_EQ(aprs::position_payload(1, 2, QString(), QString()), q("=0100.00N/00200.00E-"));
    // Taking the whole texts would push the longitude out of its place, so "\\xx" gives "\\" and
    // "rz" gives "r".
    EXPECT_EQ(aprs::position_payload(1, 2, q("\\xx"), q("rz")), q("=0100.00N\\00200.00Er"));
    // A control or non-ASCII character is no symbol: the defaults keep the fields in place.
    EXPECT_EQ(aprs::position_payload(1, 2, q("\x01"), q("\u00f1")), q("=0100.00N/00200.00E-"));
    // A comment made only of removed characters adds nothing, not even the space.
    EXPECT_EQ(aprs::position_payload(1, 2, q("/"), q("-"), q(" |~{}% "), 100.0),
              q("=0100.00N/00200.00E-/A=000328"));
}

TEST(AprsPosition, Tnc2) {
    // Destination and path have defaults, and the payload follows the first colon unchanged.
    EXPECT_EQ(aprs::tnc2(q("LU1ABC-9"), q("=3436.22S/05822.90W-")),
              q("LU1ABC-9>APZTRV,TCPIP*:=3436.22S/05822.90W-"));
    EXPECT_EQ(aprs::tnc2(q("LU1ABC"), q(">hi"), q("APRS"), q("WIDE1-1")),
              q("LU1ABC>APRS,WIDE1-1:>hi"));
    // Acknowledging a number that came from the network: a line break inside it
    // must not let the sender write a line of its own under our login.
    const QString ack =
        aprs::tnc2(q("LU1ABC"), aprs::ack_payload(q("EA1XYZ"), q("12\r\nEVIL>APRS:x")));
    // Both line-break characters are removed and not replaced by spaces, so "12" and "EVIL" run
    // together in one line. The double colon is the header's own followed by the one that opens
    // the message payload.
    EXPECT_EQ(ack, q("LU1ABC>APZTRV,TCPIP*::EA1XYZ   :ack12EVIL>APRS:x"));
}

// ------------------------------------------------------------ text and payloads

TEST(AprsText, Comment) {
    // Line breaks and tabs become spaces and runs of spaces shrink to one, while other control
    // characters and | ~ { } % disappear. Of the escape sequence only the escape character goes,
    // so "[0m" is left. The Buenos Aires text is cut after 36 characters, in the middle of its
    // last word.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"a|b~c{d}e%f", "abcdef"},
        {"  several   spaces \r\n and\n\nlines  ", "several spaces and lines"},
        {"two\nlines", "two lines"},
        {"tab\there", "tab here"},
        {"nul\x01\x1b[0m here", "nul[0m here"},
        {"  |  ", ""},
        {"QTH Buenos Aires - 145.500 MHz, escucho", "QTH Buenos Aires - 145.500 MHz, escu"},
        {"Señal 100% ñandú", "Señal 100 ñandú"},
    };
    for (const auto& c : cases) EXPECT_EQ(aprs::sanitize_comment(q(c.in)), q(c.out)) << c.in;
    EXPECT_EQ(aprs::sanitize_comment(QString(50, u'x')), QString(36, u'x'));
    // The length is given because a NUL inside a literal would otherwise end the text after "a".
    EXPECT_EQ(aprs::sanitize_comment(QString::fromLatin1("a\0b", 3)), q("ab"));
    // The cut counts characters: one outside the BMP is kept whole or not at all.
    EXPECT_EQ(aprs::sanitize_comment(QString(35, u'a') + q("😀b")), QString(35, u'a') + q("😀"));
    // The symbol would be character 37, so it is dropped entirely; half a surrogate pair must not
    // remain.
    EXPECT_EQ(aprs::sanitize_comment(QString(36, u'a') + q("😀")), QString(36, u'a'));
}

TEST(AprsText, MessageText) {
    // Unlike in a comment, the percent sign is kept here, and the limit is 67 characters instead
    // of 36.
    EXPECT_EQ(aprs::sanitize_text(q(" 100%  seguro|~{} \r\n ok ")), q("100% seguro ok"));
    EXPECT_EQ(aprs::sanitize_text(QString(80, u'm')), QString(67, u'm'));
    // Blanks are removed before the cut. Cutting first would keep 67 spaces and leave nothing of
    // the message.
    EXPECT_EQ(aprs::sanitize_text(QString(200, u' ') + QString(80, u'm')), QString(67, u'm'));
    EXPECT_EQ(aprs::sanitize_text(QString(70, u'%')), QString(67, u'%'));
}

TEST(AprsText, Addressee) {
    // Trimmed, raised and cut to nine characters: "LU1ABC-10XYZ" loses its last three.
    EXPECT_EQ(aprs::clean_dest(q("  lu1abc-10xyz ")), q("LU1ABC-10"));
    EXPECT_EQ(aprs::clean_dest(q("ea1xyz")), q("EA1XYZ"));
    // Control characters go even from the middle, and the letters on both sides close up.
    EXPECT_EQ(aprs::clean_dest(q("ea\r1xyz\n")), q("EA1XYZ"));
    EXPECT_EQ(aprs::clean_dest(QString()), QString());
}

TEST(AprsText, MessagePayloads) {
    const struct {
        // Computed while the table is built, so builders with different arguments can share one
        // loop.
        QString got;
        const char* want;
    } cases[] = {
        {aprs::message_payload(q("lu1abc-10"), q("Hola {amigo}|"), q("07")),
         ":LU1ABC-10:Hola amigo{07"},
        {aprs::message_payload(q("EA1XYZ-123456"), q("hi")), ":EA1XYZ-12:hi"},
        {aprs::message_payload(q("w1a"), q("hi")), ":W1A      :hi"},
        {aprs::message_payload(q(" bln1 "), q("Net tonight 100%")), ":BLN1     :Net tonight 100%"},
        {aprs::ack_payload(q("ea1xyz-7"), q("42")), ":EA1XYZ-7 :ack42"},
        {aprs::rej_payload(q("ea1xyz-7"), q("AB}CD")), ":EA1XYZ-7 :rejAB}CD"},
        {aprs::ack_payload(q("ñandú"), q("1")), ":ÑANDÚ    :ack1"},
    };
    // The addressee is padded with blanks to nine characters, so "w1a" gives ":W1A      :". Braces
    // are removed from the text, which leaves "{" free to introduce the number. An acknowledgement
    // carries its number directly after "ack", and there a brace is kept.
    for (const auto& c : cases) EXPECT_EQ(c.got, q(c.want));
    // 11 is the addressee field with its two colons, 67 the longest text and 3 the "{99". The
    // limit thus applies to the text alone, and the number is not cut off.
    EXPECT_EQ(aprs::message_payload(q("LU1ABC"), QString(80, u'x'), q("99")).size(), 11 + 67 + 3);
}

// ------------------------------------------------------------------ locators

TEST(AprsLocator, Centres) {
    // Worked out from the square definitions: fields of 20 x 10 degrees from
    // (-180, -90), squares of 2 x 1, subsquares of 5' x 2.5'; centres in all four
    // hemispheres and at both corners of the grid.
    const struct {
        // JO62qm worked through for latitude: O is the fifteenth letter, so -90 + 14 * 10 = 50;
        // the digit adds 2; m adds 12 * 2.5' = 0.5; half a subsquare adds 1.25'. That makes
        // 52.520833. With four characters the centre is that of the whole square, 52.5.
        const char* loc;
        double lat, lon;
    } cases[] = {
        {"GF05", -34.5, -59.0},
        {"gf05te", -34.8125, -58.375},
        {"JO62", 52.5, 13.0},
        {"JO62qm", 52.520833, 13.375},
        {"FN31", 41.5, -73.0},
        {"FN31pr", 41.729167, -72.708333},
        {"QF56", -33.5, 151.0},
        {"QF56od", -33.854167, 151.208333},
        {"AA00", -89.5, -179.0},
        {"AA00aa", -89.979167, -179.958333},
        {"RR99", 89.5, 179.0},
        {"RR99xx", 89.979167, 179.958333},
        {"  jj00aa ", 0.020833, 0.041667},
        {"Gf05Te", -34.8125, -58.375},
    };
    for (const auto& c : cases) {
        const auto r = aprs::locator_to_latlon(q(c.loc));
        ASSERT_TRUE(r.has_value()) << c.loc;
        // Tighter than the sixth decimal on purpose of the table: the exact centre of JO62qm is
        // 52.5208333..., about 3e-7 away from the listed value, so results must come rounded to
        // six decimals.
        EXPECT_NEAR(r->lat, c.lat, 1e-9) << c.loc;
        EXPECT_NEAR(r->lon, c.lon, 1e-9) << c.loc;
    }
}

TEST(AprsLocator, Rejects) {
    // Wrong lengths, letters past R in the field or past X in the subsquare, and blanks inside are
    // refused. So are look-alikes outside ASCII: the dotless "ı" becomes a plain "I" in upper
    // case, so the letters must not be accepted merely because their raised form fits.
    for (const char* bad :
         {"", "GF0", "GF05t", "GF05te1", "GF05te12", "SF05", "GS05", "GF05ye", "GF05ty", "1F05",
          "GFA5", "GF05 te", "G F05", "GF05-te", "ＧＦ05", "GF٠5", "GF05té", "ıı00"})
        EXPECT_FALSE(aprs::locator_to_latlon(q(bad)).has_value()) << bad;
}

TEST(AprsLocator, ResolvePosition) {
    // Coordinates win over the locator when both are present and in range, limits included. If
    // either one is missing, unreadable or out of range, both are ignored and the locator decides;
    // a good latitude is not combined with a longitude from the locator. With no usable source
    // there is no position.
    const struct {
        const char *lat, *lon, *loc;
        std::optional<std::pair<double, double>> out;
    } cases[] = {
        {"-34.6", "-58.4", "JO62", std::pair{-34.6, -58.4}},
        {"-34,6", "-58,4", "", std::pair{-34.6, -58.4}},
        {"90", "-180", "", std::pair{90.0, -180.0}},
        {"-90", "180", "", std::pair{-90.0, 180.0}},
        {"95", "-58.4", "GF05", std::pair{-34.5, -59.0}},
        {"-34.6", "180.5", "GF05", std::pair{-34.5, -59.0}},
        {"-34.6", "", "GF05", std::pair{-34.5, -59.0}},
        {"nan", "inf", "GF05te", std::pair{-34.8125, -58.375}},
        {"abc", "def", "ZZ99", std::nullopt},
        {"95", "0", "", std::nullopt},
        {"", "", "", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto r = aprs::resolve_position(q(c.lat), q(c.lon), q(c.loc));
        // Asserted so that r is not read when empty; the next line then skips the cases in which
        // both are empty.
        ASSERT_EQ(r.has_value(), c.out.has_value()) << c.lat << " " << c.lon << " " << c.loc;
        if (!r) continue;
        EXPECT_DOUBLE_EQ(r->lat, c.out->first) << c.lat;
        EXPECT_DOUBLE_EQ(r->lon, c.out->second) << c.lon;
    }
}

// ------------------------------------------------------------------- parsing

QStringList fixture_lines() {
    QFile f(QStringLiteral(PARLONET_SOURCE_DIR "/tests/fixtures/aprs/lines.tsv"));
    // ASSERT_TRUE is not possible in a function that returns a value. If the file cannot be opened
    // the list stays empty, and AprsParse.RealLines stops on that.
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << f.fileName().toStdString();
    QStringList out;
    // Empty lines and lines starting with ";" are not test data.
    for (const QString& l : QString::fromUtf8(f.readAll()).split(u'\n'))
        if (!l.isEmpty() && !l.startsWith(u';')) out.append(l);
    return out;
}

TEST(AprsParse, RealLines) {
    const QStringList lines = fixture_lines();
    ASSERT_FALSE(lines.isEmpty());
    for (const QString& l : lines) {
        // Tab-separated columns: the raw line, then the expected kind, source, destination, path,
        // addressee, text, message number, and "1" if it is a position.
        const QStringList f = l.split(u'\t');
        // Guards the indexing below; a line with a missing or extra tab is reported with its text.
        ASSERT_EQ(f.size(), 9) << l.toStdString();
        SCOPED_TRACE(f[0].toStdString());
        const auto p = aprs::parse_line(f[0]);
        // A dash as kind means the parser must give no packet, and the other columns are not
        // looked at.
        if (f[1] == u"-") {
            EXPECT_FALSE(p.has_value());
            continue;
        }
        ASSERT_TRUE(p.has_value());
        // raw keeps the line with only its outer blanks removed; the payload check below is made
        // against it.
        EXPECT_EQ(p->raw, f[0].trimmed());
        EXPECT_EQ(p->kind, f[1]);
        EXPECT_EQ(p->src, f[2]);
        EXPECT_EQ(p->tocall, f[3]);
        EXPECT_EQ(p->path, f[4]);
        EXPECT_EQ(p->addressee, f[5]);
        EXPECT_EQ(p->text, f[6]);
        EXPECT_EQ(p->msg_no, f[7]);
        EXPECT_EQ(p->is_position(), f[8] == u"1");
        // Server lines have no header, so their payload stays empty even when the text holds a
        // colon. For the others it is everything after the first colon.
        if (p->kind == u"server")
            EXPECT_TRUE(p->payload.isEmpty());
        else
            EXPECT_EQ(p->payload, p->raw.mid(p->raw.indexOf(u':') + 1));
    }
}

TEST(AprsParse, Acknowledgements) {
    // Any body that begins with the three letters counts, whatever follows.
    const struct {
        // The message body, put after a header and an addressee field that are the same for all
        // cases.
        const char* body;
        const char* kind;
        const char* msg_no;
    } cases[] = {
        {"ack12", "ack", "12"},
        {"ACK12", "ack", "12"},
        {"aCk 12 ", "ack", "12"},
        {"rej7", "rej", "7"},
        {"REJ7", "rej", "7"},
        {"Rejoice!", "rej", "oice!"},
        {"acknowledged{3", "ack", "nowledged{3"},
        {"ack", "ack", ""},
        {"ac", "message", ""},
        {"ackAB}CD", "ack", "AB}CD"},
    };
    // What follows the three letters is the number, trimmed: "aCk 12 " gives "12" and "Rejoice!"
    // gives "oice!". A brace is not a separator here, so "AB}CD" and "nowledged{3" stay whole. Two
    // letters alone, "ac", make an ordinary message.
    for (const auto& c : cases) {
        const auto p = aprs::parse_line(q("EA1XYZ>APRS,TCPIP*::LU1ABC-10:") + q(c.body));
        ASSERT_TRUE(p.has_value()) << c.body;
        EXPECT_EQ(p->kind, q(c.kind)) << c.body;
        EXPECT_EQ(p->msg_no, q(c.msg_no)) << c.body;
        EXPECT_EQ(p->addressee, q("LU1ABC-10"));
        // An acknowledgement carries its content in msg_no, so text must stay empty.
        if (p->kind != u"message") {
            EXPECT_TRUE(p->text.isEmpty()) << c.body;
        }
    }
}

TEST(AprsParse, MessageShapes) {
    // The layout is by position: a colon, nine characters, and a colon at index 10. One blank too
    // many or too few moves the second colon, and the payload is then "other" with no fields
    // filled. The number starts after the last "{", so "a{b{c{ 9" splits into "a{b{c" and "9". A
    // full Unicode upper-casing would turn ß into SS and break the nine-character field, hence the
    // "STRAßEßßß".
    const struct {
        const char* payload;
        const char* kind;
        const char* addressee;
        const char* text;
        const char* msg_no;
    } cases[] = {
        {":LU1ABC   :", "message", "LU1ABC", "", ""},
        {":LU1ABC  x", "other", "", "", ""},
        {":LU1ABC    :x", "other", "", "", ""},
        {":         :hi", "message", "", "hi", ""},
        {":LU1ABC   :hi{", "message", "LU1ABC", "hi", ""},
        {":LU1ABC   :{12", "message", "LU1ABC", "", "12"},
        {":LU1ABC   :a{b{c{ 9", "message", "LU1ABC", "a{b{c", "9"},
        {":LU1ABC   ::ack1", "message", "LU1ABC", ":ack1", ""},
        {":lu1abc-9 :  hola  {1", "message", "LU1ABC-9", "hola", "1"},
        {":ñandú    :sí{1", "message", "ÑANDÚ", "sí", "1"},
        // Upper case letter for letter: the field never grows past nine.
        {":straßeßßß:x", "message", "STRAßEßßß", "x", ""},
        {"::LU1ABC   :x", "other", "", "", ""},
    };
    for (const auto& c : cases) {
        const auto p = aprs::parse_line(q("EA1XYZ>APRS:") + q(c.payload));
        ASSERT_TRUE(p.has_value()) << c.payload;
        EXPECT_EQ(p->kind, q(c.kind)) << c.payload;
        EXPECT_EQ(p->addressee, q(c.addressee)) << c.payload;
        EXPECT_EQ(p->text, q(c.text)) << c.payload;
        EXPECT_EQ(p->msg_no, q(c.msg_no)) << c.payload;
        // The payload stays as received; trimming and upper case apply to the fields taken from
        // it.
        EXPECT_EQ(p->payload, q(c.payload)) << c.payload;
    }
}

TEST(AprsParse, HeadersAndServerLines) {
    // Absent: nothing, no colon, or no '>' before the first colon.
    for (const char* l : {"", "   ", "\t\r\n", "LU1ABC>APRS", ":>x", "LU1ABC:x>y", "a,b:c"})
        EXPECT_FALSE(aprs::parse_line(q(l)).has_value()) << l;

    // A lone "#" is a server line with empty text, not a line without meaning.
    auto p = aprs::parse_line(q("#"));
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->kind, q("server"));
    EXPECT_EQ(p->text, QString(""));

    // The leading run of "#" and blanks is dropped from text but kept in raw, and double blanks
    // further on survive in both. The colon in "active:" must not make this a packet.
    p = aprs::parse_line(q("  ## # #  filter active:  r/-34/-58/50  \r\n"));
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->kind, q("server"));
    EXPECT_EQ(p->text, q("filter active:  r/-34/-58/50"));
    EXPECT_EQ(p->raw, q("## # #  filter active:  r/-34/-58/50"));
    EXPECT_TRUE(p->src.isEmpty() && p->tocall.isEmpty() && p->path.isEmpty() &&
                p->payload.isEmpty() && p->addressee.isEmpty() && p->msg_no.isEmpty());

    // Source and destination are trimmed and the source is raised, while the path keeps its
    // blanks. An empty payload is allowed and counts as "other".
    p = aprs::parse_line(q(" lu1abc-9 > APRS , WIDE1-1, qAR ,X:"));
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->src, q("LU1ABC-9"));
    EXPECT_EQ(p->tocall, q("APRS"));
    EXPECT_EQ(p->path, q(" WIDE1-1, qAR ,X"));
    EXPECT_EQ(p->payload, QString(""));
    EXPECT_EQ(p->kind, q("other"));
    EXPECT_FALSE(p->is_position());

    // The source ends at the first ">", so the second one belongs to the destination, which ends
    // at the first comma.
    p = aprs::parse_line(q("A>B>C,D:>x"));
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->src, q("A"));
    EXPECT_EQ(p->tocall, q("B>C"));
    EXPECT_EQ(p->path, q("D"));
}

TEST(AprsParse, IsPosition) {
    // Only the payload is set, because is_position() needs nothing else from the packet; the
    // object is reused for all cases.
    aprs::AprsPacket p;
    for (const char* payload : {"!x", "=x", "/x", "@x", "!"}) {
        p.payload = q(payload);
        EXPECT_TRUE(p.is_position()) << payload;
    }
    // The mark must be the very first character: a leading blank, or another type character before
    // the "!", makes it no position.
    for (const char* payload : {"", ">!", ";!", "`x", "'x", "_x", ":x", " !"}) {
        p.payload = q(payload);
        EXPECT_FALSE(p.is_position()) << payload;
    }
    // A payload of one NUL is not empty. A lookup in the style of strchr would match it with the
    // end of the list of marks and wrongly say yes.
    p.payload = QString(1, QChar(u'\0'));
    EXPECT_FALSE(p.is_position());
}

// --------------------------------------------------------- addressee, login

TEST(AprsAddressee, ForUs) {
    // Ours is an exact match after trimming and ignoring case, or our call without SSID. The
    // reverse does not hold: a message to LU1ABC-10 is not for a station logged in as plain
    // LU1ABC. Two blank texts are equal but must not match.
    const struct {
        const char* addressee;
        const char* me;
        bool ours;
    } cases[] = {
        {"LU1ABC-10", "LU1ABC-10", true},
        {"lu1abc-10 ", " lu1abc-10", true},
        {"LU1ABC", "LU1ABC-10", true},
        {"LU1ABC-7", "LU1ABC-10", false},
        {"LU1ABC-10", "LU1ABC", false},
        {"LU1ABCD", "LU1ABC-10", false},
        {"", "LU1ABC", false},
        {"LU1ABC", "", false},
        {"", "", false},
        {"   ", "   ", false},
        {"LU1ABC", "LU1ABC", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(aprs::addressed_to_us(q(c.addressee), q(c.me)), c.ours)
            << c.addressee << " / " << c.me;
}

TEST(AprsLogin, FilterAndLoginLine) {
    // Without a filter the station's own call is used, without SSID and followed by "*", so its
    // other SSIDs are covered too.
    EXPECT_EQ(aprs::expand_filter(QString(), q("lu1abc-10")), q("g/LU1ABC*"));
    EXPECT_EQ(aprs::expand_filter(q("   "), q("LU1ABC")), q("g/LU1ABC*"));
    // Each $CALL is replaced, also in the middle of a term, by the call without SSID: "b/$CALL-*"
    // becomes "b/LU1ABC-*".
    EXPECT_EQ(aprs::expand_filter(q(" r/-34.6/-58.4/100 g/$CALL* b/$CALL-* "), q("LU1ABC-9")),
              q("r/-34.6/-58.4/100 g/LU1ABC* b/LU1ABC-*"));
    EXPECT_EQ(aprs::expand_filter(q("p/LU/LW/AZ"), q("LU1ABC")), q("p/LU/LW/AZ"));
    // A filter pasted over two lines stays one line of terms.
    EXPECT_EQ(aprs::expand_filter(q("r/-34/-58/50\r\np/LU"), q("LU1ABC")), q("r/-34/-58/50  p/LU"));

    // The passcode is trimmed, and the call keeps its SSID here although the default filter drops
    // it.
    EXPECT_EQ(aprs::login_line(q("LU1ABC-10"), q(" 19637 "), q("1.05"), q("r/-34/-58/50")),
              q("user LU1ABC-10 pass 19637 vers Parlonet-py 1.05 filter r/-34/-58/50"));
    // With no passcode the line carries -1, and a missing filter is replaced by the default one.
    EXPECT_EQ(aprs::login_line(q("LU1ABC-10"), QString(), q(" 1.05 ")),
              q("user LU1ABC-10 pass -1 vers Parlonet-py 1.05 filter g/LU1ABC*"));
    // A blank passcode counts as none, and an empty version is written as "0", so no field of the
    // line is ever missing.
    EXPECT_EQ(aprs::login_line(q("LU1ABC"), q("  "), QString()),
              q("user LU1ABC pass -1 vers Parlonet-py 0 filter g/LU1ABC*"));
    // Whatever the settings hold, the login is one line.
    EXPECT_EQ(aprs::login_line(q("LU1ABC"), q("1\r\n#filter a/1/2/3/4"), q("1.05"), q("p/LU")),
              q("user LU1ABC pass 1  #filter a/1/2/3/4 vers Parlonet-py 1.05 filter p/LU"));
}

// --------------------------------------------------------------- robustness

// Everything from the outside that can reach these functions, decoded the ways
// the client decodes it.
QList<QString> hostile_texts() {
    QList<QByteArray> samples;
    // The raw lines of the fixture go back to bytes, so they can be damaged below the level of
    // characters.
    for (const QString& l : fixture_lines()) samples.append(l.split(u'\t').first().toUtf8());
    QList<QByteArray> bytes = support::random_inputs(3000, 200);
    bytes += support::mangled_inputs(samples, 60);
    QList<QString> out;
    for (const QByteArray& b : bytes) {
        // Decoding as UTF-8 replaces broken sequences, while Latin-1 keeps each byte as a
        // character of its own, so the same bytes test two different texts.
        out.append(QString::fromUtf8(b));
        out.append(QString::fromLatin1(b));
    }
    // Lone surrogates, NULs, and invalid UTF-8 in places that matter.
    const QChar hi(u'\xD800'), lo(u'\xDC00');
    out.append(QString(hi));
    // Surrogates without a partner stand in the source and in the message number; the next text
    // has them in the addressee field as well.
    out.append(QString(lo) + q("LU1ABC>APRS::LU1ABC   :x{") + hi);
    out.append(q("LU1ABC") + hi + q(">APRS::") + lo + q("LU1ABC  :ack") + hi);
    // An array, so that sizeof sees past the NULs inside; the minus one below takes off the NUL
    // the language adds at the end.
    const char with_nuls[] = "LU1ABC>APRS\0,X::LU1ABC\0\0\0:\0{\0";
    out.append(QString::fromLatin1(with_nuls, sizeof with_nuls - 1));
    out.append(QString::fromUtf8("\xc3(\xa0\xa1>\xe2\x28\xa1:\xf0\x28\x8c\xbc::\xff\xfe      :"));
    // Holds a surrogate encoded as UTF-8 and an overlong form, both of which are invalid and get
    // replaced on decoding.
    out.append(QString::fromUtf8("#\xed\xa0\x80 logresp \xc0\xaf"));
    // Six characters, the length of a full locator, but the last two are NULs instead of letters.
    out.append(QString::fromLatin1("GF05\0\0", 6));
    return out;
}

QList<QString> long_texts() {
    const qsizetype n = 100000;
    QString mixed;
    const char16_t pattern[] = {u':', u'{', u'#',      u'>',      u',',
                                u'}', u' ', u'\u00e9', u'\xD800', u'\0'};
    // Steps through the ten characters by sevens, with i / 3 shifting the order slowly: the first
    // indices are 0, 7, 4, 2. Delimiters thus meet in many combinations instead of one short
    // repeating pattern.
    for (qsizetype i = 0; i < n; ++i) mixed.append(QChar(pattern[(i * 7 + i / 3) % 10]));
    return {
        QString(n, u':'),
        QString(n, u'{'),
        QString(n, u'#'),
        QString(n, u'>'),
        QString(n, u' '),
        QString(n, u'\0'),
        q("A>B::LU1ABC   :") + QString(n, u'{'),
        q("A>B::LU1ABC   :ack") + QString(n, u' ') + q("1"),
        q("A>") + QString(n, u',') + q(":x"),
        q("# ") + QString(n, u' ') + q("#x"),
        QString(n / 2, u'\xD800') + QString(n / 2, u'a'),
        mixed,
    };
}

// Runs one text through the parser and the formatters and checks what must hold for any input. It
// returns nothing because ASSERT macros are used near the end.
void check_one(const QString& s) {
    const auto p = aprs::parse_line(s);
    // No packet is a legal answer. If there is one, its fields must agree with each other and with
    // the trimmed input.
    if (p) {
        EXPECT_EQ(p->raw, s.trimmed());
        EXPECT_FALSE(p->raw.isEmpty());
        EXPECT_TRUE(p->kind == u"server" || p->kind == u"message" || p->kind == u"ack" ||
                    p->kind == u"rej" || p->kind == u"other")
            << p->kind.toStdString();
        if (p->kind == u"server") {
            EXPECT_TRUE(p->raw.startsWith(u'#'));
        } else {
            EXPECT_EQ(p->payload, p->raw.mid(p->raw.indexOf(u':') + 1));
            // The source ends at the first ">" and lies before the first colon, so it can hold
            // neither.
            EXPECT_FALSE(p->src.contains(u'>'));
            EXPECT_FALSE(p->src.contains(u':'));
        }
        if (p->kind == u"message" || p->kind == u"ack" || p->kind == u"rej") {
            // Of the kinds of packet only these three have an addressee, and it comes from a field
            // of nine characters.
            EXPECT_LE(p->addressee.size(), aprs::ADDRESSEE_LEN);
            EXPECT_TRUE(p->payload.startsWith(u':'));
        } else {
            // Server lines and other payloads must leave both fields empty, so a caller cannot
            // mistake them for messages.
            EXPECT_TRUE(p->addressee.isEmpty() && p->msg_no.isEmpty());
        }
        (void)p->is_position();
    }

    if (const auto ll = aprs::locator_to_latlon(s)) {
        EXPECT_TRUE(ll->lat >= -90 && ll->lat <= 90 && ll->lon >= -180 && ll->lon <= 180);
        // Blanks around a locator are allowed, but what remains must have one of the two accepted
        // lengths.
        EXPECT_TRUE(s.trimmed().size() == 4 || s.trimmed().size() == 6);
    }
    // The same text serves as latitude, longitude and locator, so whichever source is used, the
    // result has to lie on the globe.
    if (const auto ll = aprs::resolve_position(s, s, s)) {
        EXPECT_TRUE(ll->lat >= -90 && ll->lat <= 90 && ll->lon >= -180 && ll->lon <= 180);
    }
    if (const auto f = aprs::to_float(s)) {
        // Not-a-number and infinity must come out as no value, never as a number.
        EXPECT_TRUE(std::isfinite(*f));
    }

    const QString comment = aprs::sanitize_comment(s);
    EXPECT_LE(code_points(comment), aprs::COMMENT_MAX);
    EXPECT_FALSE(has_control(comment));
    // Besides the five characters listed, the checks above cover the length and control
    // characters.
    for (char bad : {'|', '~', '{', '}', '%'}) EXPECT_FALSE(comment.contains(QChar(bad)));
    const QString text = aprs::sanitize_text(s);
    EXPECT_LE(code_points(text), aprs::MSG_TEXT_MAX);
    EXPECT_FALSE(has_control(text));
    const QString dest = aprs::clean_dest(s);
    // The limit counts code points, so a symbol outside the BMP uses one of the nine places.
    EXPECT_LE(code_points(dest), aprs::ADDRESSEE_LEN);

    // The text is both filter and call sign, so it also enters through a $CALL it may contain.
    EXPECT_FALSE(has_control(aprs::expand_filter(s, s)));
    const QString login = aprs::login_line(s, s, s, s);
    EXPECT_TRUE(login.startsWith(q("user ")));
    // A line break from any of the four settings would start a second line in the login.
    EXPECT_FALSE(has_control(login));
    EXPECT_FALSE(has_control(aprs::tnc2(s, aprs::ack_payload(s, s), s, s)));
    (void)aprs::passcode_valid(s, s);
    (void)aprs::addressed_to_us(s, s);
    (void)aprs::format_altitude(s);
    (void)aprs::position_payload(0, 0, s, s, s);
    // The addressee field is nine characters wide whatever it was given.
    const QList<uint> payload = aprs::message_payload(s, s).toUcs4();
    // Compared as code points, because the field is nine characters and not nine QChars. The
    // assertion keeps the two index reads within the text.
    ASSERT_GT(payload.size(), 10);
    EXPECT_EQ(payload[0], uint(':'));
    EXPECT_EQ(payload[10], uint(':'));
    // And what we send reads back as the message it is.
    const auto back = aprs::parse_line(q("A>B:") + aprs::message_payload(s, q("x")));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->kind, q("message"));
    // Trimmed, because cutting at nine characters can leave a blank at the end that the parser
    // cannot tell from padding.
    EXPECT_EQ(back->addressee, aprs::clean_dest(s).trimmed());
    // A symbol is one printable character whatever the texts held.
    const QString pos = aprs::position_payload(0, 0, s, s);
    // 1 for "=", 8 for latitude, 1 for the symbol's first character, 9 for longitude and 1 for its
    // second. Index 9 is therefore the character between the two coordinates.
    EXPECT_EQ(pos.size(), 20);
    EXPECT_TRUE(pos[9].unicode() > 0x20 && pos[9].unicode() < 0x7f);
}

TEST(AprsHostile, RandomAndMangledInput) {
    for (const QString& s : hostile_texts()) {
        // Only the start of the text goes into the trace, which is enough to recognise it.
        SCOPED_TRACE(s.left(80).toStdString());
        check_one(s);
        // Stops at the first text that fails, as thousands of texts could otherwise each add their
        // own failures to the output.
        if (HasFailure()) break;
    }
}

TEST(AprsHostile, LongLines) {
    for (const QString& s : long_texts()) {
        SCOPED_TRACE(s.left(40).toStdString());
        // These texts are long enough to show limits that short random input does not reach, with
        // one delimiter repeated 100000 times in most of them.
        check_one(s);
    }
    auto p = aprs::parse_line(q("A>B::LU1ABC   :") + QString(100000, u'{'));
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->kind, q("message"));
    // The last brace introduces an empty number, so one of the 100000 is used up and the others
    // are text.
    EXPECT_EQ(p->text, QString(99999, u'{'));
    EXPECT_TRUE(p->msg_no.isEmpty());
    p = aprs::parse_line(QString(100000, u'#'));
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->kind, q("server"));
    // The whole line is the run of "#" that gets dropped, which leaves nothing for the text.
    EXPECT_TRUE(p->text.isEmpty());
}

// Work grows with the line, not with its square: ten lines of a million
// characters each take milliseconds; anything quadratic would take minutes.
TEST(AprsHostile, ParseStaysLinear) {
    const qsizetype n = 1000000;
    // Each line makes one scan as long as possible: for the last brace, over leading "#", over
    // commas and colons, or over outer blanks. Searching again from every position would take
    // about n * n steps, 10^12 for a million characters.
    const QList<QString> lines = {
        q("A>B::LU1ABC   :") + QString(n, u'{'),
        q("A>B::LU1ABC   :x") + QString(n, u'{') + q("1"),
        QString(n, u'#') + q("x"),
        q("# ") + QString(n, u'#'),
        q("A>") + QString(n, u','),
        q("A>") + QString(n, u',') + q(":") + QString(n, u':'),
        QString(n, u':'),
        QString(n, u' ') + q("A>B:x") + QString(n, u' '),
        QString(n, u'>') + q(":") + QString(n, u'{'),
        q("A>B::") + QString(n, u'a'),
    };
    QElapsedTimer t;
    t.start();
    for (const QString& l : lines) (void)aprs::parse_line(l);
    // elapsed() is in milliseconds, so the ten lines together have ten seconds. The wide margin
    // keeps a slow or busy machine from failing the test.
    EXPECT_LT(t.elapsed(), 10000);
}

}  // namespace
