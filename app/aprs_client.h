#pragma once
// One APRS-IS connection for as long as the client runs: login, verified or
// receive-only, reconnection with back-off, rate-limited sending of beacons and
// messages, acknowledgements both ways, retransmission of the user's messages,
// duplicate suppression, keepalives and filter changes without reconnecting.
// It knows nothing of the window: it reports through four plain callbacks,
// called on its own threads.

#include "app/aprs_settings.h"
#include "app/message_store.h"

#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace app {

namespace aprs_client_detail {
struct State;
struct Run;
}  // namespace aprs_client_detail

// Every time of the client, in seconds. The defaults are the production
// values; tests scale them down.
struct AprsClientTimings {
    double sock_timeout = 5.0;      // read time-out: the reader looks at the stop event this often
    double connect_timeout = 10.0;  // TCP connect
    double keepalive_period = 300.0;  // check period and idle time before a keepalive
    std::vector<double> backoff{5, 10, 20, 30, 60, 120, 300};  // waits before reconnecting
    double tx_min_gap = 1.0;         // least time between two lines written
    double ack_retry_period = 35.0;  // unacknowledged this long: send again
    int ack_max_tries = 4;           // transmissions of a message in all
    double beacon_min_gap = 570.0;   // least time between two beacons
    double retry_check = 5.0;        // how often the pending messages are looked at
    double join_timeout = 3.0;       // per thread, when stopping
    // Seconds for the times of last transmission, last beacon and the pending
    // messages; empty: a monotonic clock, so a change of the system time can
    // neither hold back nor hurry a retry or a beacon.
    std::function<double()> clock;

    // Every duration times factor (the clock and the counts stay).
    AprsClientTimings scaled(double factor) const;
};

// Received bytes to lines: UTF-8 decoded across chunk boundaries with invalid
// sequences replaced, cut at line feeds, trailing carriage returns removed. A
// partial line longer than LINE_LIMIT characters is thrown away.
class AprsLineBuffer {
  public:
    static constexpr qsizetype LINE_LIMIT = 8192;

    // Calls on_line for every complete line in the buffer after chunk (empty
    // lines included; the caller skips them).
    template <class OnLine>
    void feed(QByteArrayView chunk, OnLine&& on_line) {
        const qsizetype scanned = buffer_.size();
        buffer_.append(decoder_(chunk));
        qsizetype start = 0;
        qsizetype nl = buffer_.indexOf(u'\n', scanned);
        while (nl >= 0) {
            qsizetype end = nl;
            while (end > start && buffer_.at(end - 1) == u'\r') --end;
            on_line(buffer_.mid(start, end - start));
            start = nl + 1;
            nl = buffer_.indexOf(u'\n', start);
        }
        if (start > 0) buffer_.remove(0, start);
        if (buffer_.size() > LINE_LIMIT) buffer_.clear();
    }
    // Characters held of the unterminated last line.
    qsizetype buffered() const { return buffer_.size(); }

  private:
    QStringDecoder decoder_{QStringDecoder::Utf8};
    QString buffer_;
};

class AprsClient {
  public:
    static constexpr int DEFAULT_PORT = 14580;
    static constexpr int DEDUPE_MAX = 60;
    static constexpr int RECV_CHUNK = 4096;
    static constexpr qsizetype LINE_LIMIT = AprsLineBuffer::LINE_LIMIT;

    using StateFn = std::function<void(const QString& state, const QString& detail)>;
    using MessageFn =
        std::function<void(const QString& source, const QString& text, const QString& msg_no)>;
    using AckFn = std::function<void(const QString& msg_no, const QString& kind)>;
    using RawFn = std::function<void(const QString& line)>;

    // store: shared with the caller (the window keeps one for its whole life);
    // null gives the client a store of its own. Creates nothing active.
    AprsClient(const QString& callsign, const QString& code, const QString& host,
               int port = DEFAULT_PORT, const QString& filter = QString(),
               const QString& version = QString(), std::shared_ptr<MessageStore> store = nullptr,
               bool auto_ack = true, AprsClientTimings timings = {});
    // Stops the client when it still runs.
    ~AprsClient();
    AprsClient(const AprsClient&) = delete;
    AprsClient& operator=(const AprsClient&) = delete;

    // Callbacks run on the client's threads; each may be unset, and may be set at
    // any time. One that throws is logged and changes nothing.
    void set_on_state(StateFn fn);
    void set_on_message(MessageFn fn);
    void set_on_ack(AckFn fn);
    void set_on_raw(RawFn fn);

    // Starts the four threads; nothing when they run already or the client was
    // stopped (a stopped client is replaced, not restarted). Without call sign
    // or host it reports "error" / "config" and starts nothing.
    void start();
    // Stops everything, waiting join_timeout per thread; ends in "disconnected".
    void stop();

    bool is_connected() const;
    bool is_verified() const;
    QString state() const;
    QString detail() const;
    QString filter() const;
    std::shared_ptr<MessageStore> store() const;

    // Queues a complete line (no line end); never blocks, empty lines are ignored.
    void send_raw(const QString& line);
    // Replaces the server-side filter of the open connection and of later logins.
    void set_filter(const QString& line);
    // Queues a beacon; false when there is none to send, the login is not
    // verified, or (unless forced) the last beacon is too recent.
    bool send_position(const QString& line, bool force = false);
    bool send_position(const AprsSettings& settings, bool force = false);
    // The message number, or empty text (unconfirmed, or nothing to send).
    QString send_message(const QString& addressee, const QString& text, bool confirmed = true);

  private:
    // What the threads touch; they hold it too, so one that missed the join
    // time-out still finds it alive.
    std::shared_ptr<aprs_client_detail::State> s_;
    std::mutex life_mutex_;  // start() and stop() against each other
    bool stopped_ = false;   // under life_mutex_: a stopped client never starts again
    std::shared_ptr<aprs_client_detail::Run> run_;
    std::vector<std::thread> threads_;
};

}  // namespace app
