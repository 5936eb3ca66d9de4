// The four threads of the APRS-IS client: connection and reading, writing,
// keepalive and message retries.
#include "app/aprs_client_state.h"

#include <algorithm>
#include <chrono>
#include <tuple>
#include <utility>

namespace app::aprs_client_detail {

namespace {

// What the connection thread keeps across reconnections of one run.
struct ConnMemory {
    // Login replies of "unverified" in a row; a "verified" one sets it back to 0. From two on,
    // conn_main takes the longest back-off.
    int unverified_streak = 0;
    // Kept across reconnections, so a message repeated after a dropped link is still recognised.
    // Only the connection thread uses it, hence no lock.
    std::deque<std::pair<QString, QString>> seen;  // (source, number), oldest first
};

// Returns once the login line has been sent; every failure leaves as an exception for conn_main to
// handle. Whether the passcode was accepted is learned later, when handle_line sees the server's
// reply.
std::shared_ptr<core::net::TcpConnection> connect_once(State& s, Run& run) {
    s.report_state(&run, CONNECTING, s.target());
    log_info(QStringLiteral("APRS: conectando a %1").arg(s.target()));
    // The socket is not in run.sock yet, so close_socket() cannot reach it; the waker is what lets
    // stop_run() end a connect in progress.
    std::shared_ptr<core::net::TcpConnection> conn =
        core::net::TcpConnection::open(s.host, s.port, s.t.connect_timeout, &run.waker);
    conn->set_timeout(s.t.sock_timeout);
    {
        std::lock_guard lock(run.sock_mutex);
        // stop() looks at the slot after setting the flag: either it sees this
        // socket, or this sees the flag.
        if (run.stopped.load()) throw core::NetworkError(QStringLiteral("socket closed"));
        // Stored before the login is sent, so stop_run() can shut the socket down during that
        // send. tx_main sees it too but holds back until connected() is true.
        run.sock = conn;
    }
    const QString filter = s.current_filter();
    conn->send_all(wire_line(aprs::login_line(s.call, s.code, s.version, filter)));
    // The login line carries the passcode.
    log_info(QStringLiteral("APRS TX: ") +
             aprs::login_line(s.call, s.code.isEmpty() ? QString() : QStringLiteral("*****"),
                              s.version, filter));
    // Must follow the login: tx_main writes only in the connected states, so no queued line can go
    // out ahead of the login line.
    s.report_state(&run, CONNECTED, s.target());
    return conn;
}

// Takes order_mutex before msg_mutex, as retry_round does; keep that order or the two can
// deadlock. A number that is no longer pending is still marked and reported.
void handle_ack(State& s, const aprs::AprsPacket& p, const Callbacks& cbs) {
    const bool ack = p.kind == QLatin1String("ack");
    {
        std::lock_guard order(s.order_mutex);
        {
            std::lock_guard lock(s.msg_mutex);
            s.pending.erase(p.msg_no);
        }
        s.store->mark(p.msg_no, ack ? QStringLiteral("acked") : QStringLiteral("rejected"));
    }
    log_info(QStringLiteral("APRS %1 %2 de %3").arg(p.kind, p.msg_no, p.src));
    invoke(cbs.on_ack, "on_ack", p.msg_no, ack ? QStringLiteral("ack") : QStringLiteral("rej"));
}

void handle_message(State& s, Run& run, ConnMemory& mem, const aprs::AprsPacket& p,
                    const Callbacks& cbs) {
    // Without a number a repeat cannot be told from a new message, so each copy is stored and
    // reported, and none is acknowledged.
    const bool numbered = !p.msg_no.isEmpty();
    bool duplicate = false;
    if (numbered) {
        for (const auto& pair : mem.seen) {
            if (pair.first == p.src && pair.second == p.msg_no) {
                duplicate = true;
                break;
            }
        }
    }
    if (!duplicate) {
        if (numbered) {
            mem.seen.emplace_back(p.src, p.msg_no);
            // The 61st pair pushes out the oldest, and a later repeat of that one counts as new. A
            // repeat does not refresh its pair's place.
            while (mem.seen.size() > static_cast<size_t>(AprsClient::DEDUPE_MAX)) {
                mem.seen.pop_front();
            }
        }
        s.store->add_rx(p.src, p.text, p.msg_no);
        invoke(cbs.on_message, "on_message", p.src, p.text, p.msg_no);
        // on_message may have outlasted stop(), which already emptied the queue; no
        // acknowledgement may be added after that.
        if (run.stopped.load()) return;
    }
    // Every copy is acknowledged: the sender repeats because our last ack was lost.
    if (numbered && s.auto_ack) s.enqueue(aprs::tnc2(s.call, aprs::ack_payload(p.src, p.msg_no)));
}

void handle_line(State& s, Run& run, ConnMemory& mem, const QString& line, const Callbacks& cbs) {
    if (line.isEmpty()) return;
    invoke(cbs.on_raw, "on_raw", line);
    // on_raw may have blocked past stop(): nothing more of this line then.
    if (run.stopped.load()) return;
    const std::optional<aprs::AprsPacket> parsed = aprs::parse_line(line);
    if (!parsed) return;
    const aprs::AprsPacket& p = *parsed;
    if (p.kind == QLatin1String("server")) {
        const QString low = p.text.toLower();
        if (!low.contains(QLatin1String("logresp"))) return;
        // "unverified" contains "verified": it has to be looked for first.
        if (low.contains(QLatin1String("unverified"))) {
            ++mem.unverified_streak;
            log_error(QStringLiteral("APRS: passcode invalido - modo solo recepcion"));
            // The state stays "connected", so reading goes on while verified is false.
            s.report_state(&run, CONNECTED, QStringLiteral("unverified"), false);
        } else if (low.contains(QLatin1String("verified"))) {
            mem.unverified_streak = 0;
            s.report_state(&run, VERIFIED, s.host, true);
        }
        return;
    }
    // The filter can let through traffic between other stations; without this check their messages
    // would be stored and acknowledged as ours.
    if (!aprs::addressed_to_us(p.addressee, s.call)) return;
    if (p.kind == QLatin1String("ack") || p.kind == QLatin1String("rej")) {
        handle_ack(s, p, cbs);
    } else if (p.kind == QLatin1String("message")) {
        handle_message(s, run, mem, p, cbs);
    }
}

// Returns when stopped or when the slot is empty, and throws when the connection ends. The line
// buffer is local, so half a line from one connection is never joined to the next.
void read_loop(State& s, Run& run, ConnMemory& mem) {
    AprsLineBuffer buffer;
    while (!run.stopped.load()) {
        std::shared_ptr<core::net::TcpConnection> sock;
        {
            std::lock_guard lock(run.sock_mutex);
            // The copy keeps the connection object alive during recv even if close_socket()
            // empties the slot meanwhile.
            sock = run.sock;
        }
        if (!sock) return;
        QByteArray data;
        try {
            data = sock->recv(AprsClient::RECV_CHUNK);
        } catch (const core::TimeoutError&) {
            // A silent server is no error; the time-out only brings the loop back to the stop
            // flag.
            continue;
        } catch (const core::NetworkError& e) {
            throw core::NetworkError(QStringLiteral("recv: ") + e.message());
        }
        if (data.isEmpty()) {
            throw core::NetworkError(QStringLiteral("el servidor cerro la conexion"));
        }
        const auto cbs = s.current_callbacks();
        // A callback that outlasted stop() must not see the rest of the chunk.
        buffer.feed(data, [&](const QString& line) {
            if (!run.stopped.load()) handle_line(s, run, mem, line, *cbs);
        });
    }
}

}  // namespace

void conn_main(const std::shared_ptr<State>& sp, const std::shared_ptr<Run>& rp) {
    name_thread("aprs-conn");
    State& s = *sp;
    Run& run = *rp;
    ConnMemory mem;
    size_t attempt = 0;
    while (!run.stopped.load()) {
        try {
            connect_once(s, run);
            // Failed connects in a row wait 5, 10, 20 seconds and so on up to 300, then stay
            // there. A completed login starts again at the first entry, so a link lost later waits
            // 5.
            attempt = 0;
            read_loop(s, run, mem);
        } catch (const std::exception& e) {
            // After a stop the exception is just the effect of the closed socket, so it is not
            // reported as an error.
            if (!run.stopped.load()) {
                s.report_state(&run, FAILED, error_text(e));
                log_warning(QStringLiteral("APRS: ") + error_text(e));
            }
        }
        run.close_socket();
        s.verified = false;
        if (run.stopped.load()) break;
        s.report_state(&run, DISCONNECTED, QString());
        const std::vector<double>& backoff = s.t.backoff;
        // A refused passcode still completes the login and resets attempt, so the steps alone
        // would reconnect every 5 seconds; the streak forces 300 instead.
        const double wait = mem.unverified_streak >= 2
                                ? backoff.back()
                                : backoff[std::min(attempt, backoff.size() - 1)];
        if (s.wait_stop(run, wait)) break;
        ++attempt;
    }
    s.thread_done(run, CONN);
}

void tx_main(const std::shared_ptr<State>& sp, const std::shared_ptr<Run>& rp) {
    name_thread("aprs-tx");
    State& s = *sp;
    Run& run = *rp;
    for (;;) {
        QString line;
        {
            std::unique_lock lock(s.mu);
            s.cv.wait(lock, [&] { return run.stopped.load() || !s.queue.empty(); });
            if (run.stopped.load()) break;
            line = std::move(s.queue.front());
            s.queue.pop_front();
        }
        // Capped, so a clock that jumps back cannot hold the writer for long.
        const double since = s.now() - s.last_tx.load();
        // With a gap of 1.0 and a line written 0.3 seconds ago it waits 0.7. Before the first line
        // last_tx is minus infinity, so there is no wait.
        if (since < s.t.tx_min_gap &&
            s.wait_stop(run, std::min(s.t.tx_min_gap - since, s.t.tx_min_gap))) {
            break;
        }
        // Fetched after the wait, because the connection may have been replaced during it.
        std::shared_ptr<core::net::TcpConnection> sock;
        {
            std::lock_guard lock(run.sock_mutex);
            sock = run.sock;
        }
        // The line is dropped, not put back. A message still pending is sent again by retry_round;
        // other lines are lost.
        if (!sock || !s.connected()) {
            log_warning(QStringLiteral("APRS descartado (sin conexion): ") + line);
            continue;
        }
        try {
            sock->send_all(wire_line(line));
            s.last_tx = s.now();
            log_info(QStringLiteral("APRS TX: ") + line);
        } catch (const std::exception& e) {
            log_warning(QStringLiteral("APRS TX fallo: ") + error_text(e));
        }
    }
    s.thread_done(run, TX);
}

void ka_main(const std::shared_ptr<State>& sp, const std::shared_ptr<Run>& rp) {
    name_thread("aprs-ka");
    State& s = *sp;
    Run& run = *rp;
    const double period = s.t.keepalive_period;
    while (!s.wait_stop(run, period)) {
        // Silence can last nearly two periods: a line sent 1 second after a check is 299 seconds
        // old at the next one, so the keepalive waits until the check at 600.
        if (s.connected() && s.now() - s.last_tx.load() >= period) {
            s.enqueue(QStringLiteral("# Parlonet %1 keepalive").arg(s.version));
        }
    }
    s.thread_done(run, KA);
}

namespace {

void retry_round(State& s, Run& run) {
    std::vector<std::pair<QString, int>> expired;
    {
        std::lock_guard order(s.order_mutex);
        if (run.stopped.load()) return;
        std::vector<std::tuple<QString, QString, int>> resend;
        {
            std::lock_guard lock(s.msg_mutex);
            const double now = s.now();
            for (auto it = s.pending.begin(); it != s.pending.end();) {
                Pending& p = it->second;
                if (now - p.last_tx < s.t.ack_retry_period) {
                    ++it;
                } else if (p.tries >= s.t.ack_max_tries) {
                    expired.emplace_back(it->first, p.tries);
                    it = s.pending.erase(it);
                } else {
                    ++p.tries;
                    // The time of queueing, not of writing. A line that tx_main drops for lack of
                    // a connection still counts as a try.
                    p.last_tx = now;
                    resend.emplace_back(it->first, p.line, p.tries);
                    ++it;
                }
            }
        }
        for (const auto& [no, line, tries] : resend) {
            s.store->mark(no, QStringLiteral("pending"));
            s.enqueue(line);
            log_info(QStringLiteral("APRS reintento %1 (%2/%3)")
                         .arg(no)
                         .arg(tries)
                         .arg(s.t.ack_max_tries));
        }
        for (const auto& [no, tries] : expired) {
            log_warning(
                QStringLiteral("APRS mensaje %1 sin ACK tras %2 intentos").arg(no).arg(tries));
            s.store->mark(no, QStringLiteral("failed"));
        }
    }
    // From here no lock is held, so on_ack may call back into the client without deadlocking.
    if (expired.empty()) return;
    const auto cbs = s.current_callbacks();
    for (const auto& entry : expired) {
        // One on_ack that outlasted stop() ends the round.
        if (run.stopped.load()) return;
        invoke(cbs->on_ack, "on_ack", entry.first, QStringLiteral("failed"));
    }
}

}  // namespace

void retry_main(const std::shared_ptr<State>& sp, const std::shared_ptr<Run>& rp) {
    name_thread("aprs-retry");
    State& s = *sp;
    Run& run = *rp;
    while (!s.wait_stop(run, s.t.retry_check)) retry_round(s, run);
    s.thread_done(run, RETRY);
}

}  // namespace app::aprs_client_detail
