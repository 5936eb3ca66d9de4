#include "core/qso.h"

#include "core/errors.h"
#include "core/net/socket.h"
#include "core/qso_packets.h"
#include "core/thread_end.h"
#include "core/timer_service.h"

#include <QList>
#include <QtGlobal>
#include <atomic>
#include <exception>
#include <optional>
#include <utility>

namespace core {

namespace pk = qso_packets;

namespace {

constexpr int MAX_DATAGRAM = 4096;
constexpr double OWN_RECV_TIMEOUT = 1.0;

std::chrono::steady_clock::duration seconds(double s) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(s));
}

// Callbacks belong to the application; one that throws must not take a receive
// loop or the keepalive down with it.
template <typename F>
void guarded(const char* what, F&& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        qWarning("qso: %s failed: %s", what, e.what());
    } catch (...) {
        qWarning("qso: %s failed", what);
    }
}

bool is_ndata(const QByteArray& data) {
    return data.startsWith("oNDATA") || (data.size() >= 6 && data.mid(1, 5) == "NDATA");
}

}  // namespace

namespace qso_detail {

// The session's own two sockets for use without a dispatcher: datagrams from any
// address but the peer's are dropped.
class OwnSockets final : public Transport {
  public:
    OwnSockets(const QString& bind_ip, const QString& peer_ip)
        : shared_(std::make_shared<Shared>(bind_ip, peer_ip)) {}
    ~OwnSockets() override { stop(); }

    void register_peer(const QString& ip, Handler on_ctrl, Handler on_audio) override {
        std::lock_guard lock(shared_->mutex);
        if (ip != shared_->peer) return;
        shared_->on_ctrl = std::move(on_ctrl);
        shared_->on_audio = std::move(on_audio);
    }

    void unregister_peer(const QString& ip, const Handler& on_ctrl = nullptr) override {
        std::lock_guard lock(shared_->mutex);
        if (ip != shared_->peer) return;
        if (on_ctrl && on_ctrl != shared_->on_ctrl) return;
        shared_->on_ctrl = nullptr;
        shared_->on_audio = nullptr;
    }

    void send_ctrl(const QString& ip, const QByteArray& data) override {
        shared_->ctrl.send_to(ip, pk::CTRL_PORT, data);
    }

    void send_audio(const QString& ip, const QByteArray& data, int port = 0) override {
        shared_->audio.send_to(ip, port > 0 ? port : pk::AUDIO_PORT, data);
    }

    void start() override {
        std::lock_guard lock(life_);
        if (started_) return;
        started_ = true;
        ctrl_thread_ = std::thread(&OwnSockets::loop, shared_, true);
        audio_thread_ = std::thread(&OwnSockets::loop, shared_, false);
    }

    // The last owner of the session may be one of our own receive threads (its
    // handler held the session when everyone else let go); that thread is left to
    // finish on its own: it only touches the shared part, which it co-owns.
    void stop() override {
        shared_->stop.store(true);
        shared_->ctrl.wake();
        shared_->audio.wake();
        std::thread threads[2];
        {
            std::lock_guard lock(life_);
            threads[0] = std::move(ctrl_thread_);
            threads[1] = std::move(audio_thread_);
        }
        for (auto& t : threads) end_thread(t);
    }

    void set_on_incoming(IncomingFn) override {}

  private:
    struct Shared {
        Shared(const QString& bind_ip, const QString& peer_ip)
            : ctrl(bind_ip, pk::CTRL_PORT), audio(bind_ip, pk::AUDIO_PORT), peer(peer_ip) {
            ctrl.set_recv_timeout(OWN_RECV_TIMEOUT);
            audio.set_recv_timeout(OWN_RECV_TIMEOUT);
        }
        net::UdpSocket ctrl;  // bound first, released again if the audio port is taken
        net::UdpSocket audio;
        const QString peer;
        std::mutex mutex;
        Handler on_ctrl;
        Handler on_audio;
        std::atomic<bool> stop{false};
    };

    static void loop(std::shared_ptr<Shared> shared, bool is_ctrl) {
        net::UdpSocket& socket = is_ctrl ? shared->ctrl : shared->audio;
        while (!shared->stop.load()) {
            std::optional<net::Datagram> datagram;
            try {
                datagram = socket.recv_from(MAX_DATAGRAM);
            } catch (const std::exception&) {
                break;  // woken by stop(), or the socket failed
            }
            if (!datagram) continue;
            Handler handler;
            {
                std::lock_guard lock(shared->mutex);
                if (datagram->ip == shared->peer)
                    handler = is_ctrl ? shared->on_ctrl : shared->on_audio;
            }
            if (handler && *handler) guarded("handler", [&] { (*handler)(datagram->data); });
        }
    }

    std::shared_ptr<Shared> shared_;
    std::mutex life_;
    bool started_ = false;
    std::thread ctrl_thread_;
    std::thread audio_thread_;
};

}  // namespace qso_detail

// ---- construction -----------------------------------------------------------

Qso::Qso(const QString& callsign, const QString& name, const QString& remote_ip,
         const QString& info, QsoCallbacks callbacks, std::shared_ptr<Transport> dispatcher,
         const QsoTiming& timing, const QString& own_bind_ip)
    : callsign_(callsign.toUpper()),
      name_(name),
      remote_ip_(remote_ip),
      info_(info.isEmpty() ? callsign.toUpper() : info),
      callbacks_(std::move(callbacks)),
      timing_(timing),
      sdes_(pk::build_sdes(callsign.toUpper(), name)) {
    if (dispatcher) {
        transport_ = std::move(dispatcher);
    } else {
        own_ = std::make_shared<qso_detail::OwnSockets>(own_bind_ip, remote_ip_);
        transport_ = own_;
    }
}

std::shared_ptr<Qso> Qso::create(const QString& callsign, const QString& name,
                                 const QString& remote_ip, const QString& info,
                                 QsoCallbacks callbacks, std::shared_ptr<Transport> dispatcher,
                                 const QsoTiming& timing, const QString& own_bind_ip) {
    std::shared_ptr<Qso> qso(new Qso(callsign, name, remote_ip, info, std::move(callbacks),
                                     std::move(dispatcher), timing, own_bind_ip));
    // The dispatcher holds our handlers for up to the grace period; they reach the
    // session only while something else keeps it (the application or the grace
    // timer), so the dispatcher never keeps it alive on its own.
    const std::weak_ptr<Qso> weak = qso;
    qso->ctrl_handler_ = make_handler([weak](const QByteArray& data) {
        if (const auto self = weak.lock()) self->handle_ctrl(data);
    });
    qso->audio_handler_ = make_handler([weak](const QByteArray& data) {
        if (const auto self = weak.lock()) self->handle_audio(data);
    });
    return qso;
}

Qso::~Qso() {
    bool send_bye = false;
    bool set_up = false;
    {
        // No reports from here on: the state is set, not queued.
        std::lock_guard lock(mutex_);
        send_bye = live(state_);
        set_up = state_ != State::Idle;
        state_ = State::Ended;
    }
    wake_.notify_all();
    // The keepalive thread may hold the last reference; it touches nothing of
    // ours after letting go of it.
    end_thread(keepalive_);
    if (send_bye) try_send_ctrl(pk::build_bye());
    // Also when a grace timer has done it already: unregistering names our own
    // handler, so a second time removes nothing.
    if (set_up) release_peer();
}

// ---- state ------------------------------------------------------------------

const char* Qso::text(State s) {
    switch (s) {
        case State::Connecting:
            return CONNECTING;
        case State::Conn:
            return CONNECTED;
        case State::Bye:
            return BYE_RECEIVED;
        case State::Idle:
        case State::Ending:
        case State::Ended:
            break;
    }
    return DISCONNECTED;
}

QString Qso::state() const {
    std::lock_guard lock(mutex_);
    return QString::fromLatin1(text(state_));
}

QString Qso::peer_callsign() const {
    std::lock_guard lock(mutex_);
    return peer_callsign_;
}

QString Qso::peer_name() const {
    std::lock_guard lock(mutex_);
    return peer_name_;
}

void Qso::set_state_locked(State s) {
    const State old = state_;
    state_ = s;
    // Ending is our own step; "disc" is reported when it is over, and not at all
    // for a session that never left "disc".
    if (s == old || s == State::Ending || (s == State::Ended && old == State::Idle)) return;
    unreported_.push_back(s);
}

void Qso::report_states() {
    std::unique_lock lock(mutex_);
    // Whoever is reporting already will deliver ours too, after its own; this
    // keeps the order of the changes without holding the lock in the callback.
    if (reporting_) return;
    reporting_ = true;
    while (!unreported_.empty()) {
        const State s = unreported_.front();
        unreported_.pop_front();
        lock.unlock();
        if (callbacks_.on_state) {
            guarded("on_state", [&] { callbacks_.on_state(QString::fromLatin1(text(s))); });
        }
        lock.lock();
    }
    reporting_ = false;
}

// ---- call set-up and end ----------------------------------------------------

void Qso::connect() {
    {
        std::lock_guard lock(mutex_);
        if (state_ != State::Idle) return;
        set_state_locked(State::Connecting);
    }
    report_states();
    setup(true);
}

void Qso::accept() {
    {
        // "conn" before the entry exists: what the peer sends the moment it
        // hears our SDES must not find us still idle and be dropped.
        std::lock_guard lock(mutex_);
        if (state_ != State::Idle) return;
        set_state_locked(State::Conn);
    }
    report_states();
    setup(false);
    send_info();
}

void Qso::setup(bool nat_opening) {
    {
        std::lock_guard lock(mutex_);
        last_rx_ = Clock::now();
    }
    transport_->register_peer(remote_ip_, ctrl_handler_, audio_handler_);
    if (own_) own_->start();
    if (nat_opening) {
        // From the audio socket to the peer's control port: opens our NAT for the
        // peer's audio. A tunnel drops it.
        try {
            transport_->send_audio(remote_ip_, sdes_, pk::CTRL_PORT);
        } catch (const std::exception&) {
        }
    }
    try_send_ctrl(sdes_);
    keepalive_ = std::thread([this] {
        std::shared_ptr<Qso> keep;
        keepalive_loop(keep);
        // keep may be the last reference: *this can be gone after this line.
    });
}

void Qso::disconnect() {
    std::shared_ptr<Qso> keep;
    finish(true, keep);
}

void Qso::finish(bool send_bye, std::shared_ptr<Qso>& keep) {
    bool bye = false;
    {
        std::lock_guard lock(mutex_);
        if (over(state_)) return;
        if (state_ == State::Idle) {
            // Nothing was set up; the session just cannot be used any more.
            set_state_locked(State::Ended);
            return;
        }
        bye = send_bye && live(state_);
        // From here the peer's BYE or SDES finds the call over, also while our
        // own BYE is still on its way.
        set_state_locked(State::Ending);
    }
    wake_.notify_all();
    if (bye) try_send_ctrl(pk::build_bye());
    // The grace timer holds the session, so that a peer that missed the hang-up
    // is still answered after the application has let go of it.
    keep = weak_from_this().lock();
    if (keep) {
        const std::shared_ptr<Qso> self = keep;
        if (timer_service::schedule(timing_.bye_grace, [self] { self->release_peer(); }) == 0) {
            release_peer();
        }
    }
    // Without keep the session is being destroyed, and the destructor releases
    // the address itself.
    {
        std::lock_guard lock(mutex_);
        set_state_locked(State::Ended);
    }
    report_states();
}

void Qso::release_peer() {
    // Naming our own handler: a newer session for the same address keeps its entry.
    guarded("unregister", [&] { transport_->unregister_peer(remote_ip_, ctrl_handler_); });
    if (own_) own_->stop();
}

// ---- keepalive --------------------------------------------------------------

void Qso::keepalive_loop(std::shared_ptr<Qso>& keep) {
    Clock::time_point last_send = Clock::now();
    std::unique_lock lock(mutex_);
    while (!over(state_)) {
        wake_.wait_for(lock, seconds(timing_.tick), [this] { return over(state_); });
        if (over(state_)) break;
        const auto now = Clock::now();
        bool send = false;
        bool end = false;
        if (state_ == State::Connecting) {
            if (now < quiet_until_ || now - last_send < seconds(timing_.connect_retry)) continue;
            last_send = now;
            ++retry_count_;
            if (retry_count_ >= timing_.max_connect_retry) {
                end = true;
            } else {
                send = true;
            }
        } else if (state_ == State::Conn) {
            if (now - last_send >= seconds(timing_.keep_alive)) {
                send = true;
                last_send = now;
            }
            end = now - last_rx_ > seconds(timing_.con_timeout);
        }
        if (!send && !end) continue;
        lock.unlock();
        if (send) try_send_ctrl(sdes_);
        if (end) {
            finish(false, keep);
            return;
        }
        lock.lock();
    }
}

// ---- receiving --------------------------------------------------------------

void Qso::handle_ctrl(const QByteArray& data) {
    if (pk::is_bye(data)) {
        std::unique_lock lock(mutex_);
        // Not set up yet, over, or already ending on an earlier BYE.
        if (state_ == State::Idle || state_ == State::Bye || over(state_)) return;
        const auto now = Clock::now();
        if (state_ == State::Connecting) {
            if (now < quiet_until_) return;
            if (reject_count_ < timing_.reject_retries) {
                // A room that has not yet seen us in its copy of the directory
                // answers with a BYE; the call is repeated after a quiet time.
                const int n = ++reject_count_;
                retry_count_ = 0;
                quiet_until_ = now + seconds(timing_.reject_delay);
                lock.unlock();
                if (callbacks_.on_reject) {
                    guarded("on_reject", [&] { callbacks_.on_reject(n, timing_.reject_retries); });
                }
                return;
            }
        }
        set_state_locked(State::Bye);
        lock.unlock();
        report_states();
        std::shared_ptr<Qso> keep;
        finish(false, keep);
        return;
    }

    if (!pk::is_sdes(data)) return;
    const auto [callsign, name] = pk::parse_station(data);
    bool became_connected = false;
    bool new_station = false;
    {
        std::unique_lock lock(mutex_);
        if (state_ == State::Idle) return;  // not set up yet: nothing to answer
        if (over(state_)) {
            lock.unlock();
            // Ended, but the peer has not heard of it: tell it again.
            try_send_ctrl(pk::build_bye());
            return;
        }
        last_rx_ = Clock::now();
        if (state_ == State::Connecting) {
            set_state_locked(State::Conn);
            became_connected = true;
        }
        if (!callsign.isEmpty() && (callsign != peer_callsign_ || name != peer_name_)) {
            peer_callsign_ = callsign;
            peer_name_ = name;
            new_station = true;
        }
    }
    if (became_connected) {
        report_states();
        send_info();
    }
    if (new_station && callbacks_.on_station)
        guarded("on_station", [&] { callbacks_.on_station(callsign, name); });
}

void Qso::handle_audio(const QByteArray& data) {
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::Idle || over(state_)) return;
    }
    if (!data.isEmpty() && static_cast<unsigned char>(data.at(0)) == 192) {
        const auto frames = pk::parse_voice(data);
        if (!frames) return;
        for (const QByteArray& frame : *frames) {
            QByteArray pcm;
            try {
                pcm = decoder_.decode(frame);
            } catch (const CodecError&) {
                continue;  // one bad frame costs 20 ms of sound, not the packet
            }
            if (callbacks_.on_audio) guarded("on_audio", [&] { callbacks_.on_audio(pcm); });
        }
        return;
    }
    if (!is_ndata(data)) return;
    const auto [kind, text] = pk::classify_ndata(data);
    if (kind == pk::NdataKind::Chat) {
        if (callbacks_.on_chat) guarded("on_chat", [&] { callbacks_.on_chat(text); });
    } else if (callbacks_.on_info) {
        guarded("on_info", [&] { callbacks_.on_info(text); });
    }
}

// ---- sending ----------------------------------------------------------------

void Qso::try_send_ctrl(const QByteArray& data) {
    try {
        transport_->send_ctrl(remote_ip_, data);
    } catch (const std::exception&) {
        // A lost SDES is repeated by the keepalive; a lost BYE must not stop the
        // clean-up.
    }
}

void Qso::send_info() {
    try {
        transport_->send_audio(remote_ip_, pk::build_info(info_));
    } catch (const std::exception&) {
    }
}

void Qso::send_audio_block(const QByteArray& pcm) {
    constexpr int frame_bytes = Gsm::FRAME_SAMPLES * 2;
    if (pcm.size() != pk::BLOCK_SAMPLES * 2) {
        throw CodecError(QStringLiteral("se esperaban %1 muestras, no %2")
                             .arg(pk::BLOCK_SAMPLES)
                             .arg(pcm.size() / 2));
    }
    QByteArray packet;
    {
        std::lock_guard lock(tx_mutex_);
        QList<QByteArray> frames;
        for (int i = 0; i < pk::FRAME_COUNT; ++i) {
            frames.append(encoder_.encode(pcm.mid(i * frame_bytes, frame_bytes)));
        }
        packet = pk::build_voice(next_seq_, frames);
        ++next_seq_;  // wraps at 65536
    }
    transport_->send_audio(remote_ip_, packet);
}

void Qso::send_chat(const QString& text) {
    transport_->send_audio(remote_ip_, pk::build_chat(callsign_, text));
}

}  // namespace core
