#pragma once
// A directory server for the tests and for trying the client by hand: the
// register ("l") and list ("s") commands over TCP, with faults to order.

#include "core/station.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace core::net {
class TcpConnection;
class TcpListener;
}  // namespace core::net

namespace lab {

// ---- listing bytes, shared by the server, the tests and the benchmark --------

// The description line as a server lists it: the text, then " [users/max]" and
// " [ON 14:05]" when the station has them. Latin-1.
QByteArray listed_description(const core::Station& station);
// The four lines of one station.
QByteArray station_group(const core::Station& station);
// The four lines of a server message (no callsign, address 127.0.0.1).
QByteArray message_group(const QString& text);
// A whole listing: "@@@", the count line, the message groups, the station groups
// and "+++". declared defaults to the number of stations.
QByteArray listing_bytes(const QList<core::Station>& stations, const QStringList& messages = {},
                         std::optional<int> declared = std::nullopt);

inline constexpr char LISTING_END[] = "+++\n";

// What the server does wrong, if anything.
enum class DirectoryFault {
    None,
    KeepOpen,         // answers, then leaves the connection open until the client closes it
    CloseAtOnce,      // reads the command and closes without a word
    CloseMidListing,  // sends the first listing_cut bytes of the listing, then closes
    OnlyMessages,     // answers "s" with the server messages only
    BadHeader,        // answers "s" with something that is not a listing
    Stall,            // reads the command and never answers, until stopped
};

// A register command as the server understood it.
struct RegisterCommand {
    QString callsign;
    QString password;
    QString status;
    QString description;
};

// Parses a complete "l" command; nullopt while bytes are missing or for another command.
std::optional<RegisterCommand> parse_register_command(const QByteArray& bytes);

class DirectoryServer {
  public:
    // Listens on (bind_ip, port) at once, port 0 picking a free one. Throws NetworkError.
    explicit DirectoryServer(int port = 0, const QString& bind_ip = QStringLiteral("127.0.0.1"));
    ~DirectoryServer();
    DirectoryServer(const DirectoryServer&) = delete;
    DirectoryServer& operator=(const DirectoryServer&) = delete;

    int port() const { return port_; }
    // Closes the listener and every open connection and joins the threads. Idempotent.
    void stop();

    // All settings may change while the server runs; they apply to the next command.
    // callsign -> password. With no accounts any login is accepted.
    void set_accounts(const QHash<QString, QString>& accounts);
    void set_stations(const QList<core::Station>& stations);
    // The count the listing declares; by default the number of stations.
    void set_declared(std::optional<int> declared);
    // Reply to a good login or logout; "OK2.5" by default.
    void set_login_reply(const QByteArray& reply);
    // Whether "s" needs a login from the same address first (default true).
    void set_require_login(bool require);
    void set_fault(DirectoryFault fault);
    // Bytes of the listing sent before CloseMidListing closes; default all but "+++".
    void set_listing_cut(std::optional<qsizetype> bytes);
    // What OnlyMessages sends.
    void set_messages(const QStringList& messages);
    // One line per event, for running by hand; called from the server's threads.
    // Never carries a password.
    void set_on_event(std::function<void(const QString&)> fn);

    // Every command received, raw, in arrival order (incomplete ones as they came).
    QList<QByteArray> commands() const;
    // Waits until at least count commands have arrived or timeout seconds passed.
    bool wait_for_commands(int count, double timeout) const;
    bool is_logged_in(const QString& callsign) const;
    int connection_count() const { return accepted_.load(); }

    static constexpr char REJECT_PASSWORD[] = "ERROR: Incorrect password";
    static constexpr char REJECT_UNKNOWN[] = "ERROR: Unknown callsign";
    static constexpr char NOT_LOGGED_IN[] = "You are not logged in";
    static constexpr char BAD_PASSWORD[] = "Incorrect password";
    static constexpr char GREETING[] = "Parlonet lab directory";

  private:
    struct Session {
        std::shared_ptr<core::net::TcpConnection> conn;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void accept_loop();
    void serve(core::net::TcpConnection& conn);
    // The next command, whole or as far as it came before the peer stopped sending.
    QByteArray read_command(core::net::TcpConnection& conn);
    void answer_register(core::net::TcpConnection& conn, const QString& peer,
                         const QByteArray& bytes);
    void answer_list(core::net::TcpConnection& conn, const QString& peer);
    // Keeps the connection open until the peer closes it or the server stops.
    void hold(core::net::TcpConnection& conn);
    void reap(bool all);
    void event(const QString& text);

    std::unique_ptr<core::net::TcpListener> listener_;
    int port_ = 0;
    std::thread accept_thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};

    mutable std::mutex mutex_;
    mutable std::condition_variable commands_cv_;
    std::list<std::unique_ptr<Session>> sessions_;
    QList<QByteArray> commands_;
    QHash<QString, QString> accounts_;
    QList<core::Station> stations_;
    std::optional<int> declared_;
    QByteArray login_reply_ = "OK2.5";
    bool require_login_ = true;
    DirectoryFault fault_ = DirectoryFault::None;
    std::optional<qsizetype> listing_cut_;
    QStringList messages_{QStringLiteral("Directory closed for maintenance")};
    std::function<void(const QString&)> on_event_;
    QSet<QString> logged_callsigns_;
    QSet<QString> logged_addresses_;
    QSet<QString> rejected_addresses_;
};

}  // namespace lab
