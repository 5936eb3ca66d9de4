#include "core/dispatcher.h"

#include "core/debug_log.h"
#include "core/errors.h"
#include "core/net/socket.h"

#include <QHash>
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

struct Entry {
    Handler ctrl;
    Handler audio;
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

    std::mutex table_mutex;  // the table and on_incoming; never held while calling out
    QHash<QString, Entry> table;
    std::shared_ptr<const IncomingFn> on_incoming;

    std::mutex done_mutex;
    std::condition_variable done_cv;
    bool done[2] = {false, false};
};

namespace {

void report_failure(Key key, const char* what, const QString& ip, const char* text) {
    QString detail = QString::fromUtf8(text);
    detail.replace(QLatin1Char('\n'), QLatin1Char(' '));
    debug_log::write_line(QStringLiteral("dispatcher: %1 %2 for %3 failed: %4")
                              .arg(key_name(key), QLatin1String(what), ip, detail));
}

void deliver(State& s, Key key, const net::Datagram& d) {
    Handler handler;
    std::shared_ptr<const IncomingFn> incoming;
    {
        std::lock_guard lock(s.table_mutex);
        const auto it = s.table.constFind(d.ip);
        if (it != s.table.cend()) handler = key == CTRL ? it->ctrl : it->audio;
        if (handler && !*handler) handler.reset();  // an empty function counts as none
        if (!handler && key == CTRL) incoming = s.on_incoming;
    }
    const QStringView note = handler    ? debug_log::NOTE_HANDLER
                             : incoming ? debug_log::NOTE_INCOMING
                                        : debug_log::NOTE_DROPPED;
    debug_log::log_received(key_name(key), d.ip, d.port, d.data, note);

    // Every later datagram on this port depends on the loop going on.
    const char* what = handler ? "handler" : "on_incoming";
    try {
        if (handler) {
            (*handler)(d.data);
        } else if (incoming) {
            (*incoming)(d.ip, d.data);
        }
    } catch (const std::exception& e) {
        report_failure(key, what, d.ip, e.what());
    } catch (...) {
        report_failure(key, what, d.ip, "unknown exception");
    }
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
    if (s.stopping.load()) throw NetworkError(QStringLiteral("socket closed"));
    Port& p = s.port(key);
    {
        std::shared_lock lock(p.io);
        p.socket.send_to(ip, port, data);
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
    Entry entry{std::move(on_ctrl), std::move(on_audio)};
    {
        std::lock_guard lock(state_->table_mutex);
        std::swap(state_->table[ip], entry);
    }
    // entry now holds the old handlers; they die here, outside the lock, in case
    // their owners call back into us from a destructor.
}

void Dispatcher::unregister_peer(const QString& ip, const Handler& on_ctrl) {
    Entry old;
    {
        std::lock_guard lock(state_->table_mutex);
        const auto it = state_->table.find(ip);
        if (it == state_->table.end()) return;
        if (on_ctrl && it->ctrl != on_ctrl) return;
        old = std::move(*it);
        state_->table.erase(it);
    }
}

void Dispatcher::send_ctrl(const QString& ip, const QByteArray& data) {
    send(*state_, CTRL, ip, ctrl_port_, data);
}

void Dispatcher::send_audio(const QString& ip, const QByteArray& data, int port) {
    send(*state_, AUDIO, ip, port ? port : audio_port_, data);
}

void Dispatcher::set_on_incoming(IncomingFn fn) {
    std::shared_ptr<const IncomingFn> next;
    if (fn) next = std::make_shared<const IncomingFn>(std::move(fn));
    std::lock_guard lock(state_->table_mutex);
    std::swap(state_->on_incoming, next);
    // The old callback may still be running on the control thread; that call
    // holds its own reference.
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
        std::thread& t = threads[key];
        if (!t.joinable()) {  // never started
            state_->port(key).close();
            continue;
        }
        if (t.get_id() == std::this_thread::get_id()) {
            // Called from one of our own handlers: that loop ends when the
            // handler returns and closes its socket itself.
            t.detach();
            continue;
        }
        bool done;
        {
            std::unique_lock lock(state_->done_mutex);
            done = state_->done_cv.wait_until(lock, deadline, [&] { return state_->done[key]; });
        }
        if (done) {
            t.join();
            state_->port(key).close();
        } else {
            t.detach();  // a handler is stuck; the thread keeps state_ alive
        }
    }

    QHash<QString, Entry> table;
    std::shared_ptr<const IncomingFn> incoming;
    {
        // Drop the handlers now rather than with the last reference: they may
        // hold their owners, and those may hold us.
        std::lock_guard lock(state_->table_mutex);
        table.swap(state_->table);
        incoming.swap(state_->on_incoming);
    }
}

}  // namespace core
