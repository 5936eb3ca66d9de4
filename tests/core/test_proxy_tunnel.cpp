// ProxyDispatcher against the lab proxy over loopback: the handshake, every
// refusal and fault a proxy can throw at us, the directory channel, stopping
// from anywhere, and the debug trace.
#include "core/debug_log.h"
#include "core/errors.h"
#include "core/net/socket.h"
#include "core/proxy_dispatcher.h"
#include "tests/support/printers.h"
#include "tests/support/proxy_fixture.h"
#include "tools/lab/proxy_server.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

using namespace support::proxy_fixture;
using lab::ProxyFault;

// ---- handshake against the lab proxy -------------------------------------------------

TEST(ProxyHandshake, LabProxyChecksCallsignAndDigest) {
    // What the lab proxy expects, what the client is given, and whether the proxy should find that
    // the two match.
    struct Row {
        QString lab_password;
        QString client_password;
        bool ok;
    };
    // The rows show that an empty client password stands for the default one, that case does not
    // count, and that a single different character (a zero for the letter o) is enough to fail.
    for (const Row& row : {Row{QString::fromLatin1(PROXY_DEFAULT_PASSWORD), QString(), true},
                           Row{QStringLiteral("Secreto"), QStringLiteral("SECRETO"), true},
                           Row{QStringLiteral("Secreto"), QStringLiteral("secret0"), false}}) {
        ProxyServer server(quiet([&](ProxyServerConfig& c) { c.password = row.lab_password; }));
        // Given in lower case on purpose: the proxy must receive it in upper case.
        auto client = client_for(server, QStringLiteral("ea4abc"), row.client_password);
        client->connect();
        // connect() returns without knowing the verdict, even in the row with the wrong password,
        // so the result is read from the server once it has finished the handshake.
        ASSERT_TRUE(server.wait_handshakes(1, 2.0));
        const auto h = server.handshakes().at(0);
        EXPECT_EQ(h.callsign, QStringLiteral("EA4ABC"));
        EXPECT_EQ(h.answer_size, 23);
        EXPECT_EQ(h.password_ok, row.ok) << row.lab_password.toStdString();
    }
}

// Every way a proxy can refuse or fail us, and where it surfaces.
TEST(ProxyHandshake, RefusalsAndFaults) {
    // Where the error must surface: thrown by connect() itself, or later by wait_ready() after a
    // connect() that succeeded.
    enum class At { Connect, WaitReady };
    // An empty config leaves the lab proxy as quiet() sets it up, and an empty password makes the
    // client use the default. The text is compared whole, so changing a message in the dispatcher
    // means changing it here.
    struct Row {
        const char* name;
        std::function<void(ProxyServerConfig&)> config;
        QString password;
        At at;
        Kind kind;
        QString text;
    };
    // Shared by two rows: an oversize block is reported to the caller just like a connection the
    // proxy closed.
    const QString closed = QStringLiteral("el proxy cerro la conexion");
    const std::vector<Row> rows = {
        {"bad password",
         {},
         QStringLiteral("wrong"),
         At::WaitReady,
         Kind::BadPassword,
         QStringLiteral("el proxy rechazo la password")},
        {"other SYSTEM code",
         [](auto& c) {
             // The number in the message is the first payload byte, 9 here; the second one does
             // not appear. With an empty payload, as in the next row, the message says 0.
             c.send_system = true;
             c.system_payload = QByteArray("\x09\x01", 2);
         },
         {},
         At::WaitReady,
         Kind::Proxy,
         QStringLiteral("SYSTEM 9")},
        {"empty SYSTEM",
         [](auto& c) { c.send_system = true; },
         {},
         At::WaitReady,
         Kind::Proxy,
         QStringLiteral("SYSTEM 0")},
        {"close during the nonce",
         [](auto& c) {
             // Three of the eight nonce bytes arrive before the close, and the message must give
             // both numbers.
             c.fault = ProxyFault::CloseInNonce;
             c.close_after = 3;
         },
         {},
         At::Connect,
         Kind::Proxy,
         QStringLiteral("el proxy cerro tras 3 de 8 bytes")},
        {"close before any nonce byte",
         [](auto& c) {
             // Closing before the first byte is still a proxy error with a count of 0, not a
             // timeout or a network error.
             c.fault = ProxyFault::CloseInNonce;
             c.close_after = 0;
         },
         {},
         At::Connect,
         Kind::Proxy,
         QStringLiteral("el proxy cerro tras 0 de 8 bytes")},
        {"close within the grace",
         [](auto& c) { c.fault = ProxyFault::CloseInGrace; },
         {},
         At::WaitReady,
         Kind::Proxy,
         closed},
        {"oversize block",
         [](auto& c) { c.fault = ProxyFault::Oversize; },
         {},
         At::WaitReady,
         Kind::Proxy,
         closed},
        {"nonce never sent",
         [](auto& c) { c.fault = ProxyFault::Stall; },
         {},
         At::Connect,
         Kind::Timeout,
         QStringLiteral("timed out")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProxyServer server(quiet(row.config));
        // The short timeout is what ends the row whose nonce never comes, well inside the two
        // seconds allowed below.
        auto client = client_for(server, QStringLiteral("EA4ABC"), row.password, /*timeout=*/0.2);
        Inbox inbox;
        // Registered before the reader starts, so that anything wrongly delivered after a fault
        // would land in the inbox.
        client->register_peer(QStringLiteral("127.0.0.2"), inbox.handler("c"), nullptr);
        const auto started = steady_clock::now();
        // Run for every row: an empty kind means that connect() did not throw, which the rows for
        // WaitReady require.
        const auto connect = caught([&] { client->connect(); });
        if (row.at == At::Connect) {
            EXPECT_EQ(connect, std::make_pair(std::optional(row.kind), row.text));
            EXPECT_LT(steady_clock::now() - started, seconds(2));
            // No reader was started for a failed connect(), so the checks on wait_ready() and on
            // the handler do not apply.
            continue;
        }
        ASSERT_FALSE(connect.first) << connect.second.toStdString();
        client->start();
        // A generous grace: a refusal must end the wait early.
        EXPECT_EQ(caught([&] { client->wait_ready(5.0); }),
                  std::make_pair(std::optional(row.kind), row.text));
        EXPECT_LT(steady_clock::now() - started, seconds(2));
        EXPECT_TRUE(client->is_stopped());
        // The refusal stays the answer; nothing after the fault reached a handler.
        EXPECT_EQ(caught([&] { client->open_directory(); }).first, row.kind);
        EXPECT_TRUE(inbox.items().isEmpty());
        // The fault has already stopped the client; an explicit stop() afterwards must still be
        // harmless.
        client->stop();
    }
}

TEST(ProxyHandshake, UnreachableProxyIsNetworkError) {
    int port;
    {
        // Port 0 makes the system pick a free port. Once the listener goes out of scope nothing
        // listens there, so connecting is refused at once instead of running into the timeout.
        core::net::TcpListener l(QStringLiteral("127.0.0.1"), 0);
        port = l.port();
    }
    ProxyDispatcher client(QStringLiteral("127.0.0.1"), port, QStringLiteral("EA4ABC"), QString(),
                           1.0);
    EXPECT_EQ(caught([&] { client.connect(); }).first, Kind::Network);
}

TEST(ProxyHandshake, UnsendableCallsignFailsBeforeConnecting) {
    ProxyServer server(quiet());
    // U+0141 lies outside Latin-1, whose last code is U+00FF. The error must come before any
    // socket is opened, which the connection count of 0 confirms.
    auto client = client_for(server, QStringLiteral("EA4\u0141B"));
    EXPECT_EQ(caught([&] { client->connect(); }).first, Kind::Proxy);
    EXPECT_EQ(server.connection_count(), 0);
}

TEST(ProxyHandshake, SecondClientIsToldBusyUntilTheFirstLeaves) {
    ProxyServer server(quiet());
    auto first = accepted_client(server);

    auto second = client_for(server);
    // Being busy is not a connect() failure: the refusal is read by the reader once started, and
    // wait_ready() throws it long before its five seconds are over.
    second->connect();
    second->start();
    EXPECT_EQ(caught([&] { second->wait_ready(5.0); }),
              std::make_pair(std::optional(Kind::Busy),
                             QStringLiteral("el proxy esta ocupado por otra sesion")));
    second->stop();

    first->stop();
    // The server must have let go of the first session before the third client connects, or that
    // one could be told busy as well.
    ASSERT_TRUE(server.wait_serving(false, 2.0));
    auto third = accepted_client(server);
    EXPECT_FALSE(third->is_stopped());
}

// Acceptance is the absence of a refusal during the grace, so wait_ready() has to use it up even
// when all goes well. With status_noise on in the lab proxy, the wait must neither end early nor
// fail.
TEST(ProxyHandshake, AcceptedClientWaitsOutTheGrace) {
    ProxyServer server(quiet([](auto& c) { c.status_noise = true; }));
    auto client = client_for(server);
    client->connect();
    client->start();
    const auto started = steady_clock::now();
    client->wait_ready(0.1);
    // Ten milliseconds under the grace of 0.1 s, to leave room for timer rounding.
    EXPECT_GE(steady_clock::now() - started, milliseconds(90));
    EXPECT_FALSE(client->is_stopped());
}

// ---- directory channel ----------------------------------------------------------------

TEST(ProxyTunnel, OpenSendsTcpOpenAndDataGoesOutInPieces) {
    ProxyServer server(quiet());
    auto client = accepted_client(server);
    auto tunnel = client->open_directory(QStringLiteral("127.0.0.1"), 5200);
    ASSERT_TRUE(server.wait_blocks(TCP_OPEN, 1, 2.0));
    EXPECT_EQ(server.blocks().at(0).address, QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(server.blocks().at(0).payload.isEmpty());

    QByteArray data(12000, Qt::Uninitialized);
    // The bytes count up and wrap at 256. The pieces start at offsets 0, 5000 and 10000, that is
    // with the values 0, 136 and 16, so swapping two of them would change the joined data.
    for (int i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i);
    // The caller sees one send of the full length, however many blocks it takes.
    EXPECT_EQ(tunnel->send(data), 12000);
    tunnel->send_all("");  // still one (empty) piece
    // Three pieces for the 12000 bytes plus the empty one.
    ASSERT_TRUE(server.wait_blocks(TCP_DATA, 4, 2.0));
    QList<int> sizes;
    QByteArray joined;
    for (const auto& b : server.blocks()) {
        if (b.type != TCP_DATA) continue;
        sizes.append(b.payload.size());
        joined += b.payload;
        EXPECT_EQ(b.address, QStringLiteral("127.0.0.1"));
    }
    EXPECT_EQ(sizes, (QList<int>{5000, 5000, 2000, 0}));
    EXPECT_EQ(joined, data);

    tunnel->close();
    tunnel->close();
    ASSERT_TRUE(server.wait_blocks(TCP_CLOSE, 1, 2.0));
    // wait_blocks returns at the first close and would miss a second, so the count is taken only
    // after syncing with the reader.
    sync_reader(server, *client);
    EXPECT_EQ(server.count_blocks(TCP_CLOSE), 1);

    // Without a host (or one that is not an address) the address is 0.0.0.0.
    auto second = client->open_directory();
    // Two, because the count includes the open of the first tunnel.
    ASSERT_TRUE(server.wait_blocks(TCP_OPEN, 2, 2.0));
    EXPECT_EQ(server.blocks().back().address, QStringLiteral("0.0.0.0"));
}

TEST(ProxyTunnel, RecvKeepsTheRestAndEndsAtTcpClose) {
    ProxyServer server(quiet([](auto& c) { c.status_noise = true; }));
    auto client = accepted_client(server);
    auto tunnel = client->open_directory(QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(server.wait_blocks(TCP_OPEN, 1, 2.0));
    // The proxy's blocks carry no useful address here; the data still belongs to whichever tunnel
    // is open.
    server.send_block(TCP_DATA, QStringLiteral("0.0.0.0"), "0123456789");
    server.send_block(TCP_DATA, QStringLiteral("0.0.0.0"), "");  // no end of stream
    server.send_block(TCP_STATUS, QStringLiteral("0.0.0.0"), "noise");
    server.send_block(TCP_DATA, QStringLiteral("0.0.0.0"), "ab");
    server.send_block(TCP_CLOSE, QStringLiteral("0.0.0.0"));
    EXPECT_EQ(tunnel->recv(4), QByteArray("0123"));
    // The first read took four of the ten bytes and the other six were kept. A read returns what
    // is left of one block and does not fill up with the next, so "ab" comes on its own.
    EXPECT_EQ(tunnel->recv(100), QByteArray("456789"));
    EXPECT_EQ(tunnel->recv(100), QByteArray("ab"));
    const auto started = steady_clock::now();
    EXPECT_EQ(tunnel->recv(100), QByteArray());
    // The end is remembered: another read returns empty again at once instead of waiting for data
    // that cannot come.
    EXPECT_EQ(tunnel->recv(100), QByteArray());
    EXPECT_LT(steady_clock::now() - started, milliseconds(500));
    // The proxy closed it: our close says nothing more.
    tunnel->close();
    sync_reader(server, *client);
    EXPECT_EQ(server.count_blocks(TCP_CLOSE), 0);
}

TEST(ProxyTunnel, SilentDirectoryTimesOut) {
    ProxyServer server(quiet());
    auto client = accepted_client(server);
    auto tunnel = client->open_directory(QStringLiteral("127.0.0.1"));
    // Applies to this tunnel alone. The last check opens another one, which starts again from the
    // timeout in the dispatcher's timings.
    tunnel->set_timeout(0.05);
    const auto started = steady_clock::now();
    EXPECT_EQ(caught([&] { tunnel->recv(100); }),
              std::make_pair(std::optional(Kind::Timeout),
                             QStringLiteral("el directorio no contesto por el tunel")));
    EXPECT_LT(steady_clock::now() - started, milliseconds(800));
    // The default comes from the timings.
    ProxyTimings t;
    EXPECT_EQ(t.tunnel_timeout, 20.0);
    EXPECT_EQ(tunnel->timeout(), 0.05);
    EXPECT_EQ(client->open_directory()->timeout(), fast_timings().tunnel_timeout);
}

TEST(ProxyTunnel, StaleDataNeverReachesANewConnection) {
    ProxyServer server(quiet());
    auto client = accepted_client(server);
    // Directory bytes with no tunnel open are dropped.
    server.send_block(TCP_DATA, QStringLiteral("0.0.0.0"), "stale");
    // The reader must have handled the stale bytes before the tunnel opens; otherwise they could
    // arrive after the open and pass for its data.
    sync_reader(server, *client);

    auto first = client->open_directory();
    server.send_block(TCP_DATA, QStringLiteral("0.0.0.0"), "fresh");
    EXPECT_EQ(first->recv(100), QByteArray("fresh"));
    server.send_block(TCP_DATA, QStringLiteral("0.0.0.0"), "left over");
    // Here "left over" must already be waiting in the first tunnel, unread, when the second one
    // replaces it.
    sync_reader(server, *client);

    // A new connection starts empty, and the old one can no longer read its data or close it.
    auto second = client->open_directory();
    server.send_block(TCP_DATA, QStringLiteral("0.0.0.0"), "second");
    EXPECT_EQ(second->recv(100), QByteArray("second"));
    // The replaced tunnel reads as ended, and its unread bytes are gone with it. Writing to it
    // throws, so its data cannot slip into the new connection.
    EXPECT_EQ(first->recv(100), QByteArray());
    EXPECT_THROW(first->send_all("x"), ProxyError);
    // Closing the replaced tunnel must send no TCP_CLOSE, since that would end the second one. The
    // read of "more" and the final count check it from both sides.
    first->close();
    server.send_block(TCP_DATA, QStringLiteral("0.0.0.0"), "more");
    EXPECT_EQ(second->recv(100), QByteArray("more"));
    sync_reader(server, *client);
    EXPECT_EQ(server.count_blocks(TCP_CLOSE), 0);
}

TEST(ProxyTunnel, StopClosesTheOpenTunnelAndEndsReads) {
    ProxyServer server(quiet());
    auto client = accepted_client(server);
    auto tunnel = client->open_directory();
    tunnel->set_timeout(-1);  // without limit: only the stop can end this read
    std::atomic<bool> ended{false};
    // The read blocks on its own thread, so that stop() has to wake it from outside. It must see
    // an ordinary end of stream, not an exception.
    std::thread reader([&] {
        EXPECT_EQ(tunnel->recv(10), QByteArray());
        ended = true;
    });
    // Gives the reader time to block inside recv. Should it be late, recv still returns empty,
    // only without testing the wake-up.
    std::this_thread::sleep_for(milliseconds(20));
    const auto started = steady_clock::now();
    client->stop();
    EXPECT_LT(steady_clock::now() - started, milliseconds(250));
    reader.join();
    EXPECT_TRUE(ended);
    // stop() sends the close for a tunnel its user left open.
    EXPECT_TRUE(server.wait_blocks(TCP_CLOSE, 1, 2.0));
    EXPECT_EQ(caught([&] { client->open_directory(); }),
              std::make_pair(std::optional(Kind::Proxy), QStringLiteral("el tunel esta cerrado")));
    tunnel->close();
}

// Neither the factory nor a connection made by it keeps the dispatcher alive. Once it is gone,
// reading gives the end of the stream and asking for a new connection throws.
TEST(ProxyTunnel, FactoryOutlivesTheDispatcher) {
    ProxyServer server(quiet());
    auto client = accepted_client(server);
    net::ConnectionFactory factory = client->directory_factory();
    auto conn = factory(QStringLiteral("127.0.0.1"), 5200);
    ASSERT_TRUE(server.wait_blocks(TCP_OPEN, 1, 2.0));
    server.send_block(TCP_DATA, QStringLiteral("0.0.0.0"), "hi");
    EXPECT_EQ(conn->recv(10), QByteArray("hi"));
    // Destroys the dispatcher while the connection and the factory are still held.
    client.reset();
    EXPECT_EQ(conn->recv(10), QByteArray());
    EXPECT_THROW(factory(QString(), 0), ProxyError);
    conn->close();
}

// ---- life cycle ---------------------------------------------------------------------

TEST(ProxyLife, StopIsPromptAndSafeFromAnywhere) {
    ProxyServer server(quiet());
    {
        // Idle reader: stop wakes it at once.
        auto client = accepted_client(server);
        // The time covers both calls: the second stop() must find nothing left to do.
        const auto started = steady_clock::now();
        client->stop();
        client->stop();
        EXPECT_LT(steady_clock::now() - started, milliseconds(200));
        // All the blocks of this test share one lab proxy that serves a single client, so each
        // waits for the session to end before the next one connects.
        ASSERT_TRUE(server.wait_serving(false, 2.0));
    }
    {
        // stop() from inside a handler does not wait for itself.
        auto client = accepted_client(server);
        Inbox inbox;
        ProxyDispatcher* raw = client.get();
        client->register_peer(QStringLiteral("127.0.0.2"), make_handler([&](const QByteArray&) {
                                  raw->stop();
                                  // Added after stop() returns, so its arrival proves that the
                                  // handler did not get stuck waiting for its own thread.
                                  inbox.add("stopped");
                              }),
                              nullptr);
        server.send_block(UDP_CONTROL, QStringLiteral("127.0.0.2"), "x");
        ASSERT_TRUE(inbox.wait_count(1));
        EXPECT_TRUE(client->is_stopped());
        ASSERT_TRUE(server.wait_serving(false, 2.0));
    }
    {
        // The owner drops the object from inside a handler.
        auto client = accepted_client(server);
        // Moved into a shared pointer that the handler can reset. That is the last reference, so
        // the dispatcher is destroyed on its own thread, in the middle of the call.
        std::shared_ptr<ProxyDispatcher> owner(std::move(client));
        Inbox inbox;
        owner->register_peer(QStringLiteral("127.0.0.2"),
                             make_handler([&owner, &inbox](const QByteArray&) {
                                 owner.reset();
                                 inbox.add("dropped");
                             }),
                             nullptr);
        server.send_block(UDP_CONTROL, QStringLiteral("127.0.0.2"), "x");
        ASSERT_TRUE(inbox.wait_count(1));
        ASSERT_TRUE(server.wait_serving(false, 2.0));
    }
    {
        // A stuck handler costs stop() its bound, not more; the thread finishes
        // later, so what it touches must be its own.
        auto client = accepted_client(server);
        auto gate = std::make_shared<Gate>();
        client->register_peer(QStringLiteral("127.0.0.2"),
                              make_handler([gate](const QByteArray&) { gate->pass(); }), nullptr);
        server.send_block(UDP_CONTROL, QStringLiteral("127.0.0.2"), "x");
        // Timing starts only when the reader is known to be inside the handler; otherwise the
        // reset might find it idle and measure nothing.
        ASSERT_TRUE(gate->wait_arrived());
        const auto started = steady_clock::now();
        client.reset();
        EXPECT_LT(steady_clock::now() - started, milliseconds(800));
        // Opened after the measurement, to let the thread that was left behind finish.
        gate->open();
        ASSERT_TRUE(server.wait_serving(false, 2.0));
    }
    {
        // Connected but never started.
        auto client = client_for(server);
        client->connect();
        // The server counts handshakes since it started: one from each of the four blocks above
        // and this one make five.
        ASSERT_TRUE(server.wait_handshakes(5, 2.0));
        client->stop();
        ASSERT_TRUE(server.wait_serving(false, 2.0));
        // A stopped dispatcher cannot be revived: start() must leave it stopped.
        client->start();
        EXPECT_TRUE(client->is_stopped());
    }
}

// ---- debug trace ----------------------------------------------------------------------

namespace {

// Sends standard error to a file while alive.
class StderrCapture {
  public:
    // The file is opened first, since its descriptor is what takes the place of standard error.
    // The duplicate in saved_ keeps the real one for finish().
    StderrCapture() {
        file_.open();
        saved_ = ::dup(STDERR_FILENO);
        ::dup2(file_.handle(), STDERR_FILENO);
    }
    ~StderrCapture() { finish(); }
    // Puts standard error back and returns all that was captured. It can be called again, as the
    // destructor does: the descriptor is restored once, and the file is read through a second
    // handle that starts at the beginning.
    QString finish() {
        if (saved_ >= 0) {
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
            saved_ = -1;
        }
        QFile f(file_.fileName());
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll());
    }

  private:
    QTemporaryFile file_;
    // -1 means that there is nothing to restore.
    int saved_ = -1;
};

// The mode is global to the process, so it goes back to Off even when a failed ASSERT leaves the
// test early, and later tests do not log.
struct ModeGuard {
    ~ModeGuard() { debug_log::set_mode(debug_log::Mode::Off); }
};

}  // namespace

TEST(ProxyTrace, LogsDatagramsButNeverTheHandshakeOrTheDirectory) {
    ModeGuard guard;
    const QString password = QStringLiteral("Clave9x");
    ProxyServer server(quiet([&](auto& c) { c.password = password; }));
    // Eight bytes of header and three of "gsm": the 11B expected in the trace below.
    const QByteArray voice = QByteArray::fromHex("c003000100000000") + "gsm";

    // Capturing starts before the mode is turned on and before the client exists, so a trace of
    // the handshake would be caught too.
    StderrCapture capture;
    debug_log::set_mode(debug_log::Mode::On);
    auto client = client_for(server, QStringLiteral("EA4ABC"), password);
    client->connect();
    client->start();
    client->wait_ready(0.01);
    ASSERT_TRUE(server.wait_serving(true, 2.0));
    Inbox inbox;
    client->register_peer(QStringLiteral("127.0.0.2"), inbox.handler("c"), inbox.handler("a"));
    client->send_ctrl(QStringLiteral("127.0.0.2"), "PING");
    client->send_audio(QStringLiteral("127.0.0.2"), voice);
    server.send_block(UDP_CONTROL, QStringLiteral("127.0.0.2"), "pong");
    server.send_block(UDP_DATA, QStringLiteral("127.0.0.2"), voice);
    // Nobody registered this address, so the datagram reaches no handler, but the trace must say
    // that it was dropped.
    server.send_block(UDP_CONTROL, QStringLiteral("127.0.0.3"), "nobody");
    auto tunnel = client->open_directory(QStringLiteral("127.0.0.1"));
    // The password travels inside the directory stream as well, so the last check would also catch
    // a trace of that stream.
    tunnel->send_all("l" + password.toUtf8());
    server.send_block(TCP_DATA, QStringLiteral("0.0.0.0"), "directory-reply");
    EXPECT_EQ(tunnel->recv(100), QByteArray("directory-reply"));
    ASSERT_TRUE(inbox.wait_count(2));
    // The datagram for the unregistered address never shows up in the inbox, so syncing with the
    // reader is how the test knows it has been handled.
    sync_reader(server, *client);
    ASSERT_TRUE(server.wait_blocks(UDP_DATA, 1, 2.0));

    debug_log::set_mode(debug_log::Mode::All);
    client->send_audio(QStringLiteral("127.0.0.2"), voice);
    ASSERT_TRUE(server.wait_blocks(UDP_DATA, 2, 2.0));
    debug_log::set_mode(debug_log::Mode::Off);
    // Sent with the trace off. Waiting for its arrival makes its absence from the text mean
    // something.
    client->send_ctrl(QStringLiteral("127.0.0.2"), "quiet");
    ASSERT_TRUE(server.wait_blocks(UDP_CONTROL, 2, 2.0));
    client->stop();
    // Read after stop(), when the client has nothing more to write.
    const QString text = capture.finish();

    // Multiline mode lets ^ and $ match at each line of the trace and not just at both ends of the
    // text.
    const auto has = [&](const char* pattern) {
        return QRegularExpression(QString::fromLatin1(pattern), QRegularExpression::MultilineOption)
            .match(text)
            .hasMatch();
    };
    // An outgoing line gives the type, the peer, the payload size and the bytes. It ends in a
    // blank, where an incoming line tells what became of the datagram.
    EXPECT_TRUE(has(R"(^\d\d:\d\d:\d\d >>> proxy tipo=6 127\.0\.0\.2    4B b'PING' $)"))
        << text.toStdString();
    EXPECT_TRUE(has(R"(^\d\d:\d\d:\d\d <<< proxy tipo=6 127\.0\.0\.2    4B b'pong' -> handler$)"));
    EXPECT_TRUE(has(R"(^\d\d:\d\d:\d\d <<< proxy tipo=6 127\.0\.0\.3    6B b'nobody' )"
                    R"(-> DESCARTADO \(nadie registrado para esa IP\)$)"));
    // Voice only in "all" mode: exactly the one sent then.
    EXPECT_EQ(text.count(QStringLiteral("tipo=5")), 1);
    // Three voice datagrams crossed the tunnel, two of them in the On mode, yet just one line is
    // allowed. The pattern stops after the first two bytes of the payload.
    EXPECT_TRUE(has(R"(>>> proxy tipo=5 127\.0\.0\.2   11B b'\\xc0\\x03)"));
    EXPECT_FALSE(text.contains(QStringLiteral("quiet")));
    // Neither the directory stream nor anything of the handshake.
    for (const char* never : {"tipo=1", "tipo=2", "tipo=3", "directory-reply", "EA4ABC"}) {
        EXPECT_FALSE(text.contains(QLatin1String(never))) << never;
    }
    // Compared without case, because the proxy accepts the password in any case and an upper-case
    // copy would give it away just the same.
    EXPECT_FALSE(text.contains(password, Qt::CaseInsensitive));
}
