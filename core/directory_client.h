#pragma once
// Client of the directory servers' plain-text protocol on TCP 5200: register
// ("l"), unregister, and download the station listing ("s"). Every operation
// opens its own connection and closes it when done. No locks: one thread at a time.

#include "core/net/connection.h"
#include "core/station.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace core {

namespace directory {

inline constexpr int PORT = 5200;
// The Parlonet directory servers; the first is the default.
inline const QStringList DEFAULT_SERVERS = {
    QStringLiteral("dir1.parlonet.net"), QStringLiteral("dir2.parlonet.net"),
    QStringLiteral("dir3.parlonet.net"), QStringLiteral("dir4.parlonet.net")};
// The maker's experimental network; any host inside TARVO_DOMAIN belongs to it too.
inline const QStringList TARVO_SERVERS = {
    QStringLiteral("dir1.tarvo.net"), QStringLiteral("dir2.tarvo.net"),
    QStringLiteral("dir3.tarvo.net"), QStringLiteral("dir4.tarvo.net")};
inline constexpr char TARVO_DOMAIN[] = "tarvo.net";
inline constexpr char TARVO_SITE[] = "https://www.tarvo.net/red/";

inline constexpr char SEP[] = "\xAC\xAC";  // between callsign and password
inline constexpr char CR[] = "\r";         // ends each field of the register command
inline constexpr char CMD_LIST[] = "s";
inline constexpr char CMD_REGISTER[] = "l";

inline constexpr char DEFAULT_VERSION[] = "3.38";
inline constexpr double DEFAULT_TIMEOUT = 20.0;
// Register replies are short; anything longer is cut here.
inline constexpr int MAX_REPLY_BYTES = 8192;
// A real listing is well under a megabyte; this only stops a runaway server.
inline constexpr qsizetype MAX_LISTING_BYTES = 32 * 1024 * 1024;

}  // namespace directory

// The parsed listing: stations in listing order and the count the server declares
// (not checked against the stations read).
struct Listing {
    QList<Station> stations;
    int declared = 0;
};

// True when host names a Tarvo directory server: one of TARVO_SERVERS or any host
// of the Tarvo domain, ignoring a ":port" suffix, case and surrounding blanks.
// Absent and empty hosts are not Tarvo.
bool is_tarvo(const std::optional<QString>& host);

// Parses the raw listing bytes (Latin-1). Throws FormatError for a reply that
// does not follow the format, NotLoggedIn or DirectoryError when the server sent
// only messages.
Listing parse_listing(const QByteArray& raw);

// Waits while reading the register reply; production keeps the defaults.
struct DirectoryTimings {
    double reply_timeout = 8.0;
    // Once the reply begins with "OK" the server has said all it will say, even
    // if it leaves the connection open.
    double ok_reply_timeout = 2.0;
};

class DirectoryClient {
  public:
    DirectoryClient(const QString& callsign, const QString& password,
                    const QString& description = QString(),
                    const QString& server = directory::DEFAULT_SERVERS.first(),
                    const QString& version = QString::fromLatin1(directory::DEFAULT_VERSION),
                    double timeout = directory::DEFAULT_TIMEOUT, int port = directory::PORT,
                    net::ConnectionFactory factory = {});

    void set_timings(const DirectoryTimings& timings) { timings_ = timings; }

    // Registers the station as online; local_time is "HH:MM". Returns the server's
    // reply (trimmed); the caller takes a reply beginning with "OK" as success.
    // Throws NetworkError when no connection can be made or the command cannot be sent.
    QString login(const QString& local_time);
    // Registers the station as off-line; returns the reply, which callers may ignore.
    QString logout();
    // Downloads and parses the listing. Throws NetworkError (TimeoutError),
    // FormatError, NotLoggedIn or DirectoryError.
    Listing fetch_stations();

    const QString& callsign() const { return callsign_; }
    const QString& description() const { return description_; }
    const QString& server() const { return server_; }
    int port() const { return port_; }
    const QString& version() const { return version_; }
    double timeout() const { return timeout_; }

  private:
    // A fresh connection from the factory, or TCP to (server, port).
    std::unique_ptr<net::Connection> open() const;
    QString send_register(const QString& status);
    QString recv_reply(net::Connection& conn) const;

    QString callsign_;
    QString password_;
    QString description_;
    QString server_;
    QString version_;
    double timeout_;
    int port_;
    net::ConnectionFactory factory_;
    DirectoryTimings timings_;
};

}  // namespace core
