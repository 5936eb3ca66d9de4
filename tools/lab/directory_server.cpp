/*
 * Answers the register and list commands of a directory over TCP, one thread per connection, and
 * builds the listing bytes it sends. The accept thread wraps each connection in a session, whose
 * own thread reads one command, logs it, then answers it or misbehaves as the ordered fault says.
 * A register command updates the sets of logged-in and rejected addresses, and a later list
 * command from the same address is judged by them. Settings, sets and sessions share one mutex,
 * which is held neither while sending nor while joining a thread.
 */
#include "tools/lab/directory_server.h"

#include "tools/lab/own_copy.h"

#include "core/directory_client.h"
#include "core/errors.h"
#include "core/net/socket.h"

namespace lab {

using core::net::TcpConnection;

// ---- listing bytes ------------------------------------------------------------

QByteArray listed_description(const core::Station& s) {
    QByteArray out = s.description.toLatin1();
    // The bracket opens only for a user count, so 2 of 10 gives " [2/10]", 2 alone gives " [2]",
    // and a maximum alone adds nothing.
    if (s.users) {
        out += " [" + QByteArray::number(*s.users);
        if (s.max_users) out += '/' + QByteArray::number(*s.max_users);
        out += ']';
    }
    // With any other status the time is dropped along with the bracket.
    if (s.status == QLatin1String("ON") || s.status == QLatin1String("BUSY")) {
        out += " [" + s.status.toLatin1();
        if (s.time) out += ' ' + s.time->toLatin1();
        out += ']';
    }
    return out;
}

QByteArray station_group(const core::Station& s) {
    QByteArray out;
    out.reserve(s.callsign.size() + s.description.size() + s.ip.size() + 40);
    out += s.callsign.toLatin1() + '\n';
    out += listed_description(s) + '\n';
    out += QByteArray::number(s.node) + '\n';
    out += s.ip.toLatin1() + '\n';
    return out;
}

QByteArray message_group(const QString& text) {
    // The empty first line stands in the callsign's place and node 0 fills the third, so a message
    // has the four-line shape of a station and both can be stepped through alike.
    return "\n" + text.toLatin1() + "\n0\n127.0.0.1\n";
}

QByteArray listing_bytes(const QList<core::Station>& stations, const QStringList& messages,
                         std::optional<int> declared) {
    QByteArray out;
    out.reserve(64 * (stations.size() + messages.size()) + 32);
    out += "@@@\n";
    // Messages are not counted: two stations and one message declare 2. A declared value changes
    // this line alone, so 5 with two stations gives "5:lab" followed by two groups.
    out += QByteArray::number(declared.value_or(static_cast<int>(stations.size()))) + ":lab\n";
    for (const QString& m : messages) out += message_group(m);
    for (const core::Station& s : stations) out += station_group(s);
    out += LISTING_END;
    return out;
}

// ---- register command -----------------------------------------------------------

std::optional<RegisterCommand> parse_register_command(const QByteArray& bytes) {
    if (!bytes.startsWith(core::directory::CMD_REGISTER)) return std::nullopt;
    // The search starts past the command letter. For DEMO1, sep is 6 and the password starts at 8,
    // after the two separator bytes; "demo\rON\rMadrid\r" then puts ends at 12, 15 and 22.
    const qsizetype sep = bytes.indexOf(core::directory::SEP, 1);
    if (sep < 0) return std::nullopt;
    // Password, status and description must each be closed by a carriage return. A missing one
    // means the command is still incomplete, which keeps read_command() reading; bytes after the
    // third are ignored.
    qsizetype ends[3];
    qsizetype from = sep + 2;
    for (auto& end : ends) {
        end = bytes.indexOf('\r', from);
        if (end < 0) return std::nullopt;
        from = end + 1;
    }
    auto field = [&](qsizetype begin, qsizetype end) {
        return QString::fromUtf8(bytes.constData() + begin, end - begin);
    };
    return RegisterCommand{field(1, sep), field(sep + 2, ends[0]), field(ends[0] + 1, ends[1]),
                           field(ends[1] + 1, ends[2])};
}

// ---- server -----------------------------------------------------------------------

namespace {

// Bounds how long a silent client keeps a connection thread busy.
constexpr double COMMAND_TIMEOUT = 5.0;
// How often a held connection looks at the stop flag.
constexpr double HOLD_POLL = 0.2;
// Tested before each read, not after it, so the last chunk may carry a command past this size.
constexpr qsizetype MAX_COMMAND = 64 * 1024;

// Tells read_command() when to stop. A list command is whole as soon as its prefix is there, while
// a register command has to parse, since its fields may arrive split over several reads.
bool command_complete(const QByteArray& buf) {
    if (buf.isEmpty()) return false;
    if (buf.startsWith(core::directory::CMD_LIST)) return true;
    if (buf.startsWith(core::directory::CMD_REGISTER))
        return parse_register_command(buf).has_value();
    return true;  // unknown command: nothing more to wait for
}

}  // namespace

DirectoryServer::DirectoryServer(int port, const QString& bind_ip)
    : listener_(std::make_unique<core::net::TcpListener>(bind_ip, port)), port_(listener_->port()) {
    // Started in the body, once all members are built, because the loop uses the mutex, the flags
    // and the session list at once. If the listener throws, there is no thread to clean up.
    accept_thread_ = std::thread([this] { accept_loop(); });
}

DirectoryServer::~DirectoryServer() {
    // Destroying a std::thread that is still joinable ends the program, so the threads are joined
    // here even when nobody called stop().
    stop();
}

// Must not be called from the event callback: that runs on a server thread, which would then have
// to join itself.
void DirectoryServer::stop() {
    {
        // The flag is set under the lock that accept_loop() holds while adding a session. A new
        // connection is therefore either in the list and shut down here, or sees the flag and is
        // never served.
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (auto& s : sessions_) s->conn->shutdown();
    }
    if (listener_) listener_->wake();
    // The accept thread has to end first: it uses listener_, which is destroyed next, and it could
    // still add sessions after the final reap.
    if (accept_thread_.joinable()) accept_thread_.join();
    // Closed, not only idle: a client that connects now is refused, as by a
    // server that is gone.
    listener_.reset();
    reap(true);
}

// Replaces the whole table. Stations already logged in stay so until a register command changes
// that, as the login sets are not touched here.
void DirectoryServer::set_accounts(const QHash<QString, QString>& accounts) {
    std::lock_guard lock(mutex_);
    accounts_ = accounts;
}

void DirectoryServer::set_stations(const QList<core::Station>& stations) {
    std::lock_guard lock(mutex_);
    stations_ = stations;
}

void DirectoryServer::set_declared(std::optional<int> declared) {
    std::lock_guard lock(mutex_);
    declared_ = declared;
}

void DirectoryServer::set_login_reply(const QByteArray& reply) {
    std::lock_guard lock(mutex_);
    login_reply_ = reply;
}

void DirectoryServer::set_require_login(bool require) {
    std::lock_guard lock(mutex_);
    require_login_ = require;
}

void DirectoryServer::set_fault(DirectoryFault fault) {
    std::lock_guard lock(mutex_);
    fault_ = fault;
}

void DirectoryServer::set_listing_cut(std::optional<qsizetype> bytes) {
    std::lock_guard lock(mutex_);
    listing_cut_ = bytes;
}

void DirectoryServer::set_messages(const QStringList& messages) {
    std::lock_guard lock(mutex_);
    messages_ = messages;
}

void DirectoryServer::set_on_event(std::function<void(const QString&)> fn) {
    std::lock_guard lock(mutex_);
    on_event_ = std::move(fn);
}

QList<QByteArray> DirectoryServer::commands() const {
    std::lock_guard lock(mutex_);
    return own_list(commands_);
}

// Commands that came before the call count too, so it may return at once; false means time ran
// out. A command is logged before it is answered, so true does not mean the client has its reply.
bool DirectoryServer::wait_for_commands(int count, double timeout) const {
    std::unique_lock lock(mutex_);
    return commands_cv_.wait_for(lock, std::chrono::duration<double>(timeout),
                                 [&] { return commands_.size() >= count; });
}

bool DirectoryServer::is_logged_in(const QString& callsign) const {
    std::lock_guard lock(mutex_);
    return logged_callsigns_.contains(callsign);
}

// The callback is copied under the lock and called outside it, so it may itself use the setters
// and getters, which take the same mutex. It can run on several session threads at once and has to
// do its own locking.
void DirectoryServer::event(const QString& text) {
    std::function<void(const QString&)> fn;
    {
        std::lock_guard lock(mutex_);
        fn = on_event_;
    }
    if (fn) fn(text);
}

// Sessions are moved out under the lock but joined after it is released: a session thread may
// still need the mutex to finish, and joining it with the lock held would deadlock.
void DirectoryServer::reap(bool all) {
    std::list<std::unique_ptr<Session>> finished;
    {
        std::lock_guard lock(mutex_);
        for (auto it = sessions_.begin(); it != sessions_.end();) {
            if (all || (*it)->done) {
                finished.push_back(std::move(*it));
                it = sessions_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& s : finished) s->thread.join();
}

void DirectoryServer::accept_loop() {
    while (!stopping_) {
        // Accepting waits a second at most, so finished sessions are collected about that often
        // even when no client comes.
        reap(false);
        std::unique_ptr<TcpConnection> accepted;
        try {
            accepted = listener_->accept(1.0);
        } catch (const core::NetworkError& e) {
            if (!stopping_) event(QStringLiteral("accept failed: ") + e.message());
            break;
        }
        if (!accepted) continue;
        ++accepted_;
        auto session = std::make_unique<Session>();
        session->conn = std::move(accepted);
        // The thread keeps a plain pointer. The session stays at its heap address while its owner
        // moves between lists, and is destroyed only after reap() has joined the thread.
        Session* s = session.get();
        std::lock_guard lock(mutex_);
        if (stopping_) break;  // the connection closes with the session
        s->thread = std::thread([this, s] {
            try {
                serve(*s->conn);
            } catch (const core::Error& e) {
                event(QStringLiteral("connection failed: ") + e.message());
            }
            s->conn->shutdown();
            // Set last, so that a reap which sees it waits only for the thread to return.
            s->done = true;
        });
        sessions_.push_back(std::move(session));
    }
}

// Returns what came, even when incomplete, if the client closes, fails or the server stops;
// serve() logs such a fragment too.
QByteArray DirectoryServer::read_command(TcpConnection& conn) {
    QByteArray buf;
    conn.set_timeout(COMMAND_TIMEOUT);
    while (!command_complete(buf) && buf.size() < MAX_COMMAND && !stopping_) {
        QByteArray chunk;
        try {
            chunk = conn.recv(4096);
        } catch (const core::NetworkError&) {
            break;
        }
        if (chunk.isEmpty()) break;
        buf += chunk;
    }
    return buf;
}

void DirectoryServer::serve(TcpConnection& conn) {
    const QString peer = conn.peer_ip();
    const QByteArray cmd = read_command(conn);
    // A connection that sent nothing leaves no trace in commands().
    if (cmd.isEmpty()) return;
    DirectoryFault fault;
    {
        std::lock_guard lock(mutex_);
        commands_.append(cmd);
        fault = fault_;
    }
    commands_cv_.notify_all();

    // Both faults act before the command is carried out, so a register command met by them changes
    // no login state.
    if (fault == DirectoryFault::CloseAtOnce) return;
    if (fault == DirectoryFault::Stall) return hold(conn);

    if (cmd.startsWith(core::directory::CMD_LIST)) {
        answer_list(conn, peer);
    } else if (cmd.startsWith(core::directory::CMD_REGISTER)) {
        answer_register(conn, peer, cmd);
    } else {
        event(QStringLiteral("unknown command from %1 (%2 bytes)").arg(peer).arg(cmd.size()));
        return;
    }
    // Returning from here ends the connection, as the session thread shuts it down next.
    if (fault == DirectoryFault::KeepOpen) hold(conn);
}

void DirectoryServer::answer_register(TcpConnection& conn, const QString& peer,
                                      const QByteArray& bytes) {
    const auto cmd = parse_register_command(bytes);
    if (!cmd) {
        event(QStringLiteral("incomplete register command from %1").arg(peer));
        return;
    }
    const bool going_off = cmd->status.startsWith(QLatin1String("OFF"));
    QByteArray reply;
    QString verdict;
    bool accepted = false;
    {
        std::lock_guard lock(mutex_);
        const auto account = accounts_.constFind(cmd->callsign);
        // The missing account is tested first because the password test below dereferences the
        // iterator. With an empty table both tests are skipped and any login passes.
        if (!accounts_.isEmpty() && account == accounts_.constEnd()) {
            reply = REJECT_UNKNOWN;
            verdict = QStringLiteral("unknown callsign");
        } else if (!accounts_.isEmpty() && *account != cmd->password) {
            reply = REJECT_PASSWORD;
            verdict = QStringLiteral("wrong password");
        } else {
            reply = login_reply_;
            accepted = true;
            verdict = going_off ? QStringLiteral("off-line") : QStringLiteral("online");
        }
        // A refused login also ends an earlier one for the same callsign and address, just as
        // going off-line does.
        if (accepted && !going_off) {
            logged_callsigns_.insert(cmd->callsign);
            logged_addresses_.insert(peer);
        } else {
            logged_callsigns_.remove(cmd->callsign);
            logged_addresses_.remove(peer);
        }
        if (accepted)
            rejected_addresses_.remove(peer);
        else
            rejected_addresses_.insert(peer);
    }
    event(QStringLiteral("register %1 from %2, status %3, description '%4': %5")
              .arg(cmd->callsign, peer, cmd->status, cmd->description, verdict));
    // Sent after the sets are updated, so a client that lists right after reading the reply is
    // already known.
    conn.send_all(reply);
}

void DirectoryServer::answer_list(TcpConnection& conn, const QString& peer) {
    QByteArray listing;
    DirectoryFault fault;
    std::optional<qsizetype> cut;
    QString what;
    {
        std::lock_guard lock(mutex_);
        fault = fault_;
        cut = listing_cut_;
        if (fault == DirectoryFault::BadHeader) {
            listing = "HTTP/1.0 400 Bad Request\n\n";
            what = QStringLiteral("a bad header");
        } else if (fault == DirectoryFault::OnlyMessages) {
            // With no stations given, the count line declares 0 although messages follow.
            listing = listing_bytes({}, messages_);
            what = QStringLiteral("server messages");
        } else if (require_login_ && !logged_addresses_.contains(peer)) {
            // The rejected set also holds addresses refused for an unknown callsign, so they too
            // are told of an incorrect password.
            const char* why = rejected_addresses_.contains(peer) ? BAD_PASSWORD : NOT_LOGGED_IN;
            listing = listing_bytes({}, {QString::fromLatin1(GREETING), QString::fromLatin1(why)});
            what = QString::fromLatin1(why).toLower();
        } else {
            listing = listing_bytes(stations_, {}, declared_);
            what = QStringLiteral("%1 stations").arg(stations_.size());
        }
    }
    if (fault == DirectoryFault::CloseMidListing) {
        // Without a set cut, the four bytes of the end mark are left off: an empty listing of 14
        // bytes is cut at 10. The bound turns a negative cut into 0 and one past the end into the
        // whole listing.
        const qsizetype n = cut.value_or(listing.size() - qsizetype(sizeof LISTING_END - 1));
        listing.truncate(qBound<qsizetype>(0, n, listing.size()));
        what += QStringLiteral(", cut after %1 bytes").arg(listing.size());
    }
    event(QStringLiteral("list for %1: %2").arg(peer, what));
    // The listing was built under the lock but goes out after it, so a slow client does not hold
    // up the other sessions.
    conn.send_all(listing);
}

void DirectoryServer::hold(TcpConnection& conn) {
    conn.set_timeout(HOLD_POLL);
    while (!stopping_) {
        try {
            // An empty read means the peer has closed; anything it sends meanwhile is dropped. A
            // time-out only leads back to the stop flag.
            if (conn.recv(4096).isEmpty()) return;
        } catch (const core::TimeoutError&) {
            continue;
        } catch (const core::NetworkError&) {
            return;
        }
    }
}

}  // namespace lab
