// Opening the transport against the lab's proxies and list server: trial order,
// result codes and exactly one sig_ready per run.
// PARLONET_TEST_FIXED_PORTS (the direct connection binds the station ports)
#include "core/dispatcher.h"
#include "core/errors.h"
#include "core/net/http_client.h"
#include "core/net/socket.h"
#include "core/proxy_dispatcher.h"
#include "core/proxy_list.h"
#include "tools/lab/proxy_server.h"
#include "tools/lab/web_server.h"
#include "ui/flows/transport_probe.h"

#include "tests/support/printers.h"

#include <gtest/gtest.h>
#include <chrono>
#include <memory>
#include <mutex>

namespace {

using namespace std::chrono_literals;
using ui::ProxyTarget;
using ui::TransportProbe;
using ui::TransportProbeHooks;

// What a probe reported. In these tests a null dispatcher goes with a non-empty code, and an empty
// host with a direct connection. ready_count is a counter rather than a flag so that a second
// sig_ready shows up. The test that receives a dispatcher has to stop it.
struct Outcome {
    QStringList trying;
    int ready_count = 0;
    std::shared_ptr<core::Transport> dispatcher;
    QString host;
    QString code;
};

// Runs one probe to the end on its own thread and collects what it emitted.
Outcome run_probe(const QString& mode, const std::optional<ProxyTarget>& custom,
                  const std::optional<ProxyTarget>& public_proxy, TransportProbeHooks hooks) {
    TransportProbe probe(mode, QStringLiteral("EA4TST"), custom, public_proxy, nullptr,
                         std::move(hooks));
    // The slots run on the probe's thread while out belongs to the test's thread, so both sides
    // take this lock.
    std::mutex m;
    Outcome out;
    // The direct connection runs the slot at once on the emitting thread. A queued one would need
    // an event loop on the test's thread, which sits in wait() below, and nothing would be
    // collected.
    QObject::connect(
        &probe, &TransportProbe::sig_trying, &probe,
        [&](const QString& host) {
            std::lock_guard lock(m);
            out.trying << host;
        },
        Qt::DirectConnection);
    QObject::connect(
        &probe, &TransportProbe::sig_ready, &probe,
        [&](std::shared_ptr<core::Transport> d, const QString& host, const QString& code) {
            std::lock_guard lock(m);
            ++out.ready_count;
            out.dispatcher = std::move(d);
            out.host = host;
            out.code = code;
        },
        Qt::DirectConnection);
    probe.start();
    // wait returns false after 20 seconds. That marks the test as failed but does not leave the
    // function, as ASSERT cannot be used where a value is returned.
    EXPECT_TRUE(probe.wait(20000)) << "probe did not finish";
    std::lock_guard lock(m);
    return out;
}

// A direct connection that stays off the fixed ports, for the tests that are
// not about them.
std::shared_ptr<core::Transport> loopback_direct() {
    // The zeros take the place of the station ports and leave the choice to the system. The
    // dispatcher is returned already started, so the tests finish by calling stop().
    auto d = std::make_shared<core::Dispatcher>(QStringLiteral("127.0.0.1"), 0, 0);
    d->start();
    return d;
}

// Each proxy in a test gets its own loopback address, which lets the checks tell by host which one
// was tried or chosen.
lab::ProxyServerConfig proxy_at(const char* ip) {
    lab::ProxyServerConfig c;
    c.bind_ip = QString::fromLatin1(ip);
    c.udp = false;
    return c;
}

// The same proxy, set to send a system message whose payload is the single byte code. The tests
// pass ACCESS_DENIED and see the result "busy".
lab::ProxyServerConfig refusing(const char* ip, char code) {
    auto c = proxy_at(ip);
    c.send_system = true;
    c.system_payload = QByteArray(1, code);
    return c;
}

// Writes the proxies in the order given and names them P1, P2 and so on. Host and port come from
// the servers themselves, so they must already exist.
QByteArray list_of(const std::vector<const lab::ProxyServer*>& proxies) {
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<proxylist>\n";
    int n = 0;
    for (const auto* p : proxies) {
        xml += QStringLiteral(
                   "<proxy name=\"P%1\"><status>Ready</status><address>%2</address>"
                   "<port>%3</port></proxy>\n")
                   .arg(++n)
                   .arg(p->host())
                   .arg(p->port())
                   .toLatin1();
    }
    return xml + "</proxylist>\n";
}

// The public list as the real fetch reads it, from the lab's HTTPS server.
TransportProbeHooks hooks_with_list(lab::WebServer& web, double timeout = 5.0) {
    TransportProbeHooks hooks;
    // web is captured by reference and must outlive the probe, which holds because run_probe waits
    // for it. The timeout is copied, since the parameter is gone by the time the hook runs.
    hooks.fetch_list = [&web, timeout](const QString& callsign) {
        core::net::HttpClient client;
        // The client is given the lab server's own CA file so that it can verify that server's
        // certificate.
        client.set_ca_file(web.ca_file());
        client.set_timeout(timeout);
        return core::proxy_list::fetch(client, callsign, web.base_url());
    };
    hooks.open_direct = loopback_direct;
    return hooks;
}

// The server holds its answer for 2 seconds while the client gives up after 0.2. The probe treats
// that as no proxies to try: trying stays empty, and the direct connection arrives without an
// error code.
TEST(TransportProbe, ListTimingOutGivesADirectConnection) {
    lab::WebServer web({.tls = true});
    lab::serve_proxy_list(web, "<proxylist/>");
    web.set_fault({.delay = 2000ms});
    const Outcome o = run_probe(QStringLiteral("auto"), {}, {}, hooks_with_list(web, 0.2));
    EXPECT_EQ(o.ready_count, 1);
    EXPECT_TRUE(o.trying.isEmpty());
    ASSERT_TRUE(o.dispatcher);
    EXPECT_TRUE(std::dynamic_pointer_cast<core::Dispatcher>(o.dispatcher));
    EXPECT_EQ(o.host, QString());
    EXPECT_EQ(o.code, QString());
    o.dispatcher->stop();
}

// Covers two different refusals before a success: the first proxy denies access and the second
// expects another password. All three hosts must appear in list order, and the codes of the failed
// attempts must not remain in the result.
TEST(TransportProbe, BusyThenBadPasswordThenAccepted) {
    lab::ProxyServer busy(refusing("127.0.0.11", core::proxy::ACCESS_DENIED));
    auto wrong = proxy_at("127.0.0.12");
    wrong.password = QStringLiteral("SECRET");
    lab::ProxyServer badpass(wrong);
    lab::ProxyServer good(proxy_at("127.0.0.13"));
    lab::WebServer web({.tls = true});
    lab::serve_proxy_list(web, list_of({&busy, &badpass, &good}));

    const Outcome o = run_probe(QStringLiteral("auto"), {}, {}, hooks_with_list(web));
    EXPECT_EQ(o.trying, (QStringList{"127.0.0.11", "127.0.0.12", "127.0.0.13"}));
    EXPECT_EQ(o.ready_count, 1);
    EXPECT_EQ(o.host, QStringLiteral("127.0.0.13"));
    EXPECT_EQ(o.code, QString());
    auto proxy = std::dynamic_pointer_cast<core::ProxyDispatcher>(o.dispatcher);
    ASSERT_TRUE(proxy);
    EXPECT_FALSE(proxy->is_stopped());
    // The list query carried the callsign.
    ASSERT_FALSE(web.requests().isEmpty());
    EXPECT_EQ(web.requests().first().query_value(QStringLiteral("call")), QStringLiteral("EA4TST"));
    proxy->stop();
}

TEST(TransportProbe, AllCandidatesFailingGivesTheLastCodeAndHost) {
    lab::ProxyServer first(refusing("127.0.0.11", core::proxy::ACCESS_DENIED));
    lab::ProxyServer second(refusing("127.0.0.12", core::proxy::ACCESS_DENIED));
    lab::WebServer web({.tls = true});
    lab::serve_proxy_list(web, list_of({&first, &second}));

    const Outcome o = run_probe(QStringLiteral("auto"), {}, {}, hooks_with_list(web));
    EXPECT_EQ(o.trying.size(), 2);
    EXPECT_EQ(o.ready_count, 1);
    EXPECT_FALSE(o.dispatcher);
    EXPECT_EQ(o.host, QStringLiteral("127.0.0.12"));
    EXPECT_EQ(o.code, QStringLiteral("busy"));
}

TEST(TransportProbe, CustomProxyUnreachableGivesNetCode) {
    int closed_port;
    {
        // Port 0 makes the system pick a free port. The listener closes at the end of the block,
        // which leaves a port number where nothing listens, so the connection attempt fails.
        core::net::TcpListener l(QStringLiteral("127.0.0.1"), 0);
        closed_port = l.port();
    }
    TransportProbeHooks hooks;
    hooks.open_direct = loopback_direct;
    const Outcome o =
        run_probe(QStringLiteral("custom"),
                  ProxyTarget{QStringLiteral("127.0.0.1"), closed_port, "pw"}, {}, hooks);
    EXPECT_EQ(o.trying, QStringList{QStringLiteral("127.0.0.1")});
    EXPECT_EQ(o.ready_count, 1);
    EXPECT_FALSE(o.dispatcher);
    EXPECT_EQ(o.host, QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(o.code.startsWith(QStringLiteral("net:"))) << o.code.toStdString();
    // "net:" is four characters long, so this asks for some detail after the prefix.
    EXPECT_GT(o.code.size(), 4);
}

// The custom proxy is set to "mine" and given "MINE", so the case of the password must not matter.
// In public mode the password in the target is "ignored" and the connection still succeeds, which
// shows that it is not the one sent.
TEST(TransportProbe, CustomProxyGetsItsOwnPasswordAndPublicTheConventionalOne) {
    auto own = proxy_at("127.0.0.11");
    own.password = QStringLiteral("mine");
    lab::ProxyServer custom(own);
    lab::ProxyServer pub(proxy_at("127.0.0.12"));  // expects the conventional password
    TransportProbeHooks hooks;
    hooks.open_direct = loopback_direct;

    Outcome o =
        run_probe(QStringLiteral("custom"),
                  ProxyTarget{custom.host(), custom.port(), QStringLiteral("MINE")}, {}, hooks);
    EXPECT_EQ(o.code, QString());
    ASSERT_TRUE(o.dispatcher);
    // Stopped here because o is assigned again by the second run.
    o.dispatcher->stop();

    o = run_probe(QStringLiteral("public"), {}, ProxyTarget{pub.host(), pub.port(), "ignored"},
                  hooks);
    EXPECT_EQ(o.code, QString());
    EXPECT_EQ(o.host, pub.host());
    ASSERT_TRUE(o.dispatcher);
    o.dispatcher->stop();
}

// With neither target given, each of the listed modes must fall back to a direct connection
// without announcing a host. The mode is added to the messages, as the loop would otherwise hide
// which one failed.
TEST(TransportProbe, ModesWithoutAProxyConnectDirectly) {
    TransportProbeHooks hooks;
    hooks.open_direct = loopback_direct;
    for (const char* mode : {"public", "custom", "direct", ""}) {
        const Outcome o = run_probe(QString::fromLatin1(mode), {}, {}, hooks);
        EXPECT_EQ(o.ready_count, 1) << mode;
        EXPECT_TRUE(o.trying.isEmpty()) << mode;
        EXPECT_EQ(o.code, QString()) << mode;
        ASSERT_TRUE(o.dispatcher) << mode;
        o.dispatcher->stop();
    }
}

TEST(TransportProbe, StationPortHeldElsewhereGivesInUse) {
    // The real direct connection: both station ports on every interface.
    core::net::UdpSocket holder(QString(), core::Dispatcher::CTRL_PORT);
    // The empty hooks leave the probe to its own way of opening the connection, unlike the other
    // tests. holder keeps the control port bound until the test ends, so that opening fails.
    const Outcome o = run_probe(QStringLiteral("direct"), {}, {}, {});
    EXPECT_EQ(o.ready_count, 1);
    EXPECT_FALSE(o.dispatcher);
    EXPECT_EQ(o.host, QString());
    EXPECT_TRUE(o.code.startsWith(QStringLiteral("inuse:"))) << o.code.toStdString();
    // "inuse:" has six characters, so something must follow it.
    EXPECT_GT(o.code.size(), 6);
}

// An exception from inside the run has to come out as an ordinary result: one sig_ready, with the
// exception's text after "net:". The second half provokes a failure through the callsign instead
// of a hook.
TEST(TransportProbe, UnexpectedFailureStillEndsInOneReady) {
    lab::ProxyServer good(proxy_at("127.0.0.11"));
    TransportProbeHooks hooks;
    hooks.open_direct = loopback_direct;
    // The return type is written out because a body that only throws would be deduced as returning
    // void, which does not fit the hook.
    hooks.make_proxy = [](const ProxyTarget&,
                          const QString&) -> std::shared_ptr<core::ProxyDispatcher> {
        throw std::runtime_error("boom");
    };
    Outcome o =
        run_probe(QStringLiteral("custom"), ProxyTarget{good.host(), good.port(), {}}, {}, hooks);
    EXPECT_EQ(o.ready_count, 1);
    EXPECT_EQ(o.code, QStringLiteral("net:boom"));

    // A callsign the handshake cannot carry.
    TransportProbe probe(QStringLiteral("custom"), QStringLiteral("EA4\u20AC"),
                         ProxyTarget{good.host(), good.port(), {}}, {});
    // This probe is built by hand, as run_probe fixes the callsign. No lock is needed: the slot
    // writes on the probe's thread, and the values are read only after wait() has seen that thread
    // finish.
    int ready = 0;
    QString code;
    QObject::connect(
        &probe, &TransportProbe::sig_ready, &probe,
        [&](std::shared_ptr<core::Transport>, const QString&, const QString& c) {
            ++ready;
            code = c;
        },
        Qt::DirectConnection);
    probe.start();
    // ASSERT leaves the test if the thread is still running, so the two variables are not read
    // while it may write to them.
    ASSERT_TRUE(probe.wait(20000));
    EXPECT_EQ(ready, 1);
    EXPECT_TRUE(code.startsWith(QStringLiteral("net:"))) << code.toStdString();
}

}  // namespace
