// The proxy tunnel's wire format: block header, pieces, the handshake answer,
// the debug line, and the block reader on good, broken and random streams.
#include "core/debug_log.h"
#include "core/errors.h"
#include "core/proxy_block.h"
#include "core/proxy_dispatcher.h"
#include "core/proxy_reader.h"
#include "tests/support/fuzz.h"
#include "tests/support/printers.h"
#include "tests/support/proxy_fixture.h"

#include <gtest/gtest.h>
#include <QTime>
#include <algorithm>
#include <memory>

using namespace core;
using namespace core::proxy;
using support::proxy_fixture::caught;
using Kind = support::proxy_fixture::Kind;

namespace {

std::string spaced(const QByteArray& bytes) {
    return bytes.toHex(' ').toStdString();
}

const QByteArray NONCE = QByteArray::fromHex("0102030405060708");

}  // namespace

// ---- wire format ---------------------------------------------------------------

TEST(ProxyFormat, BlockHeaderIsAddressInNetworkOrderAndSizeLittleEndian) {
    // One type byte (05), four address bytes (01 02 03 04), four size bytes with the lowest first
    // (05 00 00 00), then the payload as it is.
    EXPECT_EQ(spaced(encode(UDP_DATA, QStringLiteral("1.2.3.4"), "abcde")),
              "05 01 02 03 04 05 00 00 00 61 62 63 64 65");
    // With no address and no payload both fields are still written, as zeros, so the shortest
    // block is the nine header bytes.
    EXPECT_EQ(spaced(encode(TCP_OPEN)), "01 00 00 00 00 00 00 00 00");
    // A size with two different bytes shows the order: 0x1234 goes out as 34 12 00 00, while the
    // address c0 a8 0a fa keeps its reading order.
    const QByteArray big =
        encode(TCP_DATA, QStringLiteral("192.168.10.250"), QByteArray(0x1234, 'x'));
    EXPECT_EQ(spaced(big.left(HEADER_SIZE)), "02 c0 a8 0a fa 34 12 00 00");
    EXPECT_EQ(big.size(), HEADER_SIZE + 0x1234);
    // An address we cannot write is refused, not sent as some other address.
    EXPECT_THROW(encode(UDP_CONTROL, QStringLiteral("host.example")), NetworkError);
    EXPECT_THROW(encode(UDP_CONTROL, QStringLiteral("1.2.3")), NetworkError);
}

TEST(ProxyFormat, ChunksCoverTheDataInOrder) {
    struct Row {
        int size;
        QList<int> pieces;
    };
    // The sizes sit on and around the 5000 limit. Empty data still gives one piece, an empty one,
    // not an empty list.
    for (const Row& row : {Row{12000, {5000, 5000, 2000}}, Row{5000, {5000}}, Row{5001, {5000, 1}},
                           Row{0, {0}}, Row{1, {1}}}) {
        QByteArray data(row.size, Qt::Uninitialized);
        // The pattern repeats every 256 bytes, and 5000 is no multiple of 256, so swapped or
        // shifted pieces would not join up to the same data.
        for (int i = 0; i < row.size; ++i) data[i] = static_cast<char>(i * 7);
        const QList<QByteArray> parts = chunks(data);
        QList<int> sizes;
        for (const auto& p : parts) sizes.append(p.size());
        EXPECT_EQ(sizes, row.pieces) << row.size;
        EXPECT_EQ(parts.join(), data) << row.size;
    }
    EXPECT_EQ(chunks("abcdefg", 3), (QList<QByteArray>{"abc", "def", "g"}));
}

TEST(ProxyFormat, HandshakeAnswerIsCallsignLineAndDigest) {
    const QByteArray answer =
        auth_response(QStringLiteral("ea4abc"), QStringLiteral("GRANTE"), NONCE);
    // Six letters of callsign, the newline and the 16 bytes of an MD5 digest make 23.
    ASSERT_EQ(answer.size(), 23);
    EXPECT_EQ(answer.left(7), QByteArray("EA4ABC\n"));
    // MD5 of "GRANTE" and the nonce, from an independent implementation.
    EXPECT_EQ(answer.mid(7).toHex(), QByteArray("012290398c4adfe186a43d9ae3e7c1f5"));

    // The password counts without regard to case; the nonce and the password do count.
    EXPECT_EQ(auth_response(QStringLiteral("EA4ABC"), QStringLiteral("grante"), NONCE), answer);
    EXPECT_EQ(auth_response(QStringLiteral("EA4ABC"), QStringLiteral("GrAnTe"), NONCE), answer);
    EXPECT_NE(auth_response(QStringLiteral("EA4ABC"), QStringLiteral("GRANTF"), NONCE), answer);
    EXPECT_NE(auth_response(QStringLiteral("EA4ABC"), QStringLiteral("GRANTE"),
                            QByteArray::fromHex("0102030405060709")),
              answer);
    // Non-ASCII passwords are digested as UTF-8.
    EXPECT_EQ(auth_response(QStringLiteral("X"), QStringLiteral("año"), NONCE),
              auth_response(QStringLiteral("X"), QStringLiteral("AÑO"), NONCE));
}

TEST(ProxyFormat, CallsignIsLatin1OrRefused) {
    // Latin-1 letters go out as their one byte.
    const QByteArray ok = auth_response(QStringLiteral("ea4ñb"), QStringLiteral("x"), NONCE);
    // The literal is split because a hex escape takes in every hex digit that follows: unsplit,
    // the B would be read as part of \xd1.
    EXPECT_EQ(ok.left(6), QByteArray("EA4\xd1"
                                     "B\n"));

    // Never mangled into some other callsign: U+0141, and ÿ whose capital is U+0178.
    for (const QString& bad : {QStringLiteral("EA4\u0141B"), QStringLiteral("EA4\u00ffB"),
                               QStringLiteral("EA4\u4e2d"), QStringLiteral("EA4AB\nC")}) {
        // The last case is plain Latin-1, but its newline would end the callsign line early and
        // push the C into the place of the digest.
        const auto [kind, text] = caught([&] { auth_response(bad, QStringLiteral("x"), NONCE); });
        EXPECT_EQ(kind, Kind::Proxy) << bad.toStdString();
        EXPECT_FALSE(text.isEmpty());
    }
}

TEST(ProxyFormat, DebugLineFields) {
    // The single-digit time parts must come out padded, as 09:05:07. The first payload needs its
    // explicit length of 9 because it holds a zero byte, where a plain C string would stop.
    const QTime t(9, 5, 7);
    EXPECT_EQ(
        format_debug_line(t, false, UDP_CONTROL, QStringLiteral("1.2.3.4"),
                          QByteArray("\x80\xc9\x00\x01PING\n", 9), debug_log::NOTE_HANDLER),
        QStringLiteral("09:05:07 <<< proxy tipo=6 1.2.3.4    9B b'\\x80\\xc9\\x00\\x01PING\\n' "
                       "-> handler"));
    // Only the first 32 bytes of the payload are shown, while the size still says 40. Without a
    // note the line keeps the space after the closing quote.
    EXPECT_EQ(
        format_debug_line(t, true, UDP_DATA, QStringLiteral("10.0.0.1"), QByteArray(40, 'a'), {}),
        QStringLiteral("09:05:07 >>> proxy tipo=5 10.0.0.1   40B b'") + QString(32, 'a') +
            QStringLiteral("' "));
}

// ---- block reader ------------------------------------------------------------------

namespace {

// A byte source that hands out at most step bytes per read.
BlockReader::ReadFn source(const QByteArray& bytes, int step = 1 << 20) {
    // The position is shared, so copies of the returned function go on reading from the same place
    // instead of each starting over.
    auto pos = std::make_shared<qsizetype>(0);
    return [bytes, pos, step](int max) {
        // The smallest of what is asked, the step and what is left. Once the bytes run out n is 0,
        // and the empty result is what the reader takes as the end of the stream.
        const qsizetype n = std::min({qsizetype(max), qsizetype(step), bytes.size() - *pos});
        const QByteArray out = bytes.mid(*pos, n);
        *pos += n;
        return out;
    };
}

}  // namespace

TEST(ProxyReader, ReadsBlocksWhateverTheFragmentation) {
    const QByteArray stream =
        encode(UDP_CONTROL, QStringLiteral("10.1.2.3"), "hello") + encode(TCP_CLOSE) +
        encode(TCP_DATA, QStringLiteral("0.0.0.0"), QByteArray(MAX_BLOCK, 'z'));
    // Steps 1 and 2 split the nine-byte header, 9 delivers it in one read, and even 4096 needs
    // four reads for the largest payload of 16384 bytes.
    for (int step : {1, 2, 9, 4096}) {
        BlockReader reader(source(stream, step));
        const Block a = reader.next();
        EXPECT_EQ(a.type, UDP_CONTROL);
        EXPECT_EQ(a.address, QStringLiteral("10.1.2.3"));
        EXPECT_EQ(a.payload, QByteArray("hello"));
        const Block b = reader.next();
        EXPECT_EQ(b.type, TCP_CLOSE);
        EXPECT_TRUE(b.payload.isEmpty());
        EXPECT_EQ(reader.next().payload.size(), MAX_BLOCK);  // the limit itself is fine
        EXPECT_THROW(reader.next(), ProxyError) << step;
    }
}

TEST(ProxyReader, FailureTexts) {
    struct Row {
        QByteArray stream;
        QString text;
    };
    QByteArray oversize = encode(UDP_DATA, QStringLiteral("1.2.3.4"));
    // The size field starts at offset 5, after the type and the address. The bytes 01 40 give 1 +
    // 64 * 256 = 16385, one above the limit.
    oversize[5] = 0x01;  // 16385 = 0x4001
    oversize[6] = 0x40;
    // Four ff bytes would be -1 as a signed 32-bit number and slip under an upper limit, so the
    // size has to be taken as unsigned. No payload follows: the refusal must come from the header
    // alone.
    const QByteArray huge = QByteArray::fromHex("05010203 04ffffffff");
    for (const Row& row : {
             Row{QByteArray(), QStringLiteral("el proxy cerro tras 0 de 9 bytes")},
             Row{QByteArray::fromHex("06010203"),
                 QStringLiteral("el proxy cerro tras 4 de 9 bytes")},
             Row{encode(UDP_DATA, QStringLiteral("1.2.3.4"), "0123456789").left(11),
                 QStringLiteral("el proxy cerro tras 2 de 10 bytes")},
             Row{oversize + QByteArray(16385, 'x'),
                 QStringLiteral("bloque de 16385 bytes, tope 16384")},
             Row{huge, QStringLiteral("bloque de 4294967295 bytes, tope 16384")},
         }) {
        // Header and payload are counted apart: a block cut to 11 bytes has its full header of 9,
        // so the text speaks of 2 of 10 and not of 11 of 19.
        BlockReader reader(source(row.stream));
        EXPECT_EQ(caught([&] { reader.next(); }),
                  std::make_pair(std::optional(Kind::Proxy), row.text));
    }
    // A socket failure below comes through as it is.
    BlockReader failing([](int) -> QByteArray { throw TimeoutError("timed out"); });
    EXPECT_EQ(caught([&] { failing.read_exact(8); }).first, Kind::Timeout);
}

TEST(ProxyReader, RandomAndTruncatedInputNeverYieldsMoreThanWasSent) {
    const QList<QByteArray> streams = {
        encode(UDP_CONTROL, QStringLiteral("1.2.3.4"), "abc") +
            encode(SYSTEM, QStringLiteral("0.0.0.0"), "\x02") +
            encode(TCP_DATA, QStringLiteral("0.0.0.0"), QByteArray(300, 'q')),
        encode(TCP_STATUS) +
            encode(UDP_DATA, QStringLiteral("255.255.255.255"), QByteArray(40, '\xc0')),
    };
    QList<QByteArray> inputs = support::random_inputs(3000, 64);
    inputs += support::mangled_inputs(streams, 300);
    for (const QByteArray& input : inputs) {
        // Seven bytes per read is less than a header, so each complete header is put together from
        // more than one read.
        BlockReader reader(source(input, 7));
        qsizetype consumed = 0;
        try {
            // The way out of this loop is the ProxyError at the end of the input or at a bad size.
            // A reader that kept making up blocks would reach the FAIL below.
            for (int i = 0; i < 1000; ++i) {
                const Block b = reader.next();
                ASSERT_GE(b.type, 0);
                ASSERT_LE(b.type, 255);
                ASSERT_LE(b.payload.size(), MAX_BLOCK);
                ASSERT_EQ(b.address.count(QLatin1Char('.')), 3);
                // A block accounts for its header and its payload, so the sum passing the input's
                // size would mean bytes that were never sent.
                consumed += HEADER_SIZE + b.payload.size();
                ASSERT_LE(consumed, input.size());
            }
            FAIL() << "more blocks than bytes";
        } catch (const ProxyError&) {
        }
    }
}
