#include "app/aprs_client.h"

#include "app/aprs.h"
#include "app/aprs_log.h"
#include "core/errors.h"
#include "core/net/socket.h"
#include "core/thread_end.h"

#include <QLoggingCategory>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <tuple>
#include <utility>

#ifdef __linux__
#include <pthread.h>
#endif

namespace {

void log_info(const QString& text) {
    qCInfo(app::aprs_log, "%s", qUtf8Printable(text));
}
void log_warning(const QString& text) {
    qCWarning(app::aprs_log, "%s", qUtf8Printable(text));
}
void log_error(const QString& text) {
    qCCritical(app::aprs_log, "%s", qUtf8Printable(text));
}

constexpr double NEVER = -std::numeric_limits<double>::infinity();

const QString DISCONNECTED = QStringLiteral("disconnected");
const QString CONNECTING = QStringLiteral("connecting");
const QString CONNECTED = QStringLiteral("connected");
const QString VERIFIED = QStringLiteral("verified");
const QString FAILED = QStringLiteral("error");

void name_thread(const char* name) {
#ifdef __linux__
    pthread_setname_np(pthread_self(), name);
#else
    (void)name;
#endif
}

// What goes on the wire: ASCII only (accented letters are dropped, not
// mangled), and never a line end inside a line, so no text from a received
// packet can smuggle a second line into ours.
QByteArray wire_line(const QString& line) {
    QByteArray out;
    out.reserve(line.size() + 2);
    for (const QChar c : line) {
        const char16_t u = c.unicode();
        if (u < 128 && u != u'\r' && u != u'\n') out.append(static_cast<char>(u));
    }
    out.append("\r\n", 2);
    return out;
}

QString error_text(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

// A callback that throws is logged and changes nothing.
template <class Fn, class... Args>
void invoke(const Fn& fn, const char* name, const Args&... args) {
    if (!fn) return;
    try {
        fn(args...);
    } catch (const std::exception& e) {
        log_warning(QStringLiteral("APRS %1: %2").arg(QLatin1String(name), error_text(e)));
    } catch (...) {
        log_warning(QStringLiteral("APRS %1: unknown exception").arg(QLatin1String(name)));
    }
}

}  // namespace

namespace app {

AprsClientTimings AprsClientTimings::scaled(double factor) const {
    AprsClientTimings t = *this;
    t.sock_timeout *= factor;
    t.connect_timeout *= factor;
    t.keepalive_period *= factor;
    for (double& b : t.backoff) b *= factor;
    t.tx_min_gap *= factor;
    t.ack_retry_period *= factor;
    t.beacon_min_gap *= factor;
    t.retry_check *= factor;
    t.join_timeout *= factor;
    return t;
}

namespace aprs_client_detail {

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
    // reported, even when stop() begins meanwhile: stop() reports only after
    // the joins, and not at all when the state already reads "disconnected".
    void report_state(const Run* run, const QString& new_state, const QString& new_detail,
                      std::optional<bool> verified_now = std::nullopt) {
        {
            std::lock_guard lock(state_mutex);
            if (run && run->stopped.load()) return;
            if (verified_now) verified = *verified_now;
            if (state == new_state && detail == new_detail) return;
            state = new_state;
            detail = new_detail;
        }
        log_info(QStringLiteral("APRS estado: %1 %2").arg(new_state, new_detail));
        const auto cbs = current_callbacks();
        invoke(cbs->on_state, "on_state", new_state, new_detail);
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

namespace {

// What the connection thread keeps across reconnections of one run.
struct ConnMemory {
    int unverified_streak = 0;
    std::deque<std::pair<QString, QString>> seen;  // (source, number), oldest first
};

std::shared_ptr<core::net::TcpConnection> connect_once(State& s, Run& run) {
    s.report_state(&run, CONNECTING, s.target());
    log_info(QStringLiteral("APRS: conectando a %1").arg(s.target()));
    std::shared_ptr<core::net::TcpConnection> conn =
        core::net::TcpConnection::open(s.host, s.port, s.t.connect_timeout, &run.waker);
    conn->set_timeout(s.t.sock_timeout);
    {
        std::lock_guard lock(run.sock_mutex);
        // stop() looks at the slot after setting the flag: either it sees this
        // socket, or this sees the flag.
        if (run.stopped.load()) throw core::NetworkError(QStringLiteral("socket closed"));
        run.sock = conn;
    }
    const QString filter = s.current_filter();
    conn->send_all(wire_line(aprs::login_line(s.call, s.code, s.version, filter)));
    // The login line carries the passcode.
    log_info(QStringLiteral("APRS TX: ") +
             aprs::login_line(s.call, s.code.isEmpty() ? QString() : QStringLiteral("*****"),
                              s.version, filter));
    s.report_state(&run, CONNECTED, s.target());
    return conn;
}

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
            while (mem.seen.size() > static_cast<size_t>(AprsClient::DEDUPE_MAX)) {
                mem.seen.pop_front();
            }
        }
        s.store->add_rx(p.src, p.text, p.msg_no);
        invoke(cbs.on_message, "on_message", p.src, p.text, p.msg_no);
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
            s.report_state(&run, CONNECTED, QStringLiteral("unverified"), false);
        } else if (low.contains(QLatin1String("verified"))) {
            mem.unverified_streak = 0;
            s.report_state(&run, VERIFIED, s.host, true);
        }
        return;
    }
    if (!aprs::addressed_to_us(p.addressee, s.call)) return;
    if (p.kind == QLatin1String("ack") || p.kind == QLatin1String("rej")) {
        handle_ack(s, p, cbs);
    } else if (p.kind == QLatin1String("message")) {
        handle_message(s, run, mem, p, cbs);
    }
}

void read_loop(State& s, Run& run, ConnMemory& mem) {
    AprsLineBuffer buffer;
    while (!run.stopped.load()) {
        std::shared_ptr<core::net::TcpConnection> sock;
        {
            std::lock_guard lock(run.sock_mutex);
            sock = run.sock;
        }
        if (!sock) return;
        QByteArray data;
        try {
            data = sock->recv(AprsClient::RECV_CHUNK);
        } catch (const core::TimeoutError&) {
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

void conn_main(const std::shared_ptr<State>& sp, const std::shared_ptr<Run>& rp) {
    name_thread("aprs-conn");
    State& s = *sp;
    Run& run = *rp;
    ConnMemory mem;
    size_t attempt = 0;
    while (!run.stopped.load()) {
        try {
            connect_once(s, run);
            attempt = 0;
            read_loop(s, run, mem);
        } catch (const std::exception& e) {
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
        if (since < s.t.tx_min_gap &&
            s.wait_stop(run, std::min(s.t.tx_min_gap - since, s.t.tx_min_gap))) {
            break;
        }
        std::shared_ptr<core::net::TcpConnection> sock;
        {
            std::lock_guard lock(run.sock_mutex);
            sock = run.sock;
        }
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
        if (s.connected() && s.now() - s.last_tx.load() >= period) {
            s.enqueue(QStringLiteral("# Parlonet %1 keepalive").arg(s.version));
        }
    }
    s.thread_done(run, KA);
}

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
    if (expired.empty()) return;
    const auto cbs = s.current_callbacks();
    for (const auto& entry : expired) {
        // One on_ack that outlasted stop() ends the round.
        if (run.stopped.load()) return;
        invoke(cbs->on_ack, "on_ack", entry.first, QStringLiteral("failed"));
    }
}

void retry_main(const std::shared_ptr<State>& sp, const std::shared_ptr<Run>& rp) {
    name_thread("aprs-retry");
    State& s = *sp;
    Run& run = *rp;
    while (!s.wait_stop(run, s.t.retry_check)) retry_round(s, run);
    s.thread_done(run, RETRY);
}

// A thread that fails in an unforeseen way (out of memory) still says it ended.
template <class Body>
void guarded(Body body, const std::shared_ptr<State>& s, const std::shared_ptr<Run>& run,
             ThreadIndex index) {
    try {
        body(s, run);
    } catch (const std::exception& e) {
        log_warning(QStringLiteral("APRS: ") + error_text(e));
        s->thread_done(*run, index);
    } catch (...) {
        s->thread_done(*run, index);
    }
}

}  // namespace

}  // namespace aprs_client_detail

using namespace aprs_client_detail;

AprsClient::AprsClient(const QString& callsign, const QString& code, const QString& host, int port,
                       const QString& filter, const QString& version,
                       std::shared_ptr<MessageStore> store, bool auto_ack,
                       AprsClientTimings timings)
    : s_(std::make_shared<State>(callsign.trimmed().toUpper(), code.trimmed(), host.trimmed(), port,
                                 aprs::controls_to_spaces(filter).trimmed(), version.trimmed(),
                                 std::move(store), auto_ack, std::move(timings))) {}

AprsClient::~AprsClient() {
    stop();
}

void AprsClient::set_on_state(StateFn fn) {
    s_->change_callbacks([&](Callbacks& c) { c.on_state = std::move(fn); });
}
void AprsClient::set_on_message(MessageFn fn) {
    s_->change_callbacks([&](Callbacks& c) { c.on_message = std::move(fn); });
}
void AprsClient::set_on_ack(AckFn fn) {
    s_->change_callbacks([&](Callbacks& c) { c.on_ack = std::move(fn); });
}
void AprsClient::set_on_raw(RawFn fn) {
    s_->change_callbacks([&](Callbacks& c) { c.on_raw = std::move(fn); });
}

void AprsClient::start() {
    std::lock_guard life(life_mutex_);
    // Once stopped, for good: a start() that crossed stop() would otherwise run
    // threads whose state the "disconnected" of stop() then hides.
    if (stopped_ || !threads_.empty()) return;
    if (s_->call.isEmpty() || s_->host.isEmpty()) {
        s_->report_state(nullptr, FAILED, QStringLiteral("config"));
        log_warning(QStringLiteral("APRS: falta indicativo o servidor - no se conecta"));
        return;
    }
    auto run = std::make_shared<Run>();
    using Body = void (*)(const std::shared_ptr<State>&, const std::shared_ptr<Run>&);
    const Body bodies[THREADS] = {conn_main, tx_main, ka_main, retry_main};
    try {
        for (int i = 0; i < THREADS; ++i) {
            threads_.emplace_back(guarded<Body>, bodies[i], s_, run, static_cast<ThreadIndex>(i));
        }
    } catch (...) {
        s_->stop_run(*run);
        for (std::thread& t : threads_) t.join();
        threads_.clear();
        throw;
    }
    run_ = std::move(run);
}

void AprsClient::stop() {
    std::vector<std::thread> threads;
    std::shared_ptr<Run> run;
    {
        std::lock_guard life(life_mutex_);
        stopped_ = true;
        threads.swap(threads_);
        run = std::move(run_);
    }
    if (run) {
        s_->stop_run(*run);
        for (size_t i = 0; i < threads.size(); ++i) {
            // One still busy past the time-out (a callback that does not
            // return) is left behind: it holds what it needs, finds its run
            // stopped when it returns, and ends by itself without a word.
            core::end_thread(threads[i], s_->mu, s_->cv, core::deadline_after(s_->t.join_timeout),
                             [&] { return run->done[i]; });
        }
    }
    s_->report_state(nullptr, DISCONNECTED, QString(), false);
}

bool AprsClient::is_connected() const {
    return s_->connected();
}
bool AprsClient::is_verified() const {
    return s_->verified.load();
}

QString AprsClient::state() const {
    std::lock_guard lock(s_->state_mutex);
    return s_->state;
}

QString AprsClient::detail() const {
    std::lock_guard lock(s_->state_mutex);
    return s_->detail;
}

QString AprsClient::filter() const {
    return s_->current_filter();
}

std::shared_ptr<MessageStore> AprsClient::store() const {
    return s_->store;
}

void AprsClient::send_raw(const QString& line) {
    if (line.isEmpty()) return;
    s_->enqueue(line);
}

void AprsClient::set_filter(const QString& line) {
    // As the login line has it: a line end inside would merge two terms on the wire.
    const QString filter = aprs::controls_to_spaces(line).trimmed();
    if (filter.isEmpty()) return;
    {
        std::lock_guard lock(s_->filter_mutex);
        if (filter == s_->filter) return;
        s_->filter = filter;
    }
    s_->enqueue(QStringLiteral("#filter ") + filter);
}

bool AprsClient::send_position(const QString& line, bool force) {
    if (line.trimmed().isEmpty()) {
        log_warning(QStringLiteral("APRS baliza: falta posicion o passcode"));
        return false;
    }
    if (!s_->verified.load()) {
        log_warning(QStringLiteral("APRS baliza: conexion no verificada - no se envia"));
        return false;
    }
    {
        std::lock_guard lock(s_->msg_mutex);
        const double now = s_->now();
        if (!force && now - s_->last_beacon < s_->t.beacon_min_gap) {
            log_info(QStringLiteral("APRS baliza omitida: %1 s desde la anterior")
                         .arg(now - s_->last_beacon, 0, 'f', 0));
            return false;
        }
        s_->last_beacon = now;
    }
    s_->enqueue(line);
    return true;
}

bool AprsClient::send_position(const AprsSettings& settings, bool force) {
    return send_position(aprs_settings::build_position_payload(settings).value_or(QString()),
                         force);
}

QString AprsClient::send_message(const QString& addressee, const QString& text, bool confirmed) {
    const QString dest = aprs::clean_dest(addressee);
    const QString body = aprs::sanitize_text(text);
    if (dest.isEmpty() || body.isEmpty()) return QString();
    const QString msg_no = confirmed ? s_->next_msg_no() : QString();
    const QString line = aprs::tnc2(s_->call, aprs::message_payload(dest, body, msg_no));
    if (!msg_no.isEmpty()) {
        std::lock_guard lock(s_->msg_mutex);
        s_->pending[msg_no] = Pending{dest, line, s_->now(), 1};
    }
    s_->store->add_tx(dest, body, msg_no);
    s_->enqueue(line);
    return msg_no;
}

}  // namespace app
