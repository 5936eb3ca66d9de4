#include "core/keepalive.h"

#include "core/net/socket.h"
#include "core/rtcp.h"
#include "core/thread_end.h"

#include <QtGlobal>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <limits>
#include <mutex>

namespace core {

namespace keepalive_detail {

namespace {
constexpr std::int64_t NO_PORT = std::numeric_limits<std::int64_t>::min();
}

struct State {
    explicit State(Keepalive::NatPortFn fn) : on_nat_port(std::move(fn)) {}

    const Keepalive::NatPortFn on_nat_port;
    // Written only under reply_mutex; read from anywhere.
    std::atomic<std::int64_t> nat_port{NO_PORT};

    // Held while a reply is handled (callback included), so that the owner's
    // destructor can be sure no callback runs after it. Recursive because the
    // callback may itself destroy the keepalive.
    std::recursive_mutex reply_mutex;
    bool closed = false;  // guarded by reply_mutex

    std::mutex mutex;
    std::condition_variable cv;
    bool started = false;               // guarded by mutex
    bool finished = false;              // guarded by mutex
    net::UdpSocket* socket = nullptr;   // standalone socket to wake; guarded by mutex
    std::atomic<bool> stopping{false};  // set under mutex, read anywhere
    std::atomic<bool> running{false};

    void handle_reply(const QByteArray& data) {
        std::lock_guard lock(reply_mutex);
        if (closed || stopping.load()) return;
        try {
            const std::optional<int> port = rtcp::parse_ping_response(data);
            if (!port || nat_port.load() == *port) return;
            nat_port.store(*port);
            if (on_nat_port) on_nat_port(*port);
        } catch (const std::exception& e) {
            // This may run on the transport's receive loop, which must go on.
            qWarning("keepalive: reply handling failed: %s", e.what());
        } catch (...) {
            qWarning("keepalive: reply handling failed");
        }
    }

    void request_stop() {
        std::lock_guard lock(mutex);
        stopping.store(true);
        if (socket) socket->wake();
        cv.notify_all();
    }

    // Waits out the interval; false when stopped meanwhile.
    bool wait_interval(double seconds) {
        std::unique_lock lock(mutex);
        const auto span = std::chrono::duration<double>(seconds > 0 ? seconds : 0.0);
        return !cv.wait_for(lock, span, [this] { return stopping.load(); });
    }
};

namespace {

struct Config {
    QString callsign;
    QString server;
    int rtp_port;
    double interval;
    KeepaliveOptions options;
};

void run_shared(State& st, const Config& cfg, Transport& transport, const QString& ip,
                const QByteArray& ping, const std::shared_ptr<State>& self) {
    if (st.stopping.load()) return;
    // The handler holds the state, not the keepalive: the transport may call it
    // after the keepalive object is gone.
    transport.register_peer(
        ip, make_handler([self](const QByteArray& d) { self->handle_reply(d); }), nullptr);
    while (!st.stopping.load()) {
        try {
            transport.send_ctrl(ip, ping);
        } catch (const std::exception&) {
            break;  // no further PINGs for this connection
        }
        if (!st.wait_interval(cfg.interval)) break;
    }
    try {
        transport.unregister_peer(ip);
    } catch (const std::exception&) {
    }
}

void run_standalone(State& st, const Config& cfg, const QString& ip, const QByteArray& ping) {
    net::UdpSocket sock(cfg.options.bind_ip, cfg.options.local_port);
    {
        std::lock_guard lock(st.mutex);
        if (st.stopping.load()) return;
        st.socket = &sock;
    }
    try {
        while (!st.stopping.load()) {
            try {
                sock.send_to(ip, cfg.options.server_port, ping);
            } catch (const std::exception&) {
                break;
            }
            // One reply from the server; anything else reaching our port is not it.
            const auto deadline = std::chrono::steady_clock::now() +
                                  std::chrono::duration<double>(cfg.options.reply_timeout);
            for (;;) {
                const double left =
                    std::chrono::duration<double>(deadline - std::chrono::steady_clock::now())
                        .count();
                if (left <= 0) break;
                sock.set_recv_timeout(left);
                const auto d = sock.recv_from(Keepalive::MAX_REPLY);  // throws once woken
                if (!d) break;
                if (d->ip == ip) {
                    st.handle_reply(d->data);
                    break;
                }
            }
            if (!st.wait_interval(cfg.interval)) break;
        }
    } catch (const std::exception&) {
        // A receive error, or stop() woke the socket.
    }
    {
        std::lock_guard lock(st.mutex);
        st.socket = nullptr;
    }
    sock.close();
}

void run(std::shared_ptr<State> st, Config cfg, std::shared_ptr<Transport> transport) {
    try {
        // An unresolvable server ends the keepalive quietly: nothing sent, nobody told.
        const QString ip = net::resolve_ipv4(cfg.server);
        const QByteArray ping = rtcp::ping(cfg.callsign, cfg.rtp_port);
        if (transport)
            run_shared(*st, cfg, *transport, ip, ping, st);
        else
            run_standalone(*st, cfg, ip, ping);
    } catch (const std::exception&) {
    } catch (...) {
    }
    transport.reset();  // before reporting the end, so the owner may drop the transport then
    {
        std::lock_guard lock(st->mutex);
        st->finished = true;
        st->running.store(false);
    }
    st->cv.notify_all();
}

}  // namespace
}  // namespace keepalive_detail

using keepalive_detail::State;

Keepalive::Keepalive(const QString& callsign, const QString& server, int rtp_port, double interval,
                     NatPortFn on_nat_port, std::shared_ptr<Transport> dispatcher,
                     KeepaliveOptions options)
    : callsign_(callsign.toUpper()),
      server_(server),
      rtp_port_(rtp_port),
      interval_(interval),
      options_(std::move(options)),
      dispatcher_(std::move(dispatcher)),
      state_(std::make_shared<State>(std::move(on_nat_port))) {}

Keepalive::~Keepalive() {
    stop();
    {
        std::lock_guard lock(state_->reply_mutex);
        state_->closed = true;
    }
    // Destroyed from our own callback, or stuck in a name lookup: the thread
    // touches nothing of ours and holds what it needs.
    end_thread(thread_, state_->mutex, state_->cv, deadline_after(options_.stop_wait),
               [this] { return state_->finished; });
}

void Keepalive::start() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->started || state_->stopping.load()) return;
        state_->started = true;
        state_->running.store(true);
    }
    keepalive_detail::Config cfg{callsign_, server_, rtp_port_, interval_, options_};
    try {
        thread_ = std::thread(keepalive_detail::run, state_, std::move(cfg), dispatcher_);
    } catch (...) {
        state_->running.store(false);
        throw;
    }
}

void Keepalive::stop() {
    state_->request_stop();
}

std::optional<int> Keepalive::nat_port() const {
    const std::int64_t port = state_->nat_port.load();
    if (port == keepalive_detail::NO_PORT) return std::nullopt;
    return static_cast<int>(port);
}

bool Keepalive::running() const {
    return state_->running.load();
}

}  // namespace core
