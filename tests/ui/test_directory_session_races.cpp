// Messages of the directory session that cross each other, made to cross on
// purpose: a Disconnect against a transport becoming ready, a window close
// against a login in flight, and a listing against disconnect_all.
#include "tests/ui/directory_session_fixture.h"

#include <QPointer>

namespace session_test {
namespace {

TEST_F(SessionTest, DisconnectCrossingTheTransportBecomingReady) {
    for (const bool already_reported : {false, true}) {
        SCOPED_TRACE(already_reported ? "transport reported, not yet delivered"
                                      : "transport still opening");
        Gate gate;
        std::shared_ptr<CountingTransport> opened;
        hooks.probe.open_direct = [&] {
            gate.pass();
            auto d = std::make_shared<CountingTransport>();
            d->start();
            opened = d;
            return std::shared_ptr<core::Transport>(d);
        };
        apply_hooks();
        w->actions().connect->trigger();
        ASSERT_TRUE(session()->opening());
        QPointer<ui::TransportProbe> probe = session()->probe();
        ASSERT_TRUE(spin_until([&] { return gate.arrived(); }));
        if (already_reported) {
            gate.open();
            ASSERT_TRUE(spin_until([&] { return probe && probe->isFinished(); }));
        }
        w->disconnect_all();
        gate.open();
        ASSERT_TRUE(wait_until([&] { return !session()->opening() && opened && !probe; }));
        test_util::settle();
        EXPECT_EQ(opened->stops.load(), 1);
        EXPECT_FALSE(session()->has_worker());
        EXPECT_EQ(session()->transport(), nullptr);
        EXPECT_EQ(session()->keepalive(), nullptr);
        EXPECT_TRUE(w->actions().connect->isEnabled());
        EXPECT_EQ(w->actions().connect->text(), QStringLiteral("Connect"));
        EXPECT_FALSE(w->connected());
        EXPECT_EQ(status(), QStringLiteral("Disconnected"));
        EXPECT_EQ(directory.connection_count(), 0);
        EXPECT_TRUE(warnings().isEmpty());
    }
    // And the next Connect works as ever.
    hooks.probe.open_direct = [] {
        auto d = std::make_shared<CountingTransport>();
        d->start();
        return std::shared_ptr<core::Transport>(d);
    };
    apply_hooks();
    ASSERT_TRUE(connect_and_list());
}

TEST_F(SessionTest, ClosingTheWindowWhileTheLoginIsInFlight) {
    Gate login;
    std::atomic<int> opens{0};
    hooks.direct_directory = [&](const QString& host, int port) {
        if (++opens == 1) login.pass();
        return std::unique_ptr<core::net::Connection>(
            core::net::TcpConnection::open(host, port, 2.0));
    };
    apply_hooks();
    // The login goes on only once the close has queued the logout behind it.
    QObject::connect(session(), &DirectorySession::logoutRequested, [&] { login.open(); });
    w->actions().connect->trigger();
    ASSERT_TRUE(wait_until([&] { return login.arrived(); }));
    QPointer<QThread> thread = session()->worker_thread();
    ASSERT_TRUE(thread);
    auto transport = last_direct();

    QElapsedTimer t;
    t.start();
    w->close();
    EXPECT_LT(t.elapsed(), session()->timings().logout_wait_ms + 1000);
    // The thread has ended and gone before the window is destroyed.
    EXPECT_FALSE(thread);
    EXPECT_EQ(session()->worker_thread(), nullptr);
    EXPECT_FALSE(session()->has_worker());
    // The login, the listing behind it, and the logout each had their turn.
    const QStringList regs = register_statuses();
    ASSERT_EQ(regs.size(), 2);
    EXPECT_TRUE(regs.first().startsWith(QStringLiteral("ONLINE")));
    EXPECT_EQ(regs.last(), QStringLiteral("OFF-V3.38"));
    EXPECT_FALSE(directory.is_logged_in(QStringLiteral("EA4TST")));
    EXPECT_EQ(transport->stops.load(), 1);
    // Results still queued for the window change nothing.
    test_util::settle(20);
    EXPECT_EQ(w->stations_panel()->station_count(), 0);
    EXPECT_FALSE(w->connected());
    w.reset();
}

TEST_F(SessionTest, ListingArrivingAfterDisconnectAll) {
    for (const bool queued : {false, true}) {
        SCOPED_TRACE(queued ? "listing queued for the window" : "listing in flight");
        Gate listing;
        std::atomic<bool> gate_next{false};
        hooks.direct_directory = [&](const QString& host, int port) {
            if (gate_next.exchange(false)) listing.pass();
            return std::unique_ptr<core::net::Connection>(
                core::net::TcpConnection::open(host, port, 2.0));
        };
        apply_hooks();
        ASSERT_TRUE(connect_and_list());
        w->stations_panel()->clear();
        std::atomic<bool> reported{false};
        if (queued) {
            // Runs on the worker thread, after the window's result is queued.
            QObject::connect(session()->worker(), &ui::NetWorker::stationsReady,
                             [&](const QList<core::Station>&, int) { reported = true; });
        } else {
            gate_next = true;
        }
        w->refresh_stations();
        if (queued)
            ASSERT_TRUE(spin_until([&] { return reported.load(); }));
        else
            ASSERT_TRUE(spin_until([&] { return listing.arrived(); }));
        w->disconnect_all();
        listing.open();
        ASSERT_TRUE(wait_disconnected());
        test_util::settle();
        EXPECT_EQ(w->stations_panel()->station_count(), 0);
        EXPECT_FALSE(w->connected());
        EXPECT_EQ(w->actions().connect->text(), QStringLiteral("Connect"));
        EXPECT_EQ(status(), QStringLiteral("Disconnected"));
        EXPECT_EQ(session()->keepalive(), nullptr);
        EXPECT_FALSE(session()->refresh_timer()->isActive());
        EXPECT_EQ(register_statuses().last(), QStringLiteral("OFF-V3.38"));
        EXPECT_TRUE(warnings().isEmpty());
    }
}

// A language change while the login is still on its way: the window is not yet
// connected, so it must not start reading Disconnect or offer Refresh.
TEST_F(SessionTest, LanguageChangeWhileTheLoginIsInFlightKeepsTheConnectingState) {
    // Shared with the hook: the window's logout at tear-down still calls it.
    auto gate = std::make_shared<Gate>();
    auto opens = std::make_shared<std::atomic<int>>(0);
    Gate& login = *gate;
    hooks.direct_directory = [gate, opens](const QString& host, int port) {
        if (++*opens == 1) gate->pass();
        return std::unique_ptr<core::net::Connection>(
            core::net::TcpConnection::open(host, port, 2.0));
    };
    apply_hooks();
    w->actions().connect->trigger();
    ASSERT_TRUE(wait_until([&] { return login.arrived(); }));
    w->set_language(QStringLiteral("es"));
    test_util::settle();  // the change reaches the widgets as a posted event
    EXPECT_EQ(w->actions().connect->text(), QStringLiteral("Conectar"));
    w->set_language(QStringLiteral("en"));
    test_util::settle();
    EXPECT_FALSE(w->connected());
    EXPECT_EQ(w->actions().connect->text(), QStringLiteral("Connect"));
    EXPECT_FALSE(w->actions().connect->isEnabled());
    EXPECT_FALSE(w->actions().refresh->isEnabled());
    login.open();
    ASSERT_TRUE(wait_until([&] { return w->connected(); }));
    EXPECT_EQ(w->actions().connect->text(), QStringLiteral("Disconnect"));
    EXPECT_TRUE(w->actions().refresh->isEnabled());
}

}  // namespace
}  // namespace session_test
