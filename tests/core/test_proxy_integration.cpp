// The directory client and the keepalive through the proxy tunnel, both
// unchanged: a whole directory session against the lab directory, and the
// keepalive learning its public port, which is the proxy's.
#include "core/directory_client.h"
#include "core/keepalive.h"
#include "core/proxy_dispatcher.h"
#include "tests/support/printers.h"
#include "tests/support/proxy_fixture.h"
#include "tools/lab/directory_server.h"
#include "tools/lab/directory_udp.h"
#include "tools/lab/proxy_server.h"

#include <gtest/gtest.h>
#include <condition_variable>
#include <mutex>
#include <vector>

using namespace support::proxy_fixture;

// Login and listing back to back, as the directory session runs them, with
// nothing waiting in between: whatever TCP_CLOSE the proxy still owes the last
// connection must not end the next one.
TEST(ProxyIntegration, DirectorySessionThroughTheTunnel) {
    QList<Station> stations;
    for (int i = 0; i < 300; ++i) {  // a listing of several pieces
        Station st;
        st.callsign = QStringLiteral("EA%1LAB").arg(i);
        st.description = QStringLiteral("Station number %1 in the lab").arg(i);
        st.node = 1000 + i;
        st.ip = QStringLiteral("10.0.%1.%2").arg(i / 200).arg(i % 200 + 1);
        st.status = QStringLiteral("ON");
        st.time = QStringLiteral("14:05");
        stations.append(st);
    }
    struct Row {
        const char* name;
        bool answer_closes;  // the proxy answers our close with one of its own
        bool keep_open;      // the directory leaves the login connection to us to close
    };
    for (const Row& row : {Row{"plain proxy, directory closes", false, false},
                           Row{"plain proxy, directory keeps open", false, true},
                           Row{"answering proxy, directory closes", true, false},
                           Row{"answering proxy, directory keeps open", true, true}}) {
        SCOPED_TRACE(row.name);
        lab::DirectoryServer directory;
        directory.set_stations(stations);
        directory.set_accounts({{QStringLiteral("EA4ABC"), QStringLiteral("pw1")}});
        if (row.keep_open) directory.set_fault(lab::DirectoryFault::KeepOpen);
        ProxyServer server(quiet([&](auto& c) {
            c.directory_host = QStringLiteral("127.0.0.1");
            c.directory_port = directory.port();
            c.status_noise = true;
            c.answer_closes = row.answer_closes;
        }));
        auto proxy = accepted_client(server);

        // The configured server and port are not used: the proxy picks its directory.
        DirectoryClient client(
            QStringLiteral("ea4abc"), QStringLiteral("pw1"), QStringLiteral("Lab QTH"),
            QStringLiteral("127.0.0.77"), QStringLiteral("3.38"), 2.0, 5200,
            [&](const QString& host, int port) { return proxy->open_directory(host, port); });
        DirectoryTimings timings;
        timings.reply_timeout = 0.2;
        timings.ok_reply_timeout = 0.05;
        client.set_timings(timings);
        // Connect, then the refresh: each a login followed at once by the listing.
        for (const char* time : {"09:05", "09:06"}) {
            ASSERT_EQ(client.login(QString::fromLatin1(time)), QStringLiteral("OK2.5"));
            EXPECT_TRUE(directory.is_logged_in(QStringLiteral("EA4ABC")));
            const Listing listing = client.fetch_stations();
            EXPECT_EQ(listing.declared, 300);
            EXPECT_EQ(listing.stations, stations);
        }
        client.logout();
        EXPECT_FALSE(directory.is_logged_in(QStringLiteral("EA4ABC")));

        const auto commands = directory.commands();
        ASSERT_EQ(commands.size(), 5);
        EXPECT_TRUE(commands[0].startsWith("lEA4ABC\xac\xacpw1\rONLINE3.38(09:05)\rLab QTH\r"));
        EXPECT_EQ(commands[1], QByteArray("s"));
        // One TCP_OPEN per command, each to the configured server's address.
        EXPECT_EQ(server.count_blocks(TCP_OPEN), 5);
        EXPECT_EQ(server.blocks().at(0).address, QStringLiteral("127.0.0.77"));
        EXPECT_FALSE(proxy->is_stopped());

        // A wrong password through the tunnel is the directory's answer as usual.
        DirectoryClient wrong(QStringLiteral("EA4ABC"), QStringLiteral("nope"), {}, {},
                              QStringLiteral("3.38"), 2.0, 5200, proxy->directory_factory());
        wrong.set_timings(timings);
        EXPECT_FALSE(wrong.login(QStringLiteral("09:07")).startsWith(QLatin1String("OK")));
        EXPECT_THROW(wrong.fetch_stations(), NotLoggedIn);
    }
}

TEST(ProxyIntegration, KeepaliveLearnsThePortThroughTheTunnel) {
    lab::DirectoryUdp responder(QStringLiteral("127.0.0.3"), 0);
    // The lab proxy's own station ports are free ports here; the responder
    // answers to whatever source port it sees.
    ProxyServer server(quiet([&](auto& c) {
        c.udp = true;
        c.udp_ip = QStringLiteral("127.0.0.9");
        c.udp_ctrl_port = 0;
        c.udp_audio_port = 0;
        c.peer_ctrl_port = responder.port();
    }));
    std::shared_ptr<ProxyDispatcher> proxy = accepted_client(server);
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<int> ports;
    Keepalive keepalive(
        QStringLiteral("ea4abc"), QStringLiteral("127.0.0.3"), 5198, 60.0,
        [&](int port) {
            std::lock_guard lock(mutex);
            ports.push_back(port);
            cv.notify_all();
        },
        proxy);
    keepalive.start();
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, seconds(3), [&] { return !ports.empty(); }));
    }
    // The public port is the proxy's: that is where peers reach us.
    EXPECT_EQ(ports, std::vector<int>{server.udp_ctrl_port()});
    EXPECT_EQ(keepalive.nat_port(), server.udp_ctrl_port());
    ASSERT_FALSE(responder.received().empty());
    EXPECT_EQ(responder.received().front().ip, QStringLiteral("127.0.0.9"));
    EXPECT_EQ(server.blocks().front().type, UDP_CONTROL);
    EXPECT_EQ(server.blocks().front().address, QStringLiteral("127.0.0.3"));
    keepalive.stop();
    proxy->stop();
}
