#pragma once
// parlonet --demo: the client on a network of its own. The lab program
// (parlonet-lab demo) runs as a child process with a directory, answering
// stations, a proxy and the proxy list on loopback; the window gets a throw-away
// profile (an INI file in a temporary folder and secrets in memory) that reaches
// that directory through that proxy. The user's own settings and keyring are
// never touched, and the lab ends with the client, even when the client crashes
// (it stops when its standard input closes).

#include "app/secret_store.h"
#include "core/errors.h"

#include <QObject>
#include <QProcessEnvironment>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <optional>

class QApplication;
class QSocketNotifier;

namespace ui {

class MainWindow;

namespace demo {

class ChildProcess;

inline constexpr char DEMO_SWITCH[] = "--demo";
// Names the lab program to run instead of the one found beside the client.
inline constexpr char LAB_ENV[] = "PARLONET_LAB";
inline constexpr char LAB_NAME[] = "parlonet-lab";
inline constexpr int READY_TIMEOUT_MS = 10000;
inline constexpr char CALLSIGN[] = "DEMO1";
// Exit statuses of parlonet --demo when the demo network does not come up.
inline constexpr int EXIT_LAB_MISSING = 3;
inline constexpr int EXIT_LAB_FAILED = 4;

// True when one of the arguments after the program name is exactly "--demo".
bool wants_demo(const QStringList& args);

// The lab program: the one PARLONET_LAB names (whatever it is), else parlonet-lab
// beside the client (an installed copy), else the build tree's tools/lab. Empty
// when neither of the last two is an executable file.
QString find_lab(const QProcessEnvironment& env, const QString& app_dir);

// What the lab's ready line says.
struct Endpoints {
    QString directory_host;
    int directory_port = 0;
    QString proxy_host;
    int proxy_port = 0;
    QString web_url;  // proxy list and version file
    QString ca_file;  // the certificate authority the web server's certificate needs
    QString callsign;
    int stations = 0;
    QStringList peers;  // addresses of the stations that answer a call
};

// "demo ready key=value ... ca=PATH"; ca runs to the end of the line. Nothing
// when the line is no ready line or lacks the directory or the proxy.
std::optional<Endpoints> parse_ready_line(const QString& line);

// The demo's start-up inside an existing application: language (from the user's
// store, read only), lab, profile, window, event loop. Returns the exit status.
int run(QApplication& app);

}  // namespace demo

// Why the demo network did not come up; message() is for the user, translated.
class DemoError : public core::Error {
  public:
    enum class Kind { LabMissing, LabFailed };
    DemoError(Kind kind, const QString& text) : core::Error(text), kind_(kind) {}
    Kind kind() const { return kind_; }
    int exit_status() const {
        return kind_ == Kind::LabMissing ? demo::EXIT_LAB_MISSING : demo::EXIT_LAB_FAILED;
    }

  private:
    Kind kind_;
};

// The account the demo directory and proxy accept.
struct DemoAccount {
    QString callsign = QString::fromLatin1(demo::CALLSIGN);
    QString password;
    QString proxy_password;
    // Fresh random passwords, so the profile holds real secrets to keep safe.
    static DemoAccount fresh();
};

// The lab program as a child process.
class DemoLab : public QObject {
    Q_OBJECT

  public:
    DemoLab(QString program, DemoAccount account, QObject* parent = nullptr);
    // Stops the lab (see stop()).
    ~DemoLab() override;

    // Starts the lab and waits up to timeout_ms for its ready line. Throws
    // DemoError; the lab is stopped again when it fails.
    void start(int timeout_ms = demo::READY_TIMEOUT_MS);
    bool running() const;
    qint64 pid() const;
    const demo::Endpoints& endpoints() const { return endpoints_; }
    const DemoAccount& account() const { return account_; }
    // Closes the lab's input, on which it ends by itself; terminates it if it has
    // not within a moment, kills it after that. Bounded; idempotent.
    void stop();

  signals:
    // The lab ended while in use (not through stop()); detail says how.
    void died(const QString& detail);

  private:
    void on_finished();
    QString error_output();
    void keep_errors(const QByteArray& bytes);

    QString program_;
    DemoAccount account_;
    std::unique_ptr<demo::ChildProcess> child_;
    QSocketNotifier* out_notifier_ = nullptr;
    QSocketNotifier* err_notifier_ = nullptr;
    demo::Endpoints endpoints_;
    QByteArray errors_;  // the lab's standard error, last few lines
    bool stopping_ = false;
};

// The throw-away profile: settings in an INI file in a temporary folder, which
// goes with this object, and secrets in memory.
class DemoProfile {
  public:
    // Throws DemoError when no temporary folder can be made.
    DemoProfile();

    QString settings_file() const;
    std::unique_ptr<QSettings> open_settings() const;
    const std::shared_ptr<app::MemorySecretStore>& secrets() const { return secrets_; }

    // The account and the proxy choice that reach the demo directory through the
    // demo proxy; language when not empty.
    void prepare(const demo::Endpoints& endpoints, const DemoAccount& account,
                 const QString& language = QString());

  private:
    QTemporaryDir dir_;
    std::shared_ptr<app::MemorySecretStore> secrets_;
};

// Lab, profile and window together: what parlonet --demo runs, and what a test
// starts in-process to get the window.
class DemoSession : public QObject {
    Q_OBJECT

  public:
    struct Options {
        QString lab_program;  // empty: find_lab for this process
        int ready_timeout_ms = demo::READY_TIMEOUT_MS;
        QString language;  // stored in the profile when not empty
    };

    // Starts the lab, prepares the profile and creates the window (not shown).
    // Throws DemoError.
    static std::unique_ptr<DemoSession> start(const Options& options);
    // The window goes first (it may still log out through the lab), then the lab,
    // then the profile.
    ~DemoSession() override;

    MainWindow* window() const { return window_.get(); }
    DemoLab& lab() { return *lab_; }
    DemoProfile& profile() { return *profile_; }

    // The note in the window title.
    static QString title_note();

  private:
    DemoSession() = default;
    void on_lab_died(const QString& detail);

    // Destroyed bottom up: the window first (its logout still reaches the lab),
    // then the lab, then the profile it was set up in.
    std::unique_ptr<DemoProfile> profile_;
    std::unique_ptr<DemoLab> lab_;
    std::unique_ptr<MainWindow> window_;
};

}  // namespace ui
