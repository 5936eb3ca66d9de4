#pragma once
// The datagram trace written to standard error when PARLONET_DEBUG is set. The
// UDP dispatcher and the proxy tunnel share it, so both print the same lines.

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <QTime>

namespace core::debug_log {

enum class Mode {
    Off,  // PARLONET_DEBUG unset or empty
    On,   // any other value: every datagram except voice
    All,  // "all": voice packets too
};

inline constexpr QStringView NOTE_HANDLER = u"-> handler";
inline constexpr QStringView NOTE_INCOMING = u"-> entrante";
inline constexpr QStringView NOTE_DROPPED = u"-> DESCARTADO (nadie registrado para esa IP)";

// The mode PARLONET_DEBUG asked for; read from the environment once, on first use.
Mode mode();
// Overrides the mode, for tests.
void set_mode(Mode mode);
Mode mode_from_value(const QByteArray& value);

// GSM voice packets start with 0xC0 0x03.
bool is_voice(const QByteArray& data);
// Whether a datagram is to be traced in the current mode.
bool wants(const QByteArray& data);

// The first max_bytes bytes as b'...': printable ASCII as it is, backslash,
// tab, LF and CR as \\ \t \n \r, anything else as \xNN.
QString quote_bytes(const QByteArray& data, int max_bytes = 32);

// One trace line without the line end. An empty note still leaves the space
// that separates it.
QString format_line(const QTime& time, bool sent, QStringView key, const QString& ip, int port,
                    const QByteArray& data, QStringView note);

// The local wall time with milliseconds. Not QTime::currentTime(): Qt re-runs
// tzset() on every call, which reallocates libc's zone string under our other
// threads.
QTime local_now();

// Writes text plus a line end to standard error in a single write, so lines
// from different threads never interleave.
void write_line(const QString& text);

// Trace a datagram now (local time) if the mode wants it.
void log_sent(QStringView key, const QString& ip, int port, const QByteArray& data);
// A send that did not go out: the line of the send, with "(failed: reason)" as its note.
void log_send_failed(QStringView key, const QString& ip, int port, const QByteArray& data,
                     const QString& reason);
void log_received(QStringView key, const QString& ip, int port, const QByteArray& data,
                  QStringView note);

}  // namespace core::debug_log
