#include "core/proxy_dispatcher.h"

#include "core/debug_log.h"
#include "core/errors.h"
#include "core/handler_table.h"
#include "core/net/socket.h"
#include "core/proxy_reader.h"
#include "core/thread_end.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <QTime>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <optional>
#include <utility>

#ifdef __linux__
#include <pthread.h>
#endif

namespace core {

namespace proxy {

namespace detail {

// An item of the directory queue: bytes, or the end of the stream.
struct Piece {
    QByteArray data;
    bool end = false;
};

struct State {
    HandlerTable table;
    std::atomic<bool> stopping{false};

    // The connection. Set once by connect() before the reader starts; closed
    // (never replaced) by whoever finishes last, under write_mutex, so a
    // descriptor is never closed under a writer or the reader.
    std::mutex write_mutex;
    std::unique_ptr<net::TcpConnection> conn;
    int fd = -1;  // copy for shutdown() without write_mutex
    std::optional<BlockReader> reader;

    // Guards everything below; taken after write_mutex where both are needed.
    std::mutex mutex;
    std::condition_variable changed;
    std::exception_ptr error;  // the proxy's refusal
    bool dir_open = false;
    std::uint64_t generation = 0;  // of the newest Tunnel
    // Closes carry no connection number. A proxy may answer our TCP_CLOSE with
    // one of its own, or its own close for a directory that ended the connection
    // may cross ours; either way one close is still due for each close of ours,
    // and it may arrive after the next TCP_OPEN. Those are counted here; the
    // first data of a newer connection clears the count.
    int unanswered = 0;
    std::deque<Piece> queue;
    bool reader_done = false;
    bool abandoned = false;  // stop() gave up waiting: the reader closes the socket
    // The owner's stop() ends the tunnel knowingly; only other ends are reported.
    bool owner_stopped = false;
    std::function<void()> on_ended;

    void mark_stopped() {
        std::lock_guard lock(mutex);
        stopping.store(true);
        changed.notify_all();
    }

    [[noreturn]] void throw_closed() {
        std::exception_ptr e;
        {
            std::lock_guard lock(mutex);
            e = error;
        }
        if (e) std::rethrow_exception(e);
        throw ProxyError(QStringLiteral("el tunel esta cerrado"));
    }

    // Writes one whole block. A failure ends the tunnel; it is thrown only when
    // report is set. Returns whether the block left.
    bool write(const QByteArray& block, bool report) {
        {
            std::lock_guard lock(write_mutex);
            if (!stopping.load() && conn && conn->fd() >= 0) {
                try {
                    conn->send_all(block);
                    return true;
                } catch (const NetworkError&) {
                    conn->shutdown();  // wakes the reader, which then ends
                    mark_stopped();
                    if (report) throw;
                    return false;
                }
            }
        }
        if (report) throw_closed();
        return false;
    }

    void close_conn() {
        std::lock_guard lock(write_mutex);
        if (conn) conn->close();
    }
};

namespace {

void trace(bool sent, int type, const QString& ip, const QByteArray& payload, QStringView note) {
    if (!debug_log::wants(payload)) return;
    debug_log::write_line(format_debug_line(debug_log::local_now(), sent, type, ip, payload, note));
}

// Best effort and never blocking: used by stop() while a writer may be stuck.
void send_now(int fd, const QByteArray& block) {
    if (fd < 0) return;
    [[maybe_unused]] const auto n = ::send(fd, block.constData(), static_cast<size_t>(block.size()),
                                           MSG_DONTWAIT | MSG_NOSIGNAL);
}

// Returns false when the block ends the reader.
bool handle(State& s, Block& b) {
    switch (b.type) {
        case UDP_DATA:
        case UDP_CONTROL: {
            const auto key =
                b.type == UDP_DATA ? HandlerTable::Key::Audio : HandlerTable::Key::Ctrl;
            const HandlerTable::Route route = s.table.route(key, b.address);
            trace(false, b.type, b.address, b.payload, route.note());
            route.deliver(b.address, b.payload, u"proxy:");
            return true;
        }
        case TCP_DATA: {
            // An empty piece is no end of stream: only TCP_CLOSE is.
            if (b.payload.isEmpty()) return true;
            std::lock_guard lock(s.mutex);
            if (s.dir_open) {
                // The proxy reads our blocks in order, so it answered our earlier
                // closes before it opened this connection: one that has not come
                // by now never will.
                s.unanswered = 0;
                s.queue.push_back({std::move(b.payload), false});
                s.changed.notify_all();
            }
            return true;
        }
        case TCP_CLOSE: {
            std::lock_guard lock(s.mutex);
            // Nothing has come for the newest connection yet (data would have
            // cleared the count): the close is one due for an earlier one.
            if (s.unanswered > 0) {
                --s.unanswered;  // due for a connection we closed ourselves
                return true;
            }
            if (s.dir_open) {
                s.dir_open = false;
                s.queue.push_back({{}, true});
                s.changed.notify_all();
            }
            return true;
        }
        case SYSTEM: {
            const int code = b.payload.isEmpty() ? 0 : static_cast<uchar>(b.payload[0]);
            std::exception_ptr e;
            if (code == BAD_PASSWORD) {
                e = std::make_exception_ptr(
                    ProxyBadPassword(QStringLiteral("el proxy rechazo la password")));
            } else if (code == ACCESS_DENIED) {
                e = std::make_exception_ptr(
                    ProxyBusy(QStringLiteral("el proxy esta ocupado por otra sesion")));
            } else {
                e = std::make_exception_ptr(ProxyError(QStringLiteral("SYSTEM %1").arg(code)));
            }
            std::lock_guard lock(s.mutex);
            s.error = e;  // recorded before the stop flag, so wait_ready sees it
            return false;
        }
        default:
            return true;  // TCP_STATUS and anything unknown
    }
}

void reader_loop(const std::shared_ptr<State>& s) {
#ifdef __linux__
    pthread_setname_np(pthread_self(), "proxy-reader");
#endif
    try {
        while (!s->stopping.load()) {
            Block b = s->reader->next();
            if (s->stopping.load()) break;
            if (!handle(*s, b)) break;
        }
    } catch (...) {
        // Closed, reset, short or oversized: the tunnel is over either way.
    }
    bool close_it;
    std::function<void()> ended;
    {
        std::lock_guard lock(s->mutex);
        s->stopping.store(true);
        s->queue.push_back({{}, true});  // wakes a directory read
        s->reader_done = true;
        close_it = s->abandoned;
        // Emptied by the owner's stop(): only other ends are reported.
        ended = std::exchange(s->on_ended, nullptr);
        s->changed.notify_all();
    }
    if (close_it) s->close_conn();
    if (ended) {
        try {
            ended();
        } catch (...) {
            // The owner's note must not take the reader down with it.
        }
    }
}

std::unique_ptr<Tunnel> open_directory_on(const std::shared_ptr<State>& s, const QString& host,
                                          double timeout) {
    if (s->stopping.load()) s->throw_closed();
    QString ip = QStringLiteral("0.0.0.0");
    if (!host.trimmed().isEmpty()) {
        try {
            ip = net::resolve_ipv4(host);
        } catch (const NetworkError&) {
            // The proxy picks its own directory server anyway; the address is informative.
        }
    }
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(s->mutex);
        if (!s->stopping.load()) {
            s->queue.clear();  // whatever an earlier connection left behind
            s->dir_open = true;
            generation = ++s->generation;
        }
    }
    if (generation == 0) s->throw_closed();
    s->write(encode(TCP_OPEN, ip), true);
    return std::make_unique<Tunnel>(s, ip, generation, timeout);
}

}  // namespace

}  // namespace detail

QString format_debug_line(const QTime& time, bool sent, int type, const QString& ip,
                          const QByteArray& payload, QStringView note) {
    QString line = time.toString(QStringLiteral("HH:mm:ss"));
    line += QLatin1String(sent ? " >>> proxy tipo=" : " <<< proxy tipo=");
    line += QString::number(type);
    line += QLatin1Char(' ');
    line += ip;
    line += QLatin1Char(' ');
    line += QString::number(payload.size()).rightJustified(4, QLatin1Char(' '));
    line += QLatin1String("B ");
    line += debug_log::quote_bytes(payload);
    line += QLatin1Char(' ');
    line += note;
    return line;
}

// ---- Tunnel ----------------------------------------------------------------

Tunnel::Tunnel(std::shared_ptr<detail::State> state, QString address, std::uint64_t generation,
               double timeout)
    : state_(std::move(state)),
      address_(std::move(address)),
      generation_(generation),
      timeout_(timeout) {}

Tunnel::~Tunnel() {
    close();
}

void Tunnel::send_all(const QByteArray& data) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->generation != generation_)
            throw ProxyError(QStringLiteral("el tunel esta cerrado"));
    }
    for (const QByteArray& piece : chunks(data))
        state_->write(encode(TCP_DATA, address_, piece), true);
}

qsizetype Tunnel::send(const QByteArray& data) {
    send_all(data);
    return data.size();
}

QByteArray Tunnel::recv(int max_bytes) {
    if (buffer_.isEmpty()) {
        if (ended_) return {};
        detail::State& s = *state_;
        std::unique_lock lock(s.mutex);
        const auto ready = [&] {
            return !s.queue.empty() || s.generation != generation_ || s.stopping.load();
        };
        bool got;
        if (timeout_ < 0) {
            s.changed.wait(lock, ready);
            got = true;
        } else {
            got = s.changed.wait_for(lock, std::chrono::duration<double>(timeout_), ready);
        }
        if (!got) throw TimeoutError(QStringLiteral("el directorio no contesto por el tunel"));
        if (s.generation != generation_ || s.queue.empty()) {
            // A newer tunnel took over, or the whole tunnel stopped.
            ended_ = true;
            return {};
        }
        detail::Piece item = std::move(s.queue.front());
        s.queue.pop_front();
        if (item.end) {
            ended_ = true;
            return {};
        }
        buffer_ = std::move(item.data);
    }
    const qsizetype n = qMin<qsizetype>(qMax(1, max_bytes), buffer_.size());
    QByteArray out = buffer_.left(n);
    buffer_.remove(0, n);
    return out;
}

void Tunnel::close() {
    bool send_close = false;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->generation == generation_) {
            send_close = state_->dir_open && !ended_;
            state_->dir_open = false;
            // Counted before it leaves, so its answer cannot come first.
            if (send_close) ++state_->unanswered;
        }
    }
    ended_ = true;
    buffer_.clear();
    if (send_close) state_->write(encode(TCP_CLOSE, address_), false);
}

}  // namespace proxy

// ---- ProxyDispatcher -------------------------------------------------------

using proxy::detail::State;

ProxyDispatcher::ProxyDispatcher(QString host, int port, QString callsign, QString password,
                                 double timeout, proxy::ProxyTimings timings)
    : host_(std::move(host)),
      port_(port),
      callsign_(callsign.toUpper()),
      password_(password.isEmpty() ? QString::fromLatin1(proxy::PROXY_DEFAULT_PASSWORD)
                                   : std::move(password)),
      timeout_(timeout),
      timings_(timings),
      state_(std::make_shared<State>()) {}

ProxyDispatcher::~ProxyDispatcher() {
    try {
        stop();
    } catch (...) {
    }
}

void ProxyDispatcher::connect() {
    {
        std::lock_guard lock(life_mutex_);
        if (stopped_) state_->throw_closed();
        if (connected_) return;
    }
    // Before touching the network: a callsign we cannot send fails the same way
    // whether or not the proxy is up.
    proxy::auth_response(callsign_, password_, QByteArray(proxy::NONCE_SIZE, '\0'));

    std::unique_ptr<net::TcpConnection> conn = net::TcpConnection::open(host_, port_, timeout_);
    conn->set_timeout(timeout_);
    // Voice travels in small blocks that must leave at once, not wait for an ACK.
    const int one = 1;
    ::setsockopt(conn->fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    net::TcpConnection* raw = conn.get();
    proxy::BlockReader reader([raw](int max) { return raw->recv(max); });
    const QByteArray nonce = reader.read_exact(proxy::NONCE_SIZE);
    conn->send_all(proxy::auth_response(callsign_, password_, nonce));
    conn->set_timeout(-1);  // from now on the reader waits as long as it takes

    std::lock_guard lock(life_mutex_);
    if (stopped_) state_->throw_closed();  // stop() came while we were connecting
    {
        std::lock_guard wl(state_->write_mutex);
        state_->fd = conn->fd();
        state_->conn = std::move(conn);
        state_->reader.emplace(std::move(reader));
    }
    connected_ = true;
}

void ProxyDispatcher::start() {
    std::lock_guard lock(life_mutex_);
    if (!connected_ || started_ || stopped_) return;
    started_ = true;
    std::shared_ptr<State> s = state_;
    reader_ = std::thread([s] { proxy::detail::reader_loop(s); });
}

void ProxyDispatcher::wait_ready(double grace) {
    State& s = *state_;
    std::exception_ptr error;
    {
        std::unique_lock lock(s.mutex);
        s.changed.wait_for(lock, std::chrono::duration<double>(qMax(0.0, grace)),
                           [&] { return s.stopping.load(); });
        if (!s.stopping.load()) return;
        error = s.error;
    }
    if (error) std::rethrow_exception(error);
    throw ProxyError(QStringLiteral("el proxy cerro la conexion"));
}

void ProxyDispatcher::register_peer(const QString& ip, Handler on_ctrl, Handler on_audio) {
    state_->table.set(ip, std::move(on_ctrl), std::move(on_audio));
}

void ProxyDispatcher::unregister_peer(const QString& ip, const Handler& on_ctrl) {
    state_->table.remove(ip, on_ctrl);
}

void ProxyDispatcher::set_on_incoming(IncomingFn fn) {
    state_->table.set_on_incoming(std::move(fn));
}

namespace {

void send_udp(State& s, int type, const QString& ip, const QByteArray& data) {
    if (s.stopping.load()) return;
    QByteArray block;
    try {
        block = proxy::encode(type, ip, data);
    } catch (const NetworkError&) {
        return;  // no IPv4 address: nowhere to send it, and these sends never fail aloud
    }
    if (s.write(block, false)) {
        proxy::detail::trace(true, type, ip, data, {});
    }
}

}  // namespace

void ProxyDispatcher::send_ctrl(const QString& ip, const QByteArray& data) {
    send_udp(*state_, proxy::UDP_CONTROL, ip, data);
}

void ProxyDispatcher::send_audio(const QString& ip, const QByteArray& data, int port) {
    // Only the peer's audio port is reachable through the proxy; this drops the
    // NAT-opening SDES a QSO sends to the control port from its audio socket.
    if (port != 0 && port != 5198) return;
    send_udp(*state_, proxy::UDP_DATA, ip, data);
}

void ProxyDispatcher::stop() {
    std::thread reader;
    {
        std::lock_guard lock(life_mutex_);
        if (stopped_) return;
        stopped_ = true;
        reader = std::move(reader_);
    }
    State& s = *state_;
    bool dir_open;
    {
        std::lock_guard lock(s.mutex);
        s.stopping.store(true);
        s.owner_stopped = true;
        s.on_ended = nullptr;
        dir_open = s.dir_open;
        s.dir_open = false;
        s.changed.notify_all();
    }
    if (s.fd >= 0) {
        if (dir_open) {
            // Only between whole blocks; a writer stuck on a full buffer costs us
            // the goodbye, not the bound on stop().
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
            std::unique_lock wl(s.write_mutex, std::try_to_lock);
            while (!wl.owns_lock() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                wl.try_lock();
            }
            if (wl.owns_lock()) proxy::detail::send_now(s.fd, proxy::encode(proxy::TCP_CLOSE));
        }
        // Wakes the reader and any writer blocked on a full send buffer. The
        // descriptor stays open until nobody can be using it.
        ::shutdown(s.fd, SHUT_RDWR);
    }

    // Detached when stop() runs in one of our handlers (the loop ends when it
    // returns) or a handler is stuck; the thread keeps state_ alive either way.
    const ThreadEnd end = end_thread(reader, s.mutex, s.changed, deadline_after(timings_.stop_wait),
                                     [&] { return s.reader_done; });
    bool close_now = end != ThreadEnd::Detached;
    if (!close_now) {
        std::lock_guard lock(s.mutex);
        // Whoever comes last closes the socket: the reader, unless it is done.
        close_now = s.reader_done;
        if (!close_now) s.abandoned = true;
    }
    if (close_now) s.close_conn();
    // The handlers may hold their owners, and those may hold us.
    s.table.clear();
}

std::unique_ptr<proxy::Tunnel> ProxyDispatcher::open_directory(const QString& host, int) {
    return proxy::detail::open_directory_on(state_, host, timings_.tunnel_timeout);
}

net::ConnectionFactory ProxyDispatcher::directory_factory() const {
    std::shared_ptr<State> s = state_;
    const double timeout = timings_.tunnel_timeout;
    return [s, timeout](const QString& host, int) -> std::unique_ptr<net::Connection> {
        return proxy::detail::open_directory_on(s, host, timeout);
    };
}

void ProxyDispatcher::set_on_ended(std::function<void()> fn) {
    State& s = *state_;
    bool now = false;
    {
        std::lock_guard lock(s.mutex);
        if (s.owner_stopped) return;
        if (s.reader_done)
            now = true;  // it ended before anyone listened
        else
            s.on_ended = std::move(fn);
    }
    if (now && fn) fn();
}

bool ProxyDispatcher::is_stopped() const {
    return state_->stopping.load();
}

}  // namespace core
