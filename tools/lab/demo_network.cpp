/*
 * Builds a whole demo network inside one constructor and tears it down in stop(). A fixed station
 * table feeds both the directory's listing and the first few peer stations, so what is listed
 * matches what answers. The start order carries data forward: the proxy needs the directory's
 * port, and the web server's proxy list needs the proxy's host and port. The accessors and the
 * ready line then read the resulting addresses back from the running servers.
 */
#include "tools/lab/demo_network.h"

#include "core/directory_client.h"
#include "core/keepalive.h"
#include "core/proxy_block.h"
#include "tools/lab/directory_server.h"
#include "tools/lab/directory_udp.h"
#include "tools/lab/peer_station.h"
#include "tools/lab/proxy_server.h"
#include "tools/lab/version_file.h"
#include "tools/lab/web_server.h"

#include <QDateTime>
#include <QHash>

namespace lab {

namespace {

// The proxy's own station address: peers answer it there.
constexpr char PROXY_UDP_IP[] = "127.0.0.9";
// The directory's own address, so that its control port (the keepalive's PING)
// is free of whatever else listens on 127.0.0.1.
constexpr char DIRECTORY_IP[] = "127.0.0.10";

// One row of the table below. The status is tested through its first character, so "none" must be
// an empty string, not a null pointer.
struct DemoStation {
    const char* callsign;
    const char* description;
    int node;
    const char* ip;
    const char* status;  // "ON", "BUSY" or "" (none)
    std::optional<int> users;
    std::optional<int> max_users;
};

// The first four answer a call (see make_peer); the others are listed only, and a
// call to them goes unanswered like a call to a station that has just gone.
const DemoStation STATIONS[] = {
    {"*IBERIA*", "Conferencia Iberia, demo room", 7001, "127.0.0.2", "ON", 4, 30},
    {"EA4ECO-R", "Echo test repeater, Madrid", 7002, "127.0.0.3", "ON", {}, {}},
    {"EA1CHT", "Carmen, Oviedo - chat test", 7003, "127.0.0.4", "ON", {}, {}},
    {"EA3ANS-L", "Link Montseny, Barcelona", 7004, "127.0.0.5", "ON", {}, {}},
    {"*ATLANTICO*", "Atlantic net, Canarias", 7010, "127.0.0.20", "ON", 12, 50},
    {"CT1DMO-R", "Repetidor Lisboa 145.600", 7011, "127.0.0.21", "BUSY", {}, {}},
    {"EA7QRP", "Antonio, Sevilla", 7012, "127.0.0.22", "BUSY", {}, {}},
    {"LU1DEM", "Julio, Buenos Aires", 7013, "127.0.0.23", "", {}, {}},
    {"EA5XYZ-L", "Enlace Valencia - 430.125", 7014, "127.0.0.24", "ON", {}, {}},
};
// Counts rows from the top of STATIONS, so it must not exceed the table's length. Row position
// also picks the case in make_peer: reordering rows changes who behaves how, and a fifth peer
// would get the default case with its Barcelona text.
constexpr int PEERS = 4;

PeerConfig make_peer(int index, const core::Station& s) {
    PeerConfig c;
    switch (index) {
        case 0:
            c = conference(s.ip);
            c.conference_lines = {QStringLiteral("*IBERIA* demo conference"),
                                  QStringLiteral("->EA2DMO Iker"), QStringLiteral("EA6DMO Joana"),
                                  QStringLiteral("EA8DMO Nayra")};
            break;
        case 1:
            c = echo_station(s.ip);
            c.info = QStringLiteral("Echo test repeater: talk, and you will hear yourself");
            break;
        case 2:
            c = chat_station(s.ip);
            c.info = QStringLiteral("Carmen, Oviedo\nWrite a line: it gets an answer");
            break;
        default:
            c = answering_station(s.ip);
            c.info = QStringLiteral("Link Montseny, Barcelona\n145.550 MHz");
            break;
    }
    // Set after the switch, so the listed callsign and name replace whatever the preset filled in.
    c.callsign = s.callsign;
    // The name is the description up to its first comma: "Carmen, Oviedo - chat test" gives
    // "Carmen". Without a comma it is the whole text.
    c.name = s.description.section(u',', 0, 0);
    return c;
}

}  // namespace

QList<core::Station> DemoNetwork::listed_stations() {
    // Taken once, so all rows with a status show the same UTC minute.
    const QString now = QDateTime::currentDateTimeUtc().toString(QStringLiteral("HH:mm"));
    QList<core::Station> list;
    for (const DemoStation& d : STATIONS) {
        core::Station s;
        s.callsign = QString::fromLatin1(d.callsign);
        s.description = QString::fromLatin1(d.description);
        s.node = d.node;
        s.ip = QString::fromLatin1(d.ip);
        // With an empty status, as for LU1DEM, the time is left unset too.
        if (*d.status) {
            s.status = QString::fromLatin1(d.status);
            s.time = now;
        }
        s.users = d.users;
        s.max_users = d.max_users;
        list.append(s);
    }
    return list;
}

DemoNetwork::DemoNetwork(DemoOptions options)
    : options_(std::move(options)), stations_(listed_stations()) {
    if (options_.proxy_password.isEmpty())
        options_.proxy_password = QString::fromLatin1(core::proxy::PROXY_DEFAULT_PASSWORD);
    try {
        const QString directory_ip = QString::fromLatin1(DIRECTORY_IP);
        directory_ = std::make_unique<DirectoryServer>(0, directory_ip);
        directory_udp_ = std::make_unique<DirectoryUdp>(directory_ip, core::Keepalive::PORT);
        // Stored in upper case, as ready_line() prints it: "demo1" becomes the account "DEMO1".
        directory_->set_accounts({{options_.callsign.toUpper(), options_.password}});
        directory_->set_stations(stations_);

        for (int i = 0; i < PEERS; ++i) {
            auto peer = std::make_unique<PeerStation>(make_peer(i, stations_[i]));
            // Started before it joins peers_, so a peer whose start throws is destroyed here and
            // stop() never sees it.
            peer->start();
            peers_.push_back(std::move(peer));
        }

        ProxyServerConfig proxy;
        proxy.password = options_.proxy_password;
        proxy.udp_ip = QString::fromLatin1(PROXY_UDP_IP);
        proxy.directory_host = directory_ip;
        proxy.directory_port = directory_->port();
        proxy_ = std::make_unique<ProxyServer>(proxy);

        web_ = std::make_unique<WebServer>(WebServer::Options{.tls = true});
        const QString entry =
            QStringLiteral(
                "<proxy name=\"Demo proxy\"><desc><![CDATA[The demo network's own proxy]]></desc>"
                "<distance>0</distance><status>Ready</status><address>%1</address>"
                "<port>%2</port></proxy>")
                .arg(proxy_->host())
                .arg(proxy_->port());
        // The bytes are Latin-1 to agree with the encoding the XML header declares.
        serve_proxy_list(*web_, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<proxylist>" +
                                    entry.toLatin1() + "</proxylist>\n");
        if (!options_.release.isEmpty())
            serve_version_file(*web_, VersionFile::Plain, options_.release.toUtf8());
    } catch (...) {
        // A constructor that throws gets no destructor call, so the parties already started are
        // stopped here before the error goes on.
        stop();
        throw;
    }
}

DemoNetwork::~DemoNetwork() {
    stop();
}

// Each pointer is checked because a failed constructor may have set only some. None is reset, so
// the accessors still have their objects afterwards, and the destructor calls stop() on each party
// again after an explicit stop.
void DemoNetwork::stop() {
    // The proxy first: it holds connections to the directory and the peers.
    if (proxy_) proxy_->stop();
    for (auto& peer : peers_) peer->stop();
    if (directory_) directory_->stop();
    if (directory_udp_) directory_udp_->stop();
    if (web_) web_->stop();
}

int DemoNetwork::directory_port() const {
    return directory_->port();
}

int DemoNetwork::proxy_port() const {
    return proxy_->port();
}

QString DemoNetwork::web_url() const {
    return web_->base_url();
}

QString DemoNetwork::ca_file() const {
    return web_->ca_file();
}

QStringList DemoNetwork::peer_addresses() const {
    QStringList ips;
    for (const auto& peer : peers_) ips.append(peer->ip());
    return ips;
}

QString DemoNetwork::ready_line() const {
    return QStringLiteral(
               "demo ready directory=%1:%2 proxy=%3:%4 web=%5 callsign=%6 stations=%7 "
               "peers=%8 ca=%9")
        .arg(QString::fromLatin1(DIRECTORY_IP))
        .arg(directory_port())
        .arg(proxy_->host())
        .arg(proxy_port())
        .arg(web_url(), options_.callsign.toUpper())
        .arg(stations_.size())
        .arg(peer_addresses().join(u','), ca_file());
}

}  // namespace lab
