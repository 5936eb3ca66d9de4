#pragma once
// Station-to-station datagrams: handshake SDES and BYE on the control port,
// GSM voice and "oNDATA" text messages on the audio port.
// Pure functions; safe from any thread. Text on the wire is ISO-8859-1.

#include "core/gsm.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>
#include <utility>

namespace core::qso_packets {

inline constexpr int CTRL_PORT = 5199;
inline constexpr int AUDIO_PORT = 5198;
inline constexpr int RTP_VERSION = 3;
inline constexpr int RTCP_RR = 201;
inline constexpr int RTCP_SDES = 202;
inline constexpr int RTCP_BYE = 203;
inline constexpr int SDES_CNAME = 1;
inline constexpr int SDES_NAME = 2;
inline constexpr int SDES_EMAIL = 3;
inline constexpr int SDES_PHONE = 4;
inline constexpr int SDES_LOC = 5;
inline constexpr int SDES_TOOL = 6;
inline constexpr int SDES_NOTE = 7;
inline constexpr int SDES_PRIV = 8;
inline constexpr int FRAME_COUNT = 4;
inline constexpr int BLOCK_SAMPLES = 640;
inline constexpr int AUDIO_PT = 3;
inline constexpr char CLIENT_TOOL[] = "E2.4.142";
inline constexpr int GSM_FRAME_BYTES = Gsm::FRAME_BYTES;

// Builders never throw: characters ISO-8859-1 cannot hold become "?", and an
// item longer than 255 bytes is cut to 255.
QByteArray build_sdes(const QString& callsign, const QString& name);
QByteArray build_bye();
QByteArray build_voice(int seq, const QList<QByteArray>& gsm_frames);
QByteArray build_info(const QString& text);
QByteArray build_chat(const QString& callsign, const QString& text);

// Parsers never fail: they give false, absent, empty texts or fewer frames.
bool is_bye(const QByteArray& data);
bool is_sdes(const QByteArray& data);
std::optional<QString> parse_sdes_item(const QByteArray& data, int want);
// (callsign, name) from the NAME item; two empty texts when there is none.
std::pair<QString, QString> parse_station(const QByteArray& data);

enum class NdataKind { Info, Chat };
// ("info" or "chat", text) of an "oNDATA" datagram.
std::pair<NdataKind, QString> classify_ndata(const QByteArray& data);
// The whole 33-byte GSM frames of a voice packet, or absent if it is not one.
std::optional<QList<QByteArray>> parse_voice(const QByteArray& data);

}  // namespace core::qso_packets
