// Secrets: the settings-file rule and the fall-back to memory on the in-memory
// store, and the QtKeychain store against a real Secret Service (a private one
// started by scripts/with-test-keyring) and against none at all.
//
// The keychain tests spawn this program again (KeychainChildProcess.Run) so that
// a value is read back by a new process and a process can start with no D-Bus.

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/secret_store.h"
#include "tests/support/gui_app.h"
#include "tests/support/printers.h"

namespace {

using app::KeychainSecretStore;
using app::MemorySecretStore;
using app::SecretStore;

const QString KEYS[] = {QStringLiteral("password"), QStringLiteral("proxy/password"),
                        QStringLiteral("ehamlog/password")};

QByteArray file_bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Counts sessionOnly signals and keeps the last message.
struct NoticeCounter {
    explicit NoticeCounter(SecretStore& store) {
        QObject::connect(&store, &SecretStore::sessionOnly, [this](const QString& m) {
            ++count;
            message = m;
        });
    }
    int count = 0;
    QString message;
};

class SettingsFile : public ::testing::Test {
  protected:
    void SetUp() override {
        support::gui_app();
        ASSERT_TRUE(tmp_.isValid());
        path_ = tmp_.filePath(QStringLiteral("parlonet-py.conf"));
        settings_ = std::make_unique<QSettings>(path_, QSettings::IniFormat);
    }
    // The file as it is on disk.
    QByteArray on_disk() {
        settings_->sync();
        return file_bytes(path_);
    }

    QTemporaryDir tmp_;
    QString path_;
    std::unique_ptr<QSettings> settings_;
};

TEST_F(SettingsFile, SavingMovesEverySecretOutOfTheSettingsFile) {
    MemorySecretStore store;
    for (const QString& key : KEYS) settings_->setValue(key, QStringLiteral("old-clear-text"));
    settings_->setValue(QStringLiteral("callsign"), QStringLiteral("EA4XYZ"));

    for (const QString& key : KEYS) {
        EXPECT_EQ(app::read_secret(store, *settings_, key), QStringLiteral("old-clear-text"));
        app::save_secret(store, *settings_, key, QStringLiteral("new secret ") + key);
    }

    const QByteArray disk = on_disk();
    EXPECT_FALSE(disk.contains("old-clear-text"));
    EXPECT_FALSE(disk.contains("new secret"));
    EXPECT_TRUE(disk.contains("EA4XYZ"));
    for (const QString& key : KEYS) {
        EXPECT_FALSE(settings_->contains(key)) << key.toStdString();
        EXPECT_EQ(store.platform_contents().value(key), QStringLiteral("new secret ") + key);
        EXPECT_EQ(app::read_secret(store, *settings_, key), QStringLiteral("new secret ") + key);
    }
    EXPECT_FALSE(store.session_only());
}

TEST_F(SettingsFile, ReadTakesTheStoreFirstThenTheClearCopy) {
    MemorySecretStore store;
    EXPECT_EQ(app::read_secret(store, *settings_, QStringLiteral("password")), QString());

    // Spaces are part of a password.
    settings_->setValue(QStringLiteral("password"), QStringLiteral(" legacy "));
    EXPECT_EQ(app::read_secret(store, *settings_, QStringLiteral("password")),
              QStringLiteral(" legacy "));

    store.write(QStringLiteral("password"), QStringLiteral("kept"));
    EXPECT_EQ(app::read_secret(store, *settings_, QStringLiteral("password")),
              QStringLiteral("kept"));
}

TEST_F(SettingsFile, SavingAnEmptySecretClearsBothPlaces) {
    MemorySecretStore store;
    store.write(QStringLiteral("proxy/password"), QStringLiteral("in store"));
    settings_->setValue(QStringLiteral("proxy/password"), QStringLiteral("in file"));

    app::save_secret(store, *settings_, QStringLiteral("proxy/password"), QString());

    EXPECT_FALSE(store.platform_contents().contains(QStringLiteral("proxy/password")));
    EXPECT_FALSE(settings_->contains(QStringLiteral("proxy/password")));
    EXPECT_EQ(app::read_secret(store, *settings_, QStringLiteral("proxy/password")), QString());
}

TEST_F(SettingsFile, UnreachableStoreKeepsSecretsInMemoryAndSaysSoOnce) {
    MemorySecretStore store;
    store.set_reachable(false);
    NoticeCounter notices(store);
    EXPECT_EQ(store.notice(), QString());

    // Unchanged legacy copy (the user pressed OK): left alone, it is the only lasting one.
    settings_->setValue(QStringLiteral("proxy/password"), QStringLiteral("same"));
    // Stale legacy copy: a new password replaces it, and the old one must not come back.
    settings_->setValue(QStringLiteral("ehamlog/password"), QStringLiteral("stale"));

    app::save_secret(store, *settings_, QStringLiteral("password"), QStringLiteral("s3cret-a"));
    app::save_secret(store, *settings_, QStringLiteral("proxy/password"), QStringLiteral("same"));
    app::save_secret(store, *settings_, QStringLiteral("ehamlog/password"),
                     QStringLiteral("s3cret-b"));
    EXPECT_FALSE(store.write(QStringLiteral("other"), QStringLiteral("x")));
    store.remove(QStringLiteral("other"));

    EXPECT_TRUE(store.session_only());
    EXPECT_EQ(notices.count, 1);
    EXPECT_EQ(
        notices.message,
        QStringLiteral(
            "The system keyring is not available; passwords are kept for this session only."));
    EXPECT_EQ(store.notice(), notices.message);

    EXPECT_EQ(app::read_secret(store, *settings_, QStringLiteral("password")),
              QStringLiteral("s3cret-a"));
    EXPECT_EQ(app::read_secret(store, *settings_, QStringLiteral("proxy/password")),
              QStringLiteral("same"));
    EXPECT_EQ(app::read_secret(store, *settings_, QStringLiteral("ehamlog/password")),
              QStringLiteral("s3cret-b"));
    EXPECT_EQ(store.read(QStringLiteral("other")), std::nullopt);
    EXPECT_TRUE(store.platform_contents().isEmpty());

    const QByteArray disk = on_disk();
    EXPECT_FALSE(disk.contains("s3cret"));
    EXPECT_FALSE(disk.contains("stale"));
    EXPECT_TRUE(settings_->contains(QStringLiteral("proxy/password")));
}

TEST_F(SettingsFile, SecretsReadBeforeAFallBackAreStillKnown) {
    MemorySecretStore store;
    NoticeCounter notices(store);
    store.write(QStringLiteral("password"), QStringLiteral("from platform"));
    EXPECT_EQ(store.read(QStringLiteral("password")), QStringLiteral("from platform"));

    store.set_reachable(false);
    EXPECT_FALSE(store.write(QStringLiteral("proxy/password"), QStringLiteral("p")));
    EXPECT_EQ(notices.count, 1);
    EXPECT_EQ(store.read(QStringLiteral("password")), QStringLiteral("from platform"));
    EXPECT_EQ(store.read(QStringLiteral("proxy/password")), QStringLiteral("p"));
}

// --- QtKeychain --------------------------------------------------------------

struct ChildRun {
    bool finished = false;
    int exit_code = -1;
    QByteArray output;
    bool passed() const {
        return finished && exit_code == 0 && output.contains("[  PASSED  ] 1 test");
    }
};

// Runs KeychainChildProcess.Run in a new process of this program. Started with
// posix_spawn rather than QProcess: after Qt's vfork-like clone the thread
// sanitizer loses track of this process's locks (and later refuses new
// threads), which would bury the keychain thread's hand-overs in false reports.
ChildRun run_child(const QProcessEnvironment& env) {
    ChildRun run;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    const QByteArray program = QFile::encodeName(QCoreApplication::applicationFilePath());
    QByteArray filter = "--gtest_filter=KeychainChildProcess.Run";
    char* argv[] = {const_cast<char*>(program.constData()), filter.data(), nullptr};
    QList<QByteArray> env_bytes;
    for (const QString& entry : env.toStringList()) env_bytes.append(entry.toLocal8Bit());
    std::vector<char*> envp;
    for (QByteArray& entry : env_bytes) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.constData(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return run;
    }
    // Everything it prints, until it closes its end or a minute has passed.
    QDeadlineTimer deadline(60000);
    char buf[4096];
    for (;;) {
        pollfd pfd{out[0], POLLIN, 0};
        const int ready =
            poll(&pfd, 1, static_cast<int>(qMax<qint64>(0, deadline.remainingTime())));
        if (ready <= 0) break;
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        run.output.append(buf, n);
    }
    close(out[0]);
    int status = 0;
    if (deadline.hasExpired()) kill(pid, SIGKILL);
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status) && !deadline.hasExpired()) {
        run.finished = true;
        run.exit_code = WEXITSTATUS(status);
    }
    return run;
}

QProcessEnvironment child_env(const char* mode) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PARLONET_SECRET_CHILD"), QString::fromLatin1(mode));
    return env;
}

QString unique_service() {
    return QStringLiteral("parlonet-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// The child's side: what it does is chosen by the parent through the environment.
TEST(KeychainChildProcess, Run) {
    const QString mode = qEnvironmentVariable("PARLONET_SECRET_CHILD");
    if (mode.isEmpty()) GTEST_SKIP() << "runs only when started by the keychain tests";
    if (mode == QLatin1String("exit-during-job")) {
        // An application of its own, so that it ends here, with a write the store
        // gave up waiting for still running.
        static int argc = 1;
        static char name[] = "parlonet-test";
        static char* argv[] = {name, nullptr};
        QCoreApplication app(argc, argv);
        KeychainSecretStore hasty(qEnvironmentVariable("PARLONET_SECRET_SERVICE"),
                                  std::chrono::milliseconds(0));
        EXPECT_FALSE(
            hasty.write(QStringLiteral("password"), qEnvironmentVariable("PARLONET_SECRET_VALUE")));
        return;
    }
    support::gui_app();

    if (mode == QLatin1String("expect")) {
        KeychainSecretStore store(qEnvironmentVariable("PARLONET_SECRET_SERVICE"),
                                  std::chrono::seconds(20));
        const auto value = store.read(QStringLiteral("password"));
        EXPECT_FALSE(store.session_only());
        if (qEnvironmentVariableIsSet("PARLONET_SECRET_EXPECT"))
            EXPECT_TRUE(value == qEnvironmentVariable("PARLONET_SECRET_EXPECT"))
                << "not the value the parent wrote";
        else
            EXPECT_FALSE(value.has_value()) << "a value the parent removed";
    } else if (mode == QLatin1String("no-service")) {
        const QString secret = qEnvironmentVariable("PARLONET_SECRET_VALUE");
        QSettings settings(qEnvironmentVariable("PARLONET_SECRET_INI"), QSettings::IniFormat);
        KeychainSecretStore store(QStringLiteral("parlonet-test-unreachable"),
                                  std::chrono::seconds(20));
        NoticeCounter notices(store);

        app::save_secret(store, settings, QStringLiteral("password"), secret);
        app::save_secret(store, settings, QStringLiteral("proxy/password"), secret + "-proxy");
        settings.sync();

        EXPECT_TRUE(store.session_only());
        EXPECT_EQ(notices.count, 1);
        EXPECT_EQ(notices.message, SecretStore::unavailable_text());
        EXPECT_TRUE(app::read_secret(store, settings, QStringLiteral("password")) == secret);
        EXPECT_TRUE(app::read_secret(store, settings, QStringLiteral("proxy/password")) ==
                    secret + "-proxy");
    } else {
        FAIL() << "unknown child mode";
    }
}

TEST(KeychainSecretStore, NoSecretServiceMeansThisSessionOnlyAndNothingInClear) {
    support::gui_app();
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString ini = tmp.filePath(QStringLiteral("parlonet-py.conf"));
    {
        QSettings settings(ini, QSettings::IniFormat);
        settings.setValue(QStringLiteral("proxy/password"), QStringLiteral("stale-clear-copy"));
    }
    const QString secret = QStringLiteral("nosvc-") + QUuid::createUuid().toString(QUuid::Id128);

    QProcessEnvironment env = child_env("no-service");
    // A session bus that does not exist.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=") + tmp.filePath(QStringLiteral("no-bus")));
    env.insert(QStringLiteral("PARLONET_SECRET_INI"), ini);
    env.insert(QStringLiteral("PARLONET_SECRET_VALUE"), secret);
    const ChildRun child = run_child(env);

    EXPECT_TRUE(child.passed()) << child.output.toStdString();
    // Neither the settings file nor anything the child printed holds the secret.
    EXPECT_FALSE(child.output.contains(secret.toUtf8()));
    const QByteArray disk = file_bytes(ini);
    EXPECT_FALSE(disk.contains(secret.toUtf8()));
    EXPECT_FALSE(disk.contains("stale-clear-copy"));
}

// Needs the private Secret Service of scripts/with-test-keyring.
class RealKeyring : public ::testing::Test {
  protected:
    void SetUp() override {
        if (qEnvironmentVariable("PARLONET_TEST_KEYRING") != QLatin1String("1")) {
            if (qEnvironmentVariable("CI") == QLatin1String("true"))
                FAIL() << "CI must run the tests under scripts/with-test-keyring";
            GTEST_SKIP() << "no test keyring: run the tests under scripts/with-test-keyring";
        }
        support::gui_app();
    }
};

TEST_F(RealKeyring, ValueWrittenIsReadBackByANewProcess) {
    const QString service = unique_service();
    KeychainSecretStore store(service, std::chrono::seconds(20));
    NoticeCounter notices(store);
    const QString first = QStringLiteral("kc-") + QUuid::createUuid().toString(QUuid::Id128);
    const QString second = QStringLiteral("kc-\u00f1and\u00fa ") + first;  // non-ASCII, spaces

    EXPECT_EQ(store.read(QStringLiteral("password")), std::nullopt);
    EXPECT_FALSE(store.session_only());

    QProcessEnvironment env = child_env("expect");
    env.insert(QStringLiteral("PARLONET_SECRET_SERVICE"), service);
    for (const QString& value : {first, second}) {
        ASSERT_TRUE(store.write(QStringLiteral("password"), value));
        env.insert(QStringLiteral("PARLONET_SECRET_EXPECT"), value);
        const ChildRun child = run_child(env);
        EXPECT_TRUE(child.passed()) << child.output.toStdString();
    }

    store.remove(QStringLiteral("password"));
    env.remove(QStringLiteral("PARLONET_SECRET_EXPECT"));
    const ChildRun child = run_child(env);
    EXPECT_TRUE(child.passed()) << child.output.toStdString();

    // Removing what is not there is not a failure of the store.
    store.remove(QStringLiteral("password"));
    EXPECT_FALSE(store.session_only());
    EXPECT_EQ(notices.count, 0);
}

TEST_F(RealKeyring, KeyringThatDoesNotAnswerInTimeCountsAsUnreachable) {
    const QString service = unique_service();
    {
        KeychainSecretStore hasty(service, std::chrono::milliseconds(0));
        NoticeCounter notices(hasty);
        EXPECT_FALSE(hasty.write(QStringLiteral("password"), QStringLiteral("late")));
        EXPECT_TRUE(hasty.session_only());
        EXPECT_EQ(notices.count, 1);
        EXPECT_EQ(hasty.read(QStringLiteral("password")), QStringLiteral("late"));
        // Destroyed here, while its write is still running.
    }
    // The abandoned job still completes, before the next one starts, and finds
    // no store to report to.
    KeychainSecretStore patient(service, std::chrono::seconds(20));
    EXPECT_EQ(patient.read(QStringLiteral("password")), QStringLiteral("late"));
    patient.remove(QStringLiteral("password"));
    EXPECT_EQ(patient.read(QStringLiteral("password")), std::nullopt);
    EXPECT_FALSE(patient.session_only());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(RealKeyring, ProgramEndsCleanlyWhileAJobRuns) {
    const QString service = unique_service();
    const QString value = QStringLiteral("x-") + QUuid::createUuid().toString(QUuid::Id128);
    QProcessEnvironment env = child_env("exit-during-job");
    env.insert(QStringLiteral("PARLONET_SECRET_SERVICE"), service);
    env.insert(QStringLiteral("PARLONET_SECRET_VALUE"), value);
    const ChildRun child = run_child(env);
    EXPECT_TRUE(child.passed()) << child.output.toStdString();
    EXPECT_FALSE(child.output.contains(value.toUtf8()));

    // The write was finished before the program ended.
    KeychainSecretStore store(service, std::chrono::seconds(20));
    EXPECT_EQ(store.read(QStringLiteral("password")), value);
    store.remove(QStringLiteral("password"));
}

// Waiting for the keyring must not run the GUI thread's events behind the
// caller's back: a timer or a queued call that fires in the middle of a read or
// a write finds the program in a state it does not expect.
TEST_F(RealKeyring, NothingElseRunsOnTheCallersThreadDuringAJob) {
    KeychainSecretStore store(unique_service(), std::chrono::seconds(20));
    QObject receiver;
    int timers = 0;
    int queued = 0;
    const auto arm = [&] {
        QTimer::singleShot(0, &receiver, [&] { ++timers; });
        QMetaObject::invokeMethod(
            &receiver, [&] { ++queued; }, Qt::QueuedConnection);
    };
    arm();
    EXPECT_TRUE(store.write(QStringLiteral("password"), QStringLiteral("w")));
    EXPECT_EQ(store.read(QStringLiteral("password")), QStringLiteral("w"));
    store.remove(QStringLiteral("password"));
    EXPECT_EQ(store.read(QStringLiteral("password")), std::nullopt);
    EXPECT_EQ(timers, 0);
    EXPECT_EQ(queued, 0);

    // A signal queued from another thread while the job runs waits as well.
    std::thread other([&] {
        QMetaObject::invokeMethod(
            &receiver, [&] { ++queued; }, Qt::QueuedConnection);
    });
    other.join();
    EXPECT_TRUE(store.write(QStringLiteral("password"), QStringLiteral("w2")));
    EXPECT_EQ(queued, 0);

    QDeadlineTimer deadline(5000);
    while ((timers < 1 || queued < 2) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(timers, 1);
    EXPECT_EQ(queued, 2);
    EXPECT_FALSE(store.session_only());
    store.remove(QStringLiteral("password"));
}

// The user closes the window while the preferences save a password: the quit is
// no sign of a broken keyring, and the password is kept.
TEST_F(RealKeyring, QuitDuringAWriteKeepsTheKeyring) {
    const QString service = unique_service();
    const QString value = QStringLiteral("q-") + QUuid::createUuid().toString(QUuid::Id128);
    KeychainSecretStore store(service, std::chrono::seconds(20));
    NoticeCounter notices(store);
    std::optional<bool> lasting;
    QTimer::singleShot(0, qApp, [&] {
        // Due at once: it would fire inside any event loop the write ran.
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        lasting = store.write(QStringLiteral("password"), value);
    });
    QTimer bound;  // the test's own limit, should the quit never come
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, qApp, [] { QCoreApplication::exit(7); });
    bound.start(20000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    bound.stop();

    ASSERT_TRUE(lasting.has_value());
    EXPECT_TRUE(*lasting);
    EXPECT_FALSE(store.session_only());
    EXPECT_EQ(notices.count, 0);

    QProcessEnvironment env = child_env("expect");
    env.insert(QStringLiteral("PARLONET_SECRET_SERVICE"), service);
    env.insert(QStringLiteral("PARLONET_SECRET_EXPECT"), value);
    const ChildRun child = run_child(env);
    EXPECT_TRUE(child.passed()) << child.output.toStdString();
    store.remove(QStringLiteral("password"));
}

}  // namespace
