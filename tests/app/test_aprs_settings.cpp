// The APRS preferences record as loaded from the aprs/ keys of an INI settings
// file, the decisions taken from it, the beacon line and the one-time move of
// the old national filter into aprs/monitor.

#include <gtest/gtest.h>

#include <QFile>
#include <QMap>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVariant>
#include <optional>
#include <utility>
#include <vector>

#include "app/aprs_settings.h"
#include "app/prefixes.h"
#include "tests/support/printers.h"

namespace {

using app::AprsSettings;
using app::aprs_settings::build_position_payload;
using app::aprs_settings::load_settings;
using app::aprs_settings::migrate_monitor;

using Keys = std::vector<std::pair<QString, QString>>;

// Passcode of LU1ABC, worked out by hand from the APRS-IS hash.
const QString LU1ABC_CODE = QStringLiteral("19637");

// Each test gets its own fixture object, and so its own temporary directory and INI file. The
// helpers close the store after writing and open a new one to read, so the loader sees values as
// they come back from the file, as text or lists, not the variants that were set.
class AprsSettingsTest : public ::testing::Test {
  protected:
    // Test mode points the standard locations at separate test directories, so code that asks Qt
    // for one does not reach the user's real settings.
    static void SetUpTestSuite() { QStandardPaths::setTestModeEnabled(true); }

    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    QString path() const { return dir_.filePath(QStringLiteral("parlonet.conf")); }

    // Returns void because ASSERT_EQ needs it. A failed assertion leaves only this function, so
    // load() would still go on and read whatever the file holds.
    void write(const Keys& keys) {
        QSettings s(path(), QSettings::IniFormat);
        // Loops call load() many times on one file. Without clear(), a key from the previous case
        // would survive, and a case that means "key absent" would test the old value.
        s.clear();
        for (const auto& [k, v] : keys) s.setValue(k, v);
        // sync() writes the file now, so the status checked next covers the write itself and not
        // just the setValue() calls.
        s.sync();
        ASSERT_EQ(s.status(), QSettings::NoError);
    }

    // Written, then read back by a fresh store, as the program does at its next start.
    AprsSettings load(const Keys& keys) {
        write(keys);
        const QSettings s(path(), QSettings::IniFormat);
        return load_settings(s);
    }

    // Every key and value of the file.
    QMap<QString, QString> contents() const {
        const QSettings s(path(), QSettings::IniFormat);
        QMap<QString, QString> out;
        for (const QString& k : s.allKeys()) out.insert(k, s.value(k).toString());
        return out;
    }

    // Opens its own store and syncs it before closing, so contents() and later loads see the
    // result on disk. Call write() or fill the file first.
    void migrate() {
        QSettings s(path(), QSettings::IniFormat);
        migrate_monitor(s);
        s.sync();
    }

    // A record that may beacon; tests take away one thing at a time.
    static Keys beacon_ready() {
        // The keys left out, such as server, port, filter and altitude, take their defaults. The
        // passcode fits this call sign, so changing either one alone breaks the match.
        return {
            {QStringLiteral("aprs/enabled"), QStringLiteral("1")},
            {QStringLiteral("aprs/callsign"), QStringLiteral("lu1abc")},
            {QStringLiteral("aprs/ssid"), QStringLiteral("9")},
            {QStringLiteral("aprs/passcode"), LU1ABC_CODE},
            {QStringLiteral("aprs/beacon_enabled"), QStringLiteral("1")},
            {QStringLiteral("aprs/latitude"), QStringLiteral("-34.6")},
            {QStringLiteral("aprs/longitude"), QStringLiteral("-58.4")},
            {QStringLiteral("aprs/symbol_code"), QStringLiteral(">")},
            {QStringLiteral("aprs/comment"), QStringLiteral("Hola")},
        };
    }

    // Takes the list by value, so the caller's copy stays as it was. A key already present is
    // replaced in place and a new one is appended, which keeps the list free of duplicates as long
    // as it had none.
    static Keys with(Keys keys, const QString& key, const QString& value) {
        for (auto& kv : keys) {
            if (kv.first == key) {
                kv.second = value;
                return keys;
            }
        }
        keys.emplace_back(key, value);
        return keys;
    }

    QTemporaryDir dir_;
};

TEST_F(AprsSettingsTest, EmptyStoreGivesTheDefaults) {
    const AprsSettings s = load({});
    EXPECT_FALSE(s.enabled);
    EXPECT_EQ(s.server, "soam.aprs2.net");
    EXPECT_EQ(s.port, 14580);
    EXPECT_TRUE(s.callsign.isEmpty());
    EXPECT_TRUE(s.passcode.isEmpty());
    // The default keeps the $CALL placeholder. It is filled in by filter_line(), not at load time.
    EXPECT_EQ(s.filter_str, "g/$CALL*");
    EXPECT_TRUE(s.monitor.isEmpty());
    EXPECT_FALSE(s.beacon_enabled);
    EXPECT_EQ(s.beacon_interval, 30);
    EXPECT_FALSE(s.lat.has_value());
    EXPECT_FALSE(s.lon.has_value());
    EXPECT_EQ(s.altitude_m, 0.0);
    EXPECT_EQ(s.symbol_table, "/");
    EXPECT_EQ(s.symbol_code, "-");
    EXPECT_TRUE(s.comment.isEmpty());
    // Chat and automatic acknowledgement are on when their keys are absent, unlike the connection
    // and the beacon, which must be switched on.
    EXPECT_TRUE(s.chat_enabled);
    EXPECT_TRUE(s.autoack);
    EXPECT_FALSE(s.can_login());
    EXPECT_FALSE(s.can_beacon());
}

TEST_F(AprsSettingsTest, CallSignFromTheAprsKeyOrTheAccount) {
    struct Case {
        const char* aprs_call;  // nullptr: key absent
        const char* account;
        const char* ssid;
        const char* expected;
    };
    // An empty APRS call sign falls through to the account just as an absent one does. An SSID of
    // 0 or an empty one adds no suffix, and the last row shows that an SSID without a call sign
    // gives an empty string, not "-9".
    const Case cases[] = {
        {"", " lu1abc ", "9", "LU1ABC-9"},  // the account call sign, plus the APRS SSID
        {nullptr, "lu1abc", "9", "LU1ABC-9"},
        {"lu1abc", nullptr, "0", "LU1ABC"},
        {"lu1abc", nullptr, "", "LU1ABC"},
        {"lu1abc", nullptr, " 10 ", "LU1ABC-10"},
        {" ea4xyz ", "lu1abc", "7", "EA4XYZ-7"},  // the APRS key wins over the account
        {"", "", "9", ""},
    };
    for (const Case& c : cases) {
        Keys keys;
        if (c.aprs_call) keys.emplace_back(QStringLiteral("aprs/callsign"), c.aprs_call);
        if (c.account) keys.emplace_back(QStringLiteral("callsign"), c.account);
        keys.emplace_back(QStringLiteral("aprs/ssid"), c.ssid);
        const AprsSettings s = load(keys);
        EXPECT_EQ(s.callsign, c.expected)
            << "aprs/callsign=" << (c.aprs_call ? c.aprs_call : "-")
            << " callsign=" << (c.account ? c.account : "-") << " ssid=" << c.ssid;
    }
    // No passcode is stored here: the enabled flag and a call sign, even one borrowed from the
    // account, are enough to log in. Sending beacons asks for more.
    EXPECT_TRUE(load({{QStringLiteral("aprs/enabled"), QStringLiteral("1")},
                      {QStringLiteral("callsign"), QStringLiteral("lu1abc")}})
                    .can_login());
}

TEST_F(AprsSettingsTest, WholeNumbersKeepTheirMinimumAndDefault) {
    struct Case {
        const char* key;
        const char* value;
        int expected;
    };
    // A number that parses but is too low is raised to the minimum: 5 becomes 10, and port -3
    // becomes 1. Text that does not parse as a whole number gives the default instead, so "12.5"
    // yields 30. 99999999999 does not fit a 32-bit int and also gives the default, 14580, rather
    // than being clamped.
    const Case cases[] = {
        {"aprs/beacon_interval", "5", 10},
        {"aprs/beacon_interval", "abc", 30},
        {"aprs/beacon_interval", "", 30},
        {"aprs/beacon_interval", " 45 ", 45},
        {"aprs/beacon_interval", "12.5", 30},
        {"aprs/port", "0", 1},
        {"aprs/port", "-3", 1},
        {"aprs/port", "", 14580},
        {"aprs/port", "14581", 14581},
        {"aprs/port", "99999999999", 14580},
    };
    for (const Case& c : cases) {
        const AprsSettings s = load({{c.key, c.value}});
        // Any key other than aprs/port is checked against beacon_interval, so a row for a third
        // key needs its own branch here.
        const int got = QString::fromLatin1(c.key) == "aprs/port" ? s.port : s.beacon_interval;
        EXPECT_EQ(got, c.expected) << c.key << "=" << c.value;
    }
}

TEST_F(AprsSettingsTest, FlagsAreTrueOnlyForTheTrueWords) {
    // "2" is false, so being non-zero is not enough. An empty value is false too, even for chat
    // and autoack, whose default is true: the default covers an absent key, not an empty one.
    const std::pair<const char*, bool> words[] = {
        {"True", true}, {" yes ", true}, {"ON", true}, {"1", true},
        {"2", false},   {"no", false},   {"0", false}, {"", false},
    };
    const char* keys[] = {"aprs/enabled", "aprs/beacon_enabled", "aprs/chat_enabled",
                          "aprs/autoack"};
    for (const char* key : keys) {
        for (const auto& [word, expected] : words) {
            const AprsSettings s = load({{key, word}});
            const QString k = QString::fromLatin1(key);
            const bool got = k == "aprs/enabled"          ? s.enabled
                             : k == "aprs/beacon_enabled" ? s.beacon_enabled
                             : k == "aprs/chat_enabled"   ? s.chat_enabled
                                                          : s.autoack;
            EXPECT_EQ(got, expected) << key << "=\"" << word << "\"";
        }
    }
}

TEST_F(AprsSettingsTest, PositionFromCoordinatesOrTheLocator) {
    struct Case {
        const char* lat;
        const char* lon;
        const char* locator;
        std::optional<std::pair<double, double>> expected;
    };
    // GF05: south-west corner 35 S 60 W, centre one degree east and half a degree north.
    const auto gf05 = std::make_pair(-34.5, -59.0);
    // GF05 worked out: G is six steps of 20 degrees from 180 W, giving -60, and F is five steps of
    // 10 from 90 S, giving -40. The digits add 0 and 5 degrees, so the corner is -60, -35 and the
    // centre -59, -34.5. The limits 90 and -180 are themselves valid. ZZ99 is no locator, since
    // the first two letters run from A to R.
    const Case cases[] = {
        {"", "", "GF05", gf05},
        {"", "", " gf05 ", gf05},
        {"95", "-58.4", "GF05", gf05},  // latitude out of range
        {"-34.6", "", "GF05", gf05},    // one coordinate alone does not count
        {"-34.6", "-58.4", "GF05", std::make_pair(-34.6, -58.4)},
        {"-34,6", " -58,4 ", "", std::make_pair(-34.6, -58.4)},  // decimal comma
        {"90", "-180", "", std::make_pair(90.0, -180.0)},
        {"abc", "1", "ZZ99", std::nullopt},
        {"", "", "", std::nullopt},
    };
    for (const Case& c : cases) {
        const AprsSettings s = load({{QStringLiteral("aprs/latitude"), c.lat},
                                     {QStringLiteral("aprs/longitude"), c.lon},
                                     {QStringLiteral("aprs/locator"), c.locator}});
        const QString what = QStringLiteral("%1 / %2 / %3").arg(c.lat, c.lon, c.locator);
        // Both or neither.
        EXPECT_EQ(s.lat.has_value(), s.lon.has_value()) << what.toStdString();
        // Fatal on purpose: the lines below dereference both optionals, which must not happen when
        // a position was expected but none was loaded.
        ASSERT_EQ(s.has_position(), c.expected.has_value()) << what.toStdString();
        if (c.expected) {
            EXPECT_NEAR(*s.lat, c.expected->first, 1e-9) << what.toStdString();
            EXPECT_NEAR(*s.lon, c.expected->second, 1e-9) << what.toStdString();
        }
    }
}

TEST_F(AprsSettingsTest, TextFieldsAltitudeAndSymbols) {
    struct Case {
        const char* key;
        const char* value;
        const char* expected;  // of the field the key feeds, as text
    };
    // Qt parses "nan" and "inf" as doubles, so a successful conversion is not enough and the
    // altitude must also be finite. Symbols are cut to their first character, so "\\#" keeps just
    // the backslash, and a blank one gives the default. An empty server turns into the default
    // host at load, while an empty filter stays empty in the record.
    const Case cases[] = {
        {"aprs/altitude", "25,5", "25.5"},
        {"aprs/altitude", " 120 ", "120"},
        {"aprs/altitude", "abc", "0"},
        {"aprs/altitude", "", "0"},
        {"aprs/altitude", "nan", "0"},
        {"aprs/altitude", "inf", "0"},
        {"aprs/symbol_table", "\\", "\\"},
        {"aprs/symbol_table", "\\#", "\\"},
        {"aprs/symbol_table", "  ", "/"},
        {"aprs/symbol_code", "&x", "&"},
        {"aprs/symbol_code", "", "-"},
        {"aprs/server", "", "soam.aprs2.net"},
        {"aprs/server", " euro.aprs2.net ", "euro.aprs2.net"},
        {"aprs/filter", " g/LU* r/-34/-58/50 ", "g/LU* r/-34/-58/50"},
        {"aprs/filter", "", ""},  // stored empty: the default applies when expanded
        {"aprs/passcode", " 19637 ", "19637"},
        {"aprs/monitor", " ar ", "ar"},
        {"aprs/comment", "  Hola | mundo  ", "Hola | mundo"},  // cleaned only in the beacon
    };
    for (const Case& c : cases) {
        const AprsSettings s = load({{c.key, c.value}});
        const QString k = QString::fromLatin1(c.key);
        // The altitude is compared as text, so a decimal comma has to come out as a point: "25,5"
        // gives "25.5".
        const QString got = k == "aprs/altitude"       ? QString::number(s.altitude_m)
                            : k == "aprs/symbol_table" ? s.symbol_table
                            : k == "aprs/symbol_code"  ? s.symbol_code
                            : k == "aprs/server"       ? s.server
                            : k == "aprs/filter"       ? s.filter_str
                            : k == "aprs/passcode"     ? s.passcode
                            : k == "aprs/monitor"      ? s.monitor
                                                       : s.comment;
        EXPECT_EQ(got, c.expected) << c.key << "=\"" << c.value << "\"";
    }
}

// A file edited by hand: an unquoted comma makes the INI reader return a list.
TEST_F(AprsSettingsTest, HandEditedCommaTextStaysText) {
    // Written as raw bytes because QSettings would quote text with a comma when saving, and the
    // list case would never arise.
    QFile f(path());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(
        "[aprs]\ncomment=Hola, mundo\nfilter=g/LU*, r/-34/-58/50\n"
        "latitude=-34,6\nlongitude=-58,4\naltitude=25,5\n");
    f.close();
    // The reader splits latitude=-34,6 at the comma into "-34" and "6". The loader has to put the
    // parts together again before parsing, or the coordinates would be lost.
    const QSettings store(path(), QSettings::IniFormat);
    const AprsSettings s = load_settings(store);
    EXPECT_EQ(s.comment, "Hola, mundo");
    EXPECT_EQ(s.filter_str, "g/LU*, r/-34/-58/50");
    // A decimal comma typed by hand is a decimal comma, not two values.
    EXPECT_EQ(s.lat, -34.6);
    EXPECT_EQ(s.lon, -58.4);
    EXPECT_EQ(s.altitude_m, 25.5);

    // The migration reads the filter the same way, or it would never run again.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Opening with WriteOnly emptied the file, so the keys from the first half are gone. There is
    // no aprs/monitor key, which is what lets the migration act.
    f.write("[aprs]\nfilter=g/$CALL*, p/LU/LW/AZ\n");
    f.close();
    migrate();
    const QMap<QString, QString> after = contents();
    EXPECT_EQ(after.value(QStringLiteral("aprs/monitor")), "ar");
    // Checks just that the old part is gone; the exact text left around the comma is not fixed by
    // this test.
    EXPECT_FALSE(after.value(QStringLiteral("aprs/filter")).contains(QLatin1String("p/LU/LW/AZ")));
}

TEST_F(AprsSettingsTest, BeaconNeedsAMatchingPasscodeAndEverythingElse) {
    // The untouched record must pass first, otherwise the failures below would prove nothing about
    // the one key each of them changes.
    EXPECT_TRUE(load(beacon_ready()).can_beacon());
    EXPECT_TRUE(load(beacon_ready()).passcode_ok());

    const std::pair<const char*, const char*> breaks[] = {
        {"aprs/passcode", ""},
        {"aprs/passcode", "19638"},
        {"aprs/passcode", "abc"},
        {"aprs/callsign", "lu2abc"},  // the code belongs to another call sign
        {"aprs/enabled", "0"},
        {"aprs/beacon_enabled", "no"},
        {"aprs/latitude", "95"},  // no locator to fall back on
    };
    for (const auto& [key, value] : breaks) {
        const AprsSettings s = load(with(beacon_ready(), key, value));
        EXPECT_FALSE(s.can_beacon()) << key << "=\"" << value << "\"";
        // The payload builder must refuse on its own in these cases, so a caller that skips
        // can_beacon() still gets no line to send.
        EXPECT_FALSE(build_position_payload(s).has_value()) << key << "=\"" << value << "\"";
    }
    // The SSID never changes the passcode.
    for (const char* ssid : {"0", "", "15"})
        EXPECT_TRUE(load(with(beacon_ready(), "aprs/ssid", ssid)).can_beacon()) << ssid;
    // Receive-only login: logs in, never beacons.
    const AprsSettings receive_only = load(with(beacon_ready(), "aprs/passcode", "-1"));
    EXPECT_TRUE(receive_only.can_login());
    EXPECT_FALSE(receive_only.passcode_ok());
}

TEST_F(AprsSettingsTest, BeaconLine) {
    // Coordinates become degrees and minutes: 34.6 S is 34 degrees and 0.6 x 60 = 36.00 minutes,
    // and 58.4 W is 058 degrees and 24.00 minutes, with longitude padded to three digits. The
    // symbol table character stands between the two and the symbol code follows the longitude.
    // With no altitude set, the comment comes straight after the code.
    EXPECT_EQ(build_position_payload(load(beacon_ready())),
              QStringLiteral("LU1ABC-9>APZTRV,TCPIP*:=3436.00S/05824.00W>Hola"));

    // 100 m is 328 ft; the comment loses the forbidden characters and the
    // extra spaces, and follows the altitude after one space.
    Keys keys = with(beacon_ready(), "aprs/altitude", "100");
    // 100 / 0.3048 is 328.08, written as six digits, 000328. The characters |, {, }, ~ and % are
    // dropped from the comment, and the gap left where "|" stood shrinks to one space.
    keys = with(keys, "aprs/comment", " Hola | {mundo} ~ 100% ");
    keys = with(keys, "aprs/symbol_table", "\\");
    keys = with(keys, "aprs/symbol_code", "");
    EXPECT_EQ(
        build_position_payload(load(keys)),
        QStringLiteral("LU1ABC-9>APZTRV,TCPIP*:=3436.00S\\05824.00W-/A=000328 Hola mundo 100"));
}

TEST_F(AprsSettingsTest, FilterLineAddsTheMonitoredCountry) {
    // The filter key is present but empty, so the record holds an empty filter and filter_line()
    // supplies the default. $CALL is replaced by the call sign without its SSID, hence g/LU1ABC*
    // and not g/LU1ABC-9*.
    const Keys base{{QStringLiteral("aprs/callsign"), QStringLiteral("lu1abc")},
                    {QStringLiteral("aprs/ssid"), QStringLiteral("9")},
                    {QStringLiteral("aprs/filter"), QString()}};
    EXPECT_EQ(load(base).filter_line(), "g/LU1ABC*");

    const QString national = app::prefixes::filter_for(QStringLiteral("ar"));
    // An empty answer from the table would leave the comparisons below testing next to nothing, so
    // the test stops here if no prefix filter comes back.
    ASSERT_TRUE(national.startsWith(QLatin1String("p/"))) << national.toStdString();
    EXPECT_EQ(load(with(base, "aprs/monitor", "ar")).filter_line(), "g/LU1ABC* " + national);

    // The monitor is changed on the record while it runs.
    AprsSettings s = load(with(base, "aprs/filter", "r/-34/-58/50 t/m"));
    EXPECT_EQ(s.filter_line(), "r/-34/-58/50 t/m");
    // filter_line() is worked out from the current fields at each call. If it were stored at load
    // time, this change would not show.
    s.monitor = QStringLiteral("ar");
    EXPECT_EQ(s.filter_line(), "r/-34/-58/50 t/m " + national);
    // An unknown country adds nothing, not even a trailing space.
    s.monitor = QStringLiteral("zz");  // not in the prefix table
    EXPECT_EQ(s.filter_line(), "r/-34/-58/50 t/m");
}

TEST_F(AprsSettingsTest, SignatureFollowsOnlyWhatNeedsANewConnection) {
    const AprsSettings before = load(beacon_ready());
    // The monitor stays out of the signature although it changes filter_line(), so switching
    // country does not call for a new connection. The stored filter text does count, as the second
    // table shows.
    const std::pair<const char*, const char*> kept[] = {
        {"aprs/comment", "otro comentario"},
        {"aprs/beacon_interval", "60"},
        {"aprs/beacon_enabled", "0"},
        {"aprs/latitude", "-31.4"},
        {"aprs/monitor", "ar"},
        {"aprs/chat_enabled", "0"},
        {"aprs/symbol_code", "#"},
        {"aprs/altitude", "250"},
    };
    // Both sides come from separate loads, so the signature must depend on the values alone and be
    // the same for equal settings.
    for (const auto& [key, value] : kept)
        EXPECT_EQ(load(with(beacon_ready(), key, value)).signature(), before.signature()) << key;

    const std::pair<const char*, const char*> changed[] = {
        {"aprs/ssid", "7"},          {"aprs/passcode", "12345"},        {"aprs/filter", "g/LU*"},
        {"aprs/autoack", "0"},       {"aprs/server", "euro.aprs2.net"}, {"aprs/port", "14581"},
        {"aprs/callsign", "lu2abc"},
    };
    for (const auto& [key, value] : changed)
        EXPECT_NE(load(with(beacon_ready(), key, value)).signature(), before.signature()) << key;
}

TEST_F(AprsSettingsTest, MigrationMovesTheOldNationalFilter) {
    struct Case {
        const char* name;
        Keys before;
        QMap<QString, QString> after;
    };
    const QString F = QStringLiteral("aprs/filter");
    const QString M = QStringLiteral("aprs/monitor");
    // When the old part was the whole filter, removing it would leave nothing, so the default is
    // written. When it is found, the remaining parts are joined with single spaces; when it is
    // not, the text is left as it was, double space included. The monitor key is then written
    // empty, which marks the move as done. A monitor key that already exists, even empty, stops
    // the migration from touching the filter.
    const Case cases[] = {
        {"group filter and legacy",
         {{F, QStringLiteral("g/$CALL* p/LU/LW/AZ")}},
         {{F, QStringLiteral("g/$CALL*")}, {M, QStringLiteral("ar")}}},
        {"only legacy",
         {{F, QStringLiteral("p/LU/LW/AZ")}},
         {{F, QStringLiteral("g/$CALL*")}, {M, QStringLiteral("ar")}}},
        {"legacy twice amid white space",
         {{F, QStringLiteral(" p/LU/LW/AZ  t/m\tp/LU/LW/AZ r/-34/-58/50 ")}},
         {{F, QStringLiteral("t/m r/-34/-58/50")}, {M, QStringLiteral("ar")}}},
        {"no legacy",
         {{F, QStringLiteral("g/$CALL*  r/-34/-58/50")}},
         {{F, QStringLiteral("g/$CALL*  r/-34/-58/50")}, {M, QString()}}},
        {"no filter at all", {}, {{M, QString()}}},
        {"monitor key present though empty",
         {{F, QStringLiteral("p/LU/LW/AZ")}, {M, QString()}},
         {{F, QStringLiteral("p/LU/LW/AZ")}, {M, QString()}}},
    };
    for (const Case& c : cases) {
        Keys keys = c.before;
        // The same text in another key must survive, which shows that the move edits the filter
        // and does not search the whole file.
        keys.emplace_back(QStringLiteral("aprs/comment"), QStringLiteral("p/LU/LW/AZ"));
        write(keys);
        QMap<QString, QString> expected = c.after;
        expected.insert(QStringLiteral("aprs/comment"), QStringLiteral("p/LU/LW/AZ"));

        migrate();
        // Compares the complete contents, so a key added or lost by the migration fails too. A
        // null QString equals an empty one here, which is why QString() matches the stored empty
        // monitor.
        EXPECT_EQ(contents(), expected) << c.name;
        migrate();  // the second start finds the key and leaves everything alone
        EXPECT_EQ(contents(), expected) << c.name << " (second run)";
    }
}

TEST_F(AprsSettingsTest, MigratedSettingsLoadWithTheMonitor) {
    write({{QStringLiteral("callsign"), QStringLiteral("lu1abc")},
           {QStringLiteral("aprs/filter"), QStringLiteral("g/$CALL* p/LU/LW/AZ")}});
    migrate();
    const QSettings store(path(), QSettings::IniFormat);
    const AprsSettings s = load_settings(store);
    EXPECT_EQ(s.monitor, "ar");
    EXPECT_EQ(s.filter_str, "g/$CALL*");
    // The old prefixes left the stored filter, yet the line sent still covers the country: the
    // monitor brings them back from the prefix table. The call sign comes from the account key.
    EXPECT_EQ(s.filter_line(), "g/LU1ABC* " + app::prefixes::filter_for(QStringLiteral("ar")));
}

}  // namespace
