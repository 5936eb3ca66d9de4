/*
 * Wraps POSIX IPv4 sockets so that failures surface as NetworkError, or TimeoutError for a
 * time-out, with descriptors owned by Fd. Blocking reads and accepts first go through
 * wait_readable(), which polls the socket together with an optional Waker pipe; only then is the
 * socket itself read. A fired Waker stays fired, so one wake() ends the current wait and those
 * that follow. Interrupted system calls are retried, apart from accept4, where the caller gets
 * nullptr and asks again.
 */
#include "core/net/socket.h"

#include "core/errors.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

namespace core::net {

namespace {

QString sys_text(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

// Builds texts such as "[Errno 111] Connection refused", with the failing call in parentheses when
// what is given. The caller passes errno by value, so it must be read before any other call can
// overwrite it.
[[noreturn]] void fail(const QString& what, int err) {
    throw NetworkError(QStringLiteral("[Errno %1] %2").arg(err).arg(sys_text(err)) +
                       (what.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(what)));
}

// Takes dotted addresses only and does no name lookup, so host names have to pass through
// resolve_ipv4() first. An empty ip becomes the wildcard address, which is how the binding
// constructors listen on all interfaces.
sockaddr_in make_addr(const QString& ip, int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (ip.isEmpty()) {
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
    } else if (inet_pton(AF_INET, ip.toLatin1().constData(), &addr.sin_addr) != 1) {
        throw NetworkError(QStringLiteral("direccion IPv4 invalida: '%1'").arg(ip));
    }
    return addr;
}

QString addr_text(const sockaddr_in& addr) {
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &addr.sin_addr, buf, sizeof buf);
    return QString::fromLatin1(buf);
}

// Converts to poll()'s convention, where -1 waits forever. Rounding up keeps a short positive wait
// from turning into a plain check: 0.0004 s gives 1 ms, not 0.
int to_ms(double seconds) {
    if (seconds < 0) return -1;
    return static_cast<int>(std::ceil(seconds * 1000.0));
}

// Asks the kernel for the port really bound, which matters when port 0 let it choose. Returns 0 if
// the query fails.
int bound_port(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ntohs(addr.sin_port);
}

}  // namespace

// Takes the descriptor out of other before closing the one held here; other is left at -1, so its
// destructor closes nothing.
Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

// Gives up ownership without closing; the caller must close the returned descriptor.
int Fd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void Fd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

Waker::Waker() {
    int fds[2];
    if (::pipe(fds) != 0) fail(QStringLiteral("pipe"), errno);
    read_.reset(fds[0]);
    write_.reset(fds[1]);
    // Non-blocking mode means the write in wake() can't stall the calling thread, and
    // close-on-exec keeps the pipe out of programs started later.
    for (int fd : fds) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
}

// Only the first call writes, so the pipe holds at most one byte. The flag is set before the
// write: a waiter that checked the flag too early still finds the byte in poll(). Nothing here
// drains the pipe, so the wake is permanent.
void Waker::wake() {
    if (woken_.exchange(true)) return;
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(write_.get(), &byte, 1);
}

// Blocks inside getaddrinfo, which no Waker can interrupt. Surrounding blanks are ignored, and the
// first address found is used.
QString resolve_ipv4(const QString& host) {
    const QString name = host.trimmed();
    if (name.isEmpty()) throw NetworkError(QStringLiteral("nombre de servidor vacio"));
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    const int rc = getaddrinfo(name.toUtf8().constData(), nullptr, &hints, &result);
    if (rc != 0 || !result) {
        // EAI_SYSTEM means that the real cause is in errno; the other codes have their own texts
        // from gai_strerror.
        const QString text =
            rc == EAI_SYSTEM ? sys_text(errno) : QString::fromLocal8Bit(gai_strerror(rc));
        throw NetworkError(QStringLiteral("[Errno %1] %2").arg(rc).arg(text));
    }
    const QString ip = addr_text(*reinterpret_cast<sockaddr_in*>(result->ai_addr));
    freeaddrinfo(result);
    return ip;
}

bool is_valid_ipv4(const QString& ip) {
    in_addr addr{};
    return inet_pton(AF_INET, ip.toLatin1().constData(), &addr) == 1;
}

// The waker wins over data: if both are ready, this throws. True can also mean an error or hang-up
// on fd, which the caller's next read then reports.
bool wait_readable(int fd, double seconds, const Waker* waker) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {waker ? waker->read_fd() : -1, POLLIN, 0}};
    const int count = waker ? 2 : 1;
    for (;;) {
        if (waker && waker->woken()) throw NetworkError(QStringLiteral("socket closed"));
        const int rc = ::poll(fds, count, to_ms(seconds));
        if (rc < 0) {
            if (errno == EINTR) continue;
            fail(QString(), errno);
        }
        if (waker && (fds[1].revents || waker->woken()))
            throw NetworkError(QStringLiteral("socket closed"));
        return rc > 0;
    }
}

// ---- TCP ------------------------------------------------------------------

TcpConnection::TcpConnection(Fd fd) : fd_(std::move(fd)) {}

TcpConnection::~TcpConnection() = default;

std::unique_ptr<TcpConnection> TcpConnection::open(const QString& host, int port, double timeout,
                                                   const Waker* waker) {
    const sockaddr_in addr = make_addr(resolve_ipv4(host), port);
    // The lookup may have taken long, so a wake that came meanwhile is noticed before a socket is
    // opened.
    if (waker && waker->woken()) throw NetworkError(QStringLiteral("socket closed"));
    // Non-blocking from the start, so connect() returns EINPROGRESS and the wait happens in
    // poll(), where time-out and waker apply.
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) fail(QString(), errno);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS) fail(QString(), errno);
        pollfd p[2] = {{fd.get(), POLLOUT, 0}, {waker ? waker->read_fd() : -1, POLLIN, 0}};
        const int count = waker ? 2 : 1;
        // An interrupted poll goes on with what is left of the time-out, not all of it.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(qMax(0, to_ms(timeout)));
        int rc;
        for (;;) {
            // A negative timeout leaves this at -1 and the deadline unused. Otherwise each round
            // gets the remainder: with 10 s allowed and an interruption after 4 s, the next poll
            // waits about 6 s.
            int wait_ms = -1;
            if (timeout >= 0) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                wait_ms = static_cast<int>(qMax<qint64>(0, left.count()));
            }
            rc = ::poll(p, count, wait_ms);
            if (rc >= 0 || errno != EINTR) break;
        }
        if (rc < 0) fail(QString(), errno);
        if (waker && (p[1].revents || waker->woken())) {
            throw NetworkError(QStringLiteral("socket closed"));
        }
        if (rc == 0) throw TimeoutError(QStringLiteral("timed out"));
        // Poll reports a refused connection as ready too; SO_ERROR tells success from failure.
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) fail(QString(), err);
    }
    // Back to blocking mode, since send_all() treats EAGAIN as a failure and relies on send()
    // waiting for buffer space.
    fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    auto conn = std::make_unique<TcpConnection>(std::move(fd));
    // The connect time-out carries on as the read time-out until set_timeout() changes it.
    conn->set_timeout(timeout);
    return conn;
}

void TcpConnection::send_all(const QByteArray& data) {
    if (!fd_.valid()) throw NetworkError(QStringLiteral("socket closed"));
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        // The kernel may accept only part: of 1000 bytes it may take 600, and the loop sends the
        // other 400. MSG_NOSIGNAL turns a connection closed by the peer into an EPIPE error
        // instead of a SIGPIPE signal.
        const ssize_t n = ::send(fd_.get(), p, static_cast<size_t>(left), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(QString(), errno);
        }
        p += n;
        left -= n;
    }
}

QByteArray TcpConnection::recv(int max_bytes) {
    if (!fd_.valid()) throw NetworkError(QStringLiteral("socket closed"));
    if (!wait_readable(fd_.get(), timeout_)) throw TimeoutError(QStringLiteral("timed out"));
    // At least one byte is requested, because a zero-size read would return empty and look like
    // the end of the stream.
    QByteArray buf(qMax(1, max_bytes), Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::recv(fd_.get(), buf.data(), static_cast<size_t>(buf.size()), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(QString(), errno);
        }
        buf.truncate(n);
        return buf;
    }
}

void TcpConnection::close() {
    fd_.reset();
}

// Leaves the descriptor open, so its number can't be reused while another thread is still in
// recv(); close() gives it up.
void TcpConnection::shutdown() {
    if (fd_.valid()) ::shutdown(fd_.get(), SHUT_RDWR);
}

QString TcpConnection::peer_ip() const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (getpeername(fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return {};
    return addr_text(addr);
}

int TcpConnection::peer_port() const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (getpeername(fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ntohs(addr.sin_port);
}

TcpListener::TcpListener(const QString& bind_ip, int port, int backlog) {
    const sockaddr_in addr = make_addr(bind_ip, port);
    fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd_.valid()) fail(QString(), errno);
    const int one = 1;
    // Lets the port be bound again while earlier connections on it linger in TIME_WAIT.
    setsockopt(fd_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        fail(QString(), errno);
    if (::listen(fd_.get(), backlog) != 0) fail(QString(), errno);
    port_ = bound_port(fd_.get());
}

std::unique_ptr<TcpConnection> TcpListener::accept(double timeout) {
    if (!wait_readable(fd_.get(), timeout, &waker_)) return nullptr;
    const int fd = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        // The pending connection vanished or the call was interrupted; nullptr may therefore come
        // before the time-out has passed.
        if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) return nullptr;
        fail(QString(), errno);
    }
    return std::make_unique<TcpConnection>(Fd(fd));
}

// ---- UDP ------------------------------------------------------------------

UdpSocket::UdpSocket(const QString& bind_ip, int port) {
    const sockaddr_in addr = make_addr(bind_ip, port);
    fd_.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd_.valid()) fail(QString(), errno);
    if (::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        // Saved first, because closing the descriptor may change errno.
        const int err = errno;
        fd_.reset();
        fail(QString(), err);
    }
    port_ = bound_port(fd_.get());
}

void UdpSocket::send_to(const QString& ip, int port, const QByteArray& data) {
    if (!fd_.valid()) throw NetworkError(QStringLiteral("socket closed"));
    const sockaddr_in addr = make_addr(ip, port);
    for (;;) {
        const ssize_t n = ::sendto(fd_.get(), data.constData(), static_cast<size_t>(data.size()), 0,
                                   reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
        if (n >= 0) return;
        if (errno == EINTR) continue;
        fail(QString(), errno);
    }
}

// Nullopt can arrive before the time-out, while an empty datagram comes back as a Datagram with
// empty data. Bytes beyond max_bytes are dropped with the rest of that datagram.
std::optional<Datagram> UdpSocket::recv_from(int max_bytes) {
    if (!fd_.valid()) throw NetworkError(QStringLiteral("socket closed"));
    if (!wait_readable(fd_.get(), timeout_, &waker_)) return std::nullopt;
    Datagram d;
    d.data.resize(qMax(1, max_bytes));
    sockaddr_in from{};
    socklen_t len = sizeof from;
    for (;;) {
        // MSG_DONTWAIT because a datagram announced by poll() may be discarded before it is read;
        // a blocking call would then hang out of the waker's reach.
        const ssize_t n = ::recvfrom(fd_.get(), d.data.data(), static_cast<size_t>(d.data.size()),
                                     MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
            // An ICMP port-unreachable from an earlier send surfaces here; it is not
            // a failure of this socket.
            if (errno == ECONNREFUSED) return std::nullopt;
            fail(QString(), errno);
        }
        d.data.truncate(n);
        d.ip = addr_text(from);
        d.port = ntohs(from.sin_port);
        return d;
    }
}

// A second call changes nothing: the waker has already fired and the descriptor is -1. Later sends
// and receives throw "socket closed".
void UdpSocket::close() {
    waker_.wake();
    fd_.reset();
}

}  // namespace core::net
