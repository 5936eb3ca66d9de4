// The demo network: the lab's demo command (a directory reached through its
// proxy, answering stations, the proxy list), and the launcher of parlonet --demo
// (finding the lab, the throw-away profile, the lab's life tied to the client's).
//
// PARLONET_TEST_FIXED_PORTS: the demo's stations, proxy and directory bind the station
// ports 5198/5199 on 127.0.0.2-5, 127.0.0.9 and (the directory) 127.0.0.10.

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QMessageBox>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QThread>
#include <QTimer>

#include "app/settings.h"
#include "app/version.h"
#include "core/directory_client.h"
#include "core/errors.h"
#include "core/net/http_client.h"
#include "core/proxy_dispatcher.h"
#include "core/proxy_list.h"
#include "core/qso_packets.h"
#include "core/rtcp.h"
#include "tests/support/gui_app.h"
#include "ui/demo.h"
#include "ui/demo_process.h"
#include "ui/flows/update_flow.h"
#include "ui/main_window.h"
#include "ui/panels/log_panel.h"
#include "ui/panels/stations_panel.h"

#include <signal.h>
#include <sys/wait.h>
#include <QDeadlineTimer>
#include <condition_variable>
#include <mutex>
#include <set>

namespace {

using ui::DemoAccount;
using ui::DemoError;
using ui::DemoLab;
using ui::DemoSession;
using ui::demo::ChildProcess;
using ui::demo::Endpoints;
using ui::demo::parse_ready_line;

// Both programs come from the build tree, so they must be built before these tests run.
const QString LAB = QStringLiteral(PARLONET_BINARY_DIR "/tools/lab/parlonet-lab");
const QString CLIENT = QStringLiteral(PARLONET_BINARY_DIR "/ui/parlonet");

// Gone, or a zombie nobody reaps yet (an orphan whose new parent is slow).
bool process_gone(qint64 pid) {
    // The stat line reads like "4321 (name) S 1 ...", with the state letter two places after the
    // closing parenthesis. The last parenthesis is searched for because the name may itself
    // contain some. A file that cannot be opened, or a line without one, counts as gone.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray text = stat.readAll();
    const qsizetype paren = text.lastIndexOf(')');
    return paren < 0 || text.mid(paren + 2, 1) == "Z";
}

// For processes that are not children of the test, which it cannot wait for directly. The state is
// looked at before the deadline, so even a limit of 0 ms checks once.
bool wait_gone(qint64 pid, int ms = 5000) {
    const QDeadlineTimer deadline(ms);
    while (!process_gone(pid)) {
        if (deadline.hasExpired()) return false;
        QThread::msleep(10);
    }
    return true;
}

QStringList environment() {
    return QProcessEnvironment::systemEnvironment().toStringList();
}

// The lab's demo command with a known account, run the way the launcher runs it.
struct LabCommand {
    ChildProcess process;
    Endpoints endpoints;

    // Starts the lab and blocks until its ready line arrives, for at most 10 seconds. A
    // constructor cannot use the ASSERT macros, so a failed start is recorded with EXPECT and
    // leaves endpoints at its defaults; the test body goes on and must check what it relies on.
    explicit LabCommand(const QStringList& extra = {}) {
        EXPECT_TRUE(process.start(
            LAB,
            QStringList{QStringLiteral("demo"), QStringLiteral("--callsign"),
                        QStringLiteral("ea4tst"), QStringLiteral("--password"),
                        QStringLiteral("secret-1"), QStringLiteral("--proxy-password"),
                        QStringLiteral("tunnel-2")} +
                extra,
            environment()));
        const QString line = process.read_line(10000).value_or(QString());
        const auto parsed = parse_ready_line(line);
        // The lab's own error output goes into the message, since a port already in use would
        // otherwise look like a missing or empty ready line.
        EXPECT_TRUE(parsed) << "ready line: " << line.toStdString()
                            << " errors: " << process.read_available_errors().toStdString();
        if (parsed) endpoints = *parsed;
    }
    ~LabCommand() {
        // The stations use fixed ports, so the lab has to be gone before the next one starts. This
        // also runs after a test that has already ended the process, so signal() and wait() must
        // accept a finished child.
        process.signal(SIGTERM);
        process.wait(3000);
    }
};

// Collects control datagrams per address.
struct Answers {
    // Guards from, which the handlers fill while the test's own thread waits in wait_all().
    std::mutex mutex;
    std::condition_variable cv;
    // A set, so a station that sends several datagrams counts once, and wait_all(n) waits for n
    // different stations.
    std::set<QString> from;
    core::Handler handler(const QString& ip) {
        return core::make_handler([this, ip](const QByteArray&) {
            std::lock_guard lock(mutex);
            from.insert(ip);
            cv.notify_all();
        });
    }
    bool wait_all(size_t n) {
        std::unique_lock lock(mutex);
        // The condition is tested before sleeping, so answers that came before the call are not
        // missed. With n at 0 it holds at once, which is why the caller first makes sure that
        // there are peers.
        return cv.wait_for(lock, std::chrono::seconds(5), [&] { return from.size() >= n; });
    }
};

// The lab proxy serves one session at a time and frees it a moment after the
// previous client has gone; a test that comes back at once waits for that.
std::unique_ptr<core::ProxyDispatcher> open_proxy(const Endpoints& e, const QString& callsign,
                                                  const QString& password) {
    // The limit is looked at after a failed attempt, so at least one is made. Each attempt builds
    // a new dispatcher.
    const QDeadlineTimer deadline(2000);
    for (;;) {
        auto proxy = std::make_unique<core::ProxyDispatcher>(e.proxy_host, e.proxy_port, callsign,
                                                             password, 5.0);
        proxy->connect();
        proxy->start();
        try {
            proxy->wait_ready(0.2);
            return proxy;
        } catch (const core::ProxyBusy&) {
            // A busy proxy is the one failure that is tried again; once the 2 seconds are over,
            // the same exception goes on to the caller. Others, such as ProxyBadPassword, leave at
            // once, and the password test relies on that.
            proxy->stop();
            if (deadline.hasExpired()) throw;
            QThread::msleep(10);
        }
    }
}

// The client opens its connections with the proxy's factory, so directory traffic goes through the
// proxy. It is therefore logged out before that proxy is stopped.
core::DirectoryClient directory_through(core::ProxyDispatcher& proxy, const QString& callsign,
                                        const QString& password, const Endpoints& e) {
    return core::DirectoryClient(callsign, password, QStringLiteral("Test"), e.directory_host,
                                 QStringLiteral("3.38"), 5.0, e.directory_port,
                                 proxy.directory_factory());
}

TEST(DemoLabCommand, ItsProxyReachesTheDirectoryAndTheAnsweringStations) {
    LabCommand lab;
    const Endpoints& e = lab.endpoints;
    // Without peers the loops below would check nothing and still pass; this also stops the test
    // when the lab gave no ready line.
    ASSERT_FALSE(e.peers.isEmpty());
    // The lab was started with the callsign in lower case, so this checks that it reports it in
    // capitals.
    EXPECT_EQ(e.callsign, "EA4TST");

    auto proxy = open_proxy(e, QStringLiteral("EA4TST"), QStringLiteral("tunnel-2"));
    auto client =
        directory_through(*proxy, QStringLiteral("EA4TST"), QStringLiteral("secret-1"), e);
    EXPECT_TRUE(client.login(QStringLiteral("12:00")).startsWith(QLatin1String("OK")));
    const auto listing = client.fetch_stations();
    ASSERT_EQ(listing.stations.size(), e.stations);
    // Compared as a whole below: the listing must hold at least one station of each of the four
    // kinds and none of another kind.
    std::set<QString> kinds;
    QStringList listed_ips;
    for (const core::Station& s : listing.stations) {
        kinds.insert(s.kind());
        listed_ips.append(s.ip);
        EXPECT_TRUE(s.ip.startsWith(QLatin1String("127."))) << s.callsign.toStdString();
        EXPECT_FALSE(s.description.isEmpty()) << s.callsign.toStdString();
    }
    EXPECT_EQ(kinds, (std::set<QString>{"conference", "repeater", "link", "user"}));
    for (const QString& peer : e.peers)
        EXPECT_TRUE(listed_ips.contains(peer)) << peer.toStdString();

    // Every answering station answers a call that goes through the proxy.
    Answers answers;
    for (const QString& peer : e.peers) {
        // The peer is registered before anything is sent to it, so that a fast answer already
        // finds its handler. The second handler drops what it gets, so those datagrams do not
        // count as answers.
        proxy->register_peer(peer, answers.handler(peer), core::make_handler([](auto&) {}));
        proxy->send_ctrl(
            peer, core::qso_packets::build_sdes(QStringLiteral("EA4TST"), QStringLiteral("Test")));
    }
    EXPECT_TRUE(answers.wait_all(size_t(e.peers.size())));
    // The directory's control port answers the keepalive's PING with a port.
    std::mutex ping_mutex;
    std::condition_variable ping_cv;
    // The wait below ends when this holds a port, so the arrival of a datagram that does not parse
    // as a ping response is not enough.
    std::optional<int> nat_port;
    proxy->register_peer(e.directory_host, core::make_handler([&](const QByteArray& d) {
                             std::lock_guard lock(ping_mutex);
                             nat_port = core::rtcp::parse_ping_response(d);
                             ping_cv.notify_all();
                         }),
                         nullptr);
    proxy->send_ctrl(e.directory_host, core::rtcp::ping(QStringLiteral("EA4TST")));
    {
        // The inner scope releases ping_mutex before unregister_peer() is called; a handler
        // running at that moment needs the mutex to finish.
        std::unique_lock lock(ping_mutex);
        EXPECT_TRUE(
            ping_cv.wait_for(lock, std::chrono::seconds(5), [&] { return bool(nat_port); }));
    }
    proxy->unregister_peer(e.directory_host);
    for (const QString& peer : e.peers) proxy->send_ctrl(peer, core::qso_packets::build_bye());
    client.logout();
    // The handlers refer to answers and to the ping variables, which are declared after proxy and
    // so are destroyed before it. Stopping the proxy here happens while they still exist, and it
    // gives up the single session that open_proxy() needs next.
    proxy->stop();

    // The account and the proxy password are checked.
    auto wrong = open_proxy(e, QStringLiteral("EA4TST"), QStringLiteral("tunnel-2"));
    // The two refusals look different: a wrong account password comes back as a login reply that
    // does not start with OK, while a wrong proxy password makes open_proxy() throw.
    auto impostor = directory_through(*wrong, QStringLiteral("EA4TST"), QStringLiteral("guess"), e);
    EXPECT_FALSE(impostor.login(QStringLiteral("12:00")).startsWith(QLatin1String("OK")));
    wrong->stop();
    EXPECT_THROW(open_proxy(e, QStringLiteral("EA4TST"), QStringLiteral("GRANTE")),
                 core::ProxyBadPassword);
}

TEST(DemoLabCommand, ProxyListOverHttpsNamesTheDemoProxy) {
    LabCommand lab;
    const Endpoints& e = lab.endpoints;
    ASSERT_TRUE(e.web_url.startsWith(QLatin1String("https://127.0.0.1:")));
    core::net::HttpClient http;
    http.set_timeout(5.0);
    // The address is https on the loopback interface, which no public authority certifies, so the
    // client has to be given the CA file named in the ready line before it fetches.
    http.set_ca_file(e.ca_file);
    const auto list = core::proxy_list::fetch(http, QStringLiteral("EA4TST"), e.web_url);
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list.first().host, e.proxy_host);
    EXPECT_EQ(list.first().port, e.proxy_port);
    EXPECT_FALSE(list.first().busy());
}

TEST(DemoLabCommand, EndsOnAStopSignalOrWhenItsInputCloses) {
    struct Case {
        const char* what;
        std::function<void(ChildProcess&)> end;
    };
    const Case cases[] = {
        {"input closed", [](ChildProcess& p) { p.close_input(); }},
        {"SIGTERM", [](ChildProcess& p) { p.signal(SIGTERM); }},
        {"SIGINT", [](ChildProcess& p) { p.signal(SIGINT); }},
        {"SIGHUP", [](ChildProcess& p) { p.signal(SIGHUP); }},
    };
    for (const Case& c : cases) {
        // A new lab for each way of ending; it is destroyed at the end of the round, before the
        // next one needs the same ports.
        LabCommand lab;
        c.end(lab.process);
        const auto status = lab.process.wait(5000);
        ASSERT_TRUE(status) << c.what;
        // Tells a process that chose to exit from one killed by the signal's default action, which
        // would have no exit status to compare with 0.
        EXPECT_TRUE(WIFEXITED(*status)) << c.what;
        EXPECT_EQ(WEXITSTATUS(*status), 0) << c.what;
    }
    // Told to ignore its input, it keeps running without one.
    LabCommand lab({QStringLiteral("--ignore-stdin")});
    lab.process.close_input();
    // No status after 300 ms means that the lab is still running; the destructor then ends it with
    // SIGTERM.
    EXPECT_FALSE(lab.process.wait(300));
}

TEST(DemoLauncher, ReadyLineGivesTheEndpoints) {
    // Fields are separated by spaces, yet the path after ca= contains one, so the parser must take
    // the rest of the line as the path. That works because ca is the last field.
    const auto e = parse_ready_line(QStringLiteral(
        "demo ready directory=127.0.0.1:4000 proxy=127.0.0.1:4001 web=https://127.0.0.1:4002 "
        "callsign=DEMO1 stations=9 peers=127.0.0.2,127.0.0.3 ca=/tmp/a folder/ca.pem"));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->directory_host, "127.0.0.1");
    EXPECT_EQ(e->directory_port, 4000);
    EXPECT_EQ(e->proxy_host, "127.0.0.1");
    EXPECT_EQ(e->proxy_port, 4001);
    EXPECT_EQ(e->web_url, "https://127.0.0.1:4002");
    EXPECT_EQ(e->callsign, "DEMO1");
    EXPECT_EQ(e->stations, 9);
    EXPECT_EQ(e->peers, (QStringList{"127.0.0.2", "127.0.0.3"}));
    EXPECT_EQ(e->ca_file, "/tmp/a folder/ca.pem");

    // Each line must be refused as a whole instead of giving endpoints with gaps. The launcher can
    // then tell the ready line from other output of the lab.
    for (const char* line : {
             "demo ready proxy=127.0.0.1:4001",                           // no directory
             "demo ready directory=127.0.0.1:4000",                       // no proxy
             "demo ready directory=127.0.0.1:4000 proxy=127.0.0.1:port",  // bad port
             "directory on 127.0.0.1:4000, 9 stations",                   // another party's line
             "",
         })
        EXPECT_FALSE(parse_ready_line(QString::fromLatin1(line))) << line;
}

TEST(DemoLauncher, FindsTheLabNamedBesideTheClientOrInTheBuildTree) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // Creates the folders and a small script, with or without the owner's execute permission. An
    // ASSERT in here leaves just the lambda, not the test.
    auto make_program = [](const QString& path, bool executable) {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n");
        f.close();
        f.setPermissions(executable ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                    : QFile::ReadOwner | QFile::WriteOwner);
    };
    const QString installed = root.filePath("bin");
    make_program(installed + "/parlonet", true);
    make_program(installed + "/parlonet-lab", true);
    const QString build = root.filePath("build");
    make_program(build + "/ui/parlonet", true);
    make_program(build + "/tools/lab/parlonet-lab", true);
    const QString stale = root.filePath("stale");
    // It lies right beside the client, where the installed copy would be found, so the missing
    // execute permission is what must rule it out.
    make_program(stale + "/ui/parlonet-lab", false);  // not executable

    // The environments are built by hand and passed in, so a PARLONET_LAB set for the test run
    // cannot change the results.
    QProcessEnvironment none;
    QProcessEnvironment named;
    // No such file exists, and the case that uses it also has a lab beside the client. The
    // variable must win and come back unchecked, so a wrong name shows up as an error at the start
    // instead of being replaced in silence.
    named.insert(QStringLiteral("PARLONET_LAB"), QStringLiteral("/elsewhere/lab"));
    struct Case {
        const char* what;
        QProcessEnvironment env;
        QString app_dir;
        QString lab;
    };
    const Case cases[] = {
        {"installed copy", none, installed, installed + "/parlonet-lab"},
        {"build tree", none, build + "/ui", build + "/tools/lab/parlonet-lab"},
        {"the variable wins, as named", named, installed, "/elsewhere/lab"},
        {"not executable", none, stale + "/ui", ""},
        {"nothing there", none, root.filePath("empty"), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ui::demo::find_lab(c.env, c.app_dir), c.lab) << c.what;
}

// A stand-in for the lab: a shell script that records its process id.
QString fake_lab(const QTemporaryDir& dir, const QByteArray& body) {
    const QString path = dir.filePath("fake-lab");
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    // The shell writes its own process id first. Bodies that end in "exec cat" replace the shell
    // but keep that id, so the recorded number still belongs to the process left running, which
    // lasts until its input closes.
    f.write("#!/bin/sh\necho $$ > '" + dir.filePath("pid").toLocal8Bit() + "'\n" + body + "\n");
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

TEST(DemoLauncher, ALabThatIsMissingOrNeverReadyFailsClearlyAndLeavesNothingRunning) {
    support::gui_app();
    struct Case {
        const char* what;
        QByteArray script;  // empty: no program at all
        DemoError::Kind kind;
        QString says;
    };
    const Case cases[] = {
        {"missing", "", DemoError::Kind::LabMissing, "PARLONET_LAB"},
        {"fails at once", "echo 'demo: bind 127.0.0.2:5199: address in use' >&2; exit 1",
         DemoError::Kind::LabFailed, "address in use"},
        {"never ready", "exec cat >/dev/null", DemoError::Kind::LabFailed, "did not get ready"},
        {"says something else", "echo hello; exec cat >/dev/null", DemoError::Kind::LabFailed,
         "did not get ready"},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const QString program =
            c.script.isEmpty() ? dir.filePath("no-such-lab") : fake_lab(dir, c.script);
        DemoLab lab(program, DemoAccount::fresh());
        // start() may wait 400 ms for the ready line; the 3 seconds leave room for ending the
        // process but would catch a wait without limit.
        QDeadlineTimer took(3000);
        try {
            lab.start(400);
            // Reached when start() returns normally, which no case here may do.
            ADD_FAILURE() << c.what << ": started";
        } catch (const DemoError& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.what;
            EXPECT_TRUE(e.message().contains(c.says)) << c.what << ": " << e.what();
            if (c.script.isEmpty()) {
                EXPECT_TRUE(e.message().contains(program)) << e.what();
                EXPECT_EQ(e.exit_status(), ui::demo::EXIT_LAB_MISSING);
            } else {
                EXPECT_EQ(e.exit_status(), ui::demo::EXIT_LAB_FAILED);
            }
        }
        EXPECT_FALSE(took.hasExpired()) << c.what;
        EXPECT_FALSE(lab.running()) << c.what;
        // With no program there is no pid file, and the check is skipped. The lab object is still
        // alive here, so start() itself must have ended the process before throwing, not the
        // destructor.
        QFile pid_file(dir.filePath("pid"));
        if (pid_file.open(QIODevice::ReadOnly)) {
            EXPECT_TRUE(process_gone(pid_file.readAll().trimmed().toLongLong())) << c.what;
        }
    }
}

class DemoSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        support::gui_app();
        // Turns the standard configuration and data paths into test locations for the whole
        // process, for code that asks QStandardPaths for them.
        QStandardPaths::setTestModeEnabled(true);
    }
    static DemoSession::Options options() {
        DemoSession::Options o;
        // The program is named outright, so these tests do not depend on the search that
        // find_lab() does.
        o.lab_program = LAB;
        return o;
    }
};

TEST_F(DemoSessionTest, ProfileReachesTheDemoDirectoryAndTheUserStoreIsUntouched) {
    QString user_file;
    QByteArray user_before;
    {
        auto user = app::settings::open_store();
        user->setValue(QStringLiteral("callsign"), QStringLiteral("EA4OWN"));
        user->setValue(QStringLiteral("proxy/mode"), QStringLiteral("auto"));
        // sync() writes the settings out, so the bytes read next are what is really on disk. They
        // are compared again after the session has ended.
        user->sync();
        user_file = user->fileName();
        QFile f(user_file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        user_before = f.readAll();
    }

    DemoSession::Options o = options();
    o.language = QStringLiteral("es");
    auto session = DemoSession::start(o);
    ui::MainWindow* window = session->window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->windowTitle().endsWith(DemoSession::title_note()))
        << window->windowTitle().toStdString();

    const Endpoints e = session->lab().endpoints();
    const DemoAccount account = session->lab().account();
    const QString settings_file = session->profile().settings_file();
    {
        QSettings s(settings_file, QSettings::IniFormat);
        // The values are compared as strings because an INI file stores text: a port or a switch
        // comes back as such after a new read.
        const QHash<QString, QString> expected{
            {"language", "es"},
            {"callsign", "DEMO1"},
            {"description", "Demo station"},
            {"server", QStringLiteral("127.0.0.10:%1").arg(e.directory_port)},
            {"proxy/mode", "custom"},
            {"proxy/host", "127.0.0.1"},
            {"proxy/port", QString::number(e.proxy_port)},
            {"aprs/enabled", "0"},
            {"ehamlog/enabled", "0"},
        };
        for (auto it = expected.begin(); it != expected.end(); ++it)
            EXPECT_EQ(s.value(it.key()).toString(), it.value()) << it.key().toStdString();
        // No secret in the file, under its key or anywhere else.
        EXPECT_FALSE(s.contains("password"));
        EXPECT_FALSE(s.contains("proxy/password"));
    }
    QFile ini(settings_file);
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QByteArray ini_bytes = ini.readAll();
    EXPECT_FALSE(ini_bytes.contains(account.password.toUtf8()));
    EXPECT_FALSE(ini_bytes.contains(account.proxy_password.toUtf8()));

    // The secrets are in the window's store, which is the memory one.
    EXPECT_EQ(&window->secrets(), session->profile().secrets().get());
    const auto& held = session->profile().secrets()->platform_contents();
    EXPECT_EQ(held.value("password"), account.password);
    EXPECT_EQ(held.value("proxy/password"), account.proxy_password);
    EXPECT_GE(account.password.size(), 12);
    EXPECT_NE(account.password, account.proxy_password);

    // What the profile holds is enough to log in through the demo proxy.
    {
        QSettings s(settings_file, QSettings::IniFormat);
        const QString server = s.value("server").toString();
        // Just the proxy's host and port are filled in, as open_proxy() reads nothing else from
        // the endpoints.
        Endpoints from_profile;
        from_profile.proxy_host = s.value("proxy/host").toString();
        from_profile.proxy_port = s.value("proxy/port").toInt();
        auto proxy = open_proxy(from_profile, s.value("callsign").toString(),
                                *window->secrets().read("proxy/password"));
        // The setting holds host and port in one string: section(':', 0, 0) gives the part before
        // the colon and section(':', 1) the part after it. The name sent along is empty here.
        core::DirectoryClient client(s.value("callsign").toString(),
                                     *window->secrets().read("password"), QString(),
                                     server.section(':', 0, 0), QStringLiteral("3.38"), 5.0,
                                     server.section(':', 1).toInt(), proxy->directory_factory());
        EXPECT_TRUE(client.login(QStringLiteral("12:00")).startsWith(QLatin1String("OK")));
        EXPECT_EQ(client.fetch_stations().stations.size(), e.stations);
        client.logout();
        proxy->stop();
    }

    const qint64 lab_pid = session->lab().pid();
    ASSERT_GT(lab_pid, 0);
    // Other users may read a command line: no password on the lab's.
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(lab_pid));
    ASSERT_TRUE(cmdline.open(QIODevice::ReadOnly));
    const QByteArray args = cmdline.readAll();
    // Shows that the command line was really read; an empty one would pass the two password checks
    // below without proving anything.
    EXPECT_TRUE(args.contains("demo"));
    EXPECT_FALSE(args.contains(account.password.toUtf8()));
    EXPECT_FALSE(args.contains(account.proxy_password.toUtf8()));
    // Taken as a string now, since the profile goes away with the session in the next step.
    const QString profile_dir = QFileInfo(settings_file).path();
    session.reset();
    // Looked at once, without waiting: destroying the session must already have ended the lab, and
    // removed the profile's folder too.
    EXPECT_TRUE(process_gone(lab_pid));
    EXPECT_FALSE(QFileInfo::exists(profile_dir));

    QFile f(user_file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), user_before);
}

// Runs the event loop until pred holds or ms pass.
template <typename Pred>
bool spin_until(Pred pred, int ms = 10000) {
    const QDeadlineTimer deadline(ms);
    // Answers from the network reach the window through the event loop, so a plain sleep would
    // hold up the very change that is awaited. The condition is tested before the deadline, so one
    // that already holds succeeds at once.
    while (!pred()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// What a user without an account does: start the demo, press Connect, see the
// stations, disconnect; their own settings file never changes.
TEST_F(DemoSessionTest, ConnectInTheWindowListsTheDemoStations) {
    QString user_file;
    QByteArray user_before;
    {
        auto user = app::settings::open_store();
        user->setValue(QStringLiteral("callsign"), QStringLiteral("EA4OWN"));
        user->setValue(QStringLiteral("server"), QStringLiteral("dir1.parlonet.net"));
        user->sync();
        user_file = user->fileName();
        QFile f(user_file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        user_before = f.readAll();
    }

    auto session = DemoSession::start(options());
    ui::MainWindow* w = session->window();
    ASSERT_NE(w, nullptr);
    w->show();
    const int stations = session->lab().endpoints().stations;
    ASSERT_GT(stations, 0);
    EXPECT_FALSE(w->stations_panel()->first_start_shown());

    // One action serves both directions: the first trigger connects and changes its text to
    // Disconnect, and the second one disconnects.
    QAction* connect = w->actions().connect;
    ASSERT_TRUE(connect->isEnabled());
    connect->trigger();
    ASSERT_TRUE(spin_until([&] { return w->stations_panel()->station_count() == stations; }))
        << w->status_text().toStdString();
    EXPECT_TRUE(w->connected());
    EXPECT_EQ(w->status_text(), QStringLiteral("Directory: %1 of %1 stations").arg(stations));
    EXPECT_EQ(connect->text(), QStringLiteral("Disconnect"));

    connect->trigger();
    // Both conditions matter: the state can change before the action is enabled again, and the
    // texts checked next belong to the finished disconnect.
    ASSERT_TRUE(spin_until([&] { return !w->connected() && connect->isEnabled(); }))
        << w->status_text().toStdString();
    EXPECT_EQ(w->status_text(), QStringLiteral("Disconnected"));
    EXPECT_EQ(w->stations_panel()->station_count(), 0);
    w->close();
    session.reset();

    QFile f(user_file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), user_before);
}

TEST_F(DemoSessionTest, TheUpdateCheckAsksTheDemoWebServer) {
    auto session = DemoSession::start(options());
    ui::UpdateFlow* flow = session->window()->update_flow();
    bool done = false;
    QEventLoop loop;
    // With loop as the context object the connection ends when loop is destroyed, which is before
    // done, so the lambda cannot write to a variable that is gone.
    QObject::connect(flow, &ui::UpdateFlow::checkDone, &loop, [&] {
        done = true;
        loop.quit();
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    session->window()->check_updates(true);
    // The check may finish before the loop runs, and quit() has no effect on a loop that has not
    // started; without this test exec() would then wait for the 10 second timer.
    if (!done) loop.exec();
    ASSERT_TRUE(done);
    // The demo serves this very version: the answer is "latest", where the
    // maker's site would give news or, offline, an error.
    QStringList answers;
    for (auto* box : session->window()->findChildren<QMessageBox*>())
        if (box->isVisible()) answers.append(box->text());
    // All visible boxes are joined into one text, so a second, unexpected message fails the
    // comparison as well.
    EXPECT_EQ(answers.join(u'|').toStdString(),
              QStringLiteral("You are running the latest version (%1).")
                  .arg(QString::fromLatin1(app::APP_VERSION))
                  .toStdString());
}

TEST_F(DemoSessionTest, ALabThatDiesIsReportedInTheWindow) {
    auto session = DemoSession::start(options());
    QString detail;
    QEventLoop loop;
    QObject::connect(&session->lab(), &DemoLab::died, &loop, [&](const QString& d) {
        detail = d;
        loop.quit();
    });
    // Ends the loop if no report comes; detail then stays empty, and the check after exec() fails
    // instead of hanging. SIGKILL leaves the lab no time to say anything, so its end has to be
    // noticed from this side.
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    ::kill(pid_t(session->lab().pid()), SIGKILL);
    loop.exec();
    ASSERT_FALSE(detail.isEmpty()) << "no report of the lab's end";

    // quit() lets the event in progress finish, so slots that the same signal calls directly have
    // run by now, and the box can be looked up without more waiting.
    auto* box = session->window()->findChild<QMessageBox*>(QStringLiteral("demo_lab_died"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    // The box must not interpret markup in its text.
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_TRUE(box->text().contains(QLatin1String("demo network has stopped")))
        << box->text().toStdString();
    const QString log = session->window()->log_panel()->view()->toPlainText();
    EXPECT_TRUE(log.contains(QLatin1String("[The demo network has stopped"))) << log.toStdString();
    box->close();
}

// parlonet --demo itself, in a home of its own so not even the user's files are read.
class DemoProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        env_ = QProcessEnvironment::systemEnvironment();
        // The XDG variables take precedence over the defaults below HOME, so all three are
        // replaced; an inherited XDG_CONFIG_HOME would still lead to the user's own settings.
        env_.insert("HOME", home_.path());
        env_.insert("XDG_CONFIG_HOME", home_.filePath("config"));
        env_.insert("XDG_DATA_HOME", home_.filePath("data"));
        // Lets the client run its windows without a display.
        env_.insert("QT_QPA_PLATFORM", "offscreen");
        env_.insert("PARLONET_LAB", LAB);
    }
    void start_client() {
        // A new object for every start; assigning it destroys the one from the run before.
        client_ = std::make_unique<ChildProcess>();
        ASSERT_TRUE(client_->start(CLIENT, {QStringLiteral("--demo")}, env_.toStringList()));
    }
    // Standard error until the client ends, or for at most ms.
    QByteArray errors_until_end(int ms) {
        QByteArray err;
        const QDeadlineTimer deadline(ms);
        while (!client_->wait(0) && !deadline.hasExpired()) {
            // Read in small steps while the client runs, so that a full pipe cannot block it. The
            // read after the loop picks up what was written between the last step and the end.
            err += client_->read_available_errors();
            QThread::msleep(10);
        }
        return err + client_->read_available_errors();
    }
    // The lab's process id from the client's ready note; 0 when it never came.
    qint64 start_and_wait_ready() {
        start_client();
        QByteArray err;
        const QDeadlineTimer deadline(15000);
        while (!deadline.hasExpired() && !client_->wait(0)) {
            QThread::msleep(10);
            err += client_->read_available_errors();
            // The text is collected in err because the note can arrive in pieces; the closing
            // parenthesis is required so that a number cut in half is not taken. The opening text
            // has 13 characters: "(lab process 4321)" at 0 ends at 17, which leaves mid(13, 4), or
            // 4321.
            const qsizetype at = err.indexOf("(lab process ");
            const qsizetype end = err.indexOf(')', at);
            if (at >= 0 && end > at) return err.mid(at + 13, end - at - 13).toLongLong();
        }
        // A function that returns a value cannot use ASSERT, so the failure is recorded here and
        // the 0 makes the caller stop.
        ADD_FAILURE() << "no ready note: " << err.toStdString();
        return 0;
    }
    QTemporaryDir home_;
    QProcessEnvironment env_;
    std::unique_ptr<ChildProcess> client_;
};

TEST_F(DemoProgram, TheLabEndsWithTheClientHoweverTheClientEnds) {
    // SIGTERM lets the client close down in order. SIGKILL gives it no chance to run any code, so
    // the lab's end cannot depend on the client's cleanup.
    for (const int signal : {SIGTERM, SIGKILL}) {
        const qint64 lab = start_and_wait_ready();
        ASSERT_GT(lab, 0);
        EXPECT_FALSE(process_gone(lab));
        client_->signal(signal);
        const auto status = client_->wait(10000);
        ASSERT_TRUE(status) << signal;
        if (signal == SIGTERM) {
            // Closed the normal way.
            EXPECT_TRUE(WIFEXITED(*status));
            EXPECT_EQ(WEXITSTATUS(*status), 0);
        }
        // The lab is the client's child, not the test's, and may end a little after it, so it is
        // polled through its process id.
        EXPECT_TRUE(wait_gone(lab)) << "lab left running after signal " << signal;
    }
    // Nothing was written into the home's settings.
    EXPECT_FALSE(QFileInfo::exists(home_.filePath("config/ham/parlonet-py.conf")));
}

TEST_F(DemoProgram, ALabThatIsMissingOrFailsGivesAnExitStatusOfItsOwn) {
    QTemporaryDir dir;
    struct Case {
        const char* what;
        QString lab;
        int status;
        QByteArray says;
    };
    const Case cases[] = {
        {"missing", home_.filePath("no-such-lab"), ui::demo::EXIT_LAB_MISSING, "no-such-lab"},
        {"fails", fake_lab(dir, "echo 'demo: bind 127.0.0.2:5199: address in use' >&2; exit 1"),
         ui::demo::EXIT_LAB_FAILED, "address in use"},
    };
    for (const Case& c : cases) {
        // Replaces the working lab set in SetUp(), so the client meets the failure on its normal
        // way through the variable.
        env_.insert("PARLONET_LAB", c.lab);
        start_client();
        const QByteArray err = errors_until_end(10000);
        // The client has had its 10 seconds by now, so this just fetches the status; one that is
        // still running gives none, and the ASSERT stops the test.
        const auto status = client_->wait(0);
        ASSERT_TRUE(status) << c.what;
        EXPECT_TRUE(WIFEXITED(*status)) << c.what;
        EXPECT_EQ(WEXITSTATUS(*status), c.status) << c.what;
        EXPECT_TRUE(err.contains(c.says)) << c.what << ": " << err.toStdString();
    }
}

}  // namespace
