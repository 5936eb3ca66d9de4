#pragma once
// Inside the APRS-IS client: the state its threads share, one run's stop event
// and socket, and the thread bodies. Only aprs_client*.cpp include this.

#include "app/aprs_client.h"

#include "app/aprs.h"
#include "app/aprs_log.h"
#include "core/errors.h"
#include "core/net/socket.h"

#include <QLoggingCategory>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#ifdef __linux__
#include <pthread.h>
#endif

namespace app::aprs_client_detail {

inline void log_info(const QString& text) {
    qCInfo(app::aprs_log, "%s", qUtf8Printable(text));
}
inline void log_warning(const QString& text) {
    qCWarning(app::aprs_log, "%s", qUtf8Printable(text));
}
inline void log_error(const QString& text) {
    qCCritical(app::aprs_log, "%s", qUtf8Printable(text));
}

inline constexpr double NEVER = -std::numeric_limits<double>::infinity();

inline const QString DISCONNECTED = QStringLiteral("disconnected");
inline const QString CONNECTING = QStringLiteral("connecting");
inline const QString CONNECTED = QStringLiteral("connected");
inline const QString VERIFIED = QStringLiteral("verified");
inline const QString FAILED = QStringLiteral("error");

inline void name_thread(const char* name) {
#ifdef __linux__
    pthread_setname_np(pthread_self(), name);
#else
    (void)name;
#endif
}

// What goes on the wire: ASCII only (accented letters are dropped, not
// mangled), and never a line end inside a line, so no text from a received
// packet can smuggle a second line into ours.
inline QByteArray wire_line(const QString& line) {
    QByteArray out;
    out.reserve(line.size() + 2);
    for (const QChar c : line) {
        const char16_t u = c.unicode();
        if (u < 128 && u != u'\r' && u != u'\n') out.append(static_cast<char>(u));
    }
    out.append("\r\n", 2);
    return out;
}

inline QString error_text(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

// A callback that throws is logged and changes nothing.
template <class Fn, class... Args>
inline void invoke(const Fn& fn, const char* name, const Args&... args) {
    if (!fn) return;
    try {
        fn(args...);
    } catch (const std::exception& e) {
        log_warning(QStringLiteral("APRS %1: %2").arg(QLatin1String(name), error_text(e)));
    } catch (...) {
        log_warning(QStringLiteral("APRS %1: unknown exception").arg(QLatin1String(name)));
    }
}

struct Callbacks {
    AprsClient::StateFn on_state;
    AprsClient::MessageFn on_message;
    AprsClient::AckFn on_ack;
    AprsClient::RawFn on_raw;
};

enum ThreadIndex { CONN = 0, TX = 1, KA = 2, RETRY = 3, THREADS = 4 };

// One start()..stop(): its own stop event, waker and socket, so a thread of an
// earlier run that is still finishing can never act on a later one.
struct Run {
    std::atomic<bool> stopped{false};  // written under State::mu
    bool done[THREADS] = {};           // under State::mu
    core::net::Waker waker;            // ends a connect in progress
    std::mutex sock_mutex;
    std::shared_ptr<core::net::TcpConnection> sock;

    // Wakes a reader and a writer blocked on the socket; the descriptor closes
    // when the last of them lets go of it.
    void close_socket() {
        std::shared_ptr<core::net::TcpConnection> taken;
        {
            std::lock_guard lock(sock_mutex);
            taken = std::move(sock);
        }
        if (taken) taken->shutdown();
    }
};

struct Pending {
    QString addressee;
    QString line;
    double last_tx = 0;
    int tries = 0;
};

struct State {
    State(QString call_, QString code_, QString host_, int port_, QString filter_, QString version_,
          std::shared_ptr<MessageStore> store_, bool auto_ack_, AprsClientTimings timings_)
        : call(std::move(call_)),
          code(std::move(code_)),
          host(std::move(host_)),
          port(port_),
          version(std::move(version_)),
          auto_ack(auto_ack_),
          t(std::move(timings_)),
          store(store_ ? std::move(store_) : std::make_shared<MessageStore>()),
          callbacks(std::make_shared<const Callbacks>()),
          filter(std::move(filter_)) {
        if (t.backoff.empty()) t.backoff.push_back(AprsClientTimings{}.backoff.back());
    }

    const QString call;
    const QString code;
    const QString host;
    const int port;
    const QString version;
    const bool auto_ack;
    AprsClientTimings t;
    const std::shared_ptr<MessageStore> store;

    // The stop events of the runs and the outgoing queue share one lock and
    // one condition, so the writer wakes for a line and for stopping alike.
    std::mutex mu;
    std::condition_variable cv;
    std::deque<QString> queue;

    std::mutex cb_mutex;
    std::shared_ptr<const Callbacks> callbacks;

    mutable std::mutex state_mutex;
    QString state = DISCONNECTED;
    // A thread's report from its state change to the end of its callback, so
    // that stop()'s "disconnected" (which waits for it, bounded) comes after
    // every change a thread made before stop() gave up on it.
    int reporting = 0;
    std::thread::id reporter;
    std::condition_variable reported;
    QString detail;
    std::atomic<bool> verified{false};

    mutable std::mutex filter_mutex;
    QString filter;

    // Held around the store updates of an acknowledgement and of a retry round,
    // so a retransmission can never mark "pending" over an "acked" that came
    // in between. Never held while calling a callback.
    std::mutex order_mutex;
    std::mutex msg_mutex;
    int counter = 0;
    std::map<QString, Pending> pending;
    double last_beacon = NEVER;

    std::atomic<double> last_tx{NEVER};

    double now() const {
        if (t.clock) return t.clock();
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    // True when the run was stopped (at once or during the wait).
    bool wait_stop(Run& run, double seconds) {
        std::unique_lock lock(mu);
        if (seconds <= 0) return run.stopped.load();
        return cv.wait_for(lock, std::chrono::duration<double>(seconds),
                           [&] { return run.stopped.load(); });
    }

    void stop_run(Run& run) {
        {
            std::lock_guard lock(mu);
            run.stopped = true;
            // Lines are never kept for a later connection.
            queue.clear();
        }
        cv.notify_all();
        run.waker.wake();
        run.close_socket();
    }

    void thread_done(Run& run, ThreadIndex index) {
        {
            std::lock_guard lock(mu);
            run.done[index] = true;
        }
        cv.notify_all();
    }

    void enqueue(QString line) {
        {
            std::lock_guard lock(mu);
            queue.push_back(std::move(line));
        }
        cv.notify_all();
    }

    std::shared_ptr<const Callbacks> current_callbacks() {
        std::lock_guard lock(cb_mutex);
        return callbacks;
    }

    template <class Change>
    void change_callbacks(Change change) {
        std::lock_guard lock(cb_mutex);
        auto next = std::make_shared<Callbacks>(*callbacks);
        change(*next);
        callbacks = std::move(next);
    }

    bool connected() const {
        std::lock_guard lock(state_mutex);
        return state == CONNECTED || state == VERIFIED;
    }

    // run: the run of the reporting thread, null for start() and stop(). Its
    // flag is read under the state lock, which stop() takes for its final
    // "disconnected" only after setting it: a thread left behind by stop()
    // can change neither state nor verified after that. verified_now, when
    // given, changes together with the state. A change once made is always
    // reported, and before stop()'s own report unless its callback outlasts the
    // join time-out twice; stop() reports nothing when the state already reads
    // "disconnected".
    void report_state(const Run* run, const QString& new_state, const QString& new_detail,
                      std::optional<bool> verified_now = std::nullopt) {
        {
            std::unique_lock lock(state_mutex);
            if (run) {
                if (run->stopped.load()) return;
            } else {
                // Not from inside that report's own callback (it may stop the client).
                (void)reported.wait_for(lock, std::chrono::duration<double>(t.join_timeout), [&] {
                    return reporting == 0 || reporter == std::this_thread::get_id();
                });
            }
            if (verified_now) verified = *verified_now;
            if (state == new_state && detail == new_detail) return;
            state = new_state;
            detail = new_detail;
            if (run) {
                ++reporting;
                reporter = std::this_thread::get_id();
            }
        }
        log_info(QStringLiteral("APRS estado: %1 %2").arg(new_state, new_detail));
        const auto cbs = current_callbacks();
        invoke(cbs->on_state, "on_state", new_state, new_detail);
        if (run) {
            std::lock_guard lock(state_mutex);
            --reporting;
            reported.notify_all();
        }
    }

    QString target() const { return QStringLiteral("%1:%2").arg(host).arg(port); }

    QString current_filter() const {
        std::lock_guard lock(filter_mutex);
        return filter;
    }

    QString next_msg_no() {
        std::lock_guard lock(msg_mutex);
        counter = counter % 99 + 1;
        return QStringLiteral("%1").arg(counter, 2, 10, QLatin1Char('0'));
    }
};

// The four threads of a run.
void conn_main(const std::shared_ptr<State>& sp, const std::shared_ptr<Run>& rp);
void tx_main(const std::shared_ptr<State>& sp, const std::shared_ptr<Run>& rp);
void ka_main(const std::shared_ptr<State>& sp, const std::shared_ptr<Run>& rp);
void retry_main(const std::shared_ptr<State>& sp, const std::shared_ptr<Run>& rp);

}  // namespace app::aprs_client_detail
