#pragma once
// A small Parlonet network on loopback for trying the client without an account
// or an Internet connection: a directory (with its control port answering the
// keepalive) listing a handful of invented stations,
// a few of them peer stations that answer a call, a proxy that relays to both,
// and a web server with the public proxy list (naming that proxy) and the
// version file, over HTTPS with the lab's throw-away certificate authority.
//
// TCP ports are free ones; the peers and the proxy's station side use the fixed
// station ports 5198/5199 on loopback addresses of their own (127.0.0.2 ...,
// 127.0.0.9 for the proxy, 127.0.0.10 for the directory), as real stations do.

#include "core/station.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace lab {

class DirectoryServer;
class DirectoryUdp;
class PeerStation;
class ProxyServer;
class WebServer;

// Environment variables the demo command takes its passwords from.
inline constexpr char PASSWORD_ENV[] = "PARLONET_DEMO_PASSWORD";
inline constexpr char PROXY_PASSWORD_ENV[] = "PARLONET_DEMO_PROXY_PASSWORD";

struct DemoOptions {
    // The one account the directory accepts.
    QString callsign = QStringLiteral("DEMO1");
    QString password = QStringLiteral("demo");
    // Empty: the public proxies' conventional password.
    QString proxy_password;
    // Served as the version file; empty: no version file.
    QString release;
};

class DemoNetwork {
  public:
    // Starts every party at once. Throws core::NetworkError when a port is taken
    // and std::runtime_error when the web server cannot start.
    explicit DemoNetwork(DemoOptions options = {});
    ~DemoNetwork();
    DemoNetwork(const DemoNetwork&) = delete;
    DemoNetwork& operator=(const DemoNetwork&) = delete;

    // Stops every party and joins their threads. Idempotent.
    void stop();

    // "demo ready directory=127.0.0.10:P proxy=127.0.0.1:P web=https://127.0.0.1:P
    // callsign=C stations=N peers=IP,IP ca=PATH"; ca comes last and runs to the
    // end of the line, so its path may hold blanks.
    QString ready_line() const;

    int directory_port() const;
    int proxy_port() const;
    QString web_url() const;
    QString ca_file() const;
    // Addresses of the stations that answer a call.
    QStringList peer_addresses() const;

    // What the directory lists; the peers among them come first.
    static QList<core::Station> listed_stations();

  private:
    DemoOptions options_;
    QList<core::Station> stations_;
    std::unique_ptr<DirectoryServer> directory_;
    std::unique_ptr<DirectoryUdp> directory_udp_;  // answers the keepalive's PING
    std::vector<std::unique_ptr<PeerStation>> peers_;
    std::unique_ptr<ProxyServer> proxy_;
    std::unique_ptr<WebServer> web_;
};

// The "demo" command of parlonet-lab: starts the network, prints the ready line
// and runs until SIGINT, SIGTERM or SIGHUP, or until its standard input ends (so
// it never outlives the program that started it). Returns the exit status.
int run_demo(const QStringList& args);

}  // namespace lab
