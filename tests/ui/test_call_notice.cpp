// The notice of an incoming call, against a private D-Bus daemon started here
// (the test keyring's session bus is shared by parallel test programs): a fake
// notification service on one connection records what arrives, the notice
// sends on another. Windows are made active and inactive offscreen.

#include "tests/support/gui_app.h"
#include "tests/support/wait.h"
#include "tests/ui/ui_test_util.h"
#include "ui/flows/call_notice.h"

#include <gtest/gtest.h>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QDialog>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

using ui::CallNotice;

namespace {

// Upper limit of each single wait; a wait ends as soon as its condition holds.
constexpr int WAIT_MS = 5000;

using support::wait_until;

// Making one window active takes that state from the other, which is how the tests send the
// program's window to the background. False means the window was not active in time.
bool activate(QWidget* top) {
    top->show();
    top->activateWindow();
    return QTest::qWaitForWindowActive(top, WAIT_MS);
}

// Stands in for the desktop's notification server: records every call to the
// notification path and answers Notify with a fresh id.
class FakeNotifications : public QDBusVirtualObject {
  public:
    // The call is recorded before the reply goes out, so a caller that has its reply can rely on
    // finding the call in the list. The barrier below depends on this order.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        uint id = 0;
        {
            std::lock_guard lock(mutex_);
            calls_.append(message);
            // The id counts calls of every kind, this one included, so it starts at 1 and is never
            // 0. Notify, Barrier, Notify would get the ids 1 and 3 for the two notifications.
            id = uint(calls_.size());
        }
        if (message.member() == QLatin1String("Notify"))
            connection.send(message.createReply(QVariant::fromValue(id)));
        else
            connection.send(message.createReply());
        // True tells QtDBus that the message has been dealt with; on false it would answer with an
        // error of its own.
        return true;
    }
    QString introspect(const QString&) const override { return {}; }

    // Returns a copy in order of arrival, taken under the lock, so the caller can index it while
    // further calls come in.
    QList<QDBusMessage> notifies() const {
        std::lock_guard lock(mutex_);
        QList<QDBusMessage> out;
        for (const QDBusMessage& m : calls_)
            if (m.member() == QLatin1String("Notify")) out.append(m);
        return out;
    }
    // Looks through everything since the fake was made, so a member seen once stays received for
    // the rest of the test.
    bool received(const QString& member) const {
        std::lock_guard lock(mutex_);
        for (const QDBusMessage& m : calls_)
            if (m.member() == member) return true;
        return false;
    }

  private:
    mutable std::mutex mutex_;
    QList<QDBusMessage> calls_;
};

// Collects warnings while alive.
class WarningLog {
  public:
    WarningLog() {
        // The handler is a plain function and finds its log through this pointer, so it is set
        // before the handler goes in and cleared after it is taken out. Logs must not overlap: the
        // end of one clears the pointer for both.
        current_ = this;
        previous_ = qInstallMessageHandler(&WarningLog::handle);
    }
    ~WarningLog() {
        qInstallMessageHandler(previous_);
        current_ = nullptr;
    }
    QStringList lines;

  private:
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& text) {
        // Warnings and anything more severe are kept; debug and info texts are dropped.
        if (type != QtDebugMsg && type != QtInfoMsg && current_) current_->lines.append(text);
    }
    static inline WarningLog* current_ = nullptr;
    QtMessageHandler previous_ = nullptr;
};

// Each test gets its own bus, with the notice sending on the client connection. The notification
// service is absent until a test calls start_service(), so both situations can be tested. win is
// the window the notice belongs to, and other plays a foreign program that takes the front.
class CallNoticeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        support::gui_app();
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty()) GTEST_SKIP() << "dbus-daemon is not installed";
        ASSERT_TRUE(dir.isValid());

        // No service directories: nothing is started on demand, so a missing
        // service stays missing.
        const QString config = dir.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The single arg() fills both places of %1. The first address lets the daemon choose a
        // socket name in the folder; the second is the fixed path that the environment test relies
        // on. The policy lets any connection own any name, which registering the service needs.
        file.write(QStringLiteral(
                       "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                       "1.0//EN\"\n \"http://www.freedesktop.org/standards/dbus/1.0/"
                       "busconfig.dtd\">\n<busconfig>\n  <type>session</type>\n"
                       "  <listen>unix:dir=%1</listen>\n"
                       // Where libdbus looks for the session bus without an address.
                       "  <listen>unix:path=%1/bus</listen>\n  <auth>EXTERNAL</auth>\n"
                       "  <policy context=\"default\">\n"
                       "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                       "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n"
                       "  </policy>\n</busconfig>\n")
                       .arg(dir.path())
                       .toUtf8());
        // Closing writes out the buffered text; the daemon reads the file as soon as it starts.
        file.close();

        daemon_.setProgram(daemon);
        // Without forking the daemon stays the direct child of this process, so terminate() in
        // TearDown reaches it. It prints its address on descriptor 1, standard output.
        daemon_.setArguments({QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                              QStringLiteral("--print-address=1")});
        // Error output stays out of the address line and is left for the failure message below.
        daemon_.setProcessChannelMode(QProcess::SeparateChannels);
        daemon_.start();
        ASSERT_TRUE(daemon_.waitForStarted(WAIT_MS));
        const QDeadlineTimer deadline(WAIT_MS);
        // Output can arrive in pieces, so this waits for a complete line, with one deadline over
        // all passes. If none comes, the address stays empty and the assertion below stops the
        // test.
        while (!daemon_.canReadLine() && !deadline.hasExpired())
            daemon_.waitForReadyRead(int(deadline.remainingTime()));
        address = QString::fromUtf8(daemon_.readLine()).trimmed();
        ASSERT_FALSE(address.isEmpty()) << daemon_.readAllStandardError().toStdString();

        // QtDBus keeps connections by name for the whole process, and connecting under a known
        // name returns the existing one. A new number per test rules out getting the connection of
        // an earlier test's bus.
        static int serial = 0;
        ++serial;
        service_name = QStringLiteral("notice-service-%1").arg(serial);
        client_name = QStringLiteral("notice-client-%1").arg(serial);
        QDBusConnection client = QDBusConnection::connectToBus(address, client_name);
        ASSERT_TRUE(client.isConnected()) << client.lastError().message().toStdString();

        win = std::make_unique<QWidget>();
        win->setWindowTitle(QStringLiteral("Parlonet"));
        other = std::make_unique<QWidget>();
        notice = std::make_unique<CallNotice>(win.get());
        notice->set_bus(client);
    }

    void TearDown() override {
        // The notice holds a connection and was made with a pointer to win, so it goes before the
        // window and the bus.
        notice.reset();
        win.reset();
        other.reset();
        // TearDown also runs after a skipped or failed SetUp, where the names may still be empty
        // and the daemon not started. Disconnecting here also ends the service connection while
        // fake, which is registered on it, still exists.
        if (!service_name.isEmpty()) QDBusConnection::disconnectFromBus(service_name);
        if (!client_name.isEmpty()) QDBusConnection::disconnectFromBus(client_name);
        if (daemon_.state() != QProcess::NotRunning) {
            daemon_.terminate();
            if (!daemon_.waitForFinished(WAIT_MS)) {
                daemon_.kill();
                daemon_.waitForFinished(WAIT_MS);
            }
        }
        test_util::settle();
    }

    void start_service() {
        QDBusConnection service = QDBusConnection::connectToBus(address, service_name);
        ASSERT_TRUE(service.isConnected());
        // The object is registered before the name, so whoever sees the service on the bus already
        // finds something answering at its path.
        ASSERT_TRUE(service.registerVirtualObject(QLatin1String(CallNotice::PATH), &fake));
        ASSERT_TRUE(service.registerService(QLatin1String(CallNotice::SERVICE)));
    }

    // Everything the notice sent before this has been delivered once this
    // returns: the bus keeps one connection's messages in order.
    bool barrier_to_service() {
        // Not Peer.Ping: QtDBus answers that one itself, before the fake sees it.
        QDBusMessage ping = QDBusMessage::createMethodCall(
            QLatin1String(CallNotice::SERVICE), QLatin1String(CallNotice::PATH),
            QStringLiteral("org.parlonet.Test"), QStringLiteral("Barrier"));
        // This has to be the very connection the notice was given, looked up by name, because the
        // order holds only within one connection. The reply is what marks the point in time: after
        // a first barrier, received() is true from then on.
        QDBusPendingCall call = QDBusConnection(client_name).asyncCall(ping, WAIT_MS);
        return wait_until([&] { return call.isFinished(); }) && !call.isError() &&
               wait_until([&] { return fake.received(QStringLiteral("Barrier")); });
    }
    // For tests without a service: the bus daemon itself answers GetId. By the time its reply is
    // here, the daemon has handled what the client sent earlier.
    bool barrier_to_bus() {
        QDBusMessage get_id = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
        QDBusPendingCall call = QDBusConnection(client_name).asyncCall(get_id, WAIT_MS);
        return wait_until([&] { return call.isFinished(); }) && !call.isError();
    }

    QTemporaryDir dir;
    QProcess daemon_;
    QString address, service_name, client_name;
    FakeNotifications fake;
    std::unique_ptr<QWidget> win, other;
    std::unique_ptr<CallNotice> notice;
};

TEST_F(CallNoticeTest, InBackgroundOneNotificationNamesTheCallerAsPlainText) {
    start_service();
    ASSERT_TRUE(activate(win.get()));
    // Activating the second window puts win in the background, and the next line makes sure of it.
    ASSERT_TRUE(activate(other.get()));
    ASSERT_FALSE(win->isActiveWindow());

    const struct {
        const char* caller;
        const char* body;
    } cases[] = {
        {"EA4ABC", "EA4ABC is calling you"},
        {"<b>EB1XYZ</b>", "&lt;b&gt;EB1XYZ&lt;/b&gt; is calling you"},
        {"EA1 & EA2", "EA1 &amp; EA2 is calling you"},
        {"192.0.2.7", "192.0.2.7 is calling you"},
    };
    int expected = 0;
    for (const auto& c : cases) {
        notice->incoming_call(QString::fromUtf8(c.caller));
        ++expected;
        // Waiting for at least the expected number lets a surplus notification show up as a wrong
        // entry or a wrong final count instead of a timeout.
        ASSERT_TRUE(wait_until([&] { return fake.notifies().size() >= expected; })) << c.caller;
        const QDBusMessage m = fake.notifies().at(expected - 1);
        EXPECT_EQ(m.interface(), QLatin1String(CallNotice::INTERFACE));
        EXPECT_EQ(m.path(), QLatin1String(CallNotice::PATH));
        // Eight arguments: program name, id to replace, icon, summary, body, actions, hints and
        // expiry time. The body is therefore argument 4 and the expiry time argument 7.
        ASSERT_EQ(m.signature(), QStringLiteral("susssasa{sv}i"));
        const QList<QVariant> args = m.arguments();
        EXPECT_EQ(args.at(0).toString(), QStringLiteral("Parlonet"));
        // Id 0 replaces no earlier notification, so a second caller does not overwrite the first.
        EXPECT_EQ(args.at(1).toUInt(), 0u);
        EXPECT_FALSE(args.at(2).toString().isEmpty());
        EXPECT_EQ(args.at(3).toString(), QStringLiteral("Incoming call"));
        EXPECT_EQ(args.at(4).toString(), QString::fromUtf8(c.body)) << c.caller;
        // -1 leaves the expiry time to the notification server.
        EXPECT_EQ(args.at(7).toInt(), -1);
    }
    // One notification per call, no more.
    ASSERT_TRUE(barrier_to_service());
    EXPECT_EQ(fake.notifies().size(), expected);
}

TEST_F(CallNoticeTest, WindowNeverShownCountsAsBackground) {
    start_service();
    // SetUp only constructs win, so it is not active although no other window has been shown
    // either.
    notice->incoming_call(QStringLiteral("EA4ABC"));
    EXPECT_TRUE(wait_until([&] { return fake.notifies().size() == 1; }));
}

TEST_F(CallNoticeTest, NothingWhileTheProgramIsInFront) {
    start_service();
    // Both are children of win but end with the test body, before TearDown deletes win, so they
    // are not deleted twice.
    QDialog dialog(win.get());              // the preferences, say: the operator is at the program
    QWidget floating(win.get(), Qt::Tool);  // as a floating dock is
    const struct {
        const char* name;
        QWidget* front;
    } cases[] = {
        {"the window itself", win.get()},
        {"a dialog of the window", &dialog},
        {"a floating dock of the window", &floating},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(activate(c.front)) << c.name;
        notice->incoming_call(QStringLiteral("EA4ABC"));
        // Absence can only be checked after the barrier: a notification sent wrongly would have
        // arrived by then. The fake keeps its calls, so one from an earlier case would fail the
        // later ones too.
        ASSERT_TRUE(barrier_to_service()) << c.name;
        EXPECT_TRUE(fake.notifies().isEmpty()) << c.name;
    }
}

TEST_F(CallNoticeTest, NoServiceOrNoBusIsQuiet) {
    ASSERT_TRUE(activate(other.get()));
    {
        // The log covers only this block, so messages from starting the service further down do
        // not count.
        WarningLog log;
        notice->incoming_call(QStringLiteral("EA4ABC"));
        ASSERT_TRUE(barrier_to_bus());
        test_util::settle();

        // A connection that never reached a bus.
        CallNotice nowhere(win.get());
        // A name that was never connected gives a connection object that is not connected.
        nowhere.set_bus(QDBusConnection(QStringLiteral("notice-no-such-connection")));
        nowhere.incoming_call(QStringLiteral("EA4ABC"));
        test_util::settle();
        EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join(QLatin1Char('\n')).toStdString();
    }

    // The service coming up later gets the next call, and only that one.
    start_service();
    notice->incoming_call(QStringLiteral("EB1XYZ"));
    ASSERT_TRUE(wait_until([&] { return fake.notifies().size() == 1; }));
    // The body shows which call came through: had the first one been kept and sent later, EA4ABC
    // would be here.
    EXPECT_EQ(fake.notifies().at(0).arguments().at(4).toString(),
              QStringLiteral("EB1XYZ is calling you"));
}

// Sets or unsets environment variables for one scope.
class EnvironmentScope {
  public:
    ~EnvironmentScope() {
        for (auto it = saved_.cbegin(); it != saved_.cend(); ++it) {
            // An empty value and an unset variable are different states, and each is put back as
            // it was.
            if (it.value().has_value())
                qputenv(it.key().constData(), *it.value());
            else
                qunsetenv(it.key().constData());
        }
    }
    void set(const char* name, const std::optional<QByteArray>& value) {
        // Only the first call for a name saves the old value. The test below sets
        // DBUS_SESSION_BUS_ADDRESS twice, and the second call must not replace the original with
        // the unset state made by the first.
        if (!saved_.contains(name))
            saved_.insert(name, qEnvironmentVariableIsSet(name)
                                    ? std::optional<QByteArray>(qgetenv(name))
                                    : std::nullopt);
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }

  private:
    QMap<QByteArray, std::optional<QByteArray>> saved_;
};

TEST_F(CallNoticeTest, SessionBusOnlyFromTheEnvironmentsAddress) {
    start_service();
    ASSERT_TRUE(activate(other.get()));
    EnvironmentScope env;
    // No address: libdbus would find this bus in the runtime directory on its
    // own (or start one); the notice does not go looking.
    env.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    env.set("DBUS_STARTER_ADDRESS", std::nullopt);
    env.set("DBUS_STARTER_BUS_TYPE", std::nullopt);
    // The daemon also listens on the path "bus" in this folder, just where libdbus looks under
    // XDG_RUNTIME_DIR, so a search would find a working bus with the service on it.
    env.set("XDG_RUNTIME_DIR", dir.path().toLocal8Bit());
    env.set("DISPLAY", std::nullopt);
    {
        // No set_bus() here, so the notice has to work out its bus from the environment.
        CallNotice session(win.get());
        session.incoming_call(QStringLiteral("EA4ABC"));
        ASSERT_TRUE(barrier_to_service());
        EXPECT_TRUE(fake.notifies().isEmpty());
    }

    // With the address the session bus is used.
    env.set("DBUS_SESSION_BUS_ADDRESS", address.toLocal8Bit());
    // A new notice, made after the address is set and declared after env, so it is gone before the
    // variables are restored. A count of exactly one also shows that the earlier notice sent
    // nothing.
    CallNotice session(win.get());
    session.incoming_call(QStringLiteral("EB1XYZ"));
    ASSERT_TRUE(wait_until([&] { return fake.notifies().size() == 1; }));
    EXPECT_EQ(fake.notifies().at(0).arguments().at(4).toString(),
              QStringLiteral("EB1XYZ is calling you"));
}

}  // namespace
