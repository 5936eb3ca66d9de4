#pragma once
// Directory-side control packets: the RTCP dialect (version 3) the directory
// servers speak on UDP 5199: the keepalive PING and the port-test PROBE.
// Pure functions; safe from any thread.

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <optional>
#include <utility>

namespace core::rtcp {

inline constexpr int VERSION = 3;
inline constexpr int PT_RR = 201;
inline constexpr int PT_SDES = 202;
inline constexpr int CNAME = 1;
inline constexpr int NAME = 2;
inline constexpr int EMAIL = 3;
inline constexpr int PHONE = 4;  // in server replies: the public source port
inline constexpr int LOC = 5;    // the command word: "PING", "PROBE"
inline constexpr int TOOL = 6;
inline constexpr int NOTE = 7;   // "WAIT" in a rate-limited PROBE reply
inline constexpr int PRIV = 8;

// One SDES item: type and value (at most 255 bytes on the wire).
using Item = std::pair<int, QByteArray>;
using Items = QList<Item>;

// The 8-byte empty Receiver Report.
QByteArray build_rr(std::uint32_t ssrc = 0);
// An SDES packet with RTCP padding. Throws FormatError
// "item SDES tipo {typ} excede 255 bytes" for a value over 255 bytes.
QByteArray build_sdes(std::uint32_t ssrc, const Items& items);
// build_rr followed by build_sdes: the compound datagram the client sends.
QByteArray build_packet(const Items& items, std::uint32_t ssrc = 0);

// Every item of every SDES sub-packet, in order. Never fails.
Items parse(const QByteArray& data);

QByteArray ping(const QString& callsign, int rtp_port = 5198);
// The public port from the first non-empty PHONE item, if it is a decimal number.
std::optional<int> parse_ping_response(const QByteArray& data);

QByteArray probe(const QString& callsign, const QString& token, int rtp_port = 5198);
// The token of the first PRIV item starting 0x01 "T", decoded as ISO-8859-1.
std::optional<QString> probe_token(const QByteArray& data);

}  // namespace core::rtcp
