#pragma once
// Thin RAII layer over POSIX IPv4 sockets: TCP connections with time-outs, a TCP
// listener, and UDP sockets whose blocking receive can be woken from another thread.

#include "core/net/connection.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <memory>
#include <optional>

namespace core::net {

// Owns one file descriptor.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();
    void reset(int fd = -1);

  private:
    int fd_ = -1;
};

// A pipe used to wake a thread blocked in poll(); wake() may be called from any thread.
class Waker {
  public:
    Waker();
    void wake();
    bool woken() const { return woken_.load(); }
    int read_fd() const { return read_.get(); }

  private:
    Fd read_;
    Fd write_;
    std::atomic<bool> woken_{false};
};

// Resolves a host name or dotted address to a dotted IPv4 address. Throws NetworkError.
QString resolve_ipv4(const QString& host);

// "" means any address.
bool is_valid_ipv4(const QString& ip);

// Waits until fd is readable. Returns false on time-out (seconds < 0 waits forever).
// Throws NetworkError("socket closed") when the waker fires.
bool wait_readable(int fd, double seconds, const Waker* waker = nullptr);

class TcpConnection : public Connection {
  public:
    explicit TcpConnection(Fd fd);
    ~TcpConnection() override;

    // Connects within timeout seconds; throws NetworkError or TimeoutError. A
    // waker that fires ends the wait for the connection with NetworkError("socket
    // closed"), so a stop() never waits out the connect time-out.
    static std::unique_ptr<TcpConnection> open(const QString& host, int port, double timeout,
                                               const Waker* waker = nullptr);

    void set_timeout(double seconds) override { timeout_ = seconds; }
    double timeout() const { return timeout_; }
    void send_all(const QByteArray& data) override;
    QByteArray recv(int max_bytes) override;
    void close() override;
    // Ends both directions; a thread blocked in recv() wakes up. Safe from another thread.
    void shutdown();

    QString peer_ip() const;
    int peer_port() const;
    int fd() const { return fd_.get(); }

  private:
    Fd fd_;
    double timeout_ = -1;
};

class TcpListener {
  public:
    // Binds and listens; port 0 picks a free port. Throws NetworkError.
    TcpListener(const QString& bind_ip, int port, int backlog = 16);
    int port() const { return port_; }
    // Next connection, or nullptr when nothing came within timeout seconds.
    // Throws NetworkError("socket closed") after wake().
    std::unique_ptr<TcpConnection> accept(double timeout);
    void wake() { waker_.wake(); }

  private:
    Fd fd_;
    Waker waker_;
    int port_ = 0;
};

struct Datagram {
    QByteArray data;
    QString ip;
    int port = 0;
};

class UdpSocket {
  public:
    // Binds to (bind_ip, port); "" binds all interfaces, port 0 any free port.
    // No address-reuse option is set. Throws NetworkError with the system's text.
    UdpSocket(const QString& bind_ip, int port);

    void set_recv_timeout(double seconds) { timeout_ = seconds; }
    int local_port() const { return port_; }
    // Sends one datagram; throws NetworkError.
    void send_to(const QString& ip, int port, const QByteArray& data);
    // One datagram of at most max_bytes, or nullopt on time-out. Throws NetworkError
    // on socket errors and once wake() or close() has been called.
    std::optional<Datagram> recv_from(int max_bytes);
    // Makes a blocked or later recv_from fail at once. Safe from any thread.
    void wake() { waker_.wake(); }
    // Closes the descriptor; call only when no other thread uses the socket.
    void close();
    bool is_open() const { return fd_.valid(); }

  private:
    Fd fd_;
    Waker waker_;
    double timeout_ = -1;
    int port_ = 0;
};

}  // namespace core::net
