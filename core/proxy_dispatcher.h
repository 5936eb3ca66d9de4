#pragma once
// The proxy tunnel: one TCP connection to a Parlonet proxy that carries the
// directory connection and both station ports. ProxyDispatcher offers the same
// Transport as the UDP dispatcher, so QSOs and the keepalive run over it
// unchanged, and open_directory() gives the directory client its connection.

#include "core/net/connection.h"
#include "core/proxy_block.h"
#include "core/transport.h"

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <QTime>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace core {

namespace proxy {

// One debug line of a UDP block: time, arrow, "proxy", "tipo=N", the address, the
// payload length and its first 32 bytes quoted, then the note of a received block.
QString format_debug_line(const QTime& time, bool sent, int type, const QString& ip,
                          const QByteArray& payload, QStringView note);

// Timings that tests scale down; the defaults are the production values.
struct ProxyTimings {
    double tunnel_timeout = 20.0;  // receive time-out of a fresh Tunnel
    double stop_wait = 1.5;        // how long stop() waits for the reader thread
};

namespace detail {
struct State;
}

// The directory connection through the tunnel, as the directory client uses a
// TCP connection. Only the newest Tunnel of a dispatcher is live: an older one
// reads as ended and can no longer close the newer one's connection.
class Tunnel : public net::Connection {
  public:
    Tunnel(std::shared_ptr<detail::State> state, QString address, std::uint64_t generation,
           double timeout);
    ~Tunnel() override;
    Tunnel(const Tunnel&) = delete;
    Tunnel& operator=(const Tunnel&) = delete;

    // Seconds; negative waits without limit.
    void set_timeout(double seconds) override { timeout_ = seconds; }
    double timeout() const { return timeout_; }
    // One TCP_DATA block per piece of chunks(data). Throws NetworkError.
    void send_all(const QByteArray& data) override;
    qsizetype send(const QByteArray& data);
    // Up to max_bytes; empty at the end of the stream. TimeoutError "el directorio
    // no contesto por el tunel" when nothing comes within the time-out.
    QByteArray recv(int max_bytes) override;
    // Sends TCP_CLOSE unless the stream already ended. Idempotent.
    void close() override;

    const QString& address() const { return address_; }

  private:
    std::shared_ptr<detail::State> state_;
    const QString address_;
    const std::uint64_t generation_;
    double timeout_;
    QByteArray buffer_;
    bool ended_ = false;
};

}  // namespace proxy

class ProxyDispatcher : public Transport {
  public:
    // password empty: PROXY_DEFAULT_PASSWORD. timeout bounds the connect and the
    // nonce.
    explicit ProxyDispatcher(QString host, int port = proxy::PORT, QString callsign = QString(),
                             QString password = QString::fromLatin1(proxy::PROXY_DEFAULT_PASSWORD),
                             double timeout = 15.0, proxy::ProxyTimings timings = {});
    // Stops (bounded by stop_wait); safe from inside one of our own handlers.
    ~ProxyDispatcher() override;
    ProxyDispatcher(const ProxyDispatcher&) = delete;
    ProxyDispatcher& operator=(const ProxyDispatcher&) = delete;

    // Connects and sends the handshake answer. Throws NetworkError (TimeoutError
    // when the proxy is silent, ProxyError when it closes before the nonce or the
    // callsign cannot be sent). Once only.
    void connect();
    // Starts the reader thread; does nothing before connect() or after stop().
    void start() override;
    // Returns when the proxy has not refused us within grace seconds; throws the
    // refusal (ProxyBadPassword, ProxyBusy, ProxyError "SYSTEM {code}") or
    // ProxyError "el proxy cerro la conexion". Call after start().
    void wait_ready(double grace = 0.7);

    void register_peer(const QString& ip, Handler on_ctrl, Handler on_audio) override;
    void unregister_peer(const QString& ip, const Handler& on_ctrl = nullptr) override;
    // Unlike the UDP dispatcher these never report a failed write: it stops the
    // tunnel, and later sends are dropped. send_audio sends only to the audio port
    // (port 0 or 5198); the proxy cannot deliver anywhere else.
    void send_ctrl(const QString& ip, const QByteArray& data) override;
    void send_audio(const QString& ip, const QByteArray& data, int port = 0) override;
    // Sends TCP_CLOSE if the directory connection is open, ends the connection
    // and waits up to stop_wait for the reader. Safe from any thread, a handler
    // included, and more than once.
    void stop() override;
    void set_on_incoming(IncomingFn fn) override;

    // The directory connection; host and port are informative (the proxy picks
    // its own directory server). Throws the recorded refusal, or ProxyError "el
    // tunel esta cerrado" once stopped.
    std::unique_ptr<proxy::Tunnel> open_directory(const QString& host = QString(), int port = 0);
    // open_directory as the directory client's connection factory. It keeps the
    // tunnel's state alive by itself, so it may outlive this object (and then
    // fails like a stopped tunnel).
    net::ConnectionFactory directory_factory() const;

    // Called once, on the reader thread, when the tunnel ends by itself (the proxy
    // closed it, a refusal, a read or write failure); never after stop(). Set after
    // the tunnel already ended, it is called at once on the caller's thread.
    void set_on_ended(std::function<void()> fn);

    // True after stop(), a refusal, a read failure or a write error.
    bool is_stopped() const;
    const QString& host() const { return host_; }
    int port() const { return port_; }
    const QString& callsign() const { return callsign_; }

  private:
    const QString host_;
    const int port_;
    const QString callsign_;
    const QString password_;
    const double timeout_;
    const proxy::ProxyTimings timings_;
    // Everything the reader thread touches; it holds a reference too, so a reader
    // left running by stop() never reaches freed memory.
    std::shared_ptr<proxy::detail::State> state_;

    std::mutex life_mutex_;  // connect/start/stop against each other
    bool connected_ = false;
    bool started_ = false;
    bool stopped_ = false;
    std::thread reader_;
};

}  // namespace core
