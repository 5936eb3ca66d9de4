/*
 * Plays the far end of a call on two UDP sockets, control and audio, behaving as the configured
 * role dictates. After start(), a receive thread per socket classifies each datagram, logs it in a
 * ReceiveLog and then lets the call state react; a worker thread handles what depends on time:
 * call retries, keepalives and delayed echoes. send_transmission() adds a fourth thread that sends
 * an encoded tone on a schedule. These threads share the mode, peer and counters under mutex_, and
 * wake_ serves both to stop them and to announce the end of a transmission. stop() is final, since
 * start() does nothing after it.
 */
#include "tools/lab/peer_station.h"

#include "core/gsm.h"
#include "core/qso_packets.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <numbers>
#include <optional>
#include <random>
#include <stdexcept>
#include <utility>

namespace lab {

namespace pk = core::qso_packets;

namespace {

constexpr int MAX_DATAGRAM = 4096;

Clock::duration seconds(double s) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

// Builds the log record for a datagram. The socket it came in on decides which formats are tried;
// a packet that matches none of them keeps the default kind but is still logged with its raw data.
Received classify(const core::net::Datagram& d, bool ctrl) {
    Received r;
    r.ctrl = ctrl;
    r.from_ip = d.ip;
    r.from_port = d.port;
    r.data = d.data;
    r.time = Clock::now();
    if (ctrl) {
        // BYE is tested first, so a packet that passed both tests would count as a BYE.
        if (pk::is_bye(d.data)) {
            r.kind = Received::Kind::Bye;
        } else if (pk::is_sdes(d.data)) {
            r.kind = Received::Kind::Sdes;
        }
        return r;
    }
    if (const auto frames = pk::parse_voice(d.data)) {
        r.kind = Received::Kind::Voice;
        // Text is accepted with a different first byte too, as long as NDATA follows it. The size
        // test asks for the six bytes this takes.
        r.frames = *frames;
    } else if (d.data.startsWith("oNDATA") || (d.data.size() >= 6 && d.data.mid(1, 5) == "NDATA")) {
        const auto [kind, text] = pk::classify_ndata(d.data);
        r.kind = kind == pk::NdataKind::Chat ? Received::Kind::Chat : Received::Kind::Info;
        r.text = text;
    }
    return r;
}

}  // namespace

// ---- ReceiveLog ---------------------------------------------------------------

void ReceiveLog::add(Received entry) {
    {
        std::lock_guard lock(mutex_);
        // The notification comes after the lock is released, so a woken waiter does not run
        // straight into a mutex still held here.
        entries_.push_back(std::move(entry));
    }
    changed_.notify_all();
}

// Returns a copy taken under the lock; packets that arrive later do not show up in it.
ReceiveLog::Entries ReceiveLog::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

ReceiveLog::Entries ReceiveLog::of(Received::Kind kind) const {
    std::lock_guard lock(mutex_);
    Entries out;
    for (const auto& e : entries_) {
        if (e.kind == kind) out.push_back(e);
    }
    return out;
}

int ReceiveLog::count(Received::Kind kind) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& e : entries_) n += e.kind == kind;
    return n;
}

void ReceiveLog::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

// Waits until pred holds or the time is up, and returns pred's last answer. A condition already
// met returns at once. pred runs with the log's lock held, so it should look only at the entries
// passed to it and be quick: add(), and with it the receive threads, waits meanwhile.
bool ReceiveLog::wait_for(const std::function<bool(const Entries&)>& pred,
                          std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return pred(entries_); });
}

bool ReceiveLog::wait_count(Received::Kind kind, int at_least,
                            std::chrono::milliseconds timeout) const {
    return wait_for(
        [&](const Entries& entries) {
            // Counted here from the entries given rather than through count(), which would lock
            // the mutex again.
            int n = 0;
            for (const auto& e : entries) n += e.kind == kind;
            return n >= at_least;
        },
        timeout);
}

// ---- PeerStation ----------------------------------------------------------------

PeerStation::PeerStation(PeerConfig config)
    : config_(std::move(config)),
      ctrl_(config_.ip, config_.ctrl_port),
      audio_(config_.ip, config_.audio_port) {
    // With a timeout, recv_from() comes back empty about once a second, which gives receive_loop()
    // a chance to see stop_ even when no packet arrives.
    ctrl_.set_recv_timeout(1.0);
    audio_.set_recv_timeout(1.0);
}

// The threads use the members of this object, so they have to be joined before those are
// destroyed.
PeerStation::~PeerStation() {
    stop();
}

// Starts the threads once; a second call, or a call after stop(), does nothing.
void PeerStation::start() {
    std::lock_guard lock(mutex_);
    if (started_ || stop_) return;
    started_ = true;
    ctrl_thread_ = std::thread([this] { receive_loop(true); });
    audio_thread_ = std::thread([this] { receive_loop(false); });
    worker_ = std::thread([this] { worker_loop(); });
}

// Can be called again: threads already joined are no longer joinable and are skipped.
void PeerStation::stop() {
    {
        // Setting stop_ under the mutex keeps a thread from checking it, missing the notification
        // and then going to sleep. The block ends before the joins because the threads need this
        // mutex to finish.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    // The receive threads block in their sockets, not on wake_, so they need a wake-up of their
    // own.
    ctrl_.wake();
    audio_.wake();
    for (auto* t : {&ctrl_thread_, &audio_thread_, &worker_, &transmitter_}) {
        if (t->joinable()) t->join();
    }
}

void PeerStation::receive_loop(bool ctrl) {
    core::net::UdpSocket& socket = ctrl ? ctrl_ : audio_;
    for (;;) {
        std::optional<core::net::Datagram> d;
        try {
            d = socket.recv_from(MAX_DATAGRAM);
        } catch (const std::exception&) {
            return;  // woken by stop()
        }
        // An empty result means the timeout passed without a packet.
        if (!d) {
            std::lock_guard lock(mutex_);
            if (stop_) return;
            continue;
        }
        const Received r = classify(*d, ctrl);
        // Logged before the station reacts, so a test woken by the log may still see the old state
        // in in_call() or the counters for a moment.
        log_.add(r);
        // The callback runs on the receive thread without mutex_, so it may call methods that lock
        // it, such as in_call(). It must not call stop(), which would join the very thread it runs
        // on. A std::exception from it is dropped and the packet is still handled.
        if (config_.on_received) {
            try {
                config_.on_received(r);
            } catch (const std::exception&) {
            }
        }
        try {
            if (ctrl) {
                on_ctrl(r);
            } else {
                on_audio(r);
            }
        } catch (const std::exception&) {
            // A failed send is the other side's business; the lab keeps listening.
        }
    }
}

// Moves the call state on a control packet. mutex_ stays held through the sends, so the worker
// cannot act on a half-made change.
void PeerStation::on_ctrl(const Received& r) {
    std::lock_guard lock(mutex_);
    if (r.kind == Received::Kind::Bye) {
        // Only the current peer can end the call. Mute is not listed, so a station that has gone
        // silent stays that way after a BYE.
        if (r.from_ip == peer_ && (mode_ == Mode::InCall || mode_ == Mode::Calling)) {
            mode_ = Mode::Idle;
            // Voice not yet echoed belongs to the call that just ended and must not be played into
            // the next one.
            echo_buffer_.clear();
        }
        return;
    }
    if (r.kind != Received::Kind::Sdes) return;
    switch (mode_) {
        case Mode::Mute:
            return;
        case Mode::InCall:
            return;  // the other side's keepalive
        case Mode::Calling:
            // While calling, an SDES counts as the answer only if it comes from the address
            // called.
            if (r.from_ip != peer_) return;
            mode_ = Mode::InCall;
            // The keepalive interval starts at the answer, not at some earlier call.
            last_keep_alive_ = Clock::now();
            send_own_info(r.from_ip);
            return;
        case Mode::Idle:
            break;
    }
    if (config_.role == Role::Silent) return;
    if (r.from_port != config_.peer_ctrl_port) return;  // a NAT opener, not a call
    // A negative reject_calls refuses without end. With 2, the first two calls find rejected_ at 0
    // and 1 and are refused; the third finds 2 and is answered like a normal call.
    if (config_.role == Role::Reject &&
        (config_.reject_calls < 0 || rejected_ < config_.reject_calls)) {
        ++rejected_;
        // Several BYEs may go out for one refusal, yet it counts once in rejected_.
        for (int i = 0; i < config_.byes_per_reject; ++i) {
            ctrl_.send_to(r.from_ip, config_.peer_ctrl_port, pk::build_bye());
        }
        return;
    }
    answer_locked(r.from_ip);
}

// Takes the call; the caller must hold mutex_. With AnswerThenSilent the SDES and info still go
// out, but the mode is already Mute, so neither keepalives nor reactions follow.
void PeerStation::answer_locked(const QString& ip) {
    ++answered_;
    peer_ = ip;
    mode_ = config_.role == Role::AnswerThenSilent ? Mode::Mute : Mode::InCall;
    last_keep_alive_ = Clock::now();
    ctrl_.send_to(ip, config_.peer_ctrl_port, pk::build_sdes(config_.callsign, config_.name));
    send_own_info(ip);
}

// Sends the text that follows an answer: the member list for a conference, otherwise the
// configured info, or nothing if that is empty.
void PeerStation::send_own_info(const QString& to_ip) {
    if (config_.role == Role::Conference) {
        // Conference servers send their list without the leading CR.
        QByteArray data("oNDATA");
        data += config_.conference_lines.join(QLatin1Char('\r')).toLatin1();
        data += '\0';
        audio_.send_to(to_ip, config_.peer_audio_port, data);
    } else if (!config_.info.isEmpty()) {
        audio_.send_to(to_ip, config_.peer_audio_port, pk::build_info(config_.info));
    }
}

// Audio packets matter only from the peer of a running call; others are in the log but get no
// reaction.
void PeerStation::on_audio(const Received& r) {
    std::lock_guard lock(mutex_);
    if (r.from_ip != peer_ || mode_ != Mode::InCall) return;
    if (r.kind == Received::Kind::Voice && config_.role == Role::Echo) {
        // Voice is only stored here, with its time of arrival; worker_loop() sends it back once
        // the other side has paused.
        echo_buffer_.push_back(r.frames);
        last_voice_ = r.time;
    } else if (r.kind == Received::Kind::Chat && config_.role == Role::Chat) {
        // chat_reply runs with mutex_ held, so unlike on_received it must not call methods that
        // lock it, and a slow one holds up the whole station.
        const QString reply =
            config_.chat_reply ? config_.chat_reply(r.text) : QStringLiteral("QSL ") + r.text;
        audio_.send_to(r.from_ip, config_.peer_audio_port, pk::build_chat(config_.callsign, reply));
    }
}

// Checks the timed work once per tick, so retries, keepalives and echoes can be up to about a tick
// late. mutex_ is released only while waiting.
void PeerStation::worker_loop() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        // The predicate looks at stop_ alone, so the notification at the end of a transmission
        // does not cut the tick short.
        wake_.wait_for(lock, seconds(config_.timing.tick), [this] { return stop_; });
        if (stop_) return;
        const auto now = Clock::now();
        try {
            if (mode_ == Mode::Calling && now - last_call_ >= seconds(config_.timing.call_retry)) {
                // The call sent by call() is included in calls_sent_. With call_max 3, two repeats
                // follow it, and one more call_retry after the last the station gives up and goes
                // Idle.
                if (calls_sent_ >= config_.timing.call_max) {
                    mode_ = Mode::Idle;
                } else {
                    ++calls_sent_;
                    last_call_ = now;
                    ctrl_.send_to(peer_, config_.peer_ctrl_port,
                                  pk::build_sdes(config_.callsign, config_.name));
                }
            }
            // Zero or a negative keep_alive turns keepalives off.
            if (mode_ == Mode::InCall && config_.timing.keep_alive > 0 &&
                now - last_keep_alive_ >= seconds(config_.timing.keep_alive)) {
                // Set before the send, so a send that throws is not repeated at each tick but
                // waits for the next interval.
                last_keep_alive_ = now;
                ctrl_.send_to(peer_, config_.peer_ctrl_port,
                              pk::build_sdes(config_.callsign, config_.name));
            }
            // Each voice packet renews last_voice_, so the echo starts only after echo_gap without
            // voice. With a gap of 0.5 s and the last packet at 3.0 s, it goes out at the first
            // tick from 3.5 s on.
            if (mode_ == Mode::InCall && !echo_buffer_.isEmpty() &&
                now - last_voice_ >= seconds(config_.timing.echo_gap)) {
                for (const auto& frames : std::as_const(echo_buffer_)) {
                    audio_.send_to(peer_, config_.peer_audio_port,
                                   pk::build_voice(echo_seq_++, frames));
                    ++echoed_;
                }
                echo_buffer_.clear();
            }
        } catch (const std::exception&) {
        }
    }
}

// Starts a call whatever the mode was, replacing the current peer without a BYE. The first SDES
// goes out here; the worker repeats it and on_ctrl() takes the answer.
void PeerStation::call(const QString& target_ip) {
    std::lock_guard lock(mutex_);
    peer_ = target_ip;
    mode_ = Mode::Calling;
    calls_sent_ = 1;
    last_call_ = Clock::now();
    ctrl_.send_to(target_ip, config_.peer_ctrl_port,
                  pk::build_sdes(config_.callsign, config_.name));
}

bool PeerStation::in_call() const {
    std::lock_guard lock(mutex_);
    // Mute counts as in call: the station did answer, it just no longer reacts.
    return mode_ == Mode::InCall || mode_ == Mode::Mute;
}

int PeerStation::calls_answered() const {
    std::lock_guard lock(mutex_);
    return answered_;
}

int PeerStation::calls_rejected() const {
    std::lock_guard lock(mutex_);
    return rejected_;
}

int PeerStation::packets_echoed() const {
    std::lock_guard lock(mutex_);
    return echoed_;
}

// The direct senders below bypass the call state. send_bye(), for one, leaves mode_ as it is, so
// the station still regards itself as in call afterwards.
void PeerStation::send_sdes(const QString& to_ip) {
    ctrl_.send_to(to_ip, config_.peer_ctrl_port, pk::build_sdes(config_.callsign, config_.name));
}

void PeerStation::send_bye(const QString& to_ip) {
    ctrl_.send_to(to_ip, config_.peer_ctrl_port, pk::build_bye());
}

void PeerStation::send_info(const QString& to_ip, const QString& text) {
    audio_.send_to(to_ip, config_.peer_audio_port, pk::build_info(text));
}

void PeerStation::send_chat(const QString& to_ip, const QString& text) {
    audio_.send_to(to_ip, config_.peer_audio_port, pk::build_chat(config_.callsign, text));
}

void PeerStation::send_voice(const QString& to_ip, int seq, const QList<QByteArray>& frames) {
    audio_.send_to(to_ip, config_.peer_audio_port, pk::build_voice(seq, frames));
}

void PeerStation::send_ctrl_raw(const QString& to_ip, const QByteArray& data) {
    ctrl_.send_to(to_ip, config_.peer_ctrl_port, data);
}

void PeerStation::send_audio_raw(const QString& to_ip, const QByteArray& data) {
    audio_.send_to(to_ip, config_.peer_audio_port, data);
}

// Encodes a tone and hands it to a new thread, then returns; wait_transmission() gives the result.
// An empty to_ip means the current or last peer, and a to_port of 0 the configured audio port.
void PeerStation::send_transmission(const Transmission& t) {
    // An earlier transmission is waited for to its end. Assigning to a std::thread that is still
    // joinable would terminate the program.
    if (transmitter_.joinable()) transmitter_.join();
    QString to_ip = t.to_ip;
    if (to_ip.isEmpty()) {
        std::lock_guard lock(mutex_);
        to_ip = peer_;
    }
    if (to_ip.isEmpty()) throw std::logic_error("no station to send the transmission to");
    const int to_port = t.to_port ? t.to_port : config_.peer_audio_port;

    constexpr int RATE = 8000;
    constexpr int FRAMES = 4;
    // Four GSM frames of 160 samples at 8000 Hz last 80 ms, so packets spaced by PERIOD play
    // without gaps.
    constexpr double PERIOD = 0.08;
    // Everything is encoded first, so that the schedule is kept by the sends alone.
    core::Gsm encoder;
    // Rounded to whole packets, at least one: 2 s gives 25, and 0.01 s still gives 1.
    const int packets = std::max(1, static_cast<int>(std::lround(t.seconds / PERIOD)));
    // A fixed seed makes the same delays come out again in a repeated test.
    std::mt19937 random(t.seed);
    std::uniform_real_distribution<double> jitter(0.0, std::max(0.0, t.max_jitter));
    std::vector<std::pair<double, QByteArray>> schedule;  // offsets from the start
    schedule.reserve(static_cast<std::size_t>(packets));
    double max_delay = 0.0;
    std::uint16_t seq = voice_seq_;
    long sample = 0;
    for (int k = 0; k < packets; ++k) {
        QList<QByteArray> frames;
        for (int f = 0; f < FRAMES; ++f) {
            std::array<std::int16_t, core::Gsm::FRAME_SAMPLES> pcm{};
            for (auto& v : pcm) {
                // The sample counter runs on across frames and packets, so the sine has no jumps
                // at their borders.
                v = static_cast<std::int16_t>(
                    8000.0 * std::sin(2.0 * std::numbers::pi * t.hz * sample++ / RATE));
            }
            frames << encoder.encode(pcm);
        }
        const double delay = t.max_jitter > 0 ? jitter(random) : 0.0;
        max_delay = std::max(max_delay, delay);
        // The sequence number is given in speaking order, before the sort, so the receiver can
        // tell that packets were swapped. With delays of 0.10 and 0.01 s, packet 0 is due at 0.10
        // s and packet 1 at 0.09 s, so packet 1 leaves first.
        schedule.emplace_back(k * PERIOD + delay, pk::build_voice(seq++, frames));
    }
    // Delays beyond a period reorder the packets, as the network would.
    std::stable_sort(schedule.begin(), schedule.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    {
        std::lock_guard lock(mutex_);
        voice_seq_ = seq;
        // Set before the thread exists, so a wait_transmission() right after this call cannot take
        // the transmission for finished.
        transmitting_ = true;
        transmitted_ = TransmissionReport{};
        transmitted_.max_delay = max_delay;
    }
    transmitter_ = std::thread([this, schedule = std::move(schedule), to_ip, to_port]() mutable {
        transmit(std::move(schedule), to_ip, to_port);
    });
}

void PeerStation::transmit(std::vector<std::pair<double, QByteArray>> schedule, QString to_ip,
                           int to_port) {
    // The schedule starts here, once everything is encoded and the thread runs.
    const auto start = Clock::now();
    for (const auto& [offset, packet] : schedule) {
        // Times are counted from the common start, not from the previous packet, so a late send
        // does not push back the rest.
        const auto when = start + seconds(offset);
        {
            std::unique_lock lock(mutex_);
            // Sleeps until the packet is due, but stop() ends the wait at once and drops the
            // remaining packets.
            if (wake_.wait_until(lock, when, [this] { return stop_; })) break;
        }
        const double overshoot = std::chrono::duration<double>(Clock::now() - when).count();
        try {
            audio_.send_to(to_ip, to_port, packet);
        } catch (const std::exception&) {
            // Lost on the way, as on the internet; the schedule goes on.
        }
        std::lock_guard lock(mutex_);
        // Counts packets whose turn came, including those whose send threw.
        ++transmitted_.packets;
        transmitted_.max_overshoot = std::max(transmitted_.max_overshoot, overshoot);
    }
    {
        std::lock_guard lock(mutex_);
        transmitting_ = false;
    }
    // Reached after an early break as well, so a waiter is released with the report of what was
    // sent so far.
    wake_.notify_all();
}

// Returns nothing if the transmission is still running at the timeout; it then goes on, and
// waiting again is possible.
std::optional<TransmissionReport> PeerStation::wait_transmission(
    std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!wake_.wait_for(lock, timeout, [this] { return !transmitting_; })) return std::nullopt;
    return transmitted_;
}

// ---- configurations -------------------------------------------------------------

PeerConfig answering_station(const QString& ip) {
    PeerConfig c;
    c.ip = ip;
    c.role = Role::Answer;
    c.callsign = QStringLiteral("EA4ANS");
    c.name = QStringLiteral("Ana");
    c.info = QStringLiteral("Ana, Madrid\nIC-7300, 100 W");
    return c;
}

PeerConfig echo_station(const QString& ip) {
    // Starts from the answering station, so settings not replaced below stay the same as there.
    PeerConfig c = answering_station(ip);
    c.role = Role::Echo;
    c.callsign = QStringLiteral("EA4ECO");
    c.name = QStringLiteral("Echo test");
    c.info = QStringLiteral("Echo test: you will hear yourself");
    return c;
}

PeerConfig chat_station(const QString& ip) {
    PeerConfig c = answering_station(ip);
    c.role = Role::Chat;
    c.callsign = QStringLiteral("EA4CHT");
    c.name = QStringLiteral("Charlie");
    c.info = QStringLiteral("Charlie, Toledo");
    return c;
}

PeerConfig conference(const QString& ip) {
    PeerConfig c;
    c.ip = ip;
    c.role = Role::Conference;
    c.callsign = QStringLiteral("*SPAIN*");
    c.name = QStringLiteral("Conference room");
    c.conference_lines = {QStringLiteral("*SPAIN* conference"), QStringLiteral("->EA1ABC Juan"),
                          QStringLiteral("EA2XYZ Pedro"), QStringLiteral("EA3QRP Marta")};
    return c;
}

PeerConfig rejecting_room(const QString& ip, int reject_calls) {
    PeerConfig c;
    c.ip = ip;
    c.role = Role::Reject;
    c.callsign = QStringLiteral("*ROOM*");
    c.name = QStringLiteral("Room");
    c.info = QStringLiteral("Welcome to the room");
    c.reject_calls = reject_calls;
    return c;
}

PeerConfig silent_station(const QString& ip) {
    PeerConfig c;
    c.ip = ip;
    c.role = Role::Silent;
    c.callsign = QStringLiteral("EA4OFF");
    return c;
}

PeerConfig answer_then_silent(const QString& ip) {
    PeerConfig c = answering_station(ip);
    c.role = Role::AnswerThenSilent;
    c.callsign = QStringLiteral("EA4GON");
    c.name = QStringLiteral("Gone");
    return c;
}

// The role stays Answer: calling is started by call(), not by the configuration, and this station
// also answers when idle.
PeerConfig caller(const QString& ip) {
    PeerConfig c = answering_station(ip);
    c.callsign = QStringLiteral("EA4CAL");
    c.name = QStringLiteral("Carlos");
    c.info = QStringLiteral("Carlos, Sevilla");
    return c;
}

// Names must match exactly, including case. For an unknown name role is left as it was.
bool role_from_name(const QString& name, Role& role) {
    static const std::pair<const char*, Role> names[] = {
        {"answer", Role::Answer},         {"echo", Role::Echo},     {"chat", Role::Chat},
        {"conference", Role::Conference}, {"reject", Role::Reject}, {"silent", Role::Silent},
        {"gone", Role::AnswerThenSilent}};
    for (const auto& [text, r] : names) {
        if (name == QLatin1String(text)) {
            role = r;
            return true;
        }
    }
    return false;
}

PeerConfig config_for(Role role, const QString& ip) {
    switch (role) {
        case Role::Echo:
            return echo_station(ip);
        case Role::Chat:
            return chat_station(ip);
        case Role::Conference:
            return conference(ip);
        case Role::Reject:
            // One refusal, so the second call to this room is answered.
            return rejecting_room(ip, 1);
        case Role::Silent:
            return silent_station(ip);
        case Role::AnswerThenSilent:
            return answer_then_silent(ip);
        case Role::Answer:
            break;
    }
    // Answer leaves the switch to end up here, as would a value outside the enum.
    return answering_station(ip);
}

// Makes a one-line summary of a packet for printing.
QString describe(const Received& r) {
    // Indexed by the value of Received::Kind, so the order must follow that enum, and a new kind
    // needs an entry here.
    static const char* const kinds[] = {"SDES", "BYE", "voice", "info", "chat", "other"};
    QString line = QStringLiteral("%1 %2:%3 %4 %5B")
                       .arg(r.ctrl ? QStringLiteral("ctrl ") : QStringLiteral("audio"))
                       .arg(r.from_ip)
                       .arg(r.from_port)
                       .arg(QLatin1String(kinds[static_cast<int>(r.kind)]))
                       .arg(r.data.size());
    if (r.kind == Received::Kind::Voice) line += QStringLiteral(" %1 frames").arg(r.frames.size());
    if (!r.text.isEmpty())
        line += QStringLiteral(" \"%1\"").arg(QString(r.text).replace(u'\n', u'|'));
    if (r.kind == Received::Kind::Sdes) {
        const auto [callsign, name] = pk::parse_station(r.data);
        if (!callsign.isEmpty()) line += QStringLiteral(" %1 %2").arg(callsign, name);
    }
    return line;
}

}  // namespace lab
