/*
 * Turns datagrams into one-line text records on standard error, when the current mode asks for
 * them. Each log call first tests the payload with wants(), so an unwanted datagram costs no
 * formatting; then it takes the time, builds the line with format_line() and passes it to
 * write_line(). The mode lives in one atomic cell that any thread may read or change, and one
 * mutex keeps the output of different threads apart.
 */
#include "core/debug_log.h"

#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace core::debug_log {

namespace {

// Built on first use, so even a set_mode() that comes first reads the environment and then
// replaces the result. An unset variable makes getenv() return null, which becomes an empty array
// and so Mode::Off.
std::atomic<Mode>& mode_cell() {
    static std::atomic<Mode> cell{mode_from_value(QByteArray(std::getenv("PARLONET_DEBUG")))};
    return cell;
}

std::mutex& write_mutex() {
    static std::mutex m;
    return m;
}

}  // namespace

QTime local_now() {
    // localtime_r() is not required to load the time zone itself. The static initialiser runs
    // once, even when several threads arrive together.
    static const bool zone_loaded = [] {
        tzset();
        return true;
    }();
    (void)zone_loaded;
    const auto now = std::chrono::system_clock::now();
    const std::time_t secs = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm tm{};
    localtime_r(&secs, &tm);
    // A leap second can give tm_sec = 60, which QTime would reject as invalid, so it is shown as
    // 59.
    return QTime(tm.tm_hour, tm.tm_min, qMin(tm.tm_sec, 59), static_cast<int>(ms));
}

// The comparison is exact: "ALL" and "0" both give Mode::On.
Mode mode_from_value(const QByteArray& value) {
    if (value.isEmpty()) return Mode::Off;
    return value == "all" ? Mode::All : Mode::On;
}

Mode mode() {
    // Relaxed order is enough because no other data depends on the mode.
    return mode_cell().load(std::memory_order_relaxed);
}

void set_mode(Mode m) {
    mode_cell().store(m, std::memory_order_relaxed);
}

bool is_voice(const QByteArray& data) {
    // The size test comes first so short datagrams are not read past their end. Without the casts
    // a signed char would hold 0xC0 as -64 and never match.
    return data.size() >= 2 && static_cast<unsigned char>(data[0]) == 0xC0 &&
           static_cast<unsigned char>(data[1]) == 0x03;
}

bool wants(const QByteArray& data) {
    switch (mode()) {
        case Mode::Off:
            return false;
        case Mode::All:
            return true;
        case Mode::On:
            break;
    }
    return !is_voice(data);
}

QString quote_bytes(const QByteArray& data, int max_bytes) {
    static const char HEX[] = "0123456789abcdef";
    // A negative limit counts as zero. format_line() prints the full size separately, so a cut
    // payload can still be recognised.
    const qsizetype n = qMin<qsizetype>(data.size(), qMax(0, max_bytes));
    QString out;
    // The worst case is four characters per byte, as in \xc0, plus b and the two quotes.
    out.reserve(n * 4 + 3);
    out += QLatin1String("b'");
    for (qsizetype i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        switch (c) {
            case '\\':
                out += QLatin1String("\\\\");
                break;
            case '\t':
                out += QLatin1String("\\t");
                break;
            case '\n':
                out += QLatin1String("\\n");
                break;
            case '\r':
                out += QLatin1String("\\r");
                break;
            default:
                if (c >= 0x20 && c <= 0x7e) {
                    out += QLatin1Char(static_cast<char>(c));
                } else {
                    out += QLatin1String("\\x");
                    out += QLatin1Char(HEX[c >> 4]);
                    out += QLatin1Char(HEX[c & 0x0f]);
                }
        }
    }
    out += QLatin1Char('\'');
    return out;
}

QString format_line(const QTime& time, bool sent, QStringView key, const QString& ip, int port,
                    const QByteArray& data, QStringView note) {
    QString line = time.toString(QStringLiteral("HH:mm:ss.zzz"));
    line += QLatin1String(sent ? " >>> " : " <<< ");
    line += key;
    // Short keys are padded to five characters to keep the columns aligned; a longer key is kept
    // whole and shifts the rest.
    for (qsizetype pad = key.size(); pad < 5; ++pad) line += QLatin1Char(' ');
    line += QLatin1Char(' ');
    line += ip;
    line += QLatin1Char(':');
    line += QString::number(port);
    line += QLatin1Char(' ');
    line += QString::number(data.size()).rightJustified(4, QLatin1Char(' '));
    line += QLatin1String("B ");
    line += quote_bytes(data);
    line += QLatin1Char(' ');
    line += note;
    return line;
}

void write_line(const QString& text) {
    QByteArray bytes = text.toUtf8();
    bytes += '\n';
    // Held across the whole loop, so a line that needs several write() calls is still not mixed
    // with another thread's. The text is converted before locking to keep the wait short.
    std::lock_guard lock(write_mutex());
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, static_cast<size_t>(left));
        if (n < 0) {
            // Interrupted before any byte was written, so the same range is tried again.
            if (errno == EINTR) continue;
            return;  // nowhere left to report it
        }
        p += n;
        left -= n;
    }
}

void log_sent(QStringView key, const QString& ip, int port, const QByteArray& data) {
    if (!wants(data)) return;
    write_line(format_line(local_now(), true, key, ip, port, data, {}));
}

void log_send_failed(QStringView key, const QString& ip, int port, const QByteArray& data,
                     const QString& reason) {
    if (!wants(data)) return;
    const QString note = QLatin1String("(failed: ") + reason + QLatin1Char(')');
    write_line(format_line(local_now(), true, key, ip, port, data, note));
}

void log_received(QStringView key, const QString& ip, int port, const QByteArray& data,
                  QStringView note) {
    if (!wants(data)) return;
    write_line(format_line(local_now(), false, key, ip, port, data, note));
}

}  // namespace core::debug_log
