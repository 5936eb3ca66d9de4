#include "core/dispatcher.h"

#include "core/debug_log.h"
#include "core/errors.h"
#include "core/handler_table.h"
#include "core/net/socket.h"
#include "core/thread_end.h"

#include <atomic>
#include <condition_variable>
#include <optional>
#include <shared_mutex>
#include <utility>

#ifdef __linux__
#include <pthread.h>
#endif

namespace core {

namespace dispatcher_detail {

enum Key { CTRL = 0, AUDIO = 1 };

QStringView key_name(Key key) {
    return key == CTRL ? QStringView(u"ctrl") : QStringView(u"audio");
}

struct Port {
    Port(const QString& bind_ip, int port, double timeout) : socket(bind_ip, port) {
        socket.set_recv_timeout(timeout);
    }

    // Idempotent. Waits for sends in flight, so a descriptor is never closed
    // (and its number reused) under a sender.
    void close() {
        std::unique_lock lock(io);
        socket.close();
    }

    net::UdpSocket socket;
    std::shared_mutex io;  // shared by senders, exclusive for closing
};

struct State {
    State(const QString& bind_ip, int ctrl_port, int audio_port, double timeout)
        : ctrl(bind_ip, ctrl_port, timeout), audio(bind_ip, audio_port, timeout) {}

    Port& port(Key key) { return key == CTRL ? ctrl : audio; }

    // Declared in this order so the control socket is bound first, and closed
    // again by unwinding when the audio socket cannot be bound.
    Port ctrl;
    Port audio;
    std::atomic<bool> stopping{false};

    HandlerTable table;

    std::mutex done_mutex;
    std::condition_variable done_cv;
    bool done[2] = {false, false};
};

namespace {

void deliver(State& s, Key key, const net::Datagram& d) {
    const HandlerTable::Route route =
        s.table.route(key == CTRL ? HandlerTable::Key::Ctrl : HandlerTable::Key::Audio, d.ip);
    debug_log::log_received(key_name(key), d.ip, d.port, d.data, route.note());
    // Every later datagram on this port depends on the loop going on.
    route.deliver(d.ip, d.data, key == CTRL ? u"dispatcher: ctrl" : u"dispatcher: audio");
}

void receive_loop(const std::shared_ptr<State>& s, Key key) {
#ifdef __linux__
    pthread_setname_np(pthread_self(), key == CTRL ? "disp-ctrl" : "disp-audio");
#endif
    Port& port = s->port(key);
    try {
        while (!s->stopping.load()) {
            std::optional<net::Datagram> d = port.socket.recv_from(Dispatcher::MAX_DATAGRAM);
            if (!d || s->stopping.load()) continue;
            deliver(*s, key, *d);
        }
    } catch (...) {
        // Woken by stop(), or the socket failed: this loop is over either way.
    }
    // stop() may have given up waiting for us; then the socket is ours to close.
    if (s->stopping.load()) port.close();
    {
        std::lock_guard lock(s->done_mutex);
        s->done[key] = true;
    }
    s->done_cv.notify_all();
}

void send(State& s, Key key, const QString& ip, int port, const QByteArray& data) {
    try {
        if (s.stopping.load()) throw NetworkError(QStringLiteral("socket closed"));
        Port& p = s.port(key);
        std::shared_lock lock(p.io);
        p.socket.send_to(ip, port, data);
    } catch (const std::exception& e) {
        // A datagram that never left belongs in the trace as much as one that did.
        debug_log::log_send_failed(key_name(key), ip, port, data, QString::fromUtf8(e.what()));
        throw;
    }
    debug_log::log_sent(key_name(key), ip, port, data);
}

}  // namespace

}  // namespace dispatcher_detail

using namespace dispatcher_detail;

Dispatcher::Dispatcher(const QString& bind_ip, int ctrl_port, int audio_port,
                       DispatcherTiming timing)
    : state_(std::make_shared<State>(bind_ip, ctrl_port, audio_port, timing.recv_timeout)),
      ctrl_port_(state_->ctrl.socket.local_port()),
      audio_port_(state_->audio.socket.local_port()),
      stop_wait_(timing.stop_wait) {}

Dispatcher::~Dispatcher() {
    try {
        stop();
    } catch (...) {
    }
}

void Dispatcher::register_peer(const QString& ip, Handler on_ctrl, Handler on_audio) {
    state_->table.set(ip, std::move(on_ctrl), std::move(on_audio));
}

void Dispatcher::unregister_peer(const QString& ip, const Handler& on_ctrl) {
    state_->table.remove(ip, on_ctrl);
}

void Dispatcher::send_ctrl(const QString& ip, const QByteArray& data) {
    send(*state_, CTRL, ip, ctrl_port_, data);
}

void Dispatcher::send_audio(const QString& ip, const QByteArray& data, int port) {
    send(*state_, AUDIO, ip, port ? port : audio_port_, data);
}

void Dispatcher::set_on_incoming(IncomingFn fn) {
    state_->table.set_on_incoming(std::move(fn));
}

void Dispatcher::start() {
    std::lock_guard lock(life_mutex_);
    if (started_ || stopped_) return;
    started_ = true;
    std::shared_ptr<State> s = state_;
    ctrl_thread_ = std::thread([s] { receive_loop(s, CTRL); });
    audio_thread_ = std::thread([s] { receive_loop(s, AUDIO); });
}

void Dispatcher::stop() {
    std::thread threads[2];
    {
        std::lock_guard lock(life_mutex_);
        if (stopped_) return;
        stopped_ = true;
        state_->stopping.store(true);
        threads[CTRL] = std::move(ctrl_thread_);
        threads[AUDIO] = std::move(audio_thread_);
    }
    state_->ctrl.socket.wake();
    state_->audio.socket.wake();

    const auto deadline = std::chrono::steady_clock::now() + stop_wait_;
    for (Key key : {CTRL, AUDIO}) {
        // From one of our own handlers the loop ends when the handler returns and
        // closes its socket itself; a stuck handler keeps state_ alive.
        const ThreadEnd end = end_thread(threads[key], state_->done_mutex, state_->done_cv,
                                         deadline, [&] { return state_->done[key]; });
        if (end != ThreadEnd::Detached) state_->port(key).close();
    }

    // Drop the handlers now rather than with the last reference: they may
    // hold their owners, and those may hold us.
    state_->table.clear();
}

}  // namespace core
