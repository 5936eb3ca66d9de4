// Directory-side control packets: exact bytes of what we send, and parsing of
// whatever comes back, however broken.
#include "core/errors.h"
#include "core/rtcp.h"
#include "tests/support/fuzz.h"

#include <gtest/gtest.h>
#include <ostream>

// Checks the directory-side control packets: what the builders write is compared byte by byte or
// parsed back into items, and hand-written packets try sub-packet walking, padding and cut-off
// items. Port and token lookups are fed through a helper that wraps chosen items in a full packet,
// so they run on complete datagrams and not on bare item lists. Random and damaged input comes
// last and is held to limits that must be true of any datagram. QString gets a printer so that
// failed comparisons show readable text.
static void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

using namespace core::rtcp;

namespace {

// Spaces between the digit pairs are skipped by fromHex.
QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}
// Gives the same lower-case, space-separated form as the expected strings, so these can be
// compared as text.
std::string spaced(const QByteArray& bytes) {
    return bytes.toHex(' ').toStdString();
}

// 0xe1 is version 3 with the padding bit and one source. SSRC and items take 4 + 33 = 37 bytes,
// three zeros end the list and align it to 40, and eight trailing bytes ending in 04 bring it to
// 48. That is the 0x0c = 12 words of the length field, and 60 bytes with the RR and the SDES
// header.
const char PING_TEST[] =
    "c0 c9 00 01 00 00 00 00 e1 ca 00 0c 00 00 00 00 01 04 54 45 53 54 02 00 03 00 04 00 05 04 "
    "50 49 4e 47 06 00 08 06 01 50 35 31 39 38 08 03 01 44 30 00 00 00 00 00 00 00 00 00 00 04";

// A server-style reply: an RR, then one SDES carrying the given items.
QByteArray reply(const Items& items) {
    // With an SSRC other than zero, a parser that failed to skip it would take 0x11 for an item
    // type and be noticed.
    return build_packet(items, 0x11223344);
}

}  // namespace

TEST(Rtcp, BuiltPacketsHaveTheExactLayout) {
    struct Case {
        const char* what;
        QByteArray packet;
        int size;
        int sdes_words;  // length field of the SDES sub-packet at offset 8
    };
    // Two more letters need not make a packet longer: a ping body has 37 bytes before the end byte
    // for TEST and 39 for EA1ABC, and both come to 40. For the probe they are 50 and 52, which
    // come to 52 and 56, so there the length grows by one word.
    const Case cases[] = {
        {"ping, 4-letter call", ping(QStringLiteral("TEST")), 60, 12},
        // The end-of-list byte completes a word: no alignment bytes follow.
        {"ping, 6-letter call", ping(QStringLiteral("EA1ABC")), 60, 12},
        {"probe, 4-letter call", probe(QStringLiteral("TEST"), QStringLiteral("abcd1234")), 72, 15},
        {"probe, 6-letter call", probe(QStringLiteral("EA1ABC"), QStringLiteral("abcd1234")), 76,
         16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Stops the test on a wrong size, since the lines below index into the packet.
        ASSERT_EQ(c.packet.size(), c.size);
        EXPECT_EQ(spaced(c.packet.left(8)), "c0 c9 00 01 00 00 00 00");
        EXPECT_EQ(spaced(c.packet.mid(8, 2)), "e1 ca");
        const int words = (quint8(c.packet[10]) << 8) | quint8(c.packet[11]);
        EXPECT_EQ(words, c.sdes_words);
        // 12 is the 8-byte RR plus the SDES header word, which the length field leaves out.
        EXPECT_EQ(12 + 4 * words, c.packet.size());
        EXPECT_EQ(spaced(c.packet.right(8)), "00 00 00 00 00 00 00 04");
    }
    EXPECT_EQ(spaced(ping(QStringLiteral("TEST"))), PING_TEST);
    // The first item is at offset 16, behind the RR (8), the SDES header (4) and the SSRC (4).
    EXPECT_EQ(spaced(ping(QStringLiteral("EA1ABC")).mid(16, 8)), "01 06 45 41 31 41 42 43");
}

TEST(Rtcp, RrAndSdesCarryTheSsrcAndAlignTheBody) {
    // The SSRC is written with its high byte first.
    EXPECT_EQ(spaced(build_rr(0x01020304)), "c0 c9 00 01 01 02 03 04");
    // One 1-byte item: SSRC + 3 bytes + end byte = 8, so no alignment is needed.
    EXPECT_EQ(spaced(build_sdes(0xA0B0C0D0, {{NOTE, "X"}})),
              "e1 ca 00 04 a0 b0 c0 d0 07 01 58 00 00 00 00 00 00 00 00 04");
    // No items at all: end byte plus three alignment bytes.
    EXPECT_EQ(spaced(build_sdes(0, {})),
              "e1 ca 00 04 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 04");
    // Both sub-packets of a compound packet carry the same SSRC.
    EXPECT_EQ(build_packet({{NOTE, "X"}}, 7), build_rr(7) + build_sdes(7, {{NOTE, "X"}}));
}

TEST(Rtcp, PingAndProbeItems) {
    // Empty items are sent and come back as empty values, not left out. "\001D0" is octal because
    // \x01D0 would run on through the D and the 0.
    const Items expected_ping = {
        {CNAME, "TEST"}, {NAME, ""}, {EMAIL, ""},         {PHONE, ""},
        {LOC, "PING"},   {TOOL, ""}, {PRIV, "\x01P5198"}, {PRIV, "\001D0"},
    };
    EXPECT_EQ(parse(ping(QStringLiteral("TEST"))), expected_ping);

    // The third argument replaces the default 5198 in the "P" item. The token is placed between
    // that item and "D0", which makes nine items instead of the eight of a ping.
    const Items p = parse(probe(QStringLiteral("EA1ABC"), QStringLiteral("tok"), 40000));
    ASSERT_EQ(p.size(), 9);
    EXPECT_EQ(p[0], Item(CNAME, "EA1ABC"));
    EXPECT_EQ(p[4], Item(LOC, "PROBE"));
    EXPECT_EQ(p[6], Item(PRIV, "\x01P40000"));
    EXPECT_EQ(p[7], Item(PRIV, "\x01Ttok"));
    EXPECT_EQ(p[8], Item(PRIV, "\001D0"));

    // The callsign goes out as UTF-8, untouched.
    const QString odd = QStringLiteral("EA1\u00d1\u20ac");
    // value(0) gives a default item if the list is empty, so a failed parse shows as a mismatch
    // and not as an access out of range.
    EXPECT_EQ(parse(ping(odd)).value(0), Item(CNAME, odd.toUtf8()));
}

TEST(Rtcp, OversizedItemIsRefused) {
    // 255 is the most a one-byte length can express.
    EXPECT_NO_THROW(build_sdes(0, {{NOTE, QByteArray(255, 'a')}}));
    try {
        // The good CNAME in front shows that one oversized item is enough to refuse the whole
        // packet.
        build_sdes(0, {{CNAME, "ok"}, {TOOL, QByteArray(256, 'a')}});
        FAIL() << "no FormatError";
    } catch (const core::FormatError& e) {
        // The message gives the type as a number, 6 for TOOL.
        EXPECT_EQ(e.message(), QStringLiteral("item SDES tipo 6 excede 255 bytes"));
    }
    // The token is sent behind two bytes, 0x01 and "T", so 254 characters make 256; 253 would
    // still fit.
    EXPECT_THROW(probe(QStringLiteral("TEST"), QString(254, QLatin1Char('t'))), core::FormatError);
}

TEST(Rtcp, ParseWalksSubPackets) {
    // Different item types and values show which SDES a result came from, and in which order.
    const QByteArray sdes_a = build_sdes(1, {{CNAME, "A"}});
    const QByteArray sdes_b = build_sdes(2, {{NOTE, "B"}});
    const QByteArray bye = hex("c1 cb 00 01 00 00 00 00");
    // SDES without the padding bit and with a version other than 3: still read.
    const QByteArray plain_v2 = hex("81 ca 00 02 00 00 00 00 07 01 43 00");

    struct Case {
        const char* what;
        QByteArray data;
        Items items;
    };
    // A sub-packet that claims too much ends the walk (9 words claimed, 8 bytes left), but what
    // was read before is kept. With the padding bit set (0xa1), the last byte is a count: 0, or 8
    // for an 8-byte body, makes the sub-packet yield nothing. An item that runs over is shortened
    // instead: it claims 9 bytes, has two, and gives "CD".
    const Case cases[] = {
        {"two SDES around an RR and a BYE",
         build_rr() + sdes_a + bye + sdes_b,
         {{CNAME, "A"}, {NOTE, "B"}}},
        {"second sub-packet claims more words than remain",
         sdes_a + hex("c1 ca 00 09 00 00 00 00 07 01 42 00"),
         {{CNAME, "A"}}},
        {"version bits ignored, no padding", plain_v2, {{NOTE, "C"}}},
        {"padding bit with last byte 0", hex("a1 ca 00 02 00 00 00 00 07 01 43 00"), {}},
        {"padding count as large as the body", hex("a1 ca 00 02 00 00 00 00 07 01 43 08"), {}},
        {"item running past the end keeps what is there",
         hex("81 ca 00 02 00 00 00 00 07 09 43 44"),
         {{NOTE, "CD"}}},
        {"body shorter than its SSRC", hex("81 ca 00 00"), {}},
        {"lone dangling type byte", hex("81 ca 00 02 00 00 00 00 07 01 43 07"), {{NOTE, "C"}}},
        {"fewer than four bytes", hex("e1 ca 00"), {}},
        {"empty", QByteArray(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(parse(c.data), c.items);
    }
}

TEST(Rtcp, PublicPortFromReply) {
    struct Case {
        const char* what;
        Items items;
        std::optional<int> port;
    };
    // The first PHONE that is not empty decides, even if it holds only blanks or junk; later ones
    // are not tried. Spaces, tabs and line ends around the number are dropped, then only digits up
    // to 65535 pass. The 20-digit number must be refused, not wrapped into range. "\xa0" is a
    // separate literal because the digits of 5199 would otherwise join the escape.
    const Case cases[] = {
        {"plain port", {{CNAME, "TEST"}, {PHONE, "5199"}}, 5199},
        {"empty PHONE items are passed over", {{PHONE, ""}, {PHONE, "40123"}}, 40123},
        {"only empty PHONE items", {{PHONE, ""}, {PHONE, ""}}, std::nullopt},
        {"no PHONE at all", {{CNAME, "TEST"}, {LOC, "PING"}}, std::nullopt},
        {"first non-empty PHONE decides", {{PHONE, "abc"}, {PHONE, "5199"}}, std::nullopt},
        {"digits with junk", {{PHONE, "51x9"}}, std::nullopt},
        {"sign", {{PHONE, "-1"}}, std::nullopt},
        {"past the port range", {{PHONE, "65536"}}, std::nullopt},
        {"would overflow an int", {{PHONE, "99999999999999999999"}}, std::nullopt},
        {"highest port", {{PHONE, "65535"}}, 65535},
        {"blank before", {{PHONE, " 5199"}}, 5199},
        {"blanks around", {{PHONE, " 5199 "}}, 5199},
        {"tab and line end", {{PHONE, "\t5199\r\n"}}, 5199},
        {"blank inside", {{PHONE, "51 99"}}, std::nullopt},
        {"blanks only decide, and give nothing", {{PHONE, "  "}, {PHONE, "5199"}}, std::nullopt},
        {"blanks do not hide an overflow", {{PHONE, " 65536 "}}, std::nullopt},
        {"blanks do not hide a long number", {{PHONE, " 99999999999999999999"}}, std::nullopt},
        {"no-break space is no blank", {{PHONE, QByteArray("\xa0") + "5199"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(parse_ping_response(reply(c.items)), c.port);
    }
    EXPECT_EQ(parse_ping_response(QByteArray()), std::nullopt);
}

TEST(Rtcp, ProbeToken) {
    EXPECT_EQ(probe_token(probe(QStringLiteral("TEST"), QStringLiteral("abcd1234"))),
              QStringLiteral("abcd1234"));
    EXPECT_EQ(probe_token(ping(QStringLiteral("TEST"))), std::nullopt);

    // A "T" item with nothing behind it is an empty token, which differs from having no token at
    // all, as in the ping above.
    const auto bare = probe_token(reply({{PRIV, "\x01P5198"}, {PRIV, "\x01T"}}));
    ASSERT_TRUE(bare.has_value());
    EXPECT_TRUE(bare->isEmpty());

    // Replies are read as ISO-8859-1; the first matching PRIV wins.
    EXPECT_EQ(probe_token(reply({{PRIV, "\x01T\xe9t\xe9"}, {PRIV, "\x01Tsecond"}})),
              QStringLiteral("\u00e9t\u00e9"));
    // Both parts are required: the item type must be PRIV and the value must start with 0x01
    // before the "T".
    EXPECT_EQ(probe_token(reply({{NOTE, "\x01Tnot-priv"}, {PRIV, "T"}})), std::nullopt);
}

TEST(Rtcp, ParsersSurviveGarbage) {
    // Starting from valid packets lets the damage reach the item and padding code, which random
    // bytes seldom get to. The 255-byte NOTE has the longest value an item can hold.
    const QList<QByteArray> samples = {
        ping(QStringLiteral("TEST")),
        probe(QStringLiteral("EA1ABC"), QStringLiteral("abcd1234")),
        reply({{CNAME, "TEST"}, {PHONE, "5199"}, {PRIV, "\x01Tabcd1234"}, {NOTE, "WAIT"}}),
        build_sdes(0, {{NOTE, QByteArray(255, 'n')}}),
    };
    QList<QByteArray> inputs = support::random_inputs(3000, 300);
    inputs += support::mangled_inputs(samples, 500);
    for (const QByteArray& in : inputs) {
        const Items items = parse(in);
        // Values are taken from separate stretches of the datagram, so together they cannot be
        // longer than it; a larger sum would mean bytes were read twice or past the end.
        qsizetype total = 0;
        for (const auto& [type, value] : items) {
            // Type 0 ends the list and must not appear as an item.
            EXPECT_GT(type, 0);
            EXPECT_LE(value.size(), 255);
            total += value.size();
        }
        EXPECT_LE(total, in.size());
        const auto port = parse_ping_response(in);
        // Having no port is a normal result here; only a port that is returned has to be in range,
        // and 0 is allowed.
        if (port) {
            EXPECT_GE(*port, 0);
            EXPECT_LE(*port, 65535);
        }
        // Called only to see that it returns; garbage may or may not hold a token.
        probe_token(in);
    }
}
