// A proxy link that dies while connected: said once, torn down, and brought back
// by itself after growing pauses; Disconnect during the wait cancels it, and a
// rejected login never starts it.
#include "tests/ui/directory_session_fixture.h"

namespace session_test {
namespace {

// Puts a local proxy between the window and the test directory, and keeps what the session emits
// in plain lists. The tests wait on those lists and then compare them: one entry in pauses for
// each scheduled wait, and one count in losses for each linkLost.
class ReconnectTest : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        // The base SetUp has to come first: config() reads the port of the fixture's directory,
        // and use_proxy() writes into its settings.
        proxy = std::make_unique<lab::ProxyServer>(config());
        use_proxy(*proxy);
        QObject::connect(session(), &DirectorySession::reconnectScheduled, [this](int seconds) {
            // Status and button text are copied inside the slot because a short pause may be over,
            // and the next attempt begun, before the waiting test looks at the window.
            pauses << seconds;
            // What the window shows the moment the wait begins.
            scheduled_status << status();
            scheduled_action << w->actions().connect->text();
        });
        QObject::connect(session(), &DirectorySession::linkLost, [this] { ++losses; });
    }
    // The proxy goes last, so it is still there if the window logs out through it during the base
    // teardown.
    void TearDown() override {
        SessionTest::TearDown();
        proxy.reset();
    }

    lab::ProxyServerConfig config() const {
        lab::ProxyServerConfig c;
        c.udp = false;
        c.directory_host = QStringLiteral("127.0.0.1");
        c.directory_port = directory.port();
        return c;
    }
    void use_proxy(const lab::ProxyServer& p) {
        settings().setValue(QStringLiteral("proxy/mode"), QStringLiteral("custom"));
        settings().setValue(QStringLiteral("proxy/host"), p.host());
        settings().setValue(QStringLiteral("proxy/port"), QString::number(p.port()));
    }
    // Counts how often the loss was logged, which lets a test show that failed retries do not
    // announce it again.
    int lost_lines() const {
        return static_cast<int>(log_text().count(QStringLiteral("was lost")));
    }

    std::unique_ptr<lab::ProxyServer> proxy;
    QList<int> pauses;
    QStringList scheduled_status;
    QStringList scheduled_action;
    int losses = 0;
};

TEST_F(ReconnectTest, DroppedTunnelComesBackByItself) {
    ASSERT_TRUE(connect_and_list());
    ASSERT_EQ(proxy->handshakes().size(), 1u);
    // The count before the drop is the baseline for the later check that the reconnect really
    // registered again, and did not just reopen the tunnel.
    const int logins = static_cast<int>(register_statuses().size());

    ASSERT_TRUE(proxy->drop_client());
    ASSERT_TRUE(wait_until([&] { return !pauses.isEmpty(); }));
    EXPECT_EQ(losses, 1);
    EXPECT_EQ(lost_lines(), 1);
    EXPECT_TRUE(log_text().contains(
        QStringLiteral("[The connection through the proxy 127.0.0.1 was lost.]")));
    // The 2 is in the session's own seconds, whose length is timings().second_ms, so the wait need
    // not last two real seconds.
    EXPECT_EQ(pauses, QList<int>{2});
    EXPECT_EQ(scheduled_status, QStringList{QStringLiteral("Reconnecting in 2 s…")});
    EXPECT_EQ(scheduled_action, QStringList{QStringLiteral("Disconnect")});
    EXPECT_FALSE(w->connected());
    EXPECT_EQ(w->stations_panel()->station_count(), 0);
    EXPECT_TRUE(warnings().isEmpty());

    ASSERT_TRUE(wait_until([&] { return w->connected(); }));
    // One handshake for the first connect and one for the reconnect: a single attempt was enough.
    EXPECT_EQ(proxy->handshakes().size(), 2u);
    EXPECT_EQ(w->stations_panel()->station_count(), 2);
    EXPECT_EQ(status(), QStringLiteral("Directory: 2 of 2 stations"));
    EXPECT_GT(static_cast<int>(register_statuses().size()), logins);
    EXPECT_EQ(lost_lines(), 1);
    EXPECT_TRUE(warnings().isEmpty());

    // Once back, a second loss starts again from the first pause.
    ASSERT_TRUE(proxy->drop_client());
    ASSERT_TRUE(wait_until([&] { return pauses.size() == 2; }));
    // A second pause of 2 rather than 4 shows that the successful login put the growth back to its
    // start.
    EXPECT_EQ(pauses, (QList<int>{2, 2}));
    ASSERT_TRUE(wait_until([&] { return w->connected(); }));
    EXPECT_EQ(losses, 2);
}

TEST_F(ReconnectTest, PausesGrowWhileTheProxyStaysAwayAndDisconnectCancels) {
    auto t = session()->timings();
    // The low cap makes the limit visible within four attempts: 2, then 4, then 5 where doubling
    // would give 8, and 5 again.
    t.reconnect_max_s = 5;
    session()->set_timings(t);
    ASSERT_TRUE(connect_and_list());
    proxy->stop();  // gone for good: every attempt fails to reach it
    ASSERT_TRUE(wait_until([&] { return pauses.size() >= 4; }));
    // Only the first four are compared, since the wait ends on "at least four" and another pause
    // may already have been added.
    EXPECT_EQ(pauses.mid(0, 4), (QList<int>{2, 4, 5, 5}));
    // Attempts that fail to reach the proxy lengthen the pauses but are not further losses.
    EXPECT_EQ(losses, 1);
    EXPECT_EQ(lost_lines(), 1);
    EXPECT_TRUE(log_text().contains(QStringLiteral("[Could not reach the proxy 127.0.0.1: ")));
    EXPECT_TRUE(warnings().isEmpty());

    // Disconnect during a wait.
    ASSERT_TRUE(wait_until([&] { return session()->reconnect_pending(); }));
    // Disconnect is offered although nothing is connected: during the wait the same action cancels
    // the countdown.
    ASSERT_EQ(w->actions().connect->text(), QStringLiteral("Disconnect"));
    w->actions().connect->trigger();
    EXPECT_FALSE(session()->reconnect_pending());
    EXPECT_EQ(status(), QStringLiteral("Disconnected"));
    EXPECT_EQ(w->actions().connect->text(), QStringLiteral("Connect"));
    EXPECT_TRUE(w->actions().connect->isEnabled());
    const auto seen = pauses.size();
    // Three times the longest pause: nothing starts again.
    const int quiet_ms = 3 * t.reconnect_max_s * t.second_ms;
    // Success here is the wait running out. With the cap at 5 it watches for 15 of the session's
    // seconds, so even the longest pause would have ended well inside it.
    EXPECT_FALSE(
        wait_until([&] { return session()->opening() || pauses.size() > seen; }, quiet_ms));
    EXPECT_EQ(status(), QStringLiteral("Disconnected"));
}

TEST_F(ReconnectTest, DisconnectDuringTheWaitLeavesTheProxyAlone) {
    ASSERT_TRUE(connect_and_list());
    auto t = session()->timings();
    // Changed after connecting and before the drop, so it applies to the coming wait: a pause of 2
    // now lasts 100 ms, and the check below watches for three times that, 300 ms.
    t.second_ms = 50;  // a wait long enough to press Disconnect in
    session()->set_timings(t);
    ASSERT_TRUE(proxy->drop_client());
    ASSERT_TRUE(wait_until([&] { return session()->reconnect_pending(); }));
    w->actions().connect->trigger();
    EXPECT_FALSE(session()->reconnect_pending());
    EXPECT_FALSE(wait_until([&] { return session()->opening(); }, 3 * 2 * t.second_ms));
    EXPECT_EQ(proxy->handshakes().size(), 1u);
    EXPECT_EQ(status(), QStringLiteral("Disconnected"));
}

TEST_F(ReconnectTest, RejectedLoginNeverReconnects) {
    ASSERT_TRUE(connect_and_list());
    // The directory now expects another password while the session still holds the old one. The
    // tick below makes it log in again, so the rejection meets a session that is already
    // connected.
    directory.set_accounts({{QStringLiteral("EA4TST"), QStringLiteral("changed")}});
    session()->on_tick();
    ASSERT_TRUE(wait_until([&] { return !warnings().isEmpty(); }));
    ASSERT_TRUE(wait_disconnected());
    EXPECT_TRUE(warnings().first().startsWith(QStringLiteral("Login rejected: ")));
    // Six of the session's seconds are three first pauses of 2, enough for a wrongly scheduled
    // reconnect to show.
    EXPECT_FALSE(wait_until([&] { return !pauses.isEmpty() || session()->opening(); },
                            6 * session()->timings().second_ms));
    EXPECT_EQ(losses, 0);
    EXPECT_EQ(proxy->handshakes().size(), 1u);
    EXPECT_TRUE(status().startsWith(QStringLiteral("Login rejected: ")));
}

TEST_F(ReconnectTest, RejectionDuringAReconnectEndsIt) {
    ASSERT_TRUE(connect_and_list());
    // The standing login is not touched by this. The new password matters only when the reconnect
    // logs in, so the link is lost first and the rejection comes second.
    directory.set_accounts({{QStringLiteral("EA4TST"), QStringLiteral("changed")}});
    ASSERT_TRUE(proxy->drop_client());
    ASSERT_TRUE(wait_until([&] { return !warnings().isEmpty(); }));
    ASSERT_TRUE(wait_disconnected());
    EXPECT_EQ(pauses, QList<int>{2});
    EXPECT_TRUE(warnings().first().startsWith(QStringLiteral("Login rejected: ")));
    EXPECT_FALSE(wait_until([&] { return pauses.size() > 1 || session()->opening(); },
                            6 * session()->timings().second_ms));
    // The second handshake shows that the reconnect got through the proxy and was stopped by the
    // login, not by the link.
    EXPECT_EQ(proxy->handshakes().size(), 2u);
}

// The account emptied during the wait: the countdown ends in a word on the
// status line, and never opens the preferences by itself.
TEST_F(ReconnectTest, AccountGoneDuringTheWaitStopsWithoutOpeningThePreferences) {
    ASSERT_TRUE(connect_and_list());
    int opened = 0;
    // Counts the preferences dialog if it appears and dismisses it, so that a wrong opening fails
    // the check on opened.
    answer_settings([&](ui::SettingsDialog& d) {
        ++opened;
        d.reject();
    });
    secrets->remove(QStringLiteral("password"));
    ASSERT_TRUE(proxy->drop_client());
    // The order of these two waits matters: reconnect_pending() is also false before the countdown
    // starts, so the second alone could pass too early.
    ASSERT_TRUE(wait_until([&] { return !pauses.isEmpty(); }));
    ASSERT_TRUE(wait_until([&] { return !session()->reconnect_pending(); }));
    test_util::settle(20);
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(status(), QStringLiteral("Set your callsign and password in Preferences"));
    EXPECT_FALSE(session()->opening());
    EXPECT_EQ(w->actions().connect->text(), QStringLiteral("Connect"));
    EXPECT_TRUE(w->actions().connect->isEnabled());
    // Still the first handshake: the missing password is noticed before a new tunnel is opened.
    EXPECT_EQ(proxy->handshakes().size(), 1u);
}

// The tunnel ends while a re-login waits for its reply: the worker's empty
// reply can reach the window before the tunnel's own report. It is the lost
// link, not a rejected login.
TEST_F(ReconnectTest, EmptyReplyFromATunnelThatEndedIsTheLostLink) {
    ASSERT_TRUE(connect_and_list());
    // Holding the pointer here keeps the tunnel alive for the polling below, whatever the session
    // does with its own reference.
    auto tunnel = std::dynamic_pointer_cast<core::ProxyDispatcher>(session()->transport());
    ASSERT_TRUE(tunnel);
    ASSERT_TRUE(proxy->drop_client());
    // Without turning the event loop, so the tunnel's report stays queued.
    const QDeadlineTimer deadline(5000);
    while (!tunnel->is_stopped() && !deadline.hasExpired()) QThread::msleep(1);
    ASSERT_TRUE(tunnel->is_stopped());
    // Calls the slot by hand to play the worker's empty reply arriving first. The tunnel's own
    // report is delivered later, once wait_until turns the event loop, and must not count as a
    // second loss.
    session()->on_auth_failed(QStringLiteral("sin respuesta"));
    ASSERT_TRUE(wait_until([&] { return !pauses.isEmpty(); }));
    EXPECT_EQ(losses, 1);
    EXPECT_EQ(lost_lines(), 1);
    EXPECT_TRUE(warnings().isEmpty());
    ASSERT_TRUE(wait_until([&] { return w->connected(); }));
}

TEST_F(ReconnectTest, ClosingTheWindowLogsOutThroughTheTunnel) {
    ASSERT_TRUE(connect_and_list());
    ASSERT_TRUE(directory.is_logged_in(QStringLiteral("EA4TST")));
    w->close();
    // Checked without waiting, so close() itself must have finished the logout and torn down
    // worker and transport before returning.
    EXPECT_FALSE(session()->has_worker());
    EXPECT_EQ(session()->transport(), nullptr);
    EXPECT_EQ(register_statuses().last(), QStringLiteral("OFF-V3.38"));
    EXPECT_FALSE(directory.is_logged_in(QStringLiteral("EA4TST")));
    EXPECT_TRUE(proxy->wait_serving(false, 2.0));
    // The end of our own tunnel at close is no lost link.
    test_util::settle(20);
    EXPECT_EQ(losses, 0);
    EXPECT_TRUE(pauses.isEmpty());
}

}  // namespace
}  // namespace session_test
