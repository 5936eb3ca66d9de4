#include "tools/lab/aprs_server.h"

#include "tools/lab/own_copy.h"

#include "core/errors.h"
#include "core/net/socket.h"
#include "tools/lab/aprs_lines.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace lab {

using core::net::TcpConnection;
using namespace aprs_lines;
using Clock = std::chrono::steady_clock;

namespace {

const QByteArray BANNER = QByteArrayLiteral("# aprsc 2.1.14-g5e22b37");
// A partial line longer than this is thrown away up to its line end.
constexpr qsizetype MAX_PARTIAL = 64 * 1024;
// How long a connection we hung up on waits for the client to close its side, so
// what the client still sends is read and the close stays a clean end of stream
// (a close with unread bytes would reset the connection instead).
constexpr auto LINGER = std::chrono::seconds(2);
// Between the oversize piece and the good line: the client must have read the
// piece on its own before the line end arrives.
constexpr auto OVERSIZE_PAUSE = std::chrono::milliseconds(300);
constexpr qsizetype FEED_CHUNK = 32 * 1024;

}  // namespace

// A received line goes to a test with its text copied too.
static AprsReceived own_copy(const AprsReceived& r) {
    return {r.at, r.connection, own_copy(r.line)};
}

int aprs_passcode(const QString& callsign) {
    return aprs_lines::passcode(callsign);
}

struct AprsServer::State {
    struct Conn {
        int number = 0;
        AprsFault fault = AprsFault::None;
        std::unique_ptr<TcpConnection> tcp;
        // One writer at a time, so lines from different threads never interleave.
        std::mutex write_mutex;
        // Guards the descriptor's end against a shutdown() from another thread.
        std::mutex fd_mutex;
        bool closed = false;  // fd_mutex
        // False once either side hung up; nothing is written or recorded after that.
        std::atomic<bool> open{true};
        // Lines for every client go here: the login is read and the fault lets us talk.
        std::atomic<bool> logged_in{false};
        bool login_seen = false;  // the connection's own thread only
        std::thread thread;
        std::atomic<bool> done{false};
    };

    AprsServerConfig config;
    std::unique_ptr<core::net::TcpListener> listener;
    int port = 0;
    core::net::Waker stop_waker;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool stopping = false;
    AprsLogin login;
    AprsFault fault;
    Clock::time_point refuse_until;
    QHash<QString, AprsAnswer> answers;
    QSet<QString> first_tries;  // AckSecond: station, source and number seen once
    QList<AprsReceived> received;
    QStringList logins;
    QString filter;
    int accepted = 0;
    std::list<std::shared_ptr<Conn>> conns;

    struct FeedJob {
        QStringList lines;
        double rate = 0;
    };
    std::deque<FeedJob> feed_jobs;
    bool feeding = false;

    std::thread accept_thread;
    std::thread feed_thread;
    std::thread keepalive_thread;

    explicit State(AprsServerConfig c)
        : config(std::move(c)), login(config.login), fault(config.fault) {}

    bool stopped() const {
        std::lock_guard lock(mutex);
        return stopping;
    }

    // Sleeps until t or the server stops; false when it stops.
    bool pause_until(Clock::time_point t) {
        std::unique_lock lock(mutex);
        return !changed.wait_until(lock, t, [&] { return stopping; });
    }

    bool write(Conn& c, const QByteArray& bytes, bool need_login = false) {
        std::lock_guard lock(c.write_mutex);
        if (!c.open.load() || (need_login && !c.logged_in.load())) return false;
        try {
            c.tcp->send_all(bytes);
            return true;
        } catch (const core::NetworkError&) {
            return false;
        }
    }

    bool write_line(Conn& c, const QString& line) { return write(c, line.toUtf8() + "\r\n"); }

    // Ends our side: the client reads the end of the stream after what was sent.
    void hang_up(Conn& c) {
        c.open.store(false);
        {
            std::lock_guard lock(c.fd_mutex);
            if (!c.closed) ::shutdown(c.tcp->fd(), SHUT_WR);
        }
        std::lock_guard lock(mutex);
        changed.notify_all();
    }

    // Both directions, for the end of the server: every blocked read and write returns.
    void kill(Conn& c) {
        c.open.store(false);
        std::lock_guard lock(c.fd_mutex);
        if (!c.closed) ::shutdown(c.tcp->fd(), SHUT_RDWR);
    }

    std::vector<std::shared_ptr<Conn>> logged_in_conns() const {
        std::lock_guard lock(mutex);
        std::vector<std::shared_ptr<Conn>> out;
        for (const auto& c : conns)
            if (c->open.load() && c->logged_in.load()) out.push_back(c);
        return out;
    }

    void broadcast(const QByteArray& bytes) {
        for (const auto& c : logged_in_conns()) write(*c, bytes, true);
    }

    void record(const Conn& c, Clock::time_point at, const QString& line, bool is_login) {
        std::lock_guard lock(mutex);
        received.append({at, c.number, own_copy(line)});
        if (is_login) logins.append(own_copy(line));
        changed.notify_all();
    }

    void reap(bool all) {
        std::vector<std::shared_ptr<Conn>> finished;
        {
            std::lock_guard lock(mutex);
            for (auto it = conns.begin(); it != conns.end();) {
                if (all || (*it)->done.load()) {
                    finished.push_back(*it);
                    it = conns.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& c : finished)
            if (c->thread.joinable()) c->thread.join();
    }

    void accept_loop() {
        for (;;) {
            std::unique_ptr<TcpConnection> tcp;
            try {
                tcp = listener->accept(0.5);
            } catch (const core::NetworkError&) {
                if (stopped()) return;
                // out of descriptors or the like: try again shortly
                if (!pause_until(Clock::now() + std::chrono::milliseconds(50))) return;
            }
            reap(false);
            if (!tcp) continue;
            const int one = 1;
            ::setsockopt(tcp->fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            auto c = std::make_shared<Conn>();
            c->tcp = std::move(tcp);
            std::lock_guard lock(mutex);
            if (stopping) return;
            c->number = ++accepted;
            c->fault = fault;
            const bool refused = Clock::now() < refuse_until;
            if (refused) c->open.store(false);
            conns.push_back(c);
            c->thread = std::thread([this, c, refused] { serve(c, refused); });
            changed.notify_all();
        }
    }

    void serve(const std::shared_ptr<Conn>& cp, bool refused) {
        Conn& c = *cp;
        if (refused) {
            hang_up(c);
        } else if (c.fault != AprsFault::Silent && c.fault != AprsFault::CloseBeforeLogresp) {
            write(c, BANNER + "\r\n");
        }
        QByteArray buffer;
        bool skipping = false;  // inside a line that grew too long
        std::optional<Clock::time_point> linger_until;
        for (;;) {
            if (!c.open.load() && !linger_until) linger_until = Clock::now() + LINGER;
            if (linger_until && Clock::now() >= *linger_until) break;
            QByteArray data;
            try {
                if (!core::net::wait_readable(c.tcp->fd(), 0.25, &stop_waker)) continue;
                data = c.tcp->recv(4096);
            } catch (const core::NetworkError&) {
                break;  // reset by the client, or the server stops
            }
            if (data.isEmpty()) break;
            if (!c.open.load()) continue;  // hung up: read and drop
            const Clock::time_point at = Clock::now();
            buffer += data;
            qsizetype start = 0;
            for (qsizetype lf; c.open.load() && (lf = buffer.indexOf('\n', start)) >= 0;
                 start = lf + 1) {
                if (skipping) {
                    skipping = false;
                    continue;
                }
                qsizetype end = lf;
                while (end > start && buffer[end - 1] == '\r') --end;
                handle(c, QString::fromUtf8(buffer.constData() + start, end - start), at);
            }
            buffer.remove(0, start);
            if (buffer.size() > MAX_PARTIAL) {
                buffer.clear();
                skipping = true;
            }
        }
        c.open.store(false);
        {
            std::lock_guard lock(c.fd_mutex);
            ::shutdown(c.tcp->fd(), SHUT_RDWR);
        }
        {
            std::lock_guard wlock(c.write_mutex);
            std::lock_guard lock(c.fd_mutex);
            c.closed = true;
            c.tcp->close();
        }
        std::lock_guard lock(mutex);
        c.done.store(true);
        changed.notify_all();
    }

    void handle(Conn& c, const QString& line, Clock::time_point at) {
        if (!c.login_seen) {
            if (const auto login = parse_login(line)) {
                c.login_seen = true;
                handle_login(c, *login, [&] { record(c, at, line, true); });
                return;
            }
        }
        if (line.startsWith(QLatin1String("#filter"), Qt::CaseInsensitive) &&
            (line.size() == 7 || line[7].isSpace())) {
            std::lock_guard lock(mutex);
            filter = own_copy(line.mid(7).trimmed());
        } else if (c.logged_in.load()) {
            if (const auto m = parse_message(line)) answer(c, *m);
        }
        record(c, at, line, false);
    }

    // The login is recorded after the answer and before any close, so a test that
    // sees the close finds the login already there.
    void handle_login(Conn& c, const Login& l, const std::function<void()>& record_login) {
        AprsLogin mode;
        {
            std::lock_guard lock(mutex);
            filter = own_copy(l.filter);
            mode = login;
        }
        if (c.fault == AprsFault::Silent) {
            record_login();
            return;
        }
        if (c.fault == AprsFault::CloseBeforeLogresp) {
            record_login();
            hang_up(c);
            return;
        }
        {
            std::lock_guard lock(c.write_mutex);
            bool verified = mode == AprsLogin::Verified;
            if (mode == AprsLogin::ByPasscode) verified = passcode_matches(l);
            // Logged in before the logresp goes out: a client that has read it may
            // be sent lines at once. Under the write lock, so a line for every
            // client still never precedes the logresp.
            c.logged_in.store(true);
            if (mode != AprsLogin::Silent && c.open.load()) {
                const QString resp =
                    QStringLiteral("# logresp %1 %2, server %3\r\n")
                        .arg(l.call,
                             verified ? QLatin1String("verified") : QLatin1String("unverified"),
                             config.server_name);
                try {
                    c.tcp->send_all(resp.toUtf8());
                } catch (const core::NetworkError&) {
                }
            }
        }
        record_login();
        switch (c.fault) {
            case AprsFault::CloseAfterLogresp:
                hang_up(c);
                break;
            case AprsFault::CloseMidLine:
                write(c, APRS_HALF_LINE);
                hang_up(c);
                break;
            case AprsFault::OversizeLine:
                write(c, QByteArray(10000, 'x'));
                if (pause_until(Clock::now() + OVERSIZE_PAUSE))
                    write(c, QByteArray(APRS_LINE_AFTER_OVERSIZE) + "\r\n");
                break;
            case AprsFault::BadUtf8:
                write(c, QByteArray(APRS_BAD_UTF8_LINE) + "\r\n");
                break;
            default:
                break;
        }
    }

    void answer(Conn& c, const Message& m) {
        AprsAnswer how;
        {
            std::lock_guard lock(mutex);
            how = answers.value(m.addressee, AprsAnswer::Never);
            if (how == AprsAnswer::AckSecond) {
                const QString key = m.addressee + u'|' + m.src.toUpper() + u'|' + m.msg_no;
                if (!first_tries.contains(key)) {
                    first_tries.insert(key);
                    return;
                }
            }
        }
        if (how == AprsAnswer::Never) return;
        const QString kind =
            how == AprsAnswer::Reject ? QStringLiteral("rej") : QStringLiteral("ack");
        write_line(c, from_station(m.addressee, config.server_name, m.src, kind + m.msg_no));
    }

    void feed_loop() {
        for (;;) {
            FeedJob job;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return stopping || !feed_jobs.empty(); });
                if (stopping) return;
                job = std::move(feed_jobs.front());
                feed_jobs.pop_front();
                feeding = true;
            }
            if (job.rate > 0) {
                const auto start = Clock::now();
                const std::chrono::duration<double> step(1.0 / job.rate);
                for (qsizetype i = 0; i < job.lines.size(); ++i) {
                    const auto due = start + std::chrono::duration_cast<Clock::duration>(step * i);
                    if (!pause_until(due)) return;
                    broadcast(job.lines.at(i).toUtf8() + "\r\n");
                }
            } else {
                QByteArray chunk;
                for (qsizetype i = 0; i < job.lines.size(); ++i) {
                    chunk += job.lines.at(i).toUtf8() + "\r\n";
                    if (chunk.size() >= FEED_CHUNK || i + 1 == job.lines.size()) {
                        if (stopped()) return;
                        broadcast(chunk);
                        chunk.clear();
                    }
                }
            }
            std::lock_guard lock(mutex);
            feeding = false;
            changed.notify_all();
        }
    }

    void keepalive_loop() {
        const std::chrono::duration<double> period(config.keepalive_period);
        const auto start = Clock::now();
        for (long k = 1;; ++k) {
            if (!pause_until(start + std::chrono::duration_cast<Clock::duration>(period * k)))
                return;
            const QString when = QDateTime::currentDateTimeUtc().toString(u"d MMM yyyy hh:mm:ss");
            const QString line = QStringLiteral("%1 %2 GMT %3 %4:%5\r\n")
                                     .arg(QString::fromLatin1(BANNER), when, config.server_name,
                                          config.bind_ip, QString::number(port));
            broadcast(line.toUtf8());
        }
    }
};

AprsServer::AprsServer(AprsServerConfig config)
    : state_(std::make_shared<State>(std::move(config))) {
    State& s = *state_;
    s.listener = std::make_unique<core::net::TcpListener>(s.config.bind_ip, s.config.port);
    s.port = s.listener->port();
    if (s.config.refuse_seconds > 0)
        s.refuse_until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(s.config.refuse_seconds));
    s.accept_thread = std::thread([&s] { s.accept_loop(); });
    s.feed_thread = std::thread([&s] { s.feed_loop(); });
    if (s.config.keepalive_period > 0)
        s.keepalive_thread = std::thread([&s] { s.keepalive_loop(); });
}

AprsServer::~AprsServer() {
    State& s = *state_;
    {
        std::lock_guard lock(s.mutex);
        s.stopping = true;
        s.changed.notify_all();
    }
    s.stop_waker.wake();
    s.listener->wake();
    if (s.accept_thread.joinable()) s.accept_thread.join();
    // Closed, not only idle: a client that connects now is refused.
    s.listener.reset();
    {
        std::lock_guard lock(s.mutex);
        for (auto& c : s.conns) s.kill(*c);
    }
    if (s.feed_thread.joinable()) s.feed_thread.join();
    if (s.keepalive_thread.joinable()) s.keepalive_thread.join();
    s.reap(true);
}

int AprsServer::port() const {
    return state_->port;
}

void AprsServer::set_login(AprsLogin login) {
    std::lock_guard lock(state_->mutex);
    state_->login = login;
}

void AprsServer::set_fault(AprsFault fault) {
    std::lock_guard lock(state_->mutex);
    state_->fault = fault;
}

void AprsServer::refuse_for(double seconds) {
    std::lock_guard lock(state_->mutex);
    state_->refuse_until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(qMax(0.0, seconds)));
}

void AprsServer::set_answer(const QString& addressee, AprsAnswer answer) {
    std::lock_guard lock(state_->mutex);
    state_->answers.insert(addressee.trimmed().toUpper(), answer);
}

void AprsServer::send_line(const QString& line) {
    state_->broadcast(line.toUtf8() + "\r\n");
}

void AprsServer::send_bytes(const QByteArray& bytes) {
    state_->broadcast(bytes);
}

void AprsServer::send_message(const QString& src, const QString& dest, const QString& text,
                              const QString& msg_no) {
    send_line(from_station(src, state_->config.server_name, dest,
                           msg_no.isEmpty() ? text : text + u'{' + msg_no));
}

void AprsServer::send_ack(const QString& src, const QString& dest, const QString& msg_no) {
    send_line(from_station(src, state_->config.server_name, dest, QStringLiteral("ack") + msg_no));
}

void AprsServer::send_rej(const QString& src, const QString& dest, const QString& msg_no) {
    send_line(from_station(src, state_->config.server_name, dest, QStringLiteral("rej") + msg_no));
}

void AprsServer::feed(const QStringList& lines, double lines_per_second) {
    std::lock_guard lock(state_->mutex);
    state_->feed_jobs.push_back({own_list(lines), qMax(0.0, lines_per_second)});
    state_->changed.notify_all();
}

bool AprsServer::wait_fed(std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout,
                                    [&] { return state_->feed_jobs.empty() && !state_->feeding; });
}

void AprsServer::drop_clients() {
    std::vector<std::shared_ptr<State::Conn>> open;
    {
        std::lock_guard lock(state_->mutex);
        for (const auto& c : state_->conns)
            if (c->open.load()) open.push_back(c);
    }
    for (const auto& c : open) state_->hang_up(*c);
}

QList<AprsReceived> AprsServer::received() const {
    std::lock_guard lock(state_->mutex);
    return own_list(state_->received);
}

QStringList AprsServer::logins() const {
    std::lock_guard lock(state_->mutex);
    return own_list(state_->logins);
}

int AprsServer::connections() const {
    std::lock_guard lock(state_->mutex);
    return state_->accepted;
}

int AprsServer::open_connections() const {
    std::lock_guard lock(state_->mutex);
    int n = 0;
    for (const auto& c : state_->conns) n += c->open.load();
    return n;
}

QString AprsServer::filter() const {
    std::lock_guard lock(state_->mutex);
    return own_copy(state_->filter);
}

bool AprsServer::wait_for(const std::function<bool(const QList<AprsReceived>&)>& pred,
                          std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    std::unique_lock lock(state_->mutex);
    for (;;) {
        const QList<AprsReceived> seen = own_list(state_->received);
        lock.unlock();
        // Outside the lock, so the predicate may ask the server anything.
        if (pred(seen)) return true;
        lock.lock();
        if (!state_->changed.wait_until(lock, deadline,
                                        [&] { return state_->received.size() != seen.size(); }))
            return false;
    }
}

}  // namespace lab
