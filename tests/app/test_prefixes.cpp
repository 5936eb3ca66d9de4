// Call-sign prefixes: countries and districts from the shipped table, the
// monitor's prefix filter and its shortening, the district classifier, and the
// generator that builds the table from Debian's cty.dat and ISO 3166 data.

#include "app/prefixes.h"
#include "tests/support/printers.h"
#include "tools/prefixgen/prefixgen.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <atomic>
#include <thread>
#include <vector>

using app::prefixes::Country;
using app::prefixes::DistrictRegions;
using app::prefixes::PrefixTable;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

namespace {

// The bytes go through the same from_json as the shipped table. A parse failure is not reported
// here: the caller gets an empty table with error() set, which the malformed-text test relies on.
PrefixTable fixture(const char* json) {
    return PrefixTable::from_json(QByteArray(json));
}

// A file that cannot be opened gives an empty array, just like a file with nothing in it. Tests
// that need the content therefore assert that it, or the table made from it, is not empty before
// going on.
QByteArray read_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The directory macro is joined to "/" by literal concatenation, so it has to be a string literal,
// and the relative path must not begin with a slash. The result does not depend on the directory
// the test is started in.
QString source_path(const char* relative) {
    return QStringLiteral(PARLONET_SOURCE_DIR "/") + QLatin1String(relative);
}

// Dropping the first two characters removes the "p/" that begins a filter line: "p/AY/LU" becomes
// AY and LU. An empty line gives an empty list, since empty parts are skipped.
QStringList filter_prefixes(const QString& filter) {
    return filter.mid(2).split(u'/', Qt::SkipEmptyParts);
}

}  // namespace

// First in the file: under ctest every test is a process of its own, so this is
// the table's first use, made from several threads at once.
TEST(SharedTable, FirstUseFromManyThreadsLoadsOneTable) {
    constexpr int THREADS = 8;
    std::vector<std::thread> threads;
    // Both result vectors get their full size before any thread starts, and each thread writes
    // only its own element, so they need no lock. They are read only after the joins.
    std::vector<const PrefixTable*> seen(THREADS, nullptr);
    std::vector<QString> codes(THREADS);
    std::atomic<int> ready{0};
    for (int i = 0; i < THREADS; ++i) {
        // The index is captured by value because the loop goes on changing it while the threads
        // run. Everything else is captured by reference and outlives the threads, which are joined
        // below.
        threads.emplace_back([&, i] {
            // Each thread counts itself in and then yields until all eight have done so. Without
            // this barrier the first thread could finish loading the table before the last one was
            // even created, and nothing would overlap.
            ++ready;
            while (ready.load() < THREADS) std::this_thread::yield();
            // The lookup comes before the address is taken, so a thread that arrives while another
            // is loading must still get a complete answer.
            codes[i] = app::prefixes::country_of(QStringLiteral("LU1ABC"));
            seen[i] = &PrefixTable::shared();
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < THREADS; ++i) {
        // Equal addresses show that all threads were given the same object, not equal tables
        // loaded several times over.
        EXPECT_EQ(seen[i], seen[0]);
        EXPECT_EQ(codes[i], "ar");
    }
    EXPECT_FALSE(PrefixTable::shared().empty());
    EXPECT_EQ(PrefixTable::shared().error(), "");
}

TEST(SharedTable, IsTheCommittedFile) {
    // The file is parsed afresh from the source tree and compared with the shared table by country
    // list: the same codes and names in the same order.
    const PrefixTable file = PrefixTable::from_json(read_file(source_path("app/data/prefix.json")));
    ASSERT_FALSE(file.empty()) << file.error().toStdString();
    const auto shared = app::prefixes::countries();
    const auto listed = file.countries();
    // An assertion and not an expectation, because the loop indexes both lists with the size of
    // the first.
    ASSERT_EQ(shared.size(), listed.size());
    for (qsizetype i = 0; i < shared.size(); ++i) {
        EXPECT_EQ(shared[i].code, listed[i].code);
        EXPECT_EQ(shared[i].name, listed[i].name);
    }
}

TEST(RealTable, CountryAndDistrictOfCallSigns) {
    struct Case {
        const char* call;
        const char* code;
        // The longest matching prefix, plus the next character when that is a digit. PY2ABC has
        // the digit right after PY and gives PY2.
        const char* district;
    };
    const Case cases[] = {
        {"LU1ABC", "ar", "LU1"},
        {"LW3DKO", "ar", "LW3"},
        {"AZ2XYZ", "ar", "AZ2"},
        {"AY0VA", "ar", "AY0"},
        {"L21ESC", "ar", "L21"},
        // Argentine bases in Antarctica count as Antarctica, like the DX lists.
        {"LU1ZA", "aq", "LU1Z"},
        {"EA4XYZ", "es", "EA4"},
        {"EA8ABC", "es", "EA8"},  // Canary Islands
        {"EA6AB", "es", "EA6"},   // Balearic Islands
        {"EA9AB", "es", "EA9"},   // Ceuta and Melilla
        {"RA3ABC", "ru", "R"},    // one-letter prefix, a letter after it
        {"UA9ABC", "ru", "UA9"},  // Asiatic Russia
        {"UA0ABC", "ru", "UA0"},
        {"UA2FAA", "ru", "UA2"},  // Kaliningrad
        {"UR5ABC", "ua", "UR5"},  // Ukraine, not European Russia's "U"
        {"UN7AB", "kz", "UN7"},
        {"DL1ABC", "de", "DL1"},
        {"DJ9ZZ", "de", "DJ9"},
        {"K1ABC", "us", "K1"},
        {"W6XYZ", "us", "W6"},
        {"N0CALL", "us", "N0"},
        {"KL7ABC", "us", "KL7"},  // Alaska
        {"KH6ABC", "us", "KH6"},  // Hawaii
        {"KP4ABC", "pr", "KP4"},
        {"KH2AB", "gu", "KH2"},
        {"PY2ABC", "br", "PY2"},
        {"PP5AB", "br", "PP5"},
        {"CE3ABC", "cl", "CE3"},
        {"CE0YAB", "cl", "CE0"},  // Easter Island
        {"CX1ABC", "uy", "CX1"},
        {"JA1ABC", "jp", "JA1"},
        {"VK2ABC", "au", "VK2"},
        {"G4ABC", "gb", "G4"},    // England
        {"GM3ABC", "gb", "GM3"},  // Scotland
        {"GW4AB", "gb", "GW4"},   // Wales
        {"GI4AB", "gb", "GI4"},   // Northern Ireland
        {"GU4AB", "gg", "GU4"},   // Guernsey has its own code
        {"GD4AB", "im", "GD4"},
        {"I1ABC", "it", "I1"},
        {"IT9ABC", "it", "IT9"},  // Sicily
        {"IS0ABC", "it", "IS0"},  // Sardinia
        {"F5ABC", "fr", "F5"},
        {"TK5AB", "fr", "TK5"},  // Corsica
        {"VE3ABC", "ca", "VE3"},
        {"VO1AB", "ca", "VO1"},
        {"XE1ABC", "mx", "XE1"},
        {"CT1ABC", "pt", "CT1"},
        {"CU2AB", "pt", "CU2"},  // Azores
        {"HC8AB", "ec", "HC8"},  // Galapagos
        {"ZL1ABC", "nz", "ZL1"},
        {"ZS6ABC", "za", "ZS6"},
        {"OX3AB", "gl", "OX3"},
        {"OH0AB", "ax", "OH0"},
        {"HL1ABC", "kr", "HL1"},
        {"P51AB", "kp", "P51"},
        {"OK1ABC", "cz", "OK1"},
        {"OM3AB", "sk", "OM3"},
        {"HV0A", "va", "HV0"},
        {"BV2AB", "tw", "BV2"},
        {"Z61AB", "xk", "Z61"},
    };
    const PrefixTable& table = PrefixTable::shared();
    // Collects the codes that the cases cover. Since a set counts a repeated code once, the check
    // after the loop asks for at least 15 different countries, however many call signs are listed
    // for each.
    QSet<QString> countries;
    for (const Case& c : cases) {
        const QString call = QString::fromLatin1(c.call);
        EXPECT_EQ(table.country_of(call), c.code) << c.call;
        EXPECT_EQ(table.district_of(call), c.district) << c.call;
        // The SSID, letter case and surrounding blanks change nothing.
        for (const QString& variant : {call + "-9", call.toLower() + "-15", "  " + call + "-0 "}) {
            // For LU1ABC the variants are "LU1ABC-9", "lu1abc-15" and "  LU1ABC-0 ", so lower case
            // and blanks are each tried together with an SSID.
            EXPECT_EQ(table.country_of(variant), c.code) << variant.toStdString();
            EXPECT_EQ(table.district_of(variant), c.district) << variant.toStdString();
        }
        countries.insert(QString::fromLatin1(c.code));
    }
    EXPECT_GE(countries.size(), 15);
}

TEST(RealTable, PortableSuffixStaysButTheBeginningDecides) {
    const PrefixTable& table = PrefixTable::shared();
    EXPECT_EQ(table.country_of("LU1ABC/P"), "ar");
    // Someone operating from the Canaries: the prefix in front decides.
    EXPECT_EQ(table.country_of("EA8/DL1ABC-7"), "es");
    // After EA8 comes a slash, not a digit, so nothing is added to the prefix. The DL1 further on
    // is never considered, because matching starts at the first character.
    EXPECT_EQ(table.district_of("EA8/DL1ABC-7"), "EA8");
}

TEST(RealTable, BeginningsInNoGroupAreUnknown) {
    const PrefixTable& table = PrefixTable::shared();
    // Q is no country's; "1A" is the order of Malta, which has no country; the
    // others are no call signs at all.
    for (const char* call : {"Q1ABC", "QZ-9", "1A0KM", "", "   ", "-9", "*LU1ABC", "ÄÖ1AB"}) {
        // Decoded as UTF-8, unlike the call signs in the table test above, because the last entry
        // has letters outside ASCII.
        const QString text = QString::fromUtf8(call);
        EXPECT_EQ(table.country_of(text), "") << call;
        // The two lookups report failure differently: the country is an empty string, while the
        // district is the UNKNOWN id, which DistrictRegions can show as a row of its own.
        EXPECT_EQ(table.district_of(text), app::UNKNOWN) << call;
        EXPECT_EQ(table.longest_match(text).prefix, "") << call;
    }
}

TEST(RealTable, CountriesSortedByNameOncePerCode) {
    const auto list = app::prefixes::countries();
    // The lower bound also keeps the loop from passing on an empty or badly truncated list.
    ASSERT_GT(list.size(), 200);
    QSet<QString> codes;
    for (qsizetype i = 0; i < list.size(); ++i) {
        EXPECT_FALSE(codes.contains(list[i].code)) << list[i].code.toStdString();
        codes.insert(list[i].code);
        EXPECT_FALSE(list[i].name.isEmpty()) << list[i].code.toStdString();
        if (i > 0) {
            // QString compares by character code, not by the rules of a locale, so a sort that
            // follows the user's language could break this order. Equal names are allowed.
            EXPECT_LE(list[i - 1].name, list[i].name);
        }
    }
    // A country of several entities is shown by its own name, not by the
    // entity with the most prefixes (Scotland, Sicily, the Azores).
    const std::pair<const char*, const char*> names[] = {
        {"es", "Spain"},
        {"gb", "United Kingdom"},
        {"it", "Italy"},
        {"pt", "Portugal"},
        {"ru", "Russian Federation"},
        {"br", "Brazil"},
        {"us", "United States of America"},
        {"au", "Australia"},
    };
    for (const auto& [code, name] : names) EXPECT_EQ(app::prefixes::name_of(code), name) << code;
    EXPECT_EQ(app::prefixes::name_of("ar"), "Argentina");
    // This is the spelling of cty.dat, not that of ISO 3166. An entity that stands for its whole
    // country keeps its own name, as St. Lucia does in the generator test below.
    EXPECT_EQ(app::prefixes::name_of("de"), "Fed. Rep. of Germany");
    // An unknown code gives an empty name; the code itself is not handed back in its place.
    EXPECT_EQ(app::prefixes::name_of("zz"), "");
    EXPECT_EQ(app::prefixes::name_of(""), "");
}

TEST(RealTable, EveryFilterFitsAndCoversItsCountry) {
    // The raw JSON is read here instead of asking the table, so that each key of the file is
    // checked against the filters, independently of how the reader groups them.
    const QJsonObject file =
        QJsonDocument::fromJson(read_file(source_path("app/data/prefix.json"))).object();
    ASSERT_FALSE(file.isEmpty());
    QHash<QString, QStringList> filters;
    for (const Country& c : app::prefixes::countries()) {
        const QString line = app::prefixes::filter_for(c.code);
        EXPECT_THAT(line.toStdString(), StartsWith("p/")) << c.code.toStdString();
        EXPECT_LE(line.size(), app::prefixes::MAX_FILTER) << c.code.toStdString();
        filters.insert(c.code, filter_prefixes(line));
    }
    for (auto it = file.begin(); it != file.end(); ++it) {
        const QString code = it.value().toObject().value("flag_no").toString();
        // For a code that has no filter, operator[] inserts an empty list. The search below then
        // finds nothing and the key is reported, so a country lost by the reader does not pass
        // silently.
        const QStringList& covering = filters[code];
        // A key need not be in the filter itself; it is enough that an entry is the beginning of
        // it. KH6, for example, is covered by K.
        EXPECT_TRUE(std::any_of(covering.begin(), covering.end(),
                                [&](const QString& p) { return it.key().startsWith(p); }))
            << it.key().toStdString() << " not in the filter of " << code.toStdString();
    }
}

TEST(RealTable, ArgentineFilter) {
    const QString line = app::prefixes::filter_for("ar");
    EXPECT_THAT(line.toStdString(), StartsWith("p/"));
    const QStringList prefixes = filter_prefixes(line);
    // The comparison is with whole entries, so a line shortened to A and L would fail here even
    // though it covers the same calls.
    for (const char* p : {"AY", "AZ", "LU", "LW"}) EXPECT_TRUE(prefixes.contains(p)) << p;
    // Without a country the line is empty, not a bare "p/".
    EXPECT_EQ(app::prefixes::filter_for(""), "");
    EXPECT_EQ(app::prefixes::filter_for("zz"), "");
}

// The longest key that begins the call decides, and the district is worked out from that key.
// CE3ABC finds no CE3, falls back to CE and gives the district CE3. KA1B matches K, which is
// followed by the letter A, so its district stays K.
TEST(Fixture, LongestPrefixDecides) {
    const PrefixTable table = fixture(R"({
        "CE": {"country": "Chile", "flag_no": "cl"},
        "CE9": {"country": "South Shetland Islands", "flag_no": "aq"},
        "LU": {"country": "Argentina", "flag_no": "ar"},
        "LU1Z": {"country": "Antarctica", "flag_no": "aq"},
        "K": {"country": "United States of America", "flag_no": "us"},
        "KH6": {"country": "Hawaii", "flag_no": "us"},
        "KH6ABC": {"country": "Too long", "flag_no": "xx"}
    })");
    struct Case {
        const char* call;
        const char* prefix;
        const char* code;
        const char* district;
    };
    const Case cases[] = {
        {"CE9ABC", "CE9", "aq", "CE9"},
        {"CE3ABC", "CE", "cl", "CE3"},
        {"LU1ZA", "LU1Z", "aq", "LU1Z"},
        {"LU1ABC", "LU", "ar", "LU1"},
        {"LU", "LU", "ar", "LU"},
        {"KH6ABC", "KH6", "us", "KH6"},
        {"K1A", "K", "us", "K1"},
        {"KA1B", "K", "us", "K"},
        // A four-character prefix with the call area after it; lower case and a
        // letter outside ASCII take the slow path and still match.
        {"LU1Z9A", "LU1Z", "aq", "LU1Z9"},
        {"lu1ßa", "LU", "ar", "LU1"},
    };
    for (const Case& c : cases) {
        // The literal is converted from UTF-8, so the ß in "lu1ßa" arrives as one letter and not
        // as two stray bytes.
        const auto m = table.longest_match(c.call);
        EXPECT_EQ(m.prefix, c.prefix) << c.call;
        EXPECT_EQ(m.code, c.code) << c.call;
        EXPECT_EQ(table.district_of(c.call), c.district) << c.call;
    }
    // A six-character prefix can never match, but its country is still listed.
    EXPECT_EQ(table.name_of("xx"), "Too long");
}

TEST(Fixture, ExtraArgentinePrefixesJoinTheGroupAndTheOwnerMap) {
    const PrefixTable table = fixture(R"({
        "LU": {"country": "Argentina", "flag_no": "ar"},
        "LW": {"country": "Argentina", "flag_no": "ar"},
        "L2": {"country": "Argentina", "flag_no": "ar"},
        "CX": {"country": "Uruguay", "flag_no": "uy"}
    })");
    // AY and AZ are not in the fixture: the reader adds them to the group with the code "ar". They
    // are sorted in with the others, which is why they stand before L2.
    EXPECT_EQ(table.filter_for("ar"), "p/AY/AZ/L2/LU/LW");
    // The added prefixes have to reach the lookup as well as the filter. Otherwise a station let
    // through by AY would be shown without a country.
    EXPECT_EQ(table.country_of("AY1ABC"), "ar");
    EXPECT_EQ(table.district_of("AZ5XY"), "AZ5");
    EXPECT_EQ(table.filter_for("uy"), "p/CX");

    // Already there: not twice. No Argentine group: nothing added.
    EXPECT_EQ(fixture(R"({"AY": {"country": "Argentina", "flag_no": "ar"}})").filter_for("ar"),
              "p/AY/AZ");
    const PrefixTable uruguay = fixture(R"({"CX": {"country": "Uruguay", "flag_no": "uy"}})");
    EXPECT_EQ(uruguay.filter_for("ar"), "");
    EXPECT_EQ(uruguay.country_of("AY1ABC"), "");
}

// Spain is named twice and wins by count. The three Russian names occur once each, so the
// shortest, Russia, is taken. Bb and Ba tie in count and length, and Ba wins alphabetically
// although the key of Bb comes first.
TEST(Fixture, DisplayNameIsTheCommonestThenShortestThenFirst) {
    const PrefixTable table = fixture(R"({
        "EA": {"country": "Spain", "flag_no": "es"},
        "EB": {"country": "Spain", "flag_no": "es"},
        "EA6": {"country": "Balearic Islands", "flag_no": "es"},
        "EA8": {"country": "Canary Islands", "flag_no": "es"},
        "UA": {"country": "European Russia", "flag_no": "ru"},
        "UA9": {"country": "Asiatic Russia", "flag_no": "ru"},
        "R": {"country": "Russia", "flag_no": "ru"},
        "A2": {"country": "Bb", "flag_no": "bw"},
        "A3": {"country": "Ba", "flag_no": "bw"}
    })");
    EXPECT_EQ(table.name_of("es"), "Spain");
    EXPECT_EQ(table.name_of("ru"), "Russia");
    EXPECT_EQ(table.name_of("bw"), "Ba");
    const auto list = table.countries();
    ASSERT_EQ(list.size(), 3);
    // The order follows the chosen names Ba, Russia, Spain. By code it would be bw, es, ru, so
    // this also shows that sorting happens after the names are settled.
    EXPECT_EQ(list[0].code, "bw");
    EXPECT_EQ(list[1].code, "ru");
    EXPECT_EQ(list[2].code, "es");
}

TEST(Fixture, FilterDropsCoveredPrefixesAndShortensLongLines) {
    // Extensions of a listed prefix add nothing to a beginning-of-call filter.
    const PrefixTable usa = fixture(R"({
        "K": {"country": "USA", "flag_no": "us"}, "KH6": {"country": "Hawaii", "flag_no": "us"},
        "KL7": {"country": "Alaska", "flag_no": "us"}, "AA": {"country": "USA", "flag_no": "us"},
        "AA1B": {"country": "USA", "flag_no": "us"}, "AB": {"country": "USA", "flag_no": "us"}
    })");
    // KH6 and KL7 fall under K, and AA1B under AA. AA and AB both stay, because no entry for A
    // alone covers them.
    EXPECT_EQ(usa.filter_for("us"), "p/AA/AB/K");

    // No real country needs the shortening, so it is shown on made-up groups.
    auto table_of = [](const QStringList& prefixes) {
        // The groups are written out as JSON and read back, so they pass through the same checks
        // and grouping as a real file. One shared code puts all the prefixes into a single group.
        QJsonObject root;
        for (const QString& p : prefixes) {
            root.insert(p, QJsonObject{{"country", "Testland"}, {"flag_no", "tl"}});
        }
        return PrefixTable::from_json(QJsonDocument(root).toJson());
    };
    QStringList four;   // QA00 .. QA99: 501 characters
    QStringList three;  // QA0 .. QZ9: 1041 characters, and 3 characters do not help
    QStringList two;    // AA .. ZZ: still 2027 characters at two
    // The loops run in ascending order, which leaves the lists sorted as the table sorts them; the
    // join of the two-character list further down depends on that.
    for (char a = 'A'; a <= 'Z'; ++a) {
        for (char d = '0'; d <= '9'; ++d) {
            // The four-character list needs only the letter A. Without this condition its hundred
            // entries would be added 26 times.
            if (a == 'A') {
                for (char e = '0'; e <= '9'; ++e) four << QStringLiteral("QA%1%2").arg(d).arg(e);
            }
            three << QStringLiteral("Q%1%2").arg(a).arg(d);
        }
        for (char b = 'A'; b <= 'Z'; ++b) two << QStringLiteral("%1%2").arg(a).arg(b);
    }
    // Cut to three characters, QA00 to QA09 all become QA0, and so on. The hundred entries
    // collapse into ten and the line shrinks from 501 to 41 characters.
    EXPECT_EQ(table_of(four).filter_for("tl"), "p/QA0/QA1/QA2/QA3/QA4/QA5/QA6/QA7/QA8/QA9");

    // Expected result for the three-character list. Cutting to two characters merges each run of
    // ten, such as QA0 to QA9, into one entry, so 260 prefixes become the 26 from QA to QZ. The
    // chop removes the slash after the last one.
    QString letters = "p/";
    for (char a = 'A'; a <= 'Z'; ++a) letters += QStringLiteral("Q%1/").arg(a);
    letters.chop(1);
    EXPECT_EQ(table_of(three).filter_for("tl"), letters);

    // Still too long: returned all the same.
    const QString whole = table_of(two).filter_for("tl");
    // Shortening stops at two characters. One character would leave only A to Z, a line of 53
    // characters, but the filter is returned with every two-character prefix in place.
    EXPECT_EQ(whole, "p/" + two.join('/'));
    EXPECT_GT(whole.size(), app::prefixes::MAX_FILTER);
}

TEST(Fixture, MalformedTextGivesAnEmptyTable) {
    // Not all of these are syntax errors: "[1, 2]" is valid JSON whose root is not an object, and
    // it has to be refused just the same.
    const char* texts[] = {"", "{", "not json", "[1, 2]", "\"LU\"", "{\"LU\": {\"flag_no\": }"};
    for (const char* text : texts) {
        const PrefixTable table = fixture(text);
        EXPECT_TRUE(table.empty()) << text;
        EXPECT_FALSE(table.error().isEmpty()) << text;
        EXPECT_THAT(table.countries(), IsEmpty()) << text;
        // The lookups must still answer on a table that failed to load, with the same values they
        // give for an unknown call.
        EXPECT_EQ(table.country_of("LU1ABC"), "") << text;
        EXPECT_EQ(table.district_of("LU1ABC"), app::UNKNOWN) << text;
        EXPECT_EQ(table.filter_for("ar"), "") << text;
    }
    // Readable JSON with unusable entries: those are skipped. A key that is no
    // prefix would break the filter line the server receives.
    const PrefixTable table = fixture(R"({
        "LU": {"country": "Argentina", "flag_no": "ar"},
        "LW": {"country": "Argentina"},
        "L2": 7,
        "L W": {"country": "Argentina", "flag_no": "ar"},
        "LU/X": {"country": "Argentina", "flag_no": "ar"},
        "": {"country": "Argentina", "flag_no": "ar"},
        "lo": {"country": "Argentina", "flag_no": "ar"}
    })");
    // Skipped entries are not an error. error() is set only when the text as a whole cannot be
    // used, so it says nothing about entries left out.
    EXPECT_EQ(table.error(), "");
    // LW has no code, L2 is not an object, "L W" and "LU/X" contain characters no prefix has, and
    // one key is empty. The lower-case key is usable: it is put in upper case and kept as LO. AY
    // and AZ are the added ones.
    EXPECT_EQ(table.filter_for("ar"), "p/AY/AZ/LO/LU");
    EXPECT_EQ(table.country_of("LW1ABC"), "");
    EXPECT_EQ(table.country_of("LO1ABC"), "ar");
}

TEST(DistrictRegionsTest, RowsAreTheHeardDistrictsSortedById) {
    const DistrictRegions regions("es");
    EXPECT_EQ(regions.kind(), "district");
    EXPECT_EQ(regions.code(), "es");
    EXPECT_EQ(regions.region_of("EA8ABC"), "EA8");
    EXPECT_EQ(regions.region_of("Q1ABC"), app::UNKNOWN);
    EXPECT_EQ(regions.region_name("EA4"), "EA4");
    EXPECT_EQ(regions.region_name(app::UNKNOWN), app::UNKNOWN_NAME);

    // Rows come from the districts that were heard, not from the country: choosing Spain does not
    // by itself produce any.
    EXPECT_THAT(regions.rows({}), IsEmpty());
    // "desc" would read as a German prefix: the unknown region gets no country.
    const auto rows = regions.rows({"EA8", app::UNKNOWN, "EA4", "EA", "LU1"});
    ASSERT_EQ(rows.size(), 5);
    const std::pair<const char*, const char*> expected[] = {
        {"EA", "Spain"}, {"EA4", "Spain"}, {"EA8", "Spain"}, {"LU1", "Argentina"}, {"desc", ""}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(rows[i].id, expected[i].first);
        EXPECT_EQ(rows[i].detail, expected[i].second) << expected[i].first;
    }
    EXPECT_EQ(rows[4].name, app::UNKNOWN_NAME);
    EXPECT_EQ(rows[2].name, "EA8");
}

TEST(DistrictRegionsTest, UsesTheTableItIsGiven) {
    const PrefixTable table = fixture(R"({"CX": {"country": "Uruguay", "flag_no": "uy"}})");
    // The shared table would place LU1ABC in LU1. Getting UNKNOWN below shows that the table
    // passed in is used and that there is no fall-back to the shared one.
    const DistrictRegions regions("uy", table);
    EXPECT_EQ(regions.region_of("CX2AB"), "CX2");
    EXPECT_EQ(regions.region_of("LU1ABC"), app::UNKNOWN);
    const auto rows = regions.rows({"CX2"});
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].detail, "Uruguay");
}

// The generator on a few records in cty.dat's layout.
namespace {

// Some spellings differ from those in the records below: "Côte" has an accent that cty.dat's
// "Cote" lacks, and "Saint Lucia" is "St. Lucia" there. Placing an entity therefore takes more
// than an exact comparison of names.
const QByteArray ISO = R"({"3166-1": [
    {"alpha_2": "DE", "name": "Germany"},
    {"alpha_2": "CI", "name": "Côte d'Ivoire"},
    {"alpha_2": "LC", "name": "Saint Lucia"},
    {"alpha_2": "RU", "name": "Russian Federation"},
    {"alpha_2": "ES", "name": "Spain", "official_name": "Kingdom of Spain"}]})";

// QJsonObject returns its keys sorted, so tests using this check which prefixes were written, not
// their order in the text. The exact layout is checked by the test that compares the whole output.
QStringList keys_of(const QByteArray& json) {
    return QJsonDocument::fromJson(json).object().keys();
}

}  // namespace

TEST(Generator, StripsOverridesAndSkipsCallSignsAndLongPrefixes) {
    const QByteArray cty =
        "Fed. Rep. of Germany:     14:  28:  EU:   51.00:   -10.00:    -1.0:  DL:\n"
        "    DA,DB(14),DC[28],DD<51.0/-10.0>,DE{EU},DF~-1.0~,DG(14)[28],=DL0ABC,\n"
        "    =DA0HQ/P,DLXYZ,dm,D/A;\n";
    const prefixgen::Result result = prefixgen::generate(cty, ISO);
    EXPECT_TRUE(result.ok());
    // All the override forms are cut away, leaving DA to DG. The entries with "=" are single call
    // signs, DLXYZ is too long and D/A is no prefix, while dm is put in upper case. DL is absent
    // because the prefix in the header line is not itself taken as an entry.
    EXPECT_THAT(keys_of(result.json), ElementsAre("DA", "DB", "DC", "DD", "DE", "DF", "DG", "DM"));
}

TEST(Generator, PlacesEntitiesAndWritesOneSortedMemberPerLine) {
    const QByteArray cty =
        "St. Lucia:                08:  11:  NA:   13.88:    61.00:    -4.0:  J6:\n"
        "    J6;\n"
        "Cote d'Ivoire:            35:  46:  AF:    7.58:     5.80:     0.0:  TU:\n"
        "    TU;\n"
        "Spratly Islands:          26:  50:  AS:    9.88:  -114.23:    -8.0:  1S:\n"
        "    9M0,=DX0P;\n"
        "Canary Islands:           33:  36:  AF:   28.32:    15.85:     0.0:  EA8:\n"
        "    EA8;\n"
        "Spain:                    14:  37:  EU:   40.32:     3.43:    -1.0:  EA:\n"
        "    EA,EA8;\n";
    const prefixgen::Result result = prefixgen::generate(cty, ISO);
    EXPECT_TRUE(result.ok());
    // The skipped record is counted here too, so the entities written come from four of these
    // five.
    EXPECT_EQ(result.entities, 5);
    EXPECT_EQ(result.skipped, 1);  // no country, left out on purpose
    // Spain and the Canary Islands share the code es, so the four placed entities make three
    // countries.
    EXPECT_EQ(result.countries, 3);
    // Both records list EA8. The Canary Islands record, which comes first here, keeps it, and the
    // clash is reported without making the result fail.
    EXPECT_THAT(result.conflicts, ElementsAre("EA8: Canary Islands (kept), Spain"));
    // The Canaries carry the name of their country, Spain.
    EXPECT_EQ(QString::fromUtf8(result.json),
              "{\n"
              "  \"EA\": {\"country\": \"Spain\", \"entity\": \"Spain\", \"flag_no\": \"es\"},\n"
              "  \"EA8\": {\"country\": \"Spain\", \"entity\": \"Canary Islands\", "
              "\"flag_no\": \"es\"},\n"
              "  \"J6\": {\"country\": \"St. Lucia\", \"entity\": \"St. Lucia\", "
              "\"flag_no\": \"lc\"},\n"
              "  \"TU\": {\"country\": \"Cote d'Ivoire\", \"entity\": \"Cote d'Ivoire\", "
              "\"flag_no\": \"ci\"}\n"
              "}\n");
    // The reader takes what the generator writes.
    const PrefixTable table = PrefixTable::from_json(result.json);
    EXPECT_EQ(table.country_of("EA8AB"), "es");
    EXPECT_EQ(table.name_of("es"), "Spain");
}

TEST(Generator, DropsPrefixesThatPlaceNoCallDifferently) {
    // Zone overrides, once stripped, repeat the shorter prefix: UA9A says
    // nothing UA9 does not. UA9F (a European zone inside UA9) and UA0 (not
    // European like U) do.
    const QByteArray cty =
        "European Russia:          16:  29:  EU:   53.65:   -41.37:    -4.0:  UA:\n"
        "    R,U,UA9F(16)[29],UA9FA;\n"
        "Asiatic Russia:           17:  30:  AS:   55.88:   -84.08:    -7.0:  UA9:\n"
        "    UA9,UA9A(17)[30],UA9AB,UA0,UA0C(19)[34];\n";
    const prefixgen::Result result = prefixgen::generate(cty, ISO);
    EXPECT_TRUE(result.ok());
    // UA9F stays although its entity already has U, because UA9 is a longer match than U and would
    // claim it for Asiatic Russia. UA9 stays although both entities belong to ru, so an equal
    // country alone does not make a prefix redundant.
    EXPECT_THAT(keys_of(result.json), ElementsAre("R", "U", "UA0", "UA9", "UA9F"));
    // Neither entity is named like the country: the ISO name.
    EXPECT_THAT(result.json.toStdString(),
                HasSubstr("\"UA9F\": {\"country\": \"Russian Federation\", "
                          "\"entity\": \"European Russia\""));
    const PrefixTable table = PrefixTable::from_json(result.json);
    // This is what dropping the repeated prefixes is for. If UA9A were a key, it would be the
    // longest match and the district would read UA9A; likewise UA0CAB would end up in UA0C.
    EXPECT_EQ(table.district_of("UA9ABC"), "UA9");
    EXPECT_EQ(table.district_of("UA0CAB"), "UA0");
    EXPECT_EQ(table.longest_match("UA9FAB").prefix, "UA9F");
}

TEST(Generator, UnknownEntityAndBrokenRecordFail) {
    const QByteArray cty =
        "Atlantis:                 14:  28:  EU:   51.00:   -10.00:    -1.0:  ZZ:\n"
        "    ZZ;\n"
        "Spain: 14: 37: EU: 40.32;\n"
        "Ireland:                  14:  27:  EU:   53.13:     8.02:     0.0:  EI:\n"
        "    EI,EJ;\n";
    const QByteArray iso = R"({"3166-1": [{"alpha_2": "IE", "name": "Ireland"}]})";
    const prefixgen::Result result = prefixgen::generate(cty, iso);
    // A failed result still carries JSON: Ireland is written after the two bad records, and
    // Atlantis is left out. Callers have to look at ok() and cannot judge by whether there is
    // output.
    EXPECT_FALSE(result.ok());
    EXPECT_THAT(result.unplaced, ElementsAre("Atlantis"));
    // Asserted before the first element is read. The Spanish record ends after five fields, where
    // the others have eight.
    ASSERT_EQ(result.malformed.size(), 1);
    EXPECT_THAT(result.malformed[0].toStdString(), StartsWith("Spain"));
    EXPECT_THAT(result.json.toStdString(), HasSubstr("\"EJ\": {\"country\": \"Ireland\""));
    EXPECT_THAT(result.json.toStdString(), testing::Not(HasSubstr("ZZ")));
}

// The committed table is what the generator makes of the Debian files it names.
TEST(Generator, CommittedTableIsUpToDate) {
    const QString cty_path = "/usr/share/hamradio-files/cty.dat";
    const QString iso_path = "/usr/share/iso-codes/json/iso_3166-1.json";
    if (!QFile::exists(cty_path) || !QFile::exists(iso_path)) {
        GTEST_SKIP() << "hamradio-files or iso-codes not installed";
    }
    const QByteArray cty = read_file(cty_path);
    const QByteArray iso = read_file(iso_path);
    // Newer Debian data than the table was made from is no fault of this tree.
    if (prefixgen::sources(cty, iso) != read_file(source_path("app/data/prefix.sources"))) {
        GTEST_SKIP() << "the installed cty.dat or ISO 3166 data differ from those "
                        "app/data/prefix.json was made from: run scripts/update-prefixes";
    }
    const prefixgen::Result result = prefixgen::generate(cty, iso);
    EXPECT_THAT(result.unplaced, IsEmpty());
    EXPECT_THAT(result.malformed, IsEmpty());
    const QByteArray committed = read_file(source_path("app/data/prefix.json"));
    // Stops here if the committed file could not be read, so that this is not reported below as a
    // stale table.
    ASSERT_FALSE(committed.isEmpty());
    // Not EXPECT_EQ on the texts: a 300 kB diff helps nobody.
    EXPECT_TRUE(result.json == committed)
        << "app/data/prefix.json is stale: run scripts/update-prefixes";
}
