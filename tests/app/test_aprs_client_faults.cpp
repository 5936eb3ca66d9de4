// The APRS-IS client when things go wrong: every fault of the lab server and
// the reconnection after it, the back-off schedule and the passcode streak on
// the real stop event (scaled down), and stop() while the client is blocked in
// a connect, a read or a wait, or racing a reconnection and a server close.

#include "app/aprs_client.h"
#include "core/errors.h"
#include "core/net/socket.h"
#include "tests/support/aprs_client_fixture.h"
#include "tools/lab/aprs_lines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QRandomGenerator>
#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

using app::AprsClient;
using lab::AprsFault;
using lab::AprsLogin;
using lab::AprsServer;
using lab::AprsServerConfig;
using testing::HasSubstr;
using namespace support::aprs_fixture;

namespace {

const QString CLOSED = QStringLiteral("el servidor cerro la conexion");

AprsServerConfig with_fault(AprsFault fault) {
    AprsServerConfig c;
    c.fault = fault;
    return c;
}

QList<lab::AprsReceived> logins(const AprsServer& server) {
    return lines_where(server,
                       [](const QString& l) { return l.startsWith(QLatin1String("user ")); });
}

// The waits the client took: from each "disconnected" to the next "connecting".
std::vector<double> waits(const std::vector<Event>& states) {
    std::vector<double> out;
    std::optional<Clock::time_point> down;
    for (const Event& e : states) {
        if (e.a == QLatin1String("disconnected")) down = e.at;
        if (e.a == QLatin1String("connecting") && down) {
            out.push_back(seconds_between(*down, e.at));
            down.reset();
        }
    }
    return out;
}

// The states after the last successful connect, where the back-off starts over.
std::vector<Event> since_last_connect(const std::vector<Event>& states) {
    const auto last = std::find_if(states.rbegin(), states.rend(), [](const Event& e) {
        return e.a == QLatin1String("connected");
    });
    return std::vector<Event>(last.base(), states.end());
}

// A loopback port that refuses connections (a listener opened and closed again).
int refusing_port() {
    core::net::TcpListener listener(HOST, 0);
    return listener.port();
}

// A listener that never accepts, with its queue full: a connect to it hangs.
struct FullListener {
    FullListener() : listener(HOST, 0, 0) {
        for (int i = 0; i < 16 && !full; ++i) {
            try {
                held.push_back(core::net::TcpConnection::open(HOST, listener.port(), 0.2));
            } catch (const core::TimeoutError&) {
                full = true;
            }
        }
    }
    core::net::TcpListener listener;
    std::vector<std::unique_ptr<core::net::TcpConnection>> held;
    bool full = false;
};

// stop() and what must hold after it: fast, no thread left, nothing reported later.
void expect_clean_stop(AprsClient& client, const Recorder& rec, double within = 1.0) {
    const auto t0 = Clock::now();
    client.stop();
    EXPECT_LT(seconds_between(t0, Clock::now()), within);
    EXPECT_TRUE(no_aprs_threads()) << aprs_threads().join(u' ').toStdString();
    EXPECT_EQ(client.state(), QStringLiteral("disconnected"));
    const size_t reported = rec.states().size();
    // Stopped before the first attempt began, nothing was ever reported.
    if (reported > 0) {
        EXPECT_EQ(rec.states().back().a, QStringLiteral("disconnected"));
    }
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(rec.states().size(), reported) << rec.state_texts().join(u", ").toStdString();
}

}  // namespace

TEST(AprsClientFaults, ReconnectsAfterEveryFaultOfTheServer) {
    const struct {
        const char* name;
        AprsServerConfig config;
        bool drop_after_keepalive;  // a silent server is only left when it hangs up
    } cases[] = {
        {"close before logresp", with_fault(AprsFault::CloseBeforeLogresp), false},
        {"close after logresp", with_fault(AprsFault::CloseAfterLogresp), false},
        {"close in the middle of a line", with_fault(AprsFault::CloseMidLine), false},
        // Long enough to be still refusing at the client's first connect on a
        // loaded machine; ended below once the refusal was seen.
        {"refused",
         [] {
             AprsServerConfig c;
             c.refuse_seconds = 5;
             return c;
         }(),
         false},
        {"silent", with_fault(AprsFault::Silent), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AprsServer server(c.config);
        Recorder rec;
        auto t = scaled();
        t.keepalive_period = 0.05;
        auto client = make_client(server.port(), rec, t);
        client->start();
        // Connections so far, read before the fault is cleared: the client
        // reconnects within milliseconds, and a sound connection counted here
        // would be waited for in vain. One accepted just before the clearing
        // still counts as new, so the message below is sent until it arrives.
        int faulty = -1;
        if (c.drop_after_keepalive) {
            ASSERT_TRUE(wait_lines(
                server, [](const QString& l) { return l == "# Parlonet 1.05 keepalive"; }, 1));
            EXPECT_FALSE(rec.has_state(QStringLiteral("error"), CLOSED));
            faulty = server.connections();
            server.set_fault(AprsFault::None);
            server.drop_clients();
        }
        ASSERT_TRUE(rec.wait_state(QStringLiteral("error"), CLOSED))
            << rec.state_texts().join(u", ").toStdString();
        if (faulty < 0) faulty = server.connections();
        server.set_fault(AprsFault::None);
        server.refuse_for(0);
        ASSERT_TRUE(rec.wait([&](const Recorder& r) {
            return server.connections() > faulty &&
                   r.state_texts().last() == QStringLiteral("verified|") + HOST;
        })) << rec.state_texts().join(u", ").toStdString();
        // Every failure is followed by "disconnected" before the next attempt.
        const QStringList states = rec.state_texts();
        for (qsizetype i = 0; i < states.size(); ++i) {
            if (states[i].startsWith(QLatin1String("error|"))) {
                ASSERT_LT(i + 1, states.size());
                EXPECT_EQ(states[i + 1], QStringLiteral("disconnected|"));
            }
        }
        // Copies of one numbered message: the client shows it once.
        bool delivered = false;
        for (int i = 0; i < 20 && !delivered; ++i) {
            server.send_message(PEER, CALL, QStringLiteral("de vuelta"), QStringLiteral("7"));
            delivered = rec.wait([](const Recorder& r) { return !r.messages().empty(); }, 250);
        }
        ASSERT_TRUE(delivered) << rec.state_texts().join(u", ").toStdString();
        EXPECT_EQ(rec.messages().size(), 1u);
        // A piece of line from a lost connection never joins the next one's lines.
        for (const QString& raw : rec.raws())
            EXPECT_FALSE(raw.contains(QLatin1String(lab::APRS_HALF_LINE))) << raw.toStdString();
        client->stop();
    }
}

TEST(AprsClientFaults, OversizeLinesAndBadBytesKeepTheConnection) {
    const struct {
        AprsFault fault;
        QString after;  // the line the client must see whole
    } cases[] = {
        {AprsFault::OversizeLine, QLatin1String(lab::APRS_LINE_AFTER_OVERSIZE)},
        {AprsFault::BadUtf8, QString::fromUtf8(lab::APRS_BAD_UTF8_LINE)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.after.toStdString());
        AprsServer server(with_fault(c.fault));
        Recorder rec;
        auto client = make_client(server.port(), rec);
        client->start();
        ASSERT_TRUE(rec.wait([&](const Recorder& r) { return r.raws().contains(c.after); }))
            << rec.raws().join(u'\n').left(300).toStdString();
        server.send_message(PEER, CALL, QStringLiteral("sigue"), QStringLiteral("8"));
        ASSERT_TRUE(rec.wait([](const Recorder& r) { return r.messages().size() == 1; }));
        for (const QString& raw : rec.raws()) EXPECT_LE(raw.size(), AprsClient::LINE_LIMIT);
        EXPECT_EQ(rec.count_states(QStringLiteral("error")), 0u);
        EXPECT_EQ(server.connections(), 1);
        client->stop();
    }
}

TEST(AprsClientFaults, AfterAGoodConnectionTheFirstWaitIsTheShortest) {
    // Every connection succeeds and is closed by the server: the schedule starts
    // over each time. At 1/50 the first wait is 100 ms, the second would be 200.
    AprsServer server(with_fault(AprsFault::CloseBeforeLogresp));
    Recorder rec;
    auto client = make_client(server.port(), rec, scaled(0.02));
    client->start();
    ASSERT_TRUE(support::spin_until([&] { return logins(server).size() >= 5; }));
    client->stop();
    // The server reads a login before it hangs up, and the wait begins after
    // that: no gap can be shorter than the wait.
    for (double gap : gaps(logins(server).mid(0, 5))) {
        EXPECT_GE(gap, 0.1 - 0.002);
        EXPECT_LT(gap, 0.19);
    }
    const QStringList states = rec.state_texts();
    const QString target = QStringLiteral("127.0.0.1:%1").arg(server.port());
    ASSERT_GE(states.size(), 4);
    EXPECT_EQ(states.mid(0, 4), (QStringList{"connecting|" + target, "connected|" + target,
                                             "error|" + CLOSED, QStringLiteral("disconnected|")}));
}

TEST(AprsClientFaults, WaitsGrowWhileConnectingFails) {
    auto server = std::make_unique<AprsServer>();
    Recorder rec;
    auto client = make_client(server->port(), rec);
    client->start();
    ASSERT_TRUE(rec.wait_state(QStringLiteral("verified"), HOST));
    // The server goes away: one close, then the port refuses. On a loaded
    // machine the server may hang up before its listener closes, and a quick
    // reconnect then still gets through to the backlog and is reset: that
    // connect counts as a success, so the schedule is taken from the last one.
    server.reset();
    ASSERT_TRUE(rec.wait(
        [](const Recorder& r) { return waits(since_last_connect(r.states())).size() >= 8; }, 8000));
    client->stop();
    const std::vector<double> expected{0.005, 0.010, 0.020, 0.030, 0.060, 0.120, 0.300, 0.300};
    const std::vector<double> got = waits(since_last_connect(rec.states()));
    ASSERT_GE(got.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_GE(got[i], expected[i] - 0.0005) << "wait " << i;
        EXPECT_LT(got[i], expected[i] + 0.04) << "wait " << i;
    }
    size_t refused = 0;
    for (const Event& e : rec.states())
        refused += e.a == QLatin1String("error") && e.b.contains(QLatin1String("refused"));
    EXPECT_GE(refused, 7u) << rec.state_texts().join(u", ").toStdString();
}

TEST(AprsClientFaults, TwoUnverifiedLoginsInARowStretchTheWait) {
    AprsServerConfig config = with_fault(AprsFault::CloseAfterLogresp);
    config.login = AprsLogin::Unverified;
    AprsServer server(config);
    Recorder rec;
    auto client = make_client(server.port(), rec);
    client->start();
    ASSERT_TRUE(support::spin_until([&] { return server.logins().size() >= 2; }));
    // The 300 ms wait is under way; the next login will be verified.
    server.set_login(AprsLogin::Verified);
    ASSERT_TRUE(support::spin_until([&] { return server.logins().size() >= 4; }));
    client->stop();
    const std::vector<double> g = gaps(logins(server).mid(0, 4));
    EXPECT_LT(g[0], 0.1);  // one unverified login: the normal first wait
    EXPECT_GE(g[1], 0.3);  // two in a row: the longest wait
    EXPECT_LT(g[1], 0.4);
    EXPECT_LT(g[2], 0.1);  // a verified login brings the normal schedule back
    EXPECT_EQ(rec.state_texts().mid(0, 10).count(QStringLiteral("connected|unverified")), 2);
    EXPECT_GE(rec.count_states(QStringLiteral("verified")), 1u);
}

TEST(AprsClientStop, EndsEveryThreadWhereverTheClientIsBlocked) {
    const struct {
        const char* name;
        // Where the client connects: the port and what keeps it as it should be.
        std::function<std::pair<int, std::shared_ptr<void>>()> target;
        std::function<bool(const Recorder&)> blocked;
    } cases[] = {
        {"in a connect to a listener that never accepts",
         []() -> std::pair<int, std::shared_ptr<void>> {
             auto full = std::make_shared<FullListener>();
             EXPECT_TRUE(full->full);
             return {full->listener.port(), full};
         },
         [](const Recorder& r) { return r.count_states("connecting") == 1; }},
        {"in a read from a silent server",
         []() -> std::pair<int, std::shared_ptr<void>> {
             auto silent = std::make_shared<AprsServer>(with_fault(AprsFault::Silent));
             return {silent->port(), silent};
         },
         [](const Recorder& r) { return r.count_states("connected") == 1; }},
        {"in a back-off wait",
         []() -> std::pair<int, std::shared_ptr<void>> {
             return {refusing_port(), nullptr};
         },
         [](const Recorder& r) { return r.count_states("disconnected") == 1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [port, keep] = c.target();
        // Nothing here would end by itself within the test's life.
        app::AprsClientTimings t = scaled();
        t.connect_timeout = 30;
        t.sock_timeout = 30;
        t.backoff = {30};
        t.keepalive_period = 30;
        t.join_timeout = 3;
        Recorder rec;
        auto client = make_client(port, rec, t);
        client->start();
        ASSERT_TRUE(rec.wait(c.blocked)) << rec.state_texts().join(u", ").toStdString();
        std::this_thread::sleep_for(30ms);  // well inside the blocking call
        const size_t before = rec.states().size();
        expect_clean_stop(*client, rec, 0.5);
        // No failure is reported for what stop() interrupted.
        for (size_t i = before; i < rec.states().size(); ++i)
            EXPECT_NE(rec.states()[i].a, QStringLiteral("error"));
    }
}

TEST(AprsClientStop, RacesWithReconnectionsAndServerCloses) {
    // A server that hangs up after every login and a client that reconnects at
    // once: stop() meets it anywhere in its cycle, with a close in flight too.
    AprsServer server(with_fault(AprsFault::CloseAfterLogresp));
    auto* rng = QRandomGenerator::global();
    for (int round = 0; round < 25; ++round) {
        SCOPED_TRACE(round);
        app::AprsClientTimings t = scaled();
        t.backoff = {0.0005};
        Recorder rec;
        auto client = make_client(server.port(), rec, t);
        client->start();
        std::this_thread::sleep_for(std::chrono::microseconds(rng->bounded(8000)));
        std::thread closer([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(rng->bounded(300)));
            server.drop_clients();
        });
        expect_clean_stop(*client, rec);
        closer.join();
    }
}

// A change the connection thread made before stop() gave up on it is still
// reported before stop()'s own "disconnected", which stays the last word.
TEST(AprsClientStop, DisconnectedIsTheLastStateReported) {
    AprsServerConfig config;
    config.login = AprsLogin::Verified;
    AprsServer server(config);
    // Shared with the callback, which may outlive this frame when a check fails.
    struct Seen {
        std::mutex mutex;
        QStringList states;
        std::atomic<bool> stalling{false};
    };
    auto seen = std::make_shared<Seen>();
    Recorder rec;
    app::AprsClientTimings t = scaled();
    t.join_timeout = 0.25;
    auto client = make_client(server.port(), rec, t);
    client->set_on_state([seen](const QString& state, const QString&) {
        if (state == QLatin1String("verified")) {
            seen->stalling = true;
            // Past the join time-out, within twice it.
            std::this_thread::sleep_for(300ms);
        }
        std::lock_guard lock(seen->mutex);
        seen->states << state;
    });
    client->start();
    ASSERT_TRUE(support::spin_until([&] { return seen->stalling.load(); }));
    client->stop();
    const auto states = [&] {
        std::lock_guard lock(seen->mutex);
        return QStringList(seen->states.cbegin(), seen->states.cend());
    };
    ASSERT_TRUE(support::spin_until([&] { return states().contains(QLatin1String("verified")); }));
    EXPECT_EQ(states().last(), QStringLiteral("disconnected"))
        << states().join(u", ").toStdString();
    EXPECT_EQ(client->state(), QStringLiteral("disconnected"));
}

TEST(AprsClientStop, AThreadLeftBehindChangesNothingMore) {
    // The server gives no logresp of its own: the one that counts comes in the
    // chunk the reader is busy with when stop() gives up on it.
    AprsServerConfig config;
    config.login = AprsLogin::Silent;
    AprsServer server(config);
    const QString hold = QStringLiteral("LU1LAB>APRS,TCPIP*,qAC,T2LAB:>hold");
    const QString after = QStringLiteral("LU1LAB>APRS,TCPIP*,qAC,T2LAB:>after");
    const QString chunk =
        QStringList{hold, QStringLiteral("# logresp N0CALL-7 verified, server T2LAB"),
                    lab::aprs_lines::from_station(PEER, QStringLiteral("T2LAB"), CALL,
                                                  QStringLiteral("tarde{9")),
                    after, QString()}
            .join(QStringLiteral("\r\n"));

    // Shared with the callback: the thread left behind may outlive this test's
    // frame when a check fails.
    struct Gate {
        std::mutex mutex;
        std::condition_variable cv;
        bool held = false, released = false, returned = false;
        QStringList raws;
        void release() {
            std::lock_guard lock(mutex);
            released = true;
            cv.notify_all();
        }
    };
    auto gate = std::make_shared<Gate>();
    Recorder rec;
    app::AprsClientTimings t = scaled();
    t.join_timeout = 0.05;
    auto client = make_client(server.port(), rec, t);
    client->set_on_raw([gate, hold](const QString& line) {
        std::unique_lock lock(gate->mutex);
        gate->raws << line;
        if (line != hold) return;
        gate->held = true;
        gate->cv.notify_all();
        // Far past the join time-out; bounded all the same.
        gate->cv.wait_for(lock, 5s, [&] { return gate->released; });
        gate->returned = true;
    });
    struct Release {
        std::shared_ptr<Gate> gate;
        ~Release() {
            gate->release();
            no_aprs_threads();
        }
    } release_at_end{gate};

    client->start();
    ASSERT_TRUE(support::spin_until([&] { return server.logins().size() == 1; }));
    ASSERT_TRUE(rec.wait_state(QStringLiteral("connected"),
                               QStringLiteral("127.0.0.1:%1").arg(server.port())));
    server.send_bytes(chunk.toUtf8());
    ASSERT_TRUE(support::spin_until([&] {
        std::lock_guard lock(gate->mutex);
        return gate->held;
    }));

    const auto t0 = Clock::now();
    client->stop();
    EXPECT_LT(seconds_between(t0, Clock::now()), 1.0);
    EXPECT_EQ(client->state(), QStringLiteral("disconnected"));
    const QStringList reported = rec.state_texts();
    ASSERT_FALSE(reported.isEmpty());
    EXPECT_EQ(reported.last(), QStringLiteral("disconnected|"));

    // The reader gets its callback back and finds the client stopped.
    gate->release();
    ASSERT_TRUE(support::spin_until([&] {
        std::lock_guard lock(gate->mutex);
        return gate->returned;
    }));
    EXPECT_TRUE(no_aprs_threads()) << aprs_threads().join(u' ').toStdString();
    EXPECT_EQ(rec.state_texts(), reported);
    EXPECT_EQ(client->state(), QStringLiteral("disconnected"));
    EXPECT_FALSE(client->is_connected());
    EXPECT_FALSE(client->is_verified());
    EXPECT_TRUE(rec.messages().empty());
    EXPECT_TRUE(client->store()->all().isEmpty());
    std::lock_guard lock(gate->mutex);
    ASSERT_FALSE(gate->raws.isEmpty());
    EXPECT_EQ(gate->raws.last(), hold);
}

TEST(AprsClientStop, StopCrossingStartLeavesTheClientStopped) {
    // stop() lets go of its lock while it joins: a start() in that moment, or
    // one after stop(), must not bring threads back.
    AprsServer server;
    auto* rng = QRandomGenerator::global();
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        Recorder rec;
        auto client = make_client(server.port(), rec);
        // Every other round already runs, so stop() has threads to join.
        if (round % 2) client->start();
        std::atomic<int> ready{0};
        const auto go = [&] {
            ++ready;
            while (ready.load() < 2) std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::microseconds(rng->bounded(300)));
        };
        std::thread starter([&] {
            go();
            client->start();
        });
        go();
        client->stop();
        starter.join();
        ASSERT_TRUE(no_aprs_threads()) << aprs_threads().join(u' ').toStdString();
        EXPECT_EQ(client->state(), QStringLiteral("disconnected"));
        EXPECT_FALSE(client->is_connected());
    }
}
