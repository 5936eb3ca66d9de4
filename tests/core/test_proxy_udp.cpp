// Datagrams through the proxy tunnel against the lab proxy: sends become
// blocks, received blocks are routed like datagrams, and a send never reports
// a failure: it stops the tunnel or is dropped.
#include "core/errors.h"
#include "core/proxy_dispatcher.h"
#include "tests/support/printers.h"
#include "tests/support/proxy_fixture.h"
#include "tools/lab/proxy_server.h"

#include <gtest/gtest.h>
#include <chrono>
#include <stdexcept>
#include <thread>

using namespace support::proxy_fixture;
using lab::ProxyFault;

TEST(ProxyUdp, SendsBecomeBlocksAndOnlyTheAudioPortIsReachable) {
    ProxyServer server(quiet());
    auto client = accepted_client(server);
    const QString peer = QStringLiteral("127.0.0.2");
    client->send_audio(peer, "nat-open", 5199);  // the QSO's NAT opener: dropped
    client->send_audio(peer, "elsewhere", 7000);
    client->send_audio(peer, "voice");
    client->send_audio(peer, "voice2", 5198);
    client->send_ctrl(peer, "sdes");
    ASSERT_TRUE(server.wait_blocks(UDP_CONTROL, 1, 2.0));
    const auto blocks = server.blocks();
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].type, UDP_DATA);
    EXPECT_EQ(blocks[0].payload, QByteArray("voice"));
    EXPECT_EQ(blocks[1].payload, QByteArray("voice2"));
    EXPECT_EQ(blocks[2].type, UDP_CONTROL);
    EXPECT_EQ(blocks[2].address, peer);
    EXPECT_EQ(blocks[2].payload, QByteArray("sdes"));
}

TEST(ProxyUdp, ReceivedBlocksAreRoutedLikeDatagrams) {
    ProxyServer server(quiet());
    auto client = accepted_client(server);
    Inbox inbox;
    client->set_on_incoming([&](const QString& ip, const QByteArray& d) {
        inbox.add("in:" + ip + ':' + QString::fromLatin1(d));
    });
    client->register_peer(QStringLiteral("127.0.0.2"), inbox.handler("c2"), inbox.handler("a2"));
    client->register_peer(QStringLiteral("127.0.0.4"), nullptr, inbox.handler("a4"));
    client->register_peer(QStringLiteral("127.0.0.5"),
                          make_handler([](const QByteArray&) { throw std::runtime_error("boom"); }),
                          nullptr);

    server.send_block(UDP_CONTROL, QStringLiteral("127.0.0.5"), "x");  // a failing handler
    server.send_block(TCP_STATUS, QStringLiteral("0.0.0.0"), "status");
    server.send_block(42, QStringLiteral("0.0.0.0"), "unknown type");
    server.send_block(UDP_CONTROL, QStringLiteral("127.0.0.2"), "1");
    server.send_block(UDP_DATA, QStringLiteral("127.0.0.2"), "2");
    server.send_block(UDP_DATA, QStringLiteral("127.0.0.3"), "dropped");
    server.send_block(UDP_CONTROL, QStringLiteral("127.0.0.3"), "3");
    server.send_block(UDP_CONTROL, QStringLiteral("127.0.0.4"), "4");  // no control handler
    server.send_block(UDP_DATA, QStringLiteral("127.0.0.4"), "5");
    ASSERT_TRUE(inbox.wait_count(5));
    sync_reader(server, *client);
    EXPECT_EQ(inbox.items(),
              (QStringList{"c2:1", "a2:2", "in:127.0.0.3:3", "in:127.0.0.4:4", "a4:5"}));

    // unregister naming a handler that was replaced leaves the newer one.
    const Handler old_ctrl = inbox.handler("old");
    client->register_peer(QStringLiteral("127.0.0.6"), old_ctrl, nullptr);
    client->register_peer(QStringLiteral("127.0.0.6"), inbox.handler("new"), nullptr);
    client->unregister_peer(QStringLiteral("127.0.0.6"), old_ctrl);
    server.send_block(UDP_CONTROL, QStringLiteral("127.0.0.6"), "6");
    ASSERT_TRUE(inbox.wait_count(6));
    EXPECT_EQ(inbox.items().last(), QStringLiteral("new:6"));
    EXPECT_FALSE(client->is_stopped());
}

// A write that fails stops the tunnel without a word to the sender.
TEST(ProxyUdp, WriteErrorStopsTheTunnelQuietly) {
    ProxyServer server(quiet());
    auto client = accepted_client(server);
    Gate gate;
    client->register_peer(QStringLiteral("127.0.0.2"),
                          make_handler([&](const QByteArray&) { gate.pass(); }), nullptr);
    // Hold the reader in a handler, so only a write can notice the end.
    server.send_block(UDP_CONTROL, QStringLiteral("127.0.0.2"), "hold");
    ASSERT_TRUE(gate.wait_arrived());
    ASSERT_TRUE(server.drop_client());

    const auto deadline = steady_clock::now() + seconds(2);
    while (!client->is_stopped() && steady_clock::now() < deadline) {
        EXPECT_NO_THROW(client->send_ctrl(QStringLiteral("127.0.0.2"), "ping"));
        std::this_thread::sleep_for(milliseconds(2));
    }
    EXPECT_TRUE(client->is_stopped());
    EXPECT_NO_THROW(client->send_ctrl(QStringLiteral("127.0.0.2"), "ping"));
    EXPECT_NO_THROW(client->send_audio(QStringLiteral("127.0.0.2"), "voice"));
    EXPECT_EQ(caught([&] { client->open_directory(); }),
              std::make_pair(std::optional(Kind::Proxy), QStringLiteral("el tunel esta cerrado")));
    gate.open();
    client->stop();
}

TEST(ProxyUdp, StoppedTunnelSendsNothing) {
    ProxyServer server(quiet([](auto& c) { c.fault = ProxyFault::Oversize; }));
    auto client = client_for(server);
    client->connect();
    client->start();
    EXPECT_THROW(client->wait_ready(5.0), ProxyError);
    // The connection is still up on the lab's side, but we no longer use it.
    client->send_ctrl(QStringLiteral("127.0.0.2"), "late");
    client->send_audio(QStringLiteral("127.0.0.2"), "late");
    EXPECT_FALSE(server.wait_blocks(UDP_CONTROL, 1, 0.2));
    EXPECT_EQ(server.blocks().size(), 0u);
}

// A peer address that cannot be written into a block is dropped like a failed
// write, and the tunnel goes on.
TEST(ProxyUdp, MalformedAddressIsDropped) {
    ProxyServer server(quiet());
    auto client = accepted_client(server);
    for (const QString& bad : {QStringLiteral("host.example"), QStringLiteral("1.2.3"),
                               QStringLiteral("256.1.1.1"), QString()}) {
        SCOPED_TRACE(bad.toStdString());
        EXPECT_NO_THROW(client->send_ctrl(bad, "ctrl"));
        EXPECT_NO_THROW(client->send_audio(bad, "voice"));
    }
    client->send_ctrl(QStringLiteral("127.0.0.2"), "good");
    ASSERT_TRUE(server.wait_blocks(UDP_CONTROL, 1, 2.0));
    ASSERT_EQ(server.blocks().size(), 1u);
    EXPECT_EQ(server.blocks().front().payload, QByteArray("good"));
    EXPECT_FALSE(client->is_stopped());
}
