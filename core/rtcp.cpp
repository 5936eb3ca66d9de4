/*
 * Composes and parses the SDES commands exchanged with the directory servers. For sending,
 * common_items puts the command word in LOC, ping or probe adds its own PRIV items, and
 * build_packet serialises the list behind an empty report. For receiving, parse flattens the items
 * of the SDES sub-packets into one list, which parse_ping_response and probe_token search in
 * order. Building throws on an oversized value, while malformed input only yields fewer or shorter
 * items.
 */
#include "core/rtcp.h"

#include "core/errors.h"

namespace core::rtcp {

namespace {

// High byte first, as network order requires: 0x1234 goes out as 12 34.
void append_u16(QByteArray& out, std::uint32_t v) {
    out.append(static_cast<char>((v >> 8) & 0xFF));
    out.append(static_cast<char>(v & 0xFF));
}

void append_u32(QByteArray& out, std::uint32_t v) {
    append_u16(out, v >> 16);
    append_u16(out, v & 0xFFFF);
}

std::uint8_t byte_at(const QByteArray& data, qsizetype i) {
    return static_cast<std::uint8_t>(data[i]);
}

// Items of one SDES body (everything after the 4-byte header). Only the first
// chunk is read: the servers never send more than one.
void parse_sdes_body(QByteArray body, bool padded, Items& out) {
    if (padded && !body.isEmpty()) {
        // The last byte counts the padding, itself included. A count of 0, or one that would
        // swallow the whole body, discards the body without reading any item.
        const int pad = byte_at(body, body.size() - 1);
        if (pad == 0 || pad >= body.size()) return;
        body.chop(pad);
    }
    qsizetype pos = 4;  // SSRC
    while (pos + 2 <= body.size()) {
        const int type = byte_at(body, pos);
        if (type == 0) break;
        const qsizetype len = byte_at(body, pos + 1);
        // mid() clips at the end of the body: a length of 10 with 3 bytes left stores those 3, and
        // pos then passes the end and stops the loop.
        out.append({type, body.mid(pos + 2, len)});
        pos += 2 + len;
    }
}

Items common_items(const QString& callsign, const char* command, int rtp_port) {
    return {
        {CNAME, callsign.toUtf8()},
        {NAME, {}},
        {EMAIL, {}},
        {PHONE, {}},
        {LOC, QByteArray(command)},
        {TOOL, {}},
        {PRIV, QByteArray("\x01P") + QByteArray::number(rtp_port)},
    };
}

const QByteArray D0_ITEM("\001D0");

}  // namespace

QByteArray build_rr(std::uint32_t ssrc) {
    QByteArray out;
    out.append(static_cast<char>(0xC0));
    out.append(static_cast<char>(PT_RR));
    append_u16(out, 1);
    append_u32(out, ssrc);
    return out;
}

QByteArray build_sdes(std::uint32_t ssrc, const Items& items) {
    QByteArray body;
    append_u32(body, ssrc);
    for (const auto& [type, value] : items) {
        if (value.size() > 255)
            throw FormatError(QStringLiteral("item SDES tipo %1 excede 255 bytes").arg(type));
        body.append(static_cast<char>(type & 0xFF));
        body.append(static_cast<char>(value.size()));
        body.append(value);
    }
    // At least one zero must end the item list, since parse_sdes_body stops at type 0. The last
    // four bytes are the padding, whose final 4 is its own size.
    body.append('\0');
    while (body.size() % 4 != 0) body.append('\0');
    body.append(4, '\0');
    body.append(QByteArray("\x00\x00\x00\x04", 4));

    QByteArray out;
    // 0xE1 is version 3, the padding bit 0x20 that parse tests, and one chunk.
    out.append(static_cast<char>(0xE1));
    out.append(static_cast<char>(PT_SDES));
    // The body size in words is already the length field, as the header word is not counted: with
    // no items the body is 16 bytes and the field is 4.
    append_u16(out, static_cast<std::uint32_t>(body.size() / 4));
    out.append(body);
    return out;
}

QByteArray build_packet(const Items& items, std::uint32_t ssrc) {
    return build_rr(ssrc) + build_sdes(ssrc, items);
}

Items parse(const QByteArray& data) {
    Items items;
    qsizetype off = 0;
    while (data.size() - off >= 4) {
        const std::uint8_t flags = byte_at(data, off);
        const int type = byte_at(data, off + 1);
        const qsizetype words = (qsizetype(byte_at(data, off + 2)) << 8) | byte_at(data, off + 3);
        const qsizetype end = off + 4 + 4 * words;
        // A sub-packet that runs past the datagram stops the walk; items gathered before it are
        // kept.
        if (end > data.size()) break;
        if (type == PT_SDES) parse_sdes_body(data.mid(off + 4, end - off - 4), flags & 0x20, items);
        off = end;
    }
    return items;
}

QByteArray ping(const QString& callsign, int rtp_port) {
    Items items = common_items(callsign, "PING", rtp_port);
    items.append({PRIV, D0_ITEM});
    return build_packet(items);
}

std::optional<int> parse_ping_response(const QByteArray& data) {
    for (const auto& [type, value] : parse(data)) {
        if (type != PHONE || value.isEmpty()) continue;
        // Servers may pad the number with blanks or a line end. Past those, plain
        // digits only, and only what fits a UDP port: a longer number would
        // overflow and hand the keepalive a bogus port.
        const QByteArray digits = value.trimmed();
        // The first non-empty PHONE item decides: if it holds only blanks or a non-digit, later
        // ones are not tried.
        if (digits.isEmpty()) return std::nullopt;
        int port = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return std::nullopt;
            port = port * 10 + (c - '0');
            // Checking after each digit keeps port at 655359 at most, well within int.
            if (port > 65535) return std::nullopt;
        }
        return port;
    }
    return std::nullopt;
}

QByteArray probe(const QString& callsign, const QString& token, int rtp_port) {
    Items items = common_items(callsign, "PROBE", rtp_port);
    items.append({PRIV, QByteArray("\x01T") + token.toUtf8()});
    items.append({PRIV, D0_ITEM});
    return build_packet(items);
}

std::optional<QString> probe_token(const QByteArray& data) {
    for (const auto& [type, value] : parse(data)) {
        // The port item also has type PRIV but starts with 0x01 "P", so the type alone would not
        // find the token.
        if (type == PRIV && value.startsWith("\x01T")) return QString::fromLatin1(value.mid(2));
    }
    return std::nullopt;
}

}  // namespace core::rtcp
