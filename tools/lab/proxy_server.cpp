/*
 * Runs a proxy for lab tests: one thread accepts clients, and each client gets a session thread
 * that sends a nonce, checks the digest that comes back and then relays blocks. The one session
 * held in served_ receives what the two UDP threads and its directory relay thread read, as blocks
 * on its TCP stream. mutex_ guards the logs, the session list and served_, and changes to the logs
 * and served_ are announced on changed_ for the wait methods. A session's write_mutex keeps blocks
 * from several threads whole. stop() ends the threads in an order that lets no new session start
 * behind it.
 */
#include "tools/lab/proxy_server.h"

#include "core/errors.h"
#include "core/net/socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <QRandomGenerator>
#include <QtEndian>
#include <chrono>

namespace lab {

namespace proxy = core::proxy;
using core::net::TcpConnection;

namespace {

// The digest the client must have sent, computed here on a path of its own
// (OpenSSL) so the client's code is checked, not repeated.
QByteArray expected_digest(const QString& password, const QByteArray& nonce) {
    // Upper-casing makes the password case-insensitive, so "abc" and "ABC" give the same digest.
    // The nonce follows as raw bytes, which ties each digest to one connection.
    const QByteArray data = password.toUpper().toUtf8() + nonce;
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.constData(), static_cast<size_t>(data.size()), out, &len, EVP_md5(), nullptr);
    return QByteArray(reinterpret_cast<const char*>(out), static_cast<int>(len));
}

QByteArray random_nonce() {
    QByteArray nonce(proxy::NONCE_SIZE, Qt::Uninitialized);
    // bounded(256) yields 0 to 255, so a nonce may hold zero bytes or an LF; only its fixed length
    // tells the reader where it ends.
    for (auto& c : nonce) c = static_cast<char>(QRandomGenerator::global()->bounded(256));
    return nonce;
}

}  // namespace

// Buffered reads from the client. Every read returns nullopt once the stream ends.
class ProxyServer::Stream {
  public:
    explicit Stream(TcpConnection& conn) : conn_(conn) {}

    // Bytes beyond n stay in buffer_ for the next read. If one recv brings callsign, LF, digest
    // and the first block together, line() and exact() cut them off in turn and nothing is lost.
    std::optional<QByteArray> exact(qsizetype n) {
        while (buffer_.size() < n) {
            if (!fill()) return std::nullopt;
        }
        return take(n);
    }

    // Up to and without the next LF; nullopt after max bytes without one.
    std::optional<QByteArray> line(qsizetype max) {
        qsizetype at;
        while ((at = buffer_.indexOf('\n')) < 0) {
            // The limit is tested only while no LF is buffered: with max 64, 64 bytes without one
            // still lead to another read, 65 give up.
            if (buffer_.size() > max || !fill()) return std::nullopt;
        }
        QByteArray out = take(at);
        buffer_.remove(0, 1);
        return out;
    }

  private:
    bool fill() {
        const QByteArray more = conn_.recv(4096);
        buffer_ += more;
        return !more.isEmpty();
    }

    QByteArray take(qsizetype n) {
        QByteArray out = buffer_.left(n);
        buffer_.remove(0, n);
        return out;
    }

    TcpConnection& conn_;
    QByteArray buffer_;
};

namespace {

// Our own block writer, independent of the client's encode().
QByteArray block(int type, const QString& address, const QByteArray& payload) {
    QByteArray out(proxy::HEADER_SIZE, '\0');
    out[0] = static_cast<char>(type);
    const QStringList octets = address.split(QLatin1Char('.'));
    for (int i = 0; i < 4 && i < octets.size(); ++i)
        out[1 + i] = static_cast<char>(octets[i].toInt());
    qToLittleEndian<quint32>(static_cast<quint32>(payload.size()), out.data() + 5);
    return out + payload;
}

}  // namespace

// One directory connection of a session. The relay thread uses a raw pointer to this object, so it
// must be joined before the object is destroyed; close_channel() does both in that order.
struct ProxyServer::Channel {
    std::shared_ptr<TcpConnection> conn;  // null: a directory that never answers
    std::thread relay;
    // Until one side has closed it: whoever clears it tells the client, if anyone does.
    std::atomic<bool> current{true};
};

// Shared by the session list, served_, the session's own thread and callers that are just writing
// to it, so it outlives its removal from the list while one of them still uses it.
struct ProxyServer::Session {
    std::shared_ptr<TcpConnection> conn;
    std::mutex write_mutex;
    std::thread thread;
    std::atomic<bool> done{false};
    std::unique_ptr<Channel> channel;  // the session's own thread only
};

ProxyServer::ProxyServer(ProxyServerConfig config)
    : config_(std::move(config)),
      directory_host_(config_.directory_host),
      directory_port_(config_.directory_port) {
    // All sockets are bound before the first thread starts, so a failed bind can throw out of the
    // constructor with no running thread left to join.
    listener_ = std::make_unique<core::net::TcpListener>(config_.bind_ip, config_.port);
    port_ = listener_->port();
    if (config_.udp) {
        udp_ctrl_ = std::make_unique<core::net::UdpSocket>(config_.udp_ip, config_.udp_ctrl_port);
        udp_audio_ = std::make_unique<core::net::UdpSocket>(config_.udp_ip, config_.udp_audio_port);
        udp_ctrl_->set_recv_timeout(0.5);
        udp_audio_->set_recv_timeout(0.5);
        udp_ctrl_thread_ = std::thread([this] { udp_loop(true); });
        udp_audio_thread_ = std::thread([this] { udp_loop(false); });
    }
    accept_thread_ = std::thread([this] { accept_loop(); });
}

ProxyServer::~ProxyServer() {
    stop();
}

int ProxyServer::udp_ctrl_port() const {
    return udp_ctrl_ ? udp_ctrl_->local_port() : 0;
}
int ProxyServer::udp_audio_port() const {
    return udp_audio_ ? udp_audio_->local_port() : 0;
}

void ProxyServer::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        stopped_ = true;
    }
    // stopped_ makes later calls return at once, while stopping_ is the flag the loops poll
    // without taking mutex_.
    stopping_.store(true);
    listener_->wake();
    if (accept_thread_.joinable()) accept_thread_.join();
    // Closed, not only idle: a client that connects now is refused.
    listener_.reset();
    // The UDP sockets are woken but not destroyed, because session threads may still send through
    // them until reap(true) has joined those threads.
    if (udp_ctrl_) udp_ctrl_->wake();
    if (udp_audio_) udp_audio_->wake();
    if (udp_ctrl_thread_.joinable()) udp_ctrl_thread_.join();
    if (udp_audio_thread_.joinable()) udp_audio_thread_.join();
    {
        std::lock_guard lock(mutex_);
        // Ends the reads the session threads wait in. The accept thread is already joined, so no
        // session can be added after this pass.
        for (auto& s : sessions_) s->conn->shutdown();
    }
    reap(true);
}

void ProxyServer::reap(bool all) {
    // Sessions are moved out under the lock and joined without it: serve() takes mutex_ on its way
    // out, so joining while holding it would deadlock.
    std::list<std::shared_ptr<Session>> finished;
    {
        std::lock_guard lock(mutex_);
        for (auto it = sessions_.begin(); it != sessions_.end();) {
            if (all || (*it)->done.load()) {
                finished.push_back(*it);
                it = sessions_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& s : finished) {
        if (s->thread.joinable()) s->thread.join();
    }
}

void ProxyServer::accept_loop() {
    while (!stopping_.load()) {
        std::unique_ptr<TcpConnection> conn;
        try {
            conn = listener_->accept(0.5);
        } catch (const core::NetworkError&) {
            return;  // woken by stop()
        }
        // Runs after each accept, including those that time out without a client, so finished
        // sessions are collected even when nobody connects.
        reap(false);
        if (!conn) continue;
        const int one = 1;
        ::setsockopt(conn->fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto session = std::make_shared<Session>();
        session->conn = std::move(conn);
        // Held until the thread is stored in the session. serve() needs the same lock to set done,
        // so reap() can't see a finished session whose thread member is still empty.
        std::lock_guard lock(mutex_);
        ++connections_;
        sessions_.push_back(session);
        session->thread = std::thread([this, session] { serve(session); });
        changed_.notify_all();
    }
}

bool ProxyServer::write(Session& session, const QByteArray& bytes) {
    // Covers the whole send, since the session thread, the relay, both UDP threads and test
    // callers may write at once, and a block split by another would break the client's framing.
    std::lock_guard lock(session.write_mutex);
    try {
        session.conn->send_all(bytes);
        return true;
    } catch (const core::NetworkError&) {
        return false;
    }
}

void ProxyServer::serve(const std::shared_ptr<Session>& session) {
    TcpConnection& conn = *session->conn;
    Stream stream(conn);
    bool busy;
    {
        std::lock_guard lock(mutex_);
        // Sampled before the nonce goes out: a client that connects while another is served is
        // denied later, even if the other has left by then.
        busy = served_ != nullptr;
    }
    // Refuses politely: the client reads the answer before it sees the end.
    const auto refuse = [&](const QByteArray& payload) {
        write(*session, block(proxy::SYSTEM, QStringLiteral("0.0.0.0"), payload));
        ::shutdown(conn.fd(), SHUT_WR);
        // Reads on until the client closes, because closing a socket with unread input can reset
        // the connection and destroy the answer before the client has read it.
        conn.set_timeout(5);
        while (!conn.recv(4096).isEmpty()) {
        }
    };
    try {
        const QByteArray nonce = random_nonce();
        if (config_.fault == ProxyFault::Stall) {
            while (!conn.recv(4096).isEmpty()) {
            }
        } else if (config_.fault == ProxyFault::CloseInNonce) {
            write(*session, nonce.left(config_.close_after));
        } else if (write(*session, nonce)) {
            const auto callsign = stream.line(64);
            const auto digest = callsign ? stream.exact(16) : std::nullopt;
            if (digest) {
                ProxyHandshake h;
                h.callsign = QString::fromLatin1(*callsign);
                h.password_ok = *digest == expected_digest(config_.password, nonce);
                // The 1 is the LF that line() dropped: a callsign of 6 bytes gives 6 + 1 + 16 =
                // 23.
                h.answer_size = static_cast<int>(callsign->size() + 1 + digest->size());
                {
                    std::lock_guard lock(mutex_);
                    handshakes_.push_back(h);
                    changed_.notify_all();
                }
                // The handshake is logged before this choice, so refused clients count in
                // wait_handshakes() too. Being busy outranks a bad password.
                if (busy) {
                    refuse(QByteArray(1, static_cast<char>(proxy::ACCESS_DENIED)));
                } else if (!h.password_ok) {
                    refuse(QByteArray(1, static_cast<char>(proxy::BAD_PASSWORD)));
                } else if (config_.fault == ProxyFault::CloseInGrace) {
                    // just close
                } else if (config_.send_system) {
                    refuse(config_.system_payload);
                } else {
                    bool taken;
                    {
                        std::lock_guard lock(mutex_);
                        // Checked again in the same lock that claims the place: two clients may
                        // both have connected while it was free, and only the first to get here is
                        // served.
                        taken = served_ != nullptr;
                        if (!taken) served_ = session;
                        changed_.notify_all();
                    }
                    if (taken) {
                        refuse(QByteArray(1, static_cast<char>(proxy::ACCESS_DENIED)));
                    } else {
                        if (config_.status_noise)
                            write(*session, block(proxy::TCP_STATUS, "0.0.0.0", "up"));
                        if (config_.fault == ProxyFault::Oversize) {
                            write(*session, block(proxy::UDP_CONTROL, QStringLiteral("127.0.0.2"),
                                                  QByteArray(proxy::MAX_BLOCK + 1, 'x')));
                            write(*session,
                                  block(proxy::UDP_CONTROL, QStringLiteral("127.0.0.2"), "after"));
                        }
                        relay_blocks(session, stream);
                    }
                }
            }
        }
    } catch (const std::exception&) {
        // the client went away
    }
    // Reached after errors as well. The relay is joined before served_ is released, so it can't
    // outlive its session or overlap with the next client.
    close_channel(*session);
    conn.shutdown();
    std::lock_guard lock(mutex_);
    // A refused session must not clear another's place, hence the comparison. served_ and done
    // change under one lock, so drop_client() sees both together.
    if (served_ == session) served_.reset();
    session->done.store(true);
    changed_.notify_all();
}

void ProxyServer::relay_blocks(const std::shared_ptr<Session>& session, Stream& stream) {
    for (;;) {
        const auto header = stream.exact(proxy::HEADER_SIZE);
        if (!header) return;
        // Unsigned bytes keep octets above 127 from turning negative.
        const auto* h = reinterpret_cast<const uchar*>(header->constData());
        const quint32 size = qFromLittleEndian<quint32>(h + 5);
        // Tested before the payload is read: 1048576 bytes are still accepted, one more ends the
        // session.
        if (size > (1u << 20)) return;
        const auto payload = stream.exact(size);
        if (!payload) return;
        core::proxy::Block b;
        b.type = h[0];
        b.address = QStringLiteral("%1.%2.%3.%4").arg(h[1]).arg(h[2]).arg(h[3]).arg(h[4]);
        b.payload = *payload;
        {
            std::lock_guard lock(mutex_);
            // Logged before it is acted on, whatever its type, so wait_blocks() can return
            // slightly before the block has been relayed.
            blocks_.push_back(b);
            changed_.notify_all();
        }
        try {
            switch (b.type) {
                case proxy::TCP_OPEN:
                    open_channel(session, b.address);
                    break;
                case proxy::TCP_DATA:
                    if (session->channel && session->channel->conn) {
                        session->channel->conn->send_all(b.payload);
                    }
                    break;
                case proxy::TCP_CLOSE:
                    close_channel(*session, true);
                    break;
                case proxy::UDP_CONTROL:
                    if (udp_ctrl_) udp_ctrl_->send_to(b.address, config_.peer_ctrl_port, b.payload);
                    break;
                case proxy::UDP_DATA:
                    if (udp_audio_)
                        udp_audio_->send_to(b.address, config_.peer_audio_port, b.payload);
                    break;
                default:
                    break;
            }
        } catch (const core::NetworkError&) {
            // a peer or the directory is gone; the client's connection goes on
        }
    }
}

void ProxyServer::open_channel(const std::shared_ptr<Session>& session, const QString&) {
    // A second TCP_OPEN replaces the first connection without a TCP_CLOSE to the client. The
    // address in the block is ignored; the configured directory is used.
    close_channel(*session);
    QString host;
    int port;
    {
        std::lock_guard lock(mutex_);
        host = directory_host_;
        port = directory_port_;
    }
    auto channel = std::make_unique<Channel>();
    Session* s = session.get();
    if (config_.status_noise) write(*s, block(proxy::TCP_STATUS, "0.0.0.0", "open"));
    if (!host.isEmpty()) {
        try {
            channel->conn = TcpConnection::open(host, port, 2.0);
            channel->conn->set_timeout(-1);
        } catch (const core::NetworkError&) {
            // session->channel stays empty here, so later TCP_DATA is dropped.
            write(*s, block(proxy::TCP_CLOSE, "0.0.0.0", {}));
            return;
        }
        Channel* c = channel.get();
        channel->relay = std::thread([this, s, c] {
            try {
                for (;;) {
                    const QByteArray data = c->conn->recv(4096);
                    if (data.isEmpty()) break;
                    if (config_.status_noise)
                        write(*s, block(proxy::TCP_STATUS, "0.0.0.0", "data"));
                    write(*s, block(proxy::TCP_DATA, "0.0.0.0", data));
                }
            } catch (const core::NetworkError&) {
            }
            // The exchange lets exactly one side win: if close_channel() cleared the flag first,
            // the relay ends silently.
            if (c->current.exchange(false)) write(*s, block(proxy::TCP_CLOSE, "0.0.0.0", {}));
        });
    }
    session->channel = std::move(channel);
}

void ProxyServer::close_channel(Session& session, bool answer) {
    if (!session.channel) return;
    Channel& c = *session.channel;
    const bool held = c.current.exchange(false);
    // Shutting down makes the relay's recv return, without which the join below could wait
    // forever.
    if (c.conn) c.conn->shutdown();
    if (c.relay.joinable()) c.relay.join();
    session.channel.reset();
    // After the relay is gone, so the answer precedes anything of a next connection.
    if (answer && held && config_.answer_closes)
        write(session, block(proxy::TCP_CLOSE, "0.0.0.0", {}));
}

void ProxyServer::udp_loop(bool ctrl) {
    core::net::UdpSocket& socket = ctrl ? *udp_ctrl_ : *udp_audio_;
    try {
        while (!stopping_.load()) {
            const auto d = socket.recv_from(65536);
            if (!d) continue;
            std::shared_ptr<Session> served;
            {
                std::lock_guard lock(mutex_);
                served = served_;
            }
            // Datagrams that arrive while nobody is served are dropped. The write happens outside
            // mutex_, so a slow client doesn't block the rest of the server.
            if (served) {
                write(*served, block(ctrl ? proxy::UDP_CONTROL : proxy::UDP_DATA, d->ip, d->data));
            }
        }
    } catch (const core::NetworkError&) {
        // woken by stop()
    }
}

void ProxyServer::set_directory(const QString& host, int port) {
    std::lock_guard lock(mutex_);
    directory_host_ = host;
    directory_port_ = port;
}

bool ProxyServer::send_block(int type, const QString& address, const QByteArray& payload) {
    return send_raw(block(type, address, payload));
}

bool ProxyServer::send_raw(const QByteArray& bytes) {
    std::shared_ptr<Session> served;
    {
        std::lock_guard lock(mutex_);
        served = served_;
    }
    return served && write(*served, bytes);
}

bool ProxyServer::drop_client(double timeout) {
    std::shared_ptr<Session> served;
    {
        std::lock_guard lock(mutex_);
        served = served_;
    }
    if (!served) return false;
    served->conn->shutdown();
    std::unique_lock lock(mutex_);
    // Waits for done as well, which serve() sets only after its relay is joined. A new client
    // taking the place meanwhile doesn't disturb the test, as it compares sessions.
    return changed_.wait_for(lock, std::chrono::duration<double>(timeout),
                             [&] { return served_ != served && served->done.load(); });
}

std::vector<ProxyHandshake> ProxyServer::handshakes() const {
    std::lock_guard lock(mutex_);
    return handshakes_;
}

std::vector<core::proxy::Block> ProxyServer::blocks() const {
    std::lock_guard lock(mutex_);
    return blocks_;
}

int ProxyServer::count_blocks(int type) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& b : blocks_) n += b.type == type;
    return n;
}

int ProxyServer::connection_count() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

bool ProxyServer::serving() const {
    std::lock_guard lock(mutex_);
    return served_ != nullptr;
}

bool ProxyServer::wait_handshakes(int count, double timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(timeout),
                             [&] { return int(handshakes_.size()) >= count; });
}

bool ProxyServer::wait_blocks(int type, int count, double timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(timeout), [&] {
        // Counted here rather than through count_blocks(), which would lock the mutex_ already
        // held by this thread.
        int n = 0;
        for (const auto& b : blocks_) n += b.type == type;
        return n >= count;
    });
}

bool ProxyServer::wait_serving(bool serving, double timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(timeout),
                             [&] { return (served_ != nullptr) == serving; });
}

}  // namespace lab
