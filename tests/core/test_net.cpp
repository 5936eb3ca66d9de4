// The socket layer against itself on loopback.
#include "core/errors.h"
#include "core/net/socket.h"

#include <gtest/gtest.h>
#include <chrono>
#include <thread>

using namespace core::net;
using namespace std::chrono;

TEST(Net, TcpEchoAndTimeouts) {
    // Port 0 lets the system pick a free port; port() reads back which one, for the client to
    // connect to.
    TcpListener listener(QStringLiteral("127.0.0.1"), 0);
    ASSERT_GT(listener.port(), 0);
    std::thread server([&] {
        auto conn = listener.accept(5);
        ASSERT_TRUE(conn);
        conn->set_timeout(5);
        conn->send_all(conn->recv(100));
        // The pause outlasts the client's 0.05 s time-out below. Closing sooner would give that
        // recv the end of the stream instead of a time-out.
        std::this_thread::sleep_for(milliseconds(150));
        conn->close();
    });
    auto client = TcpConnection::open(QStringLiteral("127.0.0.1"), listener.port(), 5);
    client->send_all("hello");
    EXPECT_EQ(client->recv(100), QByteArray("hello"));
    client->set_timeout(0.05);
    EXPECT_THROW(client->recv(100), core::TimeoutError);
    client->set_timeout(5);
    EXPECT_EQ(client->recv(100), QByteArray());  // closed by the server
    // A thread still joinable when it is destroyed ends the program, and the server lambda uses
    // listener by reference.
    server.join();
}

TEST(Net, RefusedConnectionIsNetworkError) {
    int port;
    {
        TcpListener l(QStringLiteral("127.0.0.1"), 0);
        // The number outlives the listener, which goes at the end of this block and leaves a port
        // that nobody listens on.
        port = l.port();
    }
    EXPECT_THROW(TcpConnection::open(QStringLiteral("127.0.0.1"), port, 2), core::NetworkError);
    EXPECT_THROW(resolve_ipv4(QStringLiteral("")), core::NetworkError);
    EXPECT_EQ(resolve_ipv4(QStringLiteral("127.0.0.1")), QStringLiteral("127.0.0.1"));
}

TEST(Net, UdpRoundTripAndPromptWake) {
    UdpSocket a(QStringLiteral("127.0.0.1"), 0);
    UdpSocket b(QStringLiteral("127.0.0.1"), 0);
    a.send_to(QStringLiteral("127.0.0.1"), b.local_port(), "ping");
    b.set_recv_timeout(2);
    auto d = b.recv_from(4096);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->data, QByteArray("ping"));
    EXPECT_EQ(d->ip, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(d->port, a.local_port());

    b.set_recv_timeout(0.02);
    EXPECT_FALSE(b.recv_from(4096));  // time-out

    b.set_recv_timeout(10);
    auto start = steady_clock::now();
    // With a 10 s time-out set, coming back within 500 ms must be the work of wake(), which shows
    // as a NetworkError and not as an empty result.
    std::thread waker([&] {
        std::this_thread::sleep_for(milliseconds(20));
        b.wake();
    });
    EXPECT_THROW(b.recv_from(4096), core::NetworkError);
    waker.join();
    EXPECT_LT(steady_clock::now() - start, milliseconds(500));
}

TEST(Net, UdpPortInUseFails) {
    UdpSocket a(QStringLiteral("127.0.0.1"), 0);
    EXPECT_THROW(UdpSocket(QStringLiteral("127.0.0.1"), a.local_port()), core::NetworkError);
}
