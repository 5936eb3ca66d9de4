// The listing parser, the derived values of a station and the Tarvo host test.
#include "core/directory_client.h"
#include "core/errors.h"
#include "tests/support/fuzz.h"
#include "tools/lab/directory_server.h"

#include "tests/support/printers.h"

#include <gtest/gtest.h>
#include <ostream>

namespace {

using core::Listing;
using core::parse_listing;
using core::Station;
using std::nullopt;
using std::optional;

// Decodes as UTF-8, so an expected text written as "caf\xc3\xa9" becomes four characters, the last
// one é, and compares equal to text the parser decoded from other bytes.
QString q(const char* s) {
    return QString::fromUtf8(s);
}

// A listing holding one station whose description line is desc.
Station only_station(const QByteArray& desc) {
    // The layout is a "@@@" header, a count line, four lines per station (callsign, description,
    // node, address) and a closing "+++". A line feed inside desc would shift the lines after it,
    // so callers pass a single line.
    const Listing l = parse_listing("@@@\n1:x\nEA1ABC\n" + desc + "\n7\n10.0.0.1\n+++\n");
    // EXPECT rather than ASSERT, because the fatal form needs a function returning void. If the
    // list is empty, value(0) below still gives a default Station instead of reading out of range.
    EXPECT_EQ(l.stations.size(), 1);
    return l.stations.value(0);
}

// What one description line must turn into. nullopt means the field must be absent, which is
// different from a count of 0.
struct SuffixCase {
    const char* line;
    const char* description;
    const char* status;
    optional<const char*> time;
    optional<int> users;
    optional<int> max_users;
};

// Suffixes are taken from the end inwards: "Sala [12/50] [ON 14:05]" first loses the status and
// its time, then the count 12/50, and leaves "Sala". Whatever does not match stays in the
// description, and the status is then "UNKNOWN".
TEST(Listing, DescriptionSuffixes) {
    // A status is an upper case ON or BUSY, optionally followed by one space and a time with one
    // or two hour digits and exactly two minute digits. So 9:05 passes, while 114:05 and 1:5 do
    // not. Blanks before the bracket are dropped and need not be there; blanks at the start of the
    // line are kept.
    const SuffixCase cases[] = {
        {"Madrid [ON]", "Madrid", "ON", nullopt, nullopt, nullopt},
        {"Madrid [BUSY 9:05]", "Madrid", "BUSY", "9:05", nullopt, nullopt},
        {"Madrid [ON 14:05]  \t", "Madrid", "ON", "14:05", nullopt, nullopt},
        {"Madrid\t[ON]", "Madrid", "ON", nullopt, nullopt, nullopt},
        {"Madrid[BUSY]", "Madrid", "BUSY", nullopt, nullopt, nullopt},
        {"[ON]", "", "ON", nullopt, nullopt, nullopt},
        {"  leading blanks stay [ON]", "  leading blanks stay", "ON", nullopt, nullopt, nullopt},
        // not status suffixes: the text stays whole
        {"Madrid [ON  14:05]", "Madrid [ON  14:05]", "UNKNOWN", nullopt, nullopt, nullopt},
        {"Madrid [ON 14:05] QRV", "Madrid [ON 14:05] QRV", "UNKNOWN", nullopt, nullopt, nullopt},
        {"Madrid [OFF]", "Madrid [OFF]", "UNKNOWN", nullopt, nullopt, nullopt},
        {"Madrid [on]", "Madrid [on]", "UNKNOWN", nullopt, nullopt, nullopt},
        {"Madrid [ON 114:05]", "Madrid [ON 114:05]", "UNKNOWN", nullopt, nullopt, nullopt},
        {"Madrid [ON 1:5]", "Madrid [ON 1:5]", "UNKNOWN", nullopt, nullopt, nullopt},
        {"Madrid [ON14:05]", "Madrid [ON14:05]", "UNKNOWN", nullopt, nullopt, nullopt},
        {"Madrid [ ON]", "Madrid [ ON]", "UNKNOWN", nullopt, nullopt, nullopt},
        // user counts, alone and before a status
        {"Sala [ 3 / 10 ]", "Sala", "UNKNOWN", nullopt, 3, 10},
        {"Sala [7]", "Sala", "UNKNOWN", nullopt, 7, nullopt},
        {"Sala [12/50] [ON 14:05]", "Sala", "ON", "14:05", 12, 50},
        {"Sala [0/0][BUSY]", "Sala", "BUSY", nullopt, 0, 0},
        // the count is looked for only after the status, so this order keeps the status text
        {"Sala [ON] [7]", "Sala [ON]", "UNKNOWN", nullopt, 7, nullopt},
        {"Sala [3/]", "Sala [3/]", "UNKNOWN", nullopt, nullopt, nullopt},
        {"Sala [/3]", "Sala [/3]", "UNKNOWN", nullopt, nullopt, nullopt},
        {"Sala [3 4]", "Sala [3 4]", "UNKNOWN", nullopt, nullopt, nullopt},
        {"Sala []", "Sala []", "UNKNOWN", nullopt, nullopt, nullopt},
        {"Sala [-3]", "Sala [-3]", "UNKNOWN", nullopt, nullopt, nullopt},
        // a count no int can hold is left as text rather than wrapped
        {"Sala [99999999999]", "Sala [99999999999]", "UNKNOWN", nullopt, nullopt, nullopt},
        {"Net [a] [ON]", "Net [a]", "ON", nullopt, nullopt, nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const Station s = only_station(c.line);
        EXPECT_EQ(s.description, q(c.description));
        EXPECT_EQ(s.status, q(c.status));
        // The expected pointer is turned into a QString first, so the comparison is between texts,
        // not addresses, and an absent time equals only an absent time.
        EXPECT_EQ(s.time, c.time ? optional<QString>(q(*c.time)) : nullopt);
        EXPECT_EQ(s.users, c.users);
        EXPECT_EQ(s.max_users, c.max_users);
    }
}

// An asterisk at either end is enough for a conference and wins over the suffix, as "*EA-R" shows.
// The -R and -L endings count in upper case only; with -r or -l the station is a plain user.
TEST(Listing, StationDerivedValues) {
    struct Case {
        const char* callsign;
        // The two counts are independent. Zero users still gives the text "0", so the code behind
        // users_text() must test for presence, not for a nonzero value.
        optional<int> users, max_users;
        const char* kind;
        const char* users_text;
    } const cases[] = {
        {"*ESPANA*", 3, 20, "conference", "3/20"},
        {"*ESPANA", 7, nullopt, "conference", "7"},
        {"ESPANA*", nullopt, nullopt, "conference", ""},
        {"*EA-R", nullopt, nullopt, "conference", ""},
        {"EA1ABC-R", nullopt, nullopt, "repeater", ""},
        {"EA1ABC-L", 0, nullopt, "link", "0"},
        {"EA1ABC-r", nullopt, nullopt, "user", ""},
        {"EA1ABC-l", nullopt, nullopt, "user", ""},
        {"EA1ABC", nullopt, 5, "user", ""},  // a capacity without users shows nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.callsign);
        // Built by hand instead of parsed, so a failure here points at the derived values and not
        // at the parser.
        Station s;
        s.callsign = q(c.callsign);
        s.users = c.users;
        s.max_users = c.max_users;
        EXPECT_EQ(s.kind(), q(c.kind));
        EXPECT_EQ(s.users_text(), q(c.users_text));
    }
}

// Case, surrounding blanks and a port are ignored, and the rest must end in ".tarvo.net" with the
// dot included. "DIR2.Tarvo.NET:5200" therefore passes, while "eviltarvo.net" and the bare
// "tarvo.net" fail.
TEST(Listing, IsTarvo) {
    struct Case {
        // An absent host is valid input and answers false, as an empty one does.
        optional<QString> host;
        bool tarvo;
    } const cases[] = {
        {q("dir1.tarvo.net"), true},
        {q("DIR2.Tarvo.NET:5200"), true},
        {q("  dir3.tarvo.net  "), true},
        {q("new-server.tarvo.net"), true},  // not in the list, but in the domain
        {q("a.b.tarvo.net:1"), true},
        {q("tarvo.net"), false},
        {q("dir1.tarvo.net.example.org"), false},
        {q("eviltarvo.net"), false},
        {q("dir1.parlonet.net"), false},
        {q(""), false},
        {q(":5200"), false},
        {nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host.value_or(q("<absent>")).toStdString());
        EXPECT_EQ(core::is_tarvo(c.host), c.tarvo);
    }
    // Ties the predicate to the built-in lists: a host added to TARVO_SERVERS must satisfy it, and
    // one added to DEFAULT_SERVERS must not.
    for (const QString& h : core::directory::TARVO_SERVERS) EXPECT_TRUE(core::is_tarvo(h));
    for (const QString& h : core::directory::DEFAULT_SERVERS) EXPECT_FALSE(core::is_tarvo(h));
}

// The header must be exactly "@@@", so even a trailing space or carriage return is refused,
// although later lines tolerate both. The count and each station's node must be whole numbers that
// fit an int: "12x", "1.5", an empty line and 99999999999 all fail.
TEST(Listing, MalformedListingsAreFormatErrors) {
    struct Case {
        QByteArray raw;
        const char* text;  // the whole error text, or nullptr when only the kind matters
    } const cases[] = {
        {"", "cabecera inesperada: ''"},
        {"<html>\n@@@\n", "cabecera inesperada: '<html>'"},
        {"@@@ \n1:\n", "cabecera inesperada: '@@@ '"},
        {"@@@\r\n1:\n", "cabecera inesperada: '@@@\r'"},
        {"caf\xe9\n", "cabecera inesperada: 'caf\xc3\xa9'"},
        {"@@@", nullptr},
        {"@@@\n", nullptr},
        {"@@@\n:5\n+++\n", nullptr},
        {"@@@\nmany:5\n+++\n", nullptr},
        {"@@@\n12x\n+++\n", nullptr},
        {"@@@\n1:\nEA1ABC\nMadrid\n12a\n10.0.0.1\n+++\n", nullptr},
        {"@@@\n1:\nEA1ABC\nMadrid\n\n10.0.0.1\n+++\n", nullptr},
        {"@@@\n1:\nEA1ABC\nMadrid\n99999999999\n10.0.0.1\n+++\n", nullptr},
        // one bad node spoils the whole listing, good stations before it included
        {"@@@\n2:\nEA1A\nx\n1\n10.0.0.1\nEA1B\nx\n1.5\n10.0.0.2\n+++\n", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw.toStdString());
        // A try block instead of EXPECT_THROW, because the message is compared too. An exception
        // of another type is not caught here and fails the test.
        try {
            parse_listing(c.raw);
            ADD_FAILURE() << "no error";
        } catch (const core::FormatError& e) {
            if (c.text) {
                EXPECT_EQ(e.message(), QString::fromUtf8(c.text));
            }
        }
    }
}

TEST(Listing, GroupsAndServerMessages) {
    // The empty line before "Notice" is that group's callsign line. Blank lines count as lines;
    // skipping them would shift each later group by one.
    const QByteArray raw =
        "@@@\n"
        "99:2024-05-01 10:00\n"  // the declared count is taken, not checked
        "SERVER\nWelcome\n0\n127.0.0.1\n"
        "\nNotice: maintenance at 12:00\n0\n10.9.9.9\n"
        " EA1ABC \r\n  Madrid caf\xe9  [ON 9:05]\r\n 1234\r\n 10.0.0.1 \r\n"
        "*ESPANA*\nSala [3/20] [BUSY]\n-5\n10.0.0.2\n"
        "+++\n"
        "AFTER\nend\n1\n10.0.0.3\n";
    const Listing l = parse_listing(raw);
    EXPECT_EQ(l.declared, 99);
    // Fatal, since the indexing below would run out of range on a shorter list.
    ASSERT_EQ(l.stations.size(), 2);

    // Whole stations are compared, so fields left unset here, such as users, must also be unset in
    // the parsed one.
    Station a;
    a.callsign = q("EA1ABC");
    // Callsign, node and address are trimmed on both sides, but the description keeps its leading
    // blanks and loses only what trails. The single byte \xe9 arrives as é.
    a.description = q("  Madrid caf\xc3\xa9");
    a.node = 1234;
    a.ip = q("10.0.0.1");
    a.status = q("ON");
    a.time = q("9:05");
    EXPECT_EQ(l.stations[0], a);

    Station b;
    b.callsign = q("*ESPANA*");
    b.description = q("Sala");
    // A negative node is accepted; the parser checks that it is a number, not its sign.
    b.node = -5;
    b.ip = q("10.0.0.2");
    b.status = q("BUSY");
    b.users = 3;
    b.max_users = 20;
    EXPECT_EQ(l.stations[1], b);
}

// A station counts once its address line holds text, with or without a final line feed. After
// "EA1B\nx\n2\n" there is no address, so the group is dropped without an error and the first
// station survives.
TEST(Listing, EndsAndIncompleteGroups) {
    struct Case {
        QByteArray tail;  // what follows "@@@\n2:\n" and one complete station
        int stations;
    } const cases[] = {
        {"+++\n", 1},
        {"+++", 1},
        {"", 1},                        // closed without the terminator
        {"EA1B\nx\n2\n10.0.0.2\n", 2},  // closed without the terminator
        {"EA1B\nx\n2\n10.0.0.2", 2},    // last line without its line feed
        {"EA1B\nx\n2\n", 1},            // cut after the node: no station with an empty address
        {"EA1B\nx\n2", 1},
        {"EA1B\n", 1},
        {"+++\nEA1B\nx\n2\n10.0.0.2\n", 1},
        {"+++ \nx\n2\n10.0.0.2\n", 2},  // only an exact "+++" ends the listing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tail.toStdString());
        const Listing l = parse_listing("@@@\n2:\nEA1A\nx\n1\n10.0.0.1\n" + c.tail);
        EXPECT_EQ(l.stations.size(), c.stations);
        EXPECT_EQ(l.declared, 2);
        for (const Station& s : l.stations) EXPECT_FALSE(s.ip.isEmpty());
    }
    // no groups at all is an empty list, not an error
    EXPECT_TRUE(parse_listing("@@@\n0\n+++\n").stations.isEmpty());
    // The colon is optional on the count line, and blanks around the number are ignored.
    EXPECT_EQ(parse_listing("@@@\n 12 \n").declared, 12);
}

// With messages but no station, parsing fails with the messages as the error text, joined by one
// space and with extra blanks removed: "Server full" and "  try later  " give "Server full try
// later". "not logged in" or "incorrect password", matched without regard to case, selects
// NotLoggedIn; other texts give a plain DirectoryError.
TEST(Listing, OnlyMessagesFail) {
    struct Case {
        QStringList messages;
        bool not_logged_in;
        const char* text;
    } const cases[] = {
        {{q("Parlonet directory"), q("You are Not Logged In")},
         true,
         "Parlonet directory You are Not Logged In"},
        {{q("incorrect password for EA1ABC")}, true, "incorrect password for EA1ABC"},
        {{q("Server full"), q("  try later  ")}, false, "Server full try later"},
        // the words must be in one message or across the joining space
        {{q("not logged"), q("in")}, true, "not logged in"},
        {{q("NOTLOGGEDIN")}, false, "NOTLOGGEDIN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // a blank message is no message
        const QByteArray raw = lab::listing_bytes({}, QStringList{q("   ")} + c.messages);
        try {
            parse_listing(raw);
            ADD_FAILURE() << "no error";
        } catch (const core::NotLoggedIn& e) {
            // C++ takes the first handler that matches, so the more specific type is listed before
            // DirectoryError. The flag then checks that the right one was reached.
            EXPECT_TRUE(c.not_logged_in);
            EXPECT_EQ(e.message(), q(c.text));
        } catch (const core::DirectoryError& e) {
            EXPECT_FALSE(c.not_logged_in);
            EXPECT_EQ(e.message(), q(c.text));
        }
    }

    // A message with a callsign still never becomes a station; messages beside a
    // station are dropped.
    const QByteArray mixed =
        "@@@\n1:\nEA1ABC\nYou are not logged in\n1\n127.0.0.1\nEA1B\nx\n2\n10.0.0.2\n+++\n";
    // The text "You are not logged in" raises nothing here, because one real station is enough for
    // the listing to succeed.
    const Listing l = parse_listing(mixed);
    ASSERT_EQ(l.stations.size(), 1);
    EXPECT_EQ(l.stations[0].callsign, q("EA1B"));
    // a message group's node is never read
    EXPECT_THROW(parse_listing("@@@\n0:\n\nServer full\nnot-a-node\n127.0.0.1\n+++\n"),
                 core::DirectoryError);
}

Station make(const char* call, const char* desc, int node, const char* ip, const char* status,
             optional<const char*> time = nullopt, optional<int> users = nullopt,
             optional<int> max_users = nullopt) {
    Station s;
    s.callsign = q(call);
    s.description = q(desc);
    s.node = node;
    s.ip = q(ip);
    s.status = q(status);
    // q needs a real string, so an absent time is left unset instead of being converted.
    if (time) s.time = q(*time);
    s.users = users;
    s.max_users = max_users;
    return s;
}

// Covers a time without counts, counts without a time, users without a capacity, zero users,
// leading blanks and an accented letter. To survive the round trip, a description must not end in
// a blank or in something that reads as a suffix, and an address must not be 127.0.0.1.
QList<Station> sample_stations() {
    return {make("EA1ABC", "Madrid", 1234, "10.0.0.1", "ON", "14:05"),
            make("*ESPANA*", "Sala nacional", 9, "10.0.0.2", "BUSY", nullopt, 12, 50),
            make("EA4XYZ-R", "Repetidor R7 caf\xc3\xa9", 77, "10.0.0.3", "UNKNOWN", nullopt, 4),
            make("EA5QQ-L", "  Enlace", 3, "10.0.0.4", "ON", "9:05", 0, 10)};
}

// The lab's listing writer and the parser agree, so tests may build listings
// from Station values.
TEST(Listing, LabListingRoundTrip) {
    const QList<Station> stations = sample_stations();
    // The "Welcome" message must vanish on the way back, and 40 must return as declared although
    // there are four stations.
    const Listing l = parse_listing(lab::listing_bytes(stations, {q("Welcome")}, 40));
    EXPECT_EQ(l.stations, stations);
    EXPECT_EQ(l.declared, 40);
}

// Whatever arrives, the parser answers with a listing or one of its own errors.
TEST(Listing, SurvivesRandomAndMangledInput) {
    QList<QByteArray> inputs = support::random_inputs(2000, 300);
    // Random bytes seldom begin with a valid header, so this second batch gets one in front and
    // reaches the count line and what follows.
    for (const QByteArray& r : support::random_inputs(2000, 300, 99)) inputs.append("@@@\n" + r);
    const QList<QByteArray> samples = {
        lab::listing_bytes(sample_stations(), {q("Welcome")}),
        lab::listing_bytes({}, {q("Hello"), q("You are not logged in")}),
        "@@@\n3:\nA\nSala [ 1 / 2 ] [BUSY 12:30]\n5\n1.2.3.4\n\nmsg\n0\n127.0.0.1\n+++\n",
    };
    inputs += support::mangled_inputs(samples);
    int parsed = 0;
    for (const QByteArray& in : inputs) {
        try {
            const Listing l = parse_listing(in);
            ++parsed;
            for (const Station& s : l.stations) {
                // These hold for any listing that parses, however damaged the input: message
                // groups are gone, the status is one of three words and the description has no
                // trailing blank.
                EXPECT_FALSE(s.callsign.isEmpty());
                EXPECT_NE(s.ip, q("127.0.0.1"));
                EXPECT_TRUE(s.status == q("ON") || s.status == q("BUSY") ||
                            s.status == q("UNKNOWN"));
                // The emptiness test must come first, because back() may not be called on an empty
                // string.
                EXPECT_FALSE(!s.description.isEmpty() && s.description.back().isSpace());
            }
        } catch (const core::FormatError&) {
        } catch (const core::DirectoryError&) {
        } catch (const std::exception& e) {
            // The input is printed as hex, since it may hold unprintable bytes and has to be
            // reproducible from the log.
            ADD_FAILURE() << "unexpected error " << e.what() << " for " << in.toHex().toStdString();
        }
    }
    EXPECT_GT(parsed, 0);  // the mangled samples must reach the group parsing
}

}  // namespace
