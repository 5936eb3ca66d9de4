/*
 * Builds and reads the datagrams two stations exchange directly: control packets made of RTCP
 * sub-packets, and audio-port packets that carry GSM voice or text. The control builders put the
 * null report first, and the control readers go through one bounds-checked splitter, so they
 * accept a BYE or SDES at any position it reaches. Text is turned into Latin-1 bytes with CR line
 * ends on the way out and back on the way in. The functions share only constants, so calls need no
 * particular order.
 */
#include "core/qso_packets.h"

#include <cstdint>
#include <vector>

namespace core::qso_packets {

namespace {

// The null Receiver Report that leads every control datagram.
const QByteArray NULL_RR("\xC0\xC9\x00\x01\x00\x00\x00\x00", 8);
const QByteArray NDATA("oNDATA");
constexpr qsizetype MAX_ITEM = 255;

// Plain char may be signed: without the cast 0xC0 could read as -64 and break the shifts and
// comparisons. The caller checks the index.
std::uint8_t byte_at(const QByteArray& data, qsizetype i) {
    return static_cast<std::uint8_t>(data[i]);
}

// ISO-8859-1 that never fails: whatever Latin-1 cannot hold becomes one "?" per
// character (a surrogate pair is one character).
QByteArray latin1(const QString& text) {
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.unicode() < 256) {
            out.append(static_cast<char>(c.unicode()));
            continue;
        }
        out.append('?');
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
    }
    return out;
}

QByteArray lf_to_cr(QByteArray bytes) {
    return bytes.replace('\n', '\r');
}

// The length is one byte, so a longer value is cut rather than let it corrupt
// the item list (the own name comes straight from the settings).
void append_item(QByteArray& out, int type, const QByteArray& value) {
    const QByteArray v = value.left(MAX_ITEM);
    out.append(static_cast<char>(type));
    out.append(static_cast<char>(v.size()));
    out.append(v);
}

struct Span {
    qsizetype off;
    qsizetype len;
};

// RTCP sub-packets of a control datagram, up to the first one with a foreign
// version or one that runs past the end.
std::vector<Span> sub_packets(const QByteArray& data) {
    std::vector<Span> out;
    qsizetype off = 0;
    while (data.size() - off >= 4) {
        const int version = byte_at(data, off) >> 6;
        if (version != 3 && version != 1) break;
        // The length field counts 32-bit words after the first, so 00 03 means (3 + 1) * 4 = 16
        // bytes. The result is at least 4, so the loop always advances.
        const qsizetype words = (qsizetype(byte_at(data, off + 2)) << 8) | byte_at(data, off + 3);
        const qsizetype len = (words + 1) * 4;
        if (len > data.size() - off) break;
        out.push_back({off, len});
        off += len;
    }
    return out;
}

bool has_type(const QByteArray& data, int type) {
    for (const Span& s : sub_packets(data)) {
        if (byte_at(data, s.off + 1) == type) return true;
    }
    return false;
}

}  // namespace

QByteArray build_sdes(const QString& callsign, const QString& name) {
    QByteArray own = latin1(callsign);
    // Padding to 15 columns lets parse_station split callsign and name at a fixed position.
    if (own.size() < 15) own.append(15 - own.size(), ' ');
    own.append(latin1(name));

    // The low five bits of 0xC1 give one chunk; parse_sdes_item skips a packet whose count is 0.
    QByteArray sdes("\xC1\xCA\x00\x00\x00\x00\x00\x00", 8);  // length filled in below
    append_item(sdes, SDES_CNAME, "CALLSIGN");
    append_item(sdes, SDES_NAME, own);
    append_item(sdes, SDES_EMAIL, "CALLSIGN");
    append_item(sdes, SDES_PHONE, "08:30");
    append_item(sdes, SDES_TOOL, CLIENT_TOOL);
    append_item(sdes, SDES_PRIV, QByteArray("\x01P") + QByteArray::number(AUDIO_PORT));
    // The escape is octal because a hex one would take D and 0 as further digits.
    append_item(sdes, SDES_PRIV, "\001D0");
    sdes.append(2, '\0');
    while (sdes.size() % 4 != 0) sdes.append('\0');
    // The header word is not counted, matching the + 1 in sub_packets.
    const qsizetype words = (sdes.size() - 4) / 4;
    sdes[2] = static_cast<char>((words >> 8) & 0xFF);
    sdes[3] = static_cast<char>(words & 0xFF);
    return NULL_RR + sdes;
}

QByteArray build_bye() {
    // The explicit size keeps the embedded zeros. 4 header bytes, 4 of SSRC, the length byte 7 and
    // 7 characters make 16, hence the length field 3.
    return NULL_RR + QByteArray("\xC1\xCB\x00\x03\x00\x00\x00\x00\x07jan2002", 16);
}

QByteArray build_voice(int seq, const QList<QByteArray>& gsm_frames) {
    // The sequence wraps at 16 bits: 65536 is sent as 0.
    const unsigned s = static_cast<unsigned>(seq) & 0xFFFF;
    QByteArray out;
    out.reserve(12 + GSM_FRAME_BYTES * gsm_frames.size());
    out.append(static_cast<char>(0xC0));
    out.append(static_cast<char>(AUDIO_PT));
    out.append(static_cast<char>(s >> 8));
    out.append(static_cast<char>(s & 0xFF));
    out.append(8, '\0');  // timestamp and SSRC
    for (const QByteArray& f : gsm_frames) out.append(f);
    return out;
}

QByteArray build_info(const QString& text) {
    // The CR right after the tag is what makes classify_ndata return Info; build_chat leaves it
    // out.
    return NDATA + '\r' + lf_to_cr(latin1(text)) + '\0';
}

QByteArray build_chat(const QString& callsign, const QString& text) {
    return NDATA + lf_to_cr(latin1(callsign + QStringLiteral("> ") + text)) + '\0';
}

bool is_bye(const QByteArray& data) {
    return has_type(data, RTCP_BYE);
}

bool is_sdes(const QByteArray& data) {
    return has_type(data, RTCP_SDES);
}

std::optional<QString> parse_sdes_item(const QByteArray& data, int want) {
    for (const Span& s : sub_packets(data)) {
        if (byte_at(data, s.off + 1) != RTCP_SDES || (byte_at(data, s.off) & 0x1F) == 0) continue;
        const qsizetype end = s.off + s.len;
        qsizetype pos = s.off + 8;
        while (end - pos >= 2) {
            const int type = byte_at(data, pos);
            const qsizetype len = byte_at(data, pos + 1);
            // A zero type or an overrunning item ends this sub-packet only; the search goes on in
            // the next one.
            if (type == 0 || len > end - pos - 2) break;
            if (type == want) return QString::fromLatin1(data.mid(pos + 2, len));
            pos += 2 + len;
        }
    }
    return std::nullopt;
}

std::pair<QString, QString> parse_station(const QByteArray& data) {
    const QString item = parse_sdes_item(data, SDES_NAME).value_or(QString());
    if (item.isEmpty()) return {};
    // Undoes the padding of build_sdes: "AB1CD", ten blanks and "Test" give ("AB1CD", "Test"). An
    // item of 15 characters or fewer leaves the name empty.
    return {item.left(15).trimmed().toUpper(), item.mid(15).trimmed()};
}

std::pair<NdataKind, QString> classify_ndata(const QByteArray& data) {
    // Drops six bytes without comparing them, so the caller must already have recognised the tag.
    QByteArray raw = data.mid(NDATA.size());
    const qsizetype nul = raw.indexOf('\0');
    if (nul >= 0) raw.truncate(nul);
    const QString body = QString::fromLatin1(raw.replace('\r', '\n'));

    if (body.startsWith(QLatin1Char('\n'))) return {NdataKind::Info, body.mid(1)};

    // "CALL> text" is chat; a conference's station list (no leading CR) is not.
    qsizetype n = 0;
    while (n < body.size() && !body[n].isSpace() && body[n] != QLatin1Char('>')) ++n;
    // "AB> hi" stops at n = 2 and is chat; "A> hi" is too short, and "to all> hi" stops at the
    // blank, so both are Info.
    if (n >= 2 && n < body.size() && body[n] == QLatin1Char('>')) return {NdataKind::Chat, body};
    return {NdataKind::Info, body};
}

std::optional<QList<QByteArray>> parse_voice(const QByteArray& data) {
    if (data.isEmpty() || byte_at(data, 0) != 0xC0) return std::nullopt;
    QList<QByteArray> frames;
    // A packet of 12 + 4 * 33 = 144 bytes gives four frames. A partial frame at the end is
    // dropped, and a bare header gives an empty list, not nullopt.
    for (qsizetype pos = 12; data.size() - pos >= GSM_FRAME_BYTES; pos += GSM_FRAME_BYTES)
        frames.append(data.mid(pos, GSM_FRAME_BYTES));
    return frames;
}

}  // namespace core::qso_packets
