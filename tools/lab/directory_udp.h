#pragma once
// The directory server's UDP side (control port): answers PING with the
// sender's public port and PROBE with the port plus two datagrams the client
// never asked for, so the client can tell whether its ports are open. Every
// received datagram is logged for the tests.

#include "core/net/socket.h"
#include "core/rtcp.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace lab {

class DirectoryUdp {
  public:
    struct Received {
        QString ip;
        int port = 0;
        QByteArray data;
        core::rtcp::Items items;
        QString command;               // the LOC value, "" when there is none
        std::optional<QString> token;  // PROBE token, if any
    };

    enum class Mode {
        Answer,     // PING and PROBE answered
        PingOnly,   // PROBE ignored, as by a server that does not know it
        Throttled,  // PROBE answered with NOTE "WAIT", no unsolicited datagrams
        Silent,     // nothing answered
    };

    // Binds (bind_ip, port) (port 0: any free port) and a second socket on the same
    // address for the unsolicited datagrams, and starts receiving. Throws
    // core::NetworkError when the address cannot be bound.
    explicit DirectoryUdp(const QString& bind_ip = QStringLiteral("127.0.0.1"), int port = 0);
    ~DirectoryUdp();
    DirectoryUdp(const DirectoryUdp&) = delete;
    DirectoryUdp& operator=(const DirectoryUdp&) = delete;

    // Ends the receive thread at once. Idempotent.
    void stop();

    QString ip() const { return ip_; }
    int port() const { return port_; }
    // Source port of the unsolicited datagrams.
    int hit_source_port() const { return hit_port_; }

    void set_mode(Mode mode);
    // PHONE value of the replies instead of the sender's source port (a NAT that
    // maps us elsewhere, or garbage); nullopt goes back to the source port.
    void set_phone(std::optional<QByteArray> value);
    void set_phone_port(int port) { set_phone(QByteArray::number(port)); }
    // Destinations of the unsolicited datagrams instead of 5199 and the announced
    // RTP port, for tests that cannot bind the fixed ports; nullopt restores them.
    void set_hit_ports(std::optional<int> ctrl_port, std::optional<int> audio_port);

    // A copy, not an implicitly shared list: the receive thread keeps appending.
    std::vector<Received> received() const;
    int received_count() const;
    // Waits until at least count datagrams have been received; false on time-out.
    bool wait_for_count(int count, std::chrono::milliseconds timeout) const;
    // Waits for a received datagram matching pred (earlier ones count too).
    std::optional<Received> wait_for(const std::function<bool(const Received&)>& pred,
                                     std::chrono::milliseconds timeout) const;
    void clear();

    // The reply the responder sends to a request; exposed so tests can build the
    // same thing by hand.
    static QByteArray build_reply(const QByteArray& phone, const QString& command,
                                  const std::optional<QString>& token, bool wait_note);
    // The unsolicited datagram of a PROBE.
    static QByteArray build_hit(const QString& token);

  private:
    void loop();
    void handle(const core::net::Datagram& d);

    QString ip_;
    core::net::UdpSocket sock_;
    core::net::UdpSocket hit_sock_;
    int port_ = 0;
    int hit_port_ = 0;

    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    Mode mode_ = Mode::Answer;
    std::optional<QByteArray> phone_;
    std::optional<int> hit_ctrl_port_;
    std::optional<int> hit_audio_port_;
    std::vector<Received> log_;

    std::mutex stop_mutex_;
    bool stopped_ = false;
    std::thread thread_;
};

}  // namespace lab
