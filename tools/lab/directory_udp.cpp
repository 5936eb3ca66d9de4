/*
 * Receives datagrams on one thread, logs each parsed one, wakes waiting callers, and then replies
 * as the mode allows. The log and the settings are shared under mutex_; handle() copies what it
 * needs and sends without the lock. Replies leave from the receiving socket, the unsolicited
 * datagrams from a second one.
 */
#include "tools/lab/directory_udp.h"

#include "core/errors.h"

#include <exception>

namespace lab {

namespace rtcp = core::rtcp;

namespace {

constexpr int CLIENT_CTRL_PORT = 5199;
constexpr int DEFAULT_RTP_PORT = 5198;
constexpr int MAX_DATAGRAM = 4096;

// The first LOC item wins. Without one the result is empty, so the datagram is logged but not
// answered.
QString command_of(const rtcp::Items& items) {
    for (const auto& [type, value] : items)
        if (type == rtcp::LOC) return QString::fromLatin1(value);
    return {};
}

// The RTP port a PING or PROBE announces (PRIV 0x01 "P" + decimal).
int announced_rtp_port(const rtcp::Items& items) {
    for (const auto& [type, value] : items) {
        // The escape ends before 'P' because P is not a hex digit; a letter from A to F there
        // would become part of it.
        if (type != rtcp::PRIV || !value.startsWith("\x01P")) continue;
        bool ok = false;
        const int port = value.mid(2).toInt(&ok);
        // "6000" is taken; "0", "70000" or text is passed over and the search goes on, ending at
        // the default.
        if (ok && port > 0 && port < 65536) return port;
    }
    return DEFAULT_RTP_PORT;
}

}  // namespace

DirectoryUdp::DirectoryUdp(const QString& bind_ip, int port)
    : ip_(bind_ip), sock_(bind_ip, port), hit_sock_(bind_ip, 0) {
    port_ = sock_.local_port();
    hit_port_ = hit_sock_.local_port();
    // The wake-up ends the loop; the time-out is only a safety net.
    sock_.set_recv_timeout(0.5);
    // Started last, when both sockets and the port numbers are ready.
    thread_ = std::thread([this] { loop(); });
}

DirectoryUdp::~DirectoryUdp() {
    stop();
}

void DirectoryUdp::stop() {
    // Held through the join, so a second caller returns only when the thread has ended. It is not
    // mutex_, which the thread may need to finish its last datagram.
    std::lock_guard lock(stop_mutex_);
    if (stopped_) return;
    stopped_ = true;
    sock_.wake();
    if (thread_.joinable()) thread_.join();
}

void DirectoryUdp::set_mode(Mode mode) {
    std::lock_guard lock(mutex_);
    mode_ = mode;
}

void DirectoryUdp::set_phone(std::optional<QByteArray> value) {
    std::lock_guard lock(mutex_);
    phone_ = std::move(value);
}

// Both change under one lock, so a PROBE never sees one new port and one old.
void DirectoryUdp::set_hit_ports(std::optional<int> ctrl_port, std::optional<int> audio_port) {
    std::lock_guard lock(mutex_);
    hit_ctrl_port_ = ctrl_port;
    hit_audio_port_ = audio_port;
}

std::vector<DirectoryUdp::Received> DirectoryUdp::received() const {
    std::lock_guard lock(mutex_);
    return log_;
}

int DirectoryUdp::received_count() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(log_.size());
}

bool DirectoryUdp::wait_for_count(int count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return static_cast<int>(log_.size()) >= count; });
}

// pred runs with mutex_ held, so it must not call methods of this object that lock it. Each
// wake-up scans from the oldest entry; call clear() first to leave earlier ones out. The match is
// copied because log_ may change once the lock is gone.
std::optional<DirectoryUdp::Received> DirectoryUdp::wait_for(
    const std::function<bool(const Received&)>& pred, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    std::optional<Received> found;
    cv_.wait_for(lock, timeout, [&] {
        for (const auto& r : log_) {
            if (pred(r)) {
                found = r;
                return true;
            }
        }
        return false;
    });
    return found;
}

void DirectoryUdp::clear() {
    std::lock_guard lock(mutex_);
    log_.clear();
}

QByteArray DirectoryUdp::build_reply(const QByteArray& phone, const QString& command,
                                     const std::optional<QString>& token, bool wait_note) {
    rtcp::Items items{{rtcp::CNAME, QByteArray("DIRECTORY")},
                      {rtcp::PHONE, phone},
                      {rtcp::LOC, command.toLatin1()}};
    // A token that is set but empty still adds the item, with the marker alone.
    if (token) items.append({rtcp::PRIV, QByteArray("\x01T") + token->toUtf8()});
    if (wait_note) items.append({rtcp::NOTE, QByteArray("WAIT")});
    return rtcp::build_packet(items);
}

QByteArray DirectoryUdp::build_hit(const QString& token) {
    return rtcp::build_packet({{rtcp::CNAME, QByteArray("DIRECTORY")},
                               {rtcp::LOC, QByteArray("PROBE")},
                               {rtcp::PRIV, QByteArray("\x01T") + token.toUtf8()}});
}

void DirectoryUdp::loop() {
    // stopped_ is not looked at here: the loop ends only when recv_from throws. An empty result
    // just means another round.
    for (;;) {
        std::optional<core::net::Datagram> d;
        try {
            d = sock_.recv_from(MAX_DATAGRAM);
        } catch (const std::exception&) {
            return;  // woken by stop(), or the socket failed
        }
        if (!d) continue;
        try {
            handle(*d);
        } catch (const std::exception&) {
            // A send that failed; the next request gets its chance.
        }
    }
}

void DirectoryUdp::handle(const core::net::Datagram& d) {
    Received r;
    r.ip = d.ip;
    r.port = d.port;
    r.data = d.data;
    r.items = rtcp::parse(d.data);
    r.command = command_of(r.items);
    r.token = rtcp::probe_token(d.data);

    Mode mode;
    QByteArray phone;
    int hit_ctrl = CLIENT_CTRL_PORT;
    int hit_audio = announced_rtp_port(r.items);
    {
        std::lock_guard lock(mutex_);
        // Logged before the mode is checked, so Silent still records. A waiting test can wake
        // before the reply has been sent.
        log_.push_back(r);
        mode = mode_;
        // By default the sender sees its own source port as decimal text, such as "40001".
        phone = phone_.value_or(QByteArray::number(d.port));
        if (hit_ctrl_port_) hit_ctrl = *hit_ctrl_port_;
        if (hit_audio_port_) hit_audio = *hit_audio_port_;
    }
    cv_.notify_all();

    if (mode == Mode::Silent) return;
    if (r.command == QLatin1String("PING")) {
        sock_.send_to(d.ip, d.port, build_reply(phone, r.command, std::nullopt, false));
        return;
    }
    // PING was answered above in every mode but Silent; PingOnly drops out here.
    if (r.command != QLatin1String("PROBE") || mode == Mode::PingOnly) return;
    // The reply and both unsolicited datagrams carry this same token, empty if the request had
    // none.
    const QString token = r.token.value_or(QString());
    const bool throttled = mode == Mode::Throttled;
    sock_.send_to(d.ip, d.port, build_reply(phone, r.command, token, throttled));
    if (throttled) return;
    // From another source port, so that only a forwarded port lets them in.
    const QByteArray hit = build_hit(token);
    // These go to the client's listening ports, not to d.port, where the request came from.
    hit_sock_.send_to(d.ip, hit_ctrl, hit);
    hit_sock_.send_to(d.ip, hit_audio, hit);
}

}  // namespace lab
