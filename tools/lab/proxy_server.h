#pragma once
// A Parlonet proxy for the tests: the password handshake, one client at a time,
// the directory connection relayed to a lab directory server, and both station
// ports relayed to the lab's peers from a UDP address of its own. Faults to
// order, and a log of what it received.

#include "core/proxy_block.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace core::net {
class TcpConnection;
class TcpListener;
class UdpSocket;
}  // namespace core::net

namespace lab {

enum class ProxyFault {
    None,
    Stall,         // never sends the nonce
    CloseInNonce,  // sends close_after bytes of the nonce, then closes
    CloseInGrace,  // reads the handshake, then closes without a word
    Oversize,      // after the handshake, a block larger than any client accepts
};

struct ProxyServerConfig {
    QString password = QString::fromLatin1(core::proxy::PROXY_DEFAULT_PASSWORD);
    QString bind_ip = QStringLiteral("127.0.0.1");
    int port = 0;  // 0: any free port

    // The proxy's own station ports, toward the peers. Port 0 picks free ports
    // (for tests whose peers answer to the source port); no_udp binds nothing.
    bool udp = true;
    QString udp_ip = QStringLiteral("127.0.0.9");
    int udp_ctrl_port = 5199;
    int udp_audio_port = 5198;
    // Where the peers listen.
    int peer_ctrl_port = 5199;
    int peer_audio_port = 5198;

    // TCP_OPEN connects here; without one, TCP_OPEN is taken and never answered.
    QString directory_host;
    int directory_port = 0;

    ProxyFault fault = ProxyFault::None;
    int close_after = 0;  // CloseInNonce: nonce bytes sent before closing
    // With send_system, system_payload goes out as a SYSTEM block after a good
    // handshake instead of serving.
    bool send_system = false;
    QByteArray system_payload;
    // TCP_STATUS blocks after the handshake, after TCP_OPEN and before every
    // relayed directory piece, which a client must ignore.
    bool status_noise = false;
    // Answers the client's TCP_CLOSE of a directory connection it still holds with
    // a TCP_CLOSE of its own, as some proxies do. Either way every connection gets
    // at most one TCP_CLOSE from us: ours when the directory ended it first.
    bool answer_closes = false;
};

struct ProxyHandshake {
    QString callsign;
    bool password_ok = false;
    int answer_size = 0;  // bytes of the answer: callsign, LF, digest
};

class ProxyServer {
  public:
    // Listens at once and binds the UDP ports. Throws core::NetworkError.
    explicit ProxyServer(ProxyServerConfig config = {});
    ~ProxyServer();
    ProxyServer(const ProxyServer&) = delete;
    ProxyServer& operator=(const ProxyServer&) = delete;

    // Closes everything and joins every thread. Idempotent.
    void stop();

    QString host() const { return config_.bind_ip; }
    int port() const { return port_; }
    QString udp_ip() const { return config_.udp_ip; }
    int udp_ctrl_port() const;
    int udp_audio_port() const;

    // The directory server for TCP_OPENs from now on.
    void set_directory(const QString& host, int port);

    // A block to the client being served; false when there is none.
    bool send_block(int type, const QString& address, const QByteArray& payload = {});
    bool send_raw(const QByteArray& bytes);
    // Ends the served client's connection (FIN) and waits until it is gone.
    bool drop_client(double timeout = 2.0);

    std::vector<ProxyHandshake> handshakes() const;
    // Blocks received from served clients, in order.
    std::vector<core::proxy::Block> blocks() const;
    int count_blocks(int type) const;
    int connection_count() const;
    bool serving() const;

    bool wait_handshakes(int count, double timeout) const;
    bool wait_blocks(int type, int count, double timeout) const;
    bool wait_serving(bool serving, double timeout) const;

  private:
    struct Session;
    struct Channel;
    class Stream;

    void accept_loop();
    void serve(const std::shared_ptr<Session>& session);
    void relay_blocks(const std::shared_ptr<Session>& session, Stream& stream);
    void open_channel(const std::shared_ptr<Session>& session, const QString& address);
    // answer: the client asked for it (see answer_closes).
    void close_channel(Session& session, bool answer = false);
    void udp_loop(bool ctrl);
    bool write(Session& session, const QByteArray& bytes);
    void reap(bool all);

    const ProxyServerConfig config_;
    std::unique_ptr<core::net::TcpListener> listener_;
    std::unique_ptr<core::net::UdpSocket> udp_ctrl_;
    std::unique_ptr<core::net::UdpSocket> udp_audio_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread accept_thread_;
    std::thread udp_ctrl_thread_;
    std::thread udp_audio_thread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::list<std::shared_ptr<Session>> sessions_;
    std::shared_ptr<Session> served_;
    QString directory_host_;
    int directory_port_ = 0;
    std::vector<ProxyHandshake> handshakes_;
    std::vector<core::proxy::Block> blocks_;
    int connections_ = 0;
    bool stopped_ = false;
};

}  // namespace lab
