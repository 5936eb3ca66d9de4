// Station-to-station datagrams: the exact bytes peers expect, builders that
// survive any user text, and parsers that survive any datagram.
#include "core/qso_packets.h"
#include "tests/support/fuzz.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <ostream>

// Checks the station-to-station datagram code from both sides: built packets are compared with
// fixed bytes, hand-made ones go through the parsers, and random and damaged input follows at the
// end. Small helpers put raw items and sub-packets together, so that version bits, source counts
// and lengths the builders do not produce can be tried as well. Where a test has a table of cases,
// a trace label names the one that failed, and the QString printer makes its text readable. Item
// lookup and voice parsing tell "nothing there" (nullopt) from "there but empty", and the expected
// values keep that difference.
static void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

using namespace core::qso_packets;

namespace {

// fromHex skips characters that are not hex digits, so the byte strings below can be spaced for
// reading.
QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}
// Comparing hex text instead of raw arrays makes a failed check print both packets byte by byte,
// NULs and control bytes included.
std::string spaced(const QByteArray& bytes) {
    return bytes.toHex(' ').toStdString();
}

// An 8-byte RR comes first, then an SDES whose length field 0x14 counts 20 words after its own
// header word. The SSRC (4 bytes) and the items (71) make 75 bytes, and five zeros end the list
// and fill up to 80. The whole packet is 8 + 4 + 80 = 92 bytes. NAME is 0x13 = 19 bytes long:
// "TEST" padded to 15, then the name "TEST".
const char HANDSHAKE_TEST[] =
    "c0 c9 00 01 00 00 00 00 c1 ca 00 14 00 00 00 00 01 08 43 41 4c 4c 53 49 47 4e 02 13 54 45 53 "
    "54 20 20 20 20 20 20 20 20 20 20 20 54 45 53 54 03 08 43 41 4c 4c 53 49 47 4e 04 05 30 38 3a "
    "33 30 06 08 45 32 2e 34 2e 31 34 32 08 06 01 50 35 31 39 38 08 03 01 44 30 00 00 00 00 00";
// After the RR, the BYE claims 3 words: 4 bytes of SSRC, a length byte of 7 and seven bytes of
// text. That is 12 bytes, already a whole number of words, so no padding follows.
const char BYE[] = "c0 c9 00 01 00 00 00 00 c1 cb 00 03 00 00 00 00 07 6a 61 6e 32 30 30 32";

// A different fill per frame makes a swapped, repeated or shifted frame show up in a comparison.
QByteArray frame(char fill) {
    return QByteArray(GSM_FRAME_BYTES, fill);
}

// One SDES sub-packet with the given first byte, holding raw item bytes
// (type, length, value ...) padded to a whole word.
QByteArray sdes(quint8 first, const QByteArray& items) {
    // The four zeros are the SSRC. No end marker is added on purpose: when the items already fill
    // the last word, the list ends with the sub-packet itself.
    QByteArray body = QByteArray(4, '\0') + items;
    while (body.size() % 4 != 0) body.append('\0');
    // item(SDES_NAME, "X") is 3 bytes, so the body is 4 + 3 = 7, padded to 8, and the field
    // becomes 2.
    const int words = body.size() / 4;  // (field + 1) words in all, header included
    QByteArray out;
    out.append(static_cast<char>(first));
    out.append(static_cast<char>(RTCP_SDES));
    // The high length byte is fixed at 0, so a body must stay below 256 words (1024 bytes) or the
    // field would wrap.
    out.append(static_cast<char>(0));
    out.append(static_cast<char>(words));
    return out + body;
}

// The length is cut to one byte, so the value must not exceed 255 bytes: 256 would be written as
// length 0.
QByteArray item(int type, const QByteArray& value) {
    return QByteArray(1, static_cast<char>(type)) + QByteArray(1, static_cast<char>(value.size())) +
           value;
}

// An RR with no report blocks: one word after the header, the zero SSRC. Put in front of another
// sub-packet, it makes the walk take a step of 8 bytes before it reaches the part under test.
const QByteArray NULL_RR = hex("c0 c9 00 01 00 00 00 00");

}  // namespace

TEST(QsoPackets, BuiltPacketsHaveTheExactBytes) {
    const QList<QByteArray> four = {frame('a'), frame('b'), frame('c'), frame('d')};
    struct Case {
        const char* what;
        QByteArray packet;
        QByteArray expected;
    };
    // Voice headers are 12 bytes: c0 03, the sequence number with its high byte first, then eight
    // zeros. 513 is 0x0201, so it goes out as 02 01, which would expose swapped bytes. Only the
    // low 16 bits are kept: 65536 gives 00 00 and 65536 * 3 + 7 gives 00 07. In text packets a
    // line feed becomes CR and a NUL closes the text; the CR right after the word marks
    // information, and chat has none there.
    const Case cases[] = {
        {"handshake", build_sdes(QStringLiteral("TEST"), QStringLiteral("TEST")),
         hex(HANDSHAKE_TEST)},
        {"bye", build_bye(), hex(BYE)},
        {"voice", build_voice(513, four), hex("c0 03 02 01 00 00 00 00 00 00 00 00") + four.join()},
        {"voice, last sequence number", build_voice(65535, {frame('x')}),
         hex("c0 03 ff ff 00 00 00 00 00 00 00 00") + frame('x')},
        {"voice, sequence wraps", build_voice(65536, {frame('x')}),
         hex("c0 03 00 00 00 00 00 00 00 00 00 00") + frame('x')},
        {"voice, far past the wrap", build_voice(65536 * 3 + 7, {}),
         hex("c0 03 00 07 00 00 00 00 00 00 00 00")},
        {"info", build_info(QStringLiteral("QTH Madrid\nRig: FT-817")),
         QByteArray("oNDATA\rQTH Madrid\rRig: FT-817") + '\0'},
        {"info, empty", build_info(QString()), QByteArray("oNDATA\r") + '\0'},
        {"chat", build_chat(QStringLiteral("EA1ABC"), QStringLiteral("hola\nque tal")),
         QByteArray("oNDATAEA1ABC> hola\rque tal") + '\0'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(spaced(c.packet), spaced(c.expected));
    }
    // 12 header bytes plus four frames of 33.
    EXPECT_EQ(build_voice(1, four).size(), 144);
}

TEST(QsoPackets, BuildersReplaceWhatLatin1CannotHold) {
    // Latin-1 letters pass as single bytes; anything else is one "?" per character,
    // including characters outside the BMP.
    EXPECT_EQ(build_info(QStringLiteral("a\u00f1\u03a9\U0001F600b")),
              QByteArray("oNDATA\ra\xf1??b") + '\0');
    // The euro sign is in Unicode but not in Latin-1, so it is replaced as well. The "> " between
    // callsign and text comes from the builder.
    EXPECT_EQ(build_chat(QStringLiteral("EA1\u20ac"), QStringLiteral("\u4f60\u597d")),
              QByteArray("oNDATAEA1?> ??") + '\0');

    // "EA1ABC" gets nine spaces, so the name starts at column 15 of the item.
    const QByteArray hs = build_sdes(QStringLiteral("EA1ABC"), QStringLiteral("Jos\u00e9 \u2603"));
    EXPECT_EQ(parse_sdes_item(hs, SDES_NAME), QStringLiteral("EA1ABC         Jos\u00e9 ?"));
    // A callsign that needs replacing still pads to 15 bytes on the wire.
    const auto [call, name] =
        parse_station(build_sdes(QStringLiteral("EA\U0001F600"), QStringLiteral("Ana")));
    // The emoji is two UTF-16 units but one "?" on the wire, so padding has to be counted after
    // the replacement. Padding the four-unit original to 15 would leave 14 bytes, and the "A" of
    // "Ana" would slip into the callsign field.
    EXPECT_EQ(call, QStringLiteral("EA?"));
    EXPECT_EQ(name, QStringLiteral("Ana"));
}

TEST(QsoPackets, HandshakeStaysWellFormedWithLongInput) {
    struct Case {
        const char* what;
        QString callsign;
        QString name;
        QString call_back;
        QString name_back;
    };
    // The item length is a single byte, and 15 of the 255 bytes belong to the callsign, which
    // leaves 240 for the name. The 19-character callsign pushes the name along: the parser splits
    // at 15, so the last four letters, "BILE", come back in front of "Ana". With 1000 letters the
    // cut at 255 falls inside the callsign and the name is lost altogether.
    const Case cases[] = {
        {"name cut so NAME holds 255 bytes", QStringLiteral("EA1ABC"),
         QString(300, QLatin1Char('n')), QStringLiteral("EA1ABC"), QString(240, QLatin1Char('n'))},
        {"callsign longer than 15 is not cut", QStringLiteral("EA1ABC/P/QRP/MOBILE"),
         QStringLiteral("Ana"), QStringLiteral("EA1ABC/P/QRP/MO"), QStringLiteral("BILEAna")},
        {"huge callsign alone", QString(1000, QLatin1Char('c')), QStringLiteral("Ana"),
         QString(15, QLatin1Char('C')), QString(240, QLatin1Char('c'))},
        {"lower-case callsign comes back upper-cased", QStringLiteral("ea1abc"),
         QStringLiteral("Luis"), QStringLiteral("EA1ABC"), QStringLiteral("Luis")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared outside the macro because the assignment happens inside it and the checks below
        // need the result.
        QByteArray hs;
        ASSERT_NO_THROW(hs = build_sdes(c.callsign, c.name));
        EXPECT_EQ(hs.size() % 4, 0);
        // The SDES starts at offset 8, behind the RR, so its length field is at 10 and 11. The
        // quint8 casts keep a byte of 0x80 or more from being sign-extended where char is signed.
        const int words = (quint8(hs[10]) << 8) | quint8(hs[11]);
        // RR, SDES header word and counted words must add up to the packet exactly; for TEST/TEST
        // that is 8 + 4 + 4 * 20 = 92.
        EXPECT_EQ(8 + 4 + 4 * words, hs.size());
        // Measured in Latin-1 because the limit is on wire bytes.
        EXPECT_LE(parse_sdes_item(hs, SDES_NAME)->toLatin1().size(), 255);
        // Every item after NAME is still found where a peer looks for it.
        EXPECT_EQ(parse_sdes_item(hs, SDES_EMAIL), QStringLiteral("CALLSIGN"));
        EXPECT_EQ(parse_sdes_item(hs, SDES_TOOL), QString::fromLatin1(CLIENT_TOOL));
        // The explicit size keeps the two NULs, at which a plain C string would end. Octal escapes
        // stop after three digits, whereas \x01D0 would take in the D and the 0 as hex digits.
        EXPECT_TRUE(hs.contains(QByteArray("\010\003\001D0\000\000", 7)));  // D0, list end
        const auto [call, name] = parse_station(hs);
        EXPECT_EQ(call, c.call_back);
        EXPECT_EQ(name, c.name_back);
    }
}

TEST(QsoPackets, ControlPacketKinds) {
    const QByteArray hs = build_sdes(QStringLiteral("TEST"), QStringLiteral("TEST"));
    const QByteArray bye = build_bye();
    // 0x41 is version 1 with one source; the packets from the builders have version 3 (0xC0 and
    // up).
    const QByteArray sdes_v1 = sdes(0x41, item(SDES_NAME, "X"));
    struct Case {
        const char* what;
        QByteArray data;
        bool bye;
        bool sdes;
    };
    // mid(8) drops the RR of the handshake, so that BYE and SDES share one datagram. In the
    // version-2 case (0x80) the first type byte is that of a BYE and a good handshake follows, yet
    // neither counts. The overlong BYE claims 5 words, 24 bytes with its header, where only 8 are
    // left.
    const Case cases[] = {
        {"handshake", hs, false, true},
        {"bye", bye, true, false},
        {"bye and sdes together", bye + hs.mid(8), true, true},
        {"version 1 is walked", NULL_RR + sdes_v1, false, true},
        {"walk stops at version 2", hex("80 cb 00 00") + hs, false, false},
        {"walk stops at a sub-packet past the end", NULL_RR + hex("c1 cb 00 05 00 00 00 00"), false,
         false},
        {"three bytes", hex("c1 cb 00"), false, false},
        {"empty", QByteArray(), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(is_bye(c.data), c.bye);
        EXPECT_EQ(is_sdes(c.data), c.sdes);
    }
}

TEST(QsoPackets, SdesItemLookup) {
    // CNAME stands before NAME here, so a lookup has to step over an item by its length to reach
    // "B".
    const QByteArray with_name = sdes(0xC1, item(SDES_CNAME, "CALLSIGN") + item(SDES_NAME, "B"));
    struct Case {
        const char* what;
        QByteArray data;
        std::optional<QString> name;
    };
    // 0xC0 has source count 0, and 0xE1 is 0xC1 with the padding bit set. Its last byte ff would
    // be a padding count larger than the body if it were used, but "P" is still found. The
    // overrunning item claims 0x30 = 48 bytes with one present: its value is dropped, not
    // shortened, and the search goes on in the next sub-packet.
    const Case cases[] = {
        {"source count 0 is skipped", sdes(0xC0, item(SDES_NAME, "A")) + with_name,
         QStringLiteral("B")},
        {"nothing after a version-2 sub-packet",
         NULL_RR + hex("80 c9 00 01 00 00 00 00") + with_name, std::nullopt},
        {"type 0 ends the item list",
         sdes(0xC1, item(SDES_CNAME, "C") + hex("00 00") + item(SDES_NAME, "hidden")),
         std::nullopt},
        {"overrunning item ends only its own sub-packet",
         sdes(0xC1, item(SDES_CNAME, "C") + hex("02 30 41")) + with_name, QStringLiteral("B")},
        {"padding bit is not looked at", sdes(0xE1, item(SDES_NAME, "P") + hex("00 00 00 00 ff")),
         QStringLiteral("P")},
        {"first match wins", sdes(0xC1, item(SDES_NAME, "1") + item(SDES_NAME, "2")),
         QStringLiteral("1")},
        {"ISO-8859-1 text", sdes(0xC1, item(SDES_NAME, "Jos\xe9")), QStringLiteral("Jos\u00e9")},
        {"header only", hex("c1 ca 00 00"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Comparing the optional itself keeps a missing item (nullopt) apart from one with empty
        // text.
        EXPECT_EQ(parse_sdes_item(c.data, SDES_NAME), c.name);
    }
}

TEST(QsoPackets, StationFromNameItem) {
    struct Case {
        const char* what;
        QByteArray data;
        QString call;
        QString name;
    };
    // The split is by position, not at the first blank: columns 0 to 14 are the callsign, trimmed
    // and upper-cased, and the rest is the name, trimmed only. "*SPAIN*" with its eight spaces
    // fills the 15 columns, so the speaker's callsign stays in the name.
    const Case cases[] = {
        {"padded callsign and name", sdes(0xC1, item(SDES_NAME, "ea1abc         \t Juan Luis  ")),
         QStringLiteral("EA1ABC"), QStringLiteral("Juan Luis")},
        {"conference: speaker inside the name",
         sdes(0xC1, item(SDES_NAME, "*SPAIN*        EA1ABC Juan")), QStringLiteral("*SPAIN*"),
         QStringLiteral("EA1ABC Juan")},
        {"shorter than 15: callsign only", sdes(0xC1, item(SDES_NAME, " ea4xyz ")),
         QStringLiteral("EA4XYZ"), QString()},
        {"empty NAME", sdes(0xC1, item(SDES_NAME, "")), QString(), QString()},
        {"no NAME", sdes(0xC1, item(SDES_CNAME, "CALLSIGN")), QString(), QString()},
        {"not a control packet", QByteArray("oNDATA\rhello"), QString(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [call, name] = parse_station(c.data);
        // A null and an empty QString compare equal, so this does not tell which of the two comes
        // back.
        EXPECT_EQ(call, c.call);
        EXPECT_EQ(name, c.name);
    }
}

TEST(QsoPackets, TextMessagesAreClassified) {
    using K = NdataKind;
    struct Case {
        const char* what;
        QByteArray data;
        K kind;
        QString text;
    };
    // Chat needs at least two characters without a space, then ">", right after the word. A ">" on
    // a later line does not count, and a leading CR makes the text information even if it looks
    // like chat. The size 24 keeps the bytes behind the NUL in the array: 6 + 1 + 4 + 1 + 12. The
    // literal with \xf1 is split because the following "a" would be read as another hex digit.
    const Case cases[] = {
        {"leading CR is information", QByteArray("oNDATA\rQTH Madrid\rLocator IN80") + '\0',
         K::Info, QStringLiteral("QTH Madrid\nLocator IN80")},
        {"callsign, '>' and text is chat", QByteArray("oNDATAEA1ABC> hola") + '\0', K::Chat,
         QStringLiteral("EA1ABC> hola")},
        {"two-character callsign is enough", QByteArray("oNDATAAB>x"), K::Chat,
         QStringLiteral("AB>x")},
        {"single character before '>' is not chat", QByteArray("oNDATAA> hola"), K::Info,
         QStringLiteral("A> hola")},
        {"space before '>' is not chat", QByteArray("oNDATAEA1 ABC> hola"), K::Info,
         QStringLiteral("EA1 ABC> hola")},
        {"station list without leading CR",
         QByteArray("oNDATAConnected stations:\rEA1ABC> x\rEA4XYZ") + '\0', K::Info,
         QStringLiteral("Connected stations:\nEA1ABC> x\nEA4XYZ")},
        {"bytes after the first NUL are ignored", QByteArray("oNDATA\rinfo\0EA1ABC> chat", 24),
         K::Info, QStringLiteral("info")},
        {"ISO-8859-1 text",
         QByteArray("oNDATAEA1ABC> ma\xf1"
                    "ana"),
         K::Chat, QStringLiteral("EA1ABC> ma\u00f1ana")},
        {"word only", QByteArray("oNDATA"), K::Info, QString()},
        {"shorter than the word", QByteArray("oND"), K::Info, QString()},
        {"chat round trip", build_chat(QStringLiteral("EA1ABC"), QStringLiteral("a\nb")), K::Chat,
         QStringLiteral("EA1ABC> a\nb")},
        {"info round trip", build_info(QStringLiteral("EA1ABC> not chat")), K::Info,
         QStringLiteral("EA1ABC> not chat")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [kind, text] = classify_ndata(c.data);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(text, c.text);
    }
}

TEST(QsoPackets, VoiceFrames) {
    const QByteArray header = hex("c0 03 00 01 00 00 00 00 00 00 00 00");
    // 33 + 33 + 4: two whole frames, and the four bytes left over must be dropped.
    const QByteArray tail = frame('a') + frame('b') + QByteArray(4, 'z');  // 70 bytes
    const auto two = parse_voice(header + tail);
    ASSERT_TRUE(two.has_value());
    EXPECT_EQ(*two, (QList<QByteArray>{frame('a'), frame('b')}));

    const QList<QByteArray> four = {frame('1'), frame('2'), frame('3'), frame('4')};
    EXPECT_EQ(parse_voice(build_voice(9, four)), four);

    // The payload type byte is not looked at; only the first byte decides.
    EXPECT_EQ(parse_voice(hex("c0 63 00 01 00 00 00 00 00 00 00 00") + frame('q'))->size(), 1);
    // A header without frames is still voice, so the result is an empty list, not nullopt; the
    // same holds for a datagram cut off after two bytes.
    EXPECT_EQ(parse_voice(header), QList<QByteArray>());
    EXPECT_EQ(parse_voice(hex("c0 03")), QList<QByteArray>());

    // One bit more in the first byte (c1 for c0) and the datagram is no voice packet at all.
    EXPECT_EQ(parse_voice(hex("c1 03 00 01 00 00 00 00 00 00 00 00") + frame('a')), std::nullopt);
    EXPECT_EQ(parse_voice(QByteArray("oNDATA\rhi")), std::nullopt);
    EXPECT_EQ(parse_voice(QByteArray()), std::nullopt);
}

TEST(QsoPackets, ParsersSurviveGarbage) {
    // Valid packets to be damaged, among them a BYE with an SDES behind it and an SDES with source
    // count 0 before a version-1 one, so that changes also hit the less usual paths of the walk.
    const QList<QByteArray> samples = {
        build_sdes(QStringLiteral("EA1ABC"), QStringLiteral("Juan")),
        build_bye() + build_sdes(QStringLiteral("TEST"), QStringLiteral("TEST")).mid(8),
        build_voice(7, {frame('a'), frame('b'), frame('c'), frame('d')}),
        build_info(QStringLiteral("QTH Madrid\nRig")),
        build_chat(QStringLiteral("EA1ABC"), QStringLiteral("hola")),
        sdes(0xC0, item(SDES_NAME, "A")) + sdes(0x41, item(SDES_NAME, "ea1abc         Ana")),
    };
    QList<QByteArray> inputs = support::random_inputs(3000, 300);
    inputs += support::mangled_inputs(samples, 500);
    // The results of the first two calls are dropped: for them it is enough to return without
    // crashing.
    for (const QByteArray& in : inputs) {
        is_bye(in);
        is_sdes(in);
        // 0 is the end marker and 255 the highest type a byte can hold; neither may lead the
        // lookup astray.
        for (int want : {0, SDES_CNAME, SDES_NAME, SDES_PRIV, 255}) {
            if (const auto value = parse_sdes_item(in, want)) {
                EXPECT_LE(value->size(), 255);
            }
        }
        const auto [call, name] = parse_station(in);
        // 255 bytes of NAME less 15 for the callsign; trimming can only shorten it.
        EXPECT_LE(name.size(), 240);
        const auto [kind, text] = classify_ndata(in);
        // ISO-8859-1 gives one character per byte, so longer text would mean bytes were read twice
        // or from outside the datagram.
        EXPECT_LE(text.size(), in.size());
        if (const auto frames = parse_voice(in)) {
            // Whole frames after the 12-byte header: 45 bytes give one, 144 give four. Anything
            // shorter than the header counts as no payload.
            EXPECT_EQ(frames->size(), std::max<qsizetype>(0, in.size() - 12) / GSM_FRAME_BYTES);
            for (const QByteArray& f : *frames) EXPECT_EQ(f.size(), GSM_FRAME_BYTES);
        }
    }
}
