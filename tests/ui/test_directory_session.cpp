// The directory session of the window against the lab directory: the account
// and proxy choice it reads, connecting, the status texts, failures while
// connecting and while connected, and the disconnect order through a proxy.
#include "tests/ui/directory_session_fixture.h"
#include "ui/flows/directory_account.h"

#include <QTabWidget>
#include <QTimer>

namespace session_test {
namespace {

// The port counts only when everything after the first colon is a number: "53a0" is not cut down
// to 53, and "5300:9" is refused as a whole, so both fall back to 5200. Host and port fall back
// separately, so ":5300" keeps its port and takes only the host from the default list.
TEST(DirectoryAccount, ServerTextGivesHostAndPort) {
    // Read from the list itself, so the rows with an empty host stay right when the default
    // servers are reordered.
    const QString first = core::directory::DEFAULT_SERVERS.first();
    struct Row {
        const char* server;
        QString host;
        int port;
    };
    for (const Row& row :
         {Row{"dir.example.org:5300", "dir.example.org", 5300},
          Row{"dir.example.org:abc", "dir.example.org", 5200},
          Row{"dir.example.org:53a0", "dir.example.org", 5200},
          Row{"dir.example.org:", "dir.example.org", 5200},
          Row{"dir.example.org", "dir.example.org", 5200}, Row{":5300", first, 5300},
          Row{"", first, 5200}, Row{"h:5300:9", "h", 5200}}) {
        const auto [host, port] = ui::split_server(QString::fromLatin1(row.server));
        EXPECT_EQ(host, row.host) << row.server;
        EXPECT_EQ(port, row.port) << row.server;
    }
}

// An explicit mode holds only when its settings can back it. "custom" or "public" without a host
// reads as "direct", as does an unknown mode, and "auto" turns into "direct" once the ports are
// marked open. A missing or unreadable port becomes 8100.
TEST(DirectoryAccount, ProxyChoiceFollowsModeAndItsSettings) {
    QTemporaryDir dir;
    app::MemorySecretStore secrets;
    struct Row {
        const char* what;
        QList<std::pair<const char*, const char*>> keys;
        QString secret;  // proxy/password
        // The mode that has to come out, not the stored one, which is among the keys. With
        // "proxy/mode" set to "custom" and no host, for instance, "direct" is expected here.
        QString mode;
        std::optional<ui::ProxyTarget> custom;
        std::optional<ui::ProxyTarget> pub;
    };
    // Password expected for a custom proxy when the secret store holds none.
    const QString grante = QStringLiteral("GRANTE");
    const Row rows[] = {
        {"absent mode is auto", {}, {}, "auto", {}, {}},
        {"auto with open ports",
         {{"proxy/mode", "auto"}, {"proxy/ports_open", "yes"}},
         {},
         "direct",
         {},
         {}},
        {"auto with closed ports",
         {{"proxy/mode", "auto"}, {"proxy/ports_open", "0"}},
         {},
         "auto",
         {},
         {}},
        {"custom without host",
         {{"proxy/mode", "custom"}, {"proxy/port", "9000"}},
         "pw",
         "direct",
         {},
         {}},
        {"custom",
         {{"proxy/mode", "custom"}, {"proxy/host", " px.example "}, {"proxy/port", "9000"}},
         "mine",
         "custom",
         ui::ProxyTarget{"px.example", 9000, "mine"},
         {}},
        {"custom, bad port and no password",
         {{"proxy/mode", "custom"}, {"proxy/host", "px"}, {"proxy/port", "x1"}},
         {},
         "custom",
         ui::ProxyTarget{"px", 8100, grante},
         {}},
        {"public without choice", {{"proxy/mode", "public"}}, {}, "direct", {}, {}},
        {"public",
         {{"proxy/mode", "public"}, {"proxy/public_host", "pp"}, {"proxy/public_port", ""}},
         "ignored",
         "public",
         {},
         ui::ProxyTarget{"pp", 8100, grante}},
        {"direct", {{"proxy/mode", "direct"}, {"proxy/host", "px"}}, {}, "direct", {}, {}},
        {"unknown mode", {{"proxy/mode", "carrier pigeon"}}, {}, "direct", {}, {}},
    };
    int n = 0;
    for (const Row& row : rows) {
        // Every row gets an ini file of its own (p1.ini, p2.ini and so on), so no key of an
        // earlier row can fill a gap that a later row leaves on purpose.
        QSettings s(dir.filePath(QStringLiteral("p%1.ini").arg(++n)), QSettings::IniFormat);
        for (const auto& [k, v] : row.keys)
            s.setValue(QString::fromLatin1(k), QString::fromLatin1(v));
        // The secret store, unlike the settings, is shared by all rows. Without the removal,
        // "mine" from the "custom" row would still be there for the row after it, which expects
        // the fallback password.
        if (row.secret.isEmpty())
            secrets.remove(QStringLiteral("proxy/password"));
        else
            secrets.write(QStringLiteral("proxy/password"), row.secret);
        const ui::ProxyChoice c = ui::read_proxy_choice(s, secrets);
        EXPECT_EQ(c.mode, row.mode) << row.what;
        // Has to be an ASSERT: the block below dereferences row.custom whenever c.custom is set,
        // and reading an empty optional is undefined behaviour.
        ASSERT_EQ(c.custom.has_value(), row.custom.has_value()) << row.what;
        if (c.custom) {
            EXPECT_EQ(c.custom->host, row.custom->host) << row.what;
            EXPECT_EQ(c.custom->port, row.custom->port) << row.what;
            EXPECT_EQ(c.custom->password, row.custom->password) << row.what;
        }
        ASSERT_EQ(c.public_proxy.has_value(), row.pub.has_value()) << row.what;
        if (c.public_proxy) {
            EXPECT_EQ(c.public_proxy->host, row.pub->host) << row.what;
            EXPECT_EQ(c.public_proxy->port, row.pub->port) << row.what;
        }
    }
}

// The code is a bare word or a word and a detail parted by the first colon, so "net:timed out: x"
// keeps "timed out: x" as its detail. For "busy" and "net" the mode picks the wording, because in
// auto no single proxy is to blame; "badpass" names the proxy in auto and custom alike.
TEST(DirectoryAccount, TransportFailureTexts) {
    struct Row {
        const char* mode;
        const char* code;
        const char* text;
    };
    for (const Row& row : {
             Row{"auto", "busy",
                 "No public proxy accepted the connection: they are all busy right now, try again "
                 "in a moment."},
             Row{"public", "busy",
                 "The proxy px already has another session: refresh the list in Preferences and "
                 "pick another one."},
             Row{"custom", "badpass", "The proxy px rejected the password."},
             Row{"auto", "badpass", "The proxy px rejected the password."},
             Row{"direct", "inuse:Address in use",
                 "Ports 5198/5199 are in use by another program: "
                 "Address in use"},
             Row{"auto", "net:timed out: x",
                 "No public proxy accepted the connection: timed out: x"},
             Row{"custom", "net:refused", "Could not reach the proxy px: refused"},
         }) {
        EXPECT_EQ(ui::transport_failure_text(QString::fromLatin1(row.mode), QStringLiteral("px"),
                                             QString::fromLatin1(row.code)),
                  QString::fromLatin1(row.text))
            << row.mode << " " << row.code;
    }
}

// Both halves of the account are needed before anything goes out. With either one missing,
// connecting opens the preferences in place of a transport, and the window stays ready for another
// try.
TEST_F(SessionTest, IncompleteAccountOpensTheAccountPageAndSendsNothing) {
    struct Row {
        const char* what;
        bool callsign;
        bool password;
    };
    for (const Row& row : {Row{"no password", true, false}, Row{"no callsign", false, true}}) {
        // Each half is set or removed explicitly, since the window and its stores live through
        // both rows: the callsign written for the first row would otherwise complete the account
        // in the second.
        if (row.callsign)
            settings().setValue(QStringLiteral("callsign"), QStringLiteral("EA4TST"));
        else
            settings().remove(QStringLiteral("callsign"));
        if (row.password)
            secrets->write(QStringLiteral("password"), QStringLiteral("pw"));
        else
            secrets->remove(QStringLiteral("password"));
        bool opened = false;
        answer_settings([&](ui::SettingsDialog& d) {
            opened = true;
            // The account page is the General one.
            EXPECT_GT(d.tabs->count(), d.general_tab);
            EXPECT_EQ(d.tabs->currentIndex(), d.general_tab);
            // Rejecting leaves the account incomplete, so the status text asking for it has to
            // stay.
            d.reject();
        });
        w->actions().connect->trigger();
        // Checked without any wait: the dialog must have been opened and answered by the time
        // trigger() returns.
        EXPECT_TRUE(opened) << row.what << ": no preferences dialog";
        EXPECT_EQ(status(), QStringLiteral("Set your callsign and password in Preferences"));
        EXPECT_FALSE(session()->opening()) << row.what;
        EXPECT_TRUE(w->actions().connect->isEnabled()) << row.what;
        test_util::settle();
    }
    // Counted over both rows: neither a connection to the directory nor a direct transport may
    // have been made.
    EXPECT_EQ(directory.connection_count(), 0);
    EXPECT_EQ(last_direct(), nullptr);
}

TEST_F(SessionTest, ConnectsLogsInListsAndShowsEachStep) {
    // Five declared against the two stations really listed, so that the final status "2 of 5
    // stations" shows which number comes from where.
    directory.set_declared(5);
    // The listing waits until the test has seen the logged-in status.
    Gate listing;
    // Atomic because the hook runs outside the test's thread: pass() holds it there while the test
    // goes on polling the status.
    std::atomic<int> opens{0};
    hooks.direct_directory = [&](const QString& host, int port) {
        // Each directory command opens its own connection. The first is the login and the second
        // the listing, so only the listing is held; the logout, the third, passes freely.
        if (++opens == 2) listing.pass();
        return std::unique_ptr<core::net::Connection>(
            core::net::TcpConnection::open(host, port, 2.0));
    };
    apply_hooks();
    w->actions().connect->trigger();
    // Disabled at once by the trigger, before any answer, so a second click cannot start another
    // attempt.
    EXPECT_FALSE(w->actions().connect->isEnabled());
    ASSERT_TRUE(wait_until([&] { return listing.arrived(); }));
    // A wait of its own, because the listing may reach the gate before the window has shown the
    // login. With the gate shut the status cannot move on to the station count, so the exact text
    // below can be compared without a race.
    ASSERT_TRUE(wait_until([&] { return status().startsWith(QStringLiteral("Logged in")); }));
    EXPECT_EQ(status(), QStringLiteral("Logged in — downloading station list… (OK2.5)"));
    EXPECT_FALSE(w->actions().connect->isEnabled());
    // Being logged in is not yet being connected: that state begins with the first station list.
    EXPECT_FALSE(w->connected());
    listing.open();
    ASSERT_TRUE(wait_until([&] { return w->connected(); }));
    EXPECT_EQ(status(), QStringLiteral("Directory: 2 of 5 stations"));
    EXPECT_EQ(w->stations_panel()->station_count(), 2);
    EXPECT_TRUE(w->actions().connect->isEnabled());
    EXPECT_EQ(w->actions().connect->text(), QStringLiteral("Disconnect"));
    EXPECT_TRUE(w->actions().refresh->isEnabled());
    ASSERT_NE(session()->keepalive(), nullptr);
    EXPECT_TRUE(session()->keepalive()->running());
    EXPECT_TRUE(session()->refresh_timer()->isActive());
    // One connection registers the station exactly once; a second entry here would mean a repeated
    // login.
    const QStringList regs = register_statuses();
    ASSERT_EQ(regs.size(), 1);
    EXPECT_TRUE(regs.first().startsWith(QStringLiteral("ONLINE3.38(")))
        << regs.first().toStdString();
    EXPECT_TRUE(directory.is_logged_in(QStringLiteral("EA4TST")));
    // A direct connection says nothing about proxies.
    EXPECT_FALSE(log_text().contains(QStringLiteral("no public proxy")));

    // The same action disconnects once its text has become "Disconnect".
    w->actions().connect->trigger();
    ASSERT_TRUE(wait_disconnected());
    EXPECT_EQ(status(), QStringLiteral("Disconnected"));
    EXPECT_EQ(w->stations_panel()->station_count(), 0);
    EXPECT_FALSE(directory.is_logged_in(QStringLiteral("EA4TST")));
    EXPECT_EQ(register_statuses().last(), QStringLiteral("OFF-V3.38"));
    ASSERT_NE(last_direct(), nullptr);
    // The transport is stopped exactly once. The fixture's record of it is read here, since the
    // session itself no longer has one, as the next check shows.
    EXPECT_EQ(last_direct()->stops.load(), 1);
    EXPECT_EQ(session()->transport(), nullptr);
    EXPECT_EQ(session()->keepalive(), nullptr);
    EXPECT_EQ(w->actions().connect->text(), QStringLiteral("Connect"));
    EXPECT_FALSE(w->actions().refresh->isEnabled());
    EXPECT_TRUE(warnings().isEmpty());
}

// A port that is not a number still leads to a connection on 5200, not to an error. The hook
// records what the session asks for and then connects to the lab whatever it was, so 5200 and 5300
// can be tested without a server there.
TEST_F(SessionTest, ServerPortComesFromTheServerSetting) {
    struct Row {
        QString server;
        int expected_port;  // 0: the lab's
    };
    const QString lab = QStringLiteral("127.0.0.1:%1").arg(directory.port());
    for (const Row& row : {Row{lab, 0}, Row{QStringLiteral("127.0.0.1:abc"), 5200},
                           Row{QStringLiteral("127.0.0.1:5300"), 5300}}) {
        // Guards the list below: the hook appends to it from the connecting side while the test
        // reads it.
        std::mutex pm;
        QList<std::pair<QString, int>> asked;
        hooks.direct_directory = [&](const QString& host, int port) {
            {
                std::lock_guard lock(pm);
                asked.append({host, port});
            }
            // Whatever was asked for, the lab answers.
            return std::unique_ptr<core::net::Connection>(
                core::net::TcpConnection::open(QStringLiteral("127.0.0.1"), directory.port(), 2.0));
        };
        // Needed in every round, because the new hook refers to this round's mutex and list.
        apply_hooks();
        settings().setValue(QStringLiteral("server"), row.server);
        ASSERT_TRUE(connect_and_list()) << row.server.toStdString();
        {
            std::lock_guard lock(pm);
            // Only the first request, the login, is compared; the listing follows with a
            // connection of its own.
            ASSERT_FALSE(asked.isEmpty());
            EXPECT_EQ(asked.first().first, QStringLiteral("127.0.0.1"));
            EXPECT_EQ(asked.first().second,
                      row.expected_port ? row.expected_port : directory.port())
                << row.server.toStdString();
        }
        // The link has to be down before the round ends: the logout opens one more connection
        // through the hook, which refers to the mutex and list of this round.
        w->actions().connect->trigger();
        ASSERT_TRUE(wait_disconnected());
    }
}

// The public list is fetched only in auto with the ports not marked open. All three rows end on a
// direct connection, but only the one that looked for a proxy and found none says so in the log.
TEST_F(SessionTest, ProxyChoiceDecidesWhetherTheListIsFetched) {
    lab::WebServer web({.tls = true});
    // Well formed but without entries, so the fetch itself succeeds and the fallback comes from
    // the empty list, not from a network error.
    lab::serve_proxy_list(web, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<proxylist/>\n");
    hooks.probe.fetch_list = [&](const QString& callsign) {
        ++list_fetches;
        core::net::HttpClient client;
        client.set_ca_file(web.ca_file());
        client.set_timeout(2.0);
        return core::proxy_list::fetch(client, callsign, web.base_url());
    };
    apply_hooks();
    const QString note = QStringLiteral("[no public proxy available — trying a direct connection]");
    struct Row {
        const char* what;
        const char* mode;
        const char* host;
        bool ports_open;
        int fetches;
        bool note;
    };
    for (const Row& row : {Row{"auto, ports open", "auto", "", true, 0, false},
                           Row{"custom without host", "custom", "", false, 0, false},
                           Row{"auto, empty list", "auto", "", false, 1, true}}) {
        // Counter, requests and log start empty in each row, so the checks below see only this
        // row's connection.
        list_fetches = 0;
        web.clear_requests();
        w->log_panel()->clear();
        settings().setValue(QStringLiteral("proxy/mode"), QString::fromLatin1(row.mode));
        settings().setValue(QStringLiteral("proxy/host"), QString::fromLatin1(row.host));
        app::settings::write_flag(settings(), QStringLiteral("proxy/ports_open"), row.ports_open);
        // The list of direct transports keeps growing over the rows, so the check is for one more
        // than before, not for a fixed size.
        const int before = static_cast<int>(directs.size());
        ASSERT_TRUE(connect_and_list()) << row.what;
        EXPECT_EQ(list_fetches.load(), row.fetches) << row.what;
        EXPECT_EQ(web.requests().size(), row.fetches) << row.what;
        EXPECT_EQ(static_cast<int>(directs.size()), before + 1) << row.what << ": not direct";
        EXPECT_EQ(log_text().contains(note), row.note) << row.what;
        EXPECT_TRUE(directory.is_logged_in(QStringLiteral("EA4TST"))) << row.what;
        w->actions().connect->trigger();
        ASSERT_TRUE(wait_disconnected()) << row.what;
    }
}

// What each way of failing before the first list leaves behind: the reason in
// the log, the status line (also after the logout) and a warning box.
TEST_F(SessionTest, FailuresWhileConnectingShowTheReason) {
    // Two kinds of reason, each with its detail in parentheses. A login that is refused, or that
    // gets no answer, reads as rejected; a directory that cannot be reached, or a listing that
    // cannot be used, reads as not connected.
    const QString rejected =
        QStringLiteral("Login rejected: wrong callsign or password, or the account is blocked.");
    const QString could_not = QStringLiteral("Could not connect to the directory.");
    struct Row {
        const char* what;
        std::function<void(lab::DirectoryServer&)> fault;
        // Only the beginning is compared, because some details end in text that varies, such as
        // the system's own words after "login: ".
        QString reason_prefix;
    };
    const Row rows[] = {
        {"empty reply", [](auto& d) { d.set_login_reply(""); }, rejected + " (sin respuesta)"},
        {"wrong password",
         [](auto& d) {
             d.set_accounts({{QStringLiteral("EA4TST"), QStringLiteral("other")}});
         },
         rejected + " (ERROR: Incorrect password)"},
        {"bad listing", [](auto& d) { d.set_fault(lab::DirectoryFault::BadHeader); },
         could_not + " (listing: cabecera inesperada: "},
        {"server messages", [](auto& d) { d.set_fault(lab::DirectoryFault::OnlyMessages); },
         could_not + " (Directory closed for maintenance)"},
        {"directory silent", [](auto& d) { d.set_fault(lab::DirectoryFault::Stall); },
         rejected + " (sin respuesta)"},
        {"directory gone", [](auto& d) { d.stop(); }, could_not + " (login: "},
    };
    for (const Row& row : rows) {
        // A new directory for each row, so the fault of one cannot reach the next.
        lab::DirectoryServer d;
        d.set_stations(two_stations());
        // Set before the session knows the port, so the first login already meets the fault. In
        // the last row the server is stopped by then, and its port is still used as the address
        // that no longer answers.
        row.fault(d);
        settings().setValue(QStringLiteral("server"), QStringLiteral("127.0.0.1:%1").arg(d.port()));
        w->log_panel()->clear();
        w->actions().connect->trigger();
        // Has a limit of its own: the silent directory never replies, so that row lasts until the
        // client gives up.
        ASSERT_TRUE(wait_until([&] { return !warnings().isEmpty(); }, 8000)) << row.what;
        ASSERT_TRUE(wait_disconnected()) << row.what;
        // Lets whatever the logout still has queued run first, so the status check below proves
        // that the reason is not replaced by "Disconnected" afterwards.
        test_util::settle();
        const QString reason = warnings().first();
        EXPECT_TRUE(reason.startsWith(row.reason_prefix))
            << row.what << ": " << reason.toStdString();
        EXPECT_EQ(status(), reason) << row.what;
        EXPECT_TRUE(log_text().contains(QStringLiteral("[%1]").arg(reason))) << row.what;
        EXPECT_TRUE(w->actions().connect->isEnabled()) << row.what;
        EXPECT_EQ(w->actions().connect->text(), QStringLiteral("Connect"));
        EXPECT_EQ(w->stations_panel()->station_count(), 0);
        EXPECT_EQ(last_direct()->stops.load(), 1) << row.what;
        // Cleared once shown, so the next attempt does not start with an old reason.
        EXPECT_EQ(session()->failure_reason(), QString()) << row.what;
        // The next row waits for warnings() to stop being empty and reads its first entry, so this
        // row's boxes have to be gone before it starts.
        for (auto* box : w->findChildren<QMessageBox*>()) box->close();
        test_util::settle();
    }
}

// This one message ends a running link, whereas other listing errors only reach the status line,
// as ErrorsWhileConnectedKeepTheLink shows. The login is no longer valid, so the session logs out
// and reports it like a refused login.
TEST_F(SessionTest, NotLoggedInListingWhileConnectedDisconnectsWithTheRejection) {
    ASSERT_TRUE(connect_and_list());
    directory.set_messages({QStringLiteral("You are not logged in")});
    directory.set_fault(lab::DirectoryFault::OnlyMessages);
    w->actions().refresh->trigger();
    // Shown by the trigger itself, before the new listing can arrive.
    EXPECT_EQ(status(), QStringLiteral("Refreshing station list…"));
    ASSERT_TRUE(wait_until([&] { return !warnings().isEmpty(); }));
    ASSERT_TRUE(wait_disconnected());
    const QString reason = QStringLiteral(
        "Login rejected: wrong callsign or password, or the account is blocked. (You are not "
        "logged in)");
    // Compared as a whole list, so a second warning box for the same failure would fail here.
    EXPECT_EQ(warnings(), QStringList{reason});
    EXPECT_EQ(status(), reason);
    EXPECT_EQ(w->stations_panel()->station_count(), 0);
    EXPECT_EQ(register_statuses().last(), QStringLiteral("OFF-V3.38"));
}

TEST_F(SessionTest, ErrorsWhileConnectedKeepTheLink) {
    // Switched by the test while the hook reads it from the connecting side, hence atomic.
    std::atomic<bool> unreachable{false};
    hooks.direct_directory = [&](const QString& host, int port) {
        if (unreachable) throw core::NetworkError("Connection refused");
        return std::unique_ptr<core::net::Connection>(
            core::net::TcpConnection::open(host, port, 2.0));
    };
    apply_hooks();
    // A copy of the current timings with only the refresh interval changed. It is set before
    // connecting, so the timer already starts with the short interval and the refreshes come
    // without any click.
    auto t = session()->timings();
    t.refresh_ms = 30;
    session()->set_timings(t);
    ASSERT_TRUE(connect_and_list());
    // The timer registers the station again, and each accepted login lists anew.
    ASSERT_TRUE(
        wait_until([&] { return register_statuses().size() >= 2 && list_commands() >= 2; }));
    EXPECT_TRUE(register_statuses().at(1).startsWith(QStringLiteral("ONLINE")));

    // A listing error while connected: "Error:" with the first 80 characters.
    directory.set_messages({QString(100, QLatin1Char('x'))});
    directory.set_fault(lab::DirectoryFault::OnlyMessages);
    ASSERT_TRUE(wait_until([&] { return status().startsWith(QStringLiteral("Error: ")); }));
    // The cut applies to the message alone: 100 characters come down to 80, and the 7 of "Error: "
    // are added in front.
    EXPECT_EQ(status(), QStringLiteral("Error: ") + QString(80, QLatin1Char('x')));

    // The directory cannot be reached: the next re-login fails with a network error.
    unreachable = true;
    // The longer prefix matters: the status already begins with "Error: " from the listing
    // failure, so waiting for that alone would return at once. The login now fails first, and the
    // listing is no longer reached.
    ASSERT_TRUE(wait_until([&] { return status().startsWith(QStringLiteral("Error: login: ")); }))
        << status().toStdString();
    EXPECT_EQ(status(), QStringLiteral("Error: login: Connection refused"));
    EXPECT_TRUE(w->connected());
    EXPECT_TRUE(session()->has_worker());
    // The last good list stays on show through both errors.
    EXPECT_EQ(w->stations_panel()->station_count(), 2);
    EXPECT_TRUE(w->actions().connect->isEnabled());
    EXPECT_TRUE(warnings().isEmpty());
    // With the timer still running, the next tick tries again without any action by the user.
    EXPECT_TRUE(session()->refresh_timer()->isActive());
}

// The question comes before anything is torn down. A "no" leaves worker and registration as they
// were; a "yes" stops the open contact and goes on to the logout.
TEST_F(SessionTest, DecliningTheDisconnectQuestionKeepsTheLink) {
    int asked = 0, stopped = 0;
    bool answer = false, open = true;
    session()->set_qso({.is_open = [&] { return open; },
                        .ask_disconnect =
                            [&] {
                                ++asked;
                                return answer;
                            },
                        .stop =
                            [&] {
                                ++stopped;
                                // From here is_open answers false, as it would once the contact
                                // has really ended.
                                open = false;
                            },
                        .on_incoming = {}});
    ASSERT_TRUE(connect_and_list());
    w->actions().connect->trigger();
    // Gives a disconnect started in spite of the "no" time to show itself in the checks below.
    test_util::settle();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(stopped, 0);
    EXPECT_TRUE(w->connected());
    EXPECT_TRUE(session()->has_worker());
    EXPECT_EQ(register_statuses().size(), 1);  // no logout went out

    answer = true;
    w->actions().connect->trigger();
    ASSERT_TRUE(wait_disconnected());
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(stopped, 1);
    EXPECT_EQ(register_statuses().last(), QStringLiteral("OFF-V3.38"));
}

// The logout needs a connection of its own, and here that can only run inside the tunnel. Were the
// tunnel closed first, the directory would go on holding the station as logged in.
TEST_F(SessionTest, ThroughAProxyTheLogoutLeavesBeforeTheTunnelCloses) {
    lab::ProxyServerConfig c;
    c.udp = false;
    c.password = QStringLiteral("mine");
    c.directory_host = QStringLiteral("127.0.0.1");
    c.directory_port = directory.port();
    lab::ProxyServer proxy(c);
    settings().setValue(QStringLiteral("proxy/mode"), QStringLiteral("custom"));
    settings().setValue(QStringLiteral("proxy/host"), proxy.host());
    settings().setValue(QStringLiteral("proxy/port"), QString::number(proxy.port()));
    // Stored in capitals while the proxy has "mine": the connection must succeed all the same, so
    // the case of the password must not matter.
    secrets->write(QStringLiteral("proxy/password"), QStringLiteral("MINE"));
    // The configured directory is not reachable: only the tunnel gets there.
    settings().setValue(QStringLiteral("server"), QStringLiteral("127.0.0.1:1"));

    ASSERT_TRUE(connect_and_list());
    // No direct transport was made, so the login and the list below came through the tunnel.
    EXPECT_EQ(last_direct(), nullptr);
    EXPECT_TRUE(directory.is_logged_in(QStringLiteral("EA4TST")));
    EXPECT_EQ(w->stations_panel()->station_count(), 2);
    const int opens = proxy.count_blocks(core::proxy::TCP_OPEN);
    EXPECT_EQ(opens, 2);  // login and listing

    w->actions().connect->trigger();
    ASSERT_TRUE(wait_disconnected());
    // Exactly one more open, 3 in all: the logout, sent while the proxy was still serving.
    EXPECT_EQ(proxy.count_blocks(core::proxy::TCP_OPEN), opens + 1);
    EXPECT_EQ(register_statuses().last(), QStringLiteral("OFF-V3.38"));
    EXPECT_FALSE(directory.is_logged_in(QStringLiteral("EA4TST")));
    // Waited for, because the proxy notices the end of the session on its own side, possibly a
    // little after the window shows it.
    EXPECT_TRUE(proxy.wait_serving(false, 2.0));
    EXPECT_EQ(status(), QStringLiteral("Disconnected"));
    // Our own end of the tunnel is no lost link.
    test_util::settle(20);
    EXPECT_FALSE(session()->reconnect_pending());
    EXPECT_FALSE(log_text().contains(QStringLiteral("was lost")));
}

TEST_F(SessionTest, TransportFailureIsShownAndConnectComesBack) {
    // Port 0 lets the system pick a free port. The listener is destroyed at the end of the block,
    // which leaves a number where nobody listens, so the connection is refused.
    int closed_port;
    {
        core::net::TcpListener l(QStringLiteral("127.0.0.1"), 0);
        closed_port = l.port();
    }
    settings().setValue(QStringLiteral("proxy/mode"), QStringLiteral("custom"));
    settings().setValue(QStringLiteral("proxy/host"), QStringLiteral("127.0.0.1"));
    settings().setValue(QStringLiteral("proxy/port"), QString::number(closed_port));
    w->actions().connect->trigger();
    ASSERT_TRUE(wait_until([&] { return !warnings().isEmpty(); }));
    // What follows the prefix is the detail of the network error, which can differ between
    // systems, so it is not compared.
    EXPECT_TRUE(
        warnings().first().startsWith(QStringLiteral("Could not reach the proxy 127.0.0.1: ")))
        << warnings().first().toStdString();
    EXPECT_EQ(status(), warnings().first());
    EXPECT_TRUE(w->actions().connect->isEnabled());
    // The failure comes before any work with the directory starts: no worker exists, and the
    // directory has seen no connection.
    EXPECT_FALSE(session()->has_worker());
    EXPECT_EQ(directory.connection_count(), 0);
}

TEST_F(SessionTest, FirstStartNoteFollowsTheStoredCallsign) {
    // The fixture starts with a callsign stored, so the note is hidden at first.
    EXPECT_FALSE(w->stations_panel()->first_start_shown());
    settings().remove(QStringLiteral("callsign"));
    // Accepting the preferences looks again; the panel's button opens them.
    int opened = 0;
    answer_settings([&](ui::SettingsDialog& d) {
        ++opened;
        EXPECT_GT(d.tabs->count(), d.general_tab);
        EXPECT_EQ(d.tabs->currentIndex(), d.general_tab);
        // Accepted with the callsign still missing, which is what brings the note up.
        d.accept();
    });
    emit w->stations_panel()->preferencesRequested();
    ASSERT_TRUE(wait_until([&] { return opened == 1; }));
    EXPECT_TRUE(w->stations_panel()->first_start_shown());
}

// Passwords that can only be kept for this run: the user is told once.
TEST_F(SessionTest, KeyringOutOfReachIsSaidInTheLogOnce) {
    // Comes before the writes, so both passwords meet the missing keyring; two failures must still
    // give a single line.
    secrets->set_reachable(false);
    secrets->write(QStringLiteral("password"), QStringLiteral("new"));
    secrets->write(QStringLiteral("proxy/password"), QStringLiteral("other"));
    test_util::settle();
    const QString line = QStringLiteral(
        "[The system keyring is not available; passwords are kept for this session only.]");
    EXPECT_EQ(log_text().count(line), 1) << log_text().toStdString();
}

// Favourites are stored per network, and the server setting decides which key is in force. They
// are read again when the preferences are accepted, not when the setting alone changes.
TEST_F(SessionTest, AcceptedPreferencesReloadTheFavouritesOfTheNetworkInForce) {
    settings().setValue(QStringLiteral("stations/favorites/parlonet"), QStringList{"EA2YY"});
    settings().setValue(QStringLiteral("stations/favorites/tarvo"), QStringList{"EA1XX", "EA3ZZ"});
    settings().setValue(QStringLiteral("server"), QStringLiteral("dir2.parlonet.net"));
    // Loaded at construction, before these keys existed.
    ASSERT_TRUE(w->stations_panel()->favorites().isEmpty());
    struct Row {
        const char* server;
        bool accept;
        QStringList favourites;
    };
    // A cancelled dialog changes nothing. An accepted one saves its own server:
    // with the Tarvo network switched off that is the first Parlonet server, so
    // the Parlonet favourites come back.
    for (const Row& row :
         {Row{"dir1.tarvo.net:5200", false, {}}, Row{"dir1.tarvo.net:5200", true, {"EA2YY"}}}) {
        // Written again for each row, since an accepted dialog replaces it with its own choice.
        settings().setValue(QStringLiteral("server"), QString::fromLatin1(row.server));
        bool opened = false;
        answer_settings([&](ui::SettingsDialog& d) {
            opened = true;
            if (row.accept)
                d.accept();
            else
                d.reject();
        });
        w->actions().preferences->trigger();
        EXPECT_TRUE(opened) << row.server;
        // In the first row the list stays empty although the setting already points at a network
        // with two stored favourites: cancelling reads nothing again.
        EXPECT_EQ(w->stations_panel()->favorites(), row.favourites) << row.server;
    }
    // A change of the list goes under the network in force now.
    emit w->stations_panel()->favoritesChanged({"EA5QQ"});
    EXPECT_EQ(settings().value(QStringLiteral("stations/favorites/parlonet")).toStringList(),
              QStringList{"EA5QQ"});
    // The other network's list must be untouched. The extra parentheses around the expected value
    // keep the macro from taking the comma inside the braces as the start of another argument.
    EXPECT_EQ(settings().value(QStringLiteral("stations/favorites/tarvo")).toStringList(),
              (QStringList{"EA1XX", "EA3ZZ"}));
}

}  // namespace
}  // namespace session_test
