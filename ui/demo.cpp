/*
 * Runs the application against a private demo network, a child process called the lab.
 * DemoSession::start() makes a temporary profile, starts the lab with fresh passwords, waits for
 * the line that names its endpoints, writes them into the profile and only then builds the main
 * window on it. From then on socket notifiers drain the lab's output in the event loop, and the
 * end of that output leads through on_finished() and the died signal to a message in the window. A
 * failure during the start travels as a DemoError to run(), which prints it and returns its exit
 * status.
 */
#include "ui/demo.h"

#include <sys/wait.h>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>

#include "app/settings.h"
#include "app/version.h"
#include "ui/demo_process.h"
#include "ui/flows/update_flow.h"
#include "ui/languages.h"
#include "ui/main_window.h"
#include "ui/message_box.h"
#include "ui/panels/log_panel.h"
#include "ui/startup.h"
#include "ui/stop_signals.h"

namespace ui {

namespace demo {

bool wants_demo(const QStringList& args) {
    // The search starts at index 1 because index 0 is the program's own name.
    return args.indexOf(QLatin1String(DEMO_SWITCH), 1) >= 0;
}

QString find_lab(const QProcessEnvironment& env, const QString& app_dir) {
    const QString named = env.value(QLatin1String(LAB_ENV));
    // A named program is used as named, so a wrong name is reported, not replaced.
    if (!named.isEmpty()) return named;
    // Looks beside the application first, then in the build tree's tools/lab. If neither holds an
    // executable file the result is empty, which DemoLab::start() reports as a missing lab.
    const QDir dir(app_dir);
    const QString name = QString::fromLatin1(LAB_NAME);
    for (const QString& candidate :
         {dir.filePath(name), dir.filePath(QStringLiteral("../tools/lab/") + name)}) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable()) return QDir::cleanPath(info.absoluteFilePath());
    }
    return QString();
}

// Reads "demo ready directory=localhost:5200 proxy=localhost:8100 ca=/tmp/my ca.pem" and the like.
// Fields may come in any order except ca, unknown keys are skipped, and nullopt means that the
// line is not a usable ready line.
std::optional<Endpoints> parse_ready_line(const QString& line) {
    const QString head = QStringLiteral("demo ready ");
    if (!line.startsWith(head)) return std::nullopt;
    QString rest = line.mid(head.size()).trimmed();
    Endpoints e;
    // ca= is last and may hold blanks.
    const qsizetype ca = rest.indexOf(QLatin1String(" ca="));
    // Cut off before the rest is split at blanks: in the example above ca_file becomes "/tmp/my
    // ca.pem" instead of being torn in two.
    if (ca >= 0) {
        e.ca_file = rest.mid(ca + 4);
        rest.truncate(ca);
    } else if (rest.startsWith(QLatin1String("ca="))) {
        e.ca_file = rest.mid(3);
        rest.clear();
    }
    auto host_port = [](const QString& value, QString& host, int& port) {
        // The last colon separates the port, so a host that contains colons stays whole.
        const qsizetype colon = value.lastIndexOf(u':');
        bool ok = false;
        port = colon > 0 ? value.mid(colon + 1).toInt(&ok) : 0;
        host = colon > 0 ? value.left(colon) : QString();
        // Port 0 marks a bad value: "localhost:70000", "localhost:x" and ":5200" all end up with
        // it, and the check at the end then refuses the line for directory or proxy.
        if (!ok || port <= 0 || port > 65535) port = 0;
    };
    for (const QString& field : rest.split(u' ', Qt::SkipEmptyParts)) {
        const qsizetype eq = field.indexOf(u'=');
        if (eq <= 0) continue;
        const QString key = field.left(eq);
        const QString value = field.mid(eq + 1);
        if (key == QLatin1String("directory"))
            host_port(value, e.directory_host, e.directory_port);
        else if (key == QLatin1String("proxy"))
            host_port(value, e.proxy_host, e.proxy_port);
        else if (key == QLatin1String("web"))
            e.web_url = value;
        else if (key == QLatin1String("callsign"))
            e.callsign = value;
        else if (key == QLatin1String("stations"))
            e.stations = value.toInt();
        else if (key == QLatin1String("peers"))
            e.peers = value.split(u',', Qt::SkipEmptyParts);
    }
    // Directory and proxy are required. The other fields are optional and keep their defaults when
    // absent.
    if (e.directory_port == 0 || e.proxy_port == 0 || e.proxy_host.isEmpty()) return std::nullopt;
    return e;
}

namespace {

// Whether a box can reach a person: not on the platforms without a screen.
bool can_show_boxes() {
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

}  // namespace

int run(QApplication& app) {
    // The user's language, from their own store, which is only read.
    const QString lang = startup::install_language(app, *app::settings::open_store());
    std::unique_ptr<DemoSession> session;
    try {
        DemoSession::Options options;
        options.language = lang;
        session = DemoSession::start(options);
    } catch (const DemoError& e) {
        // Printed in every case, since a box may have no screen to appear on.
        std::fprintf(stderr, "parlonet --demo: %s\n", e.what());
        if (can_show_boxes()) {
            QMessageBox box(QMessageBox::Critical, DemoSession::tr("Demo network"), e.message());
            // The message can quote the lab's error output; as plain text, anything in it that
            // looks like markup is shown as it is.
            box.setTextFormat(Qt::PlainText);
            box.exec();
        }
        return e.exit_status();
    }
    session->window()->show();
    // Declared after session, so it is destroyed before the session and the window it refers to.
    const StopSignals stop(session->window());
    const demo::Endpoints& e = session->lab().endpoints();
    // For the terminal: where the network is, and which process it is.
    std::fprintf(
        stderr,
        "parlonet --demo: demo network ready, directory %s:%d, proxy %s:%d (lab process %lld)\n",
        qPrintable(e.directory_host), e.directory_port, qPrintable(e.proxy_host), e.proxy_port,
        static_cast<long long>(session->lab().pid()));
    // The session lives until this returns; destroying it then ends the lab through ~DemoLab().
    return QApplication::exec();
}

}  // namespace demo

// ---- account ------------------------------------------------------------------

namespace {

// Sixteen characters from the system's generator. The alphabet leaves out characters that are
// easily confused, such as l, I, O, 0 and 1.
QString random_password() {
    static const char ALPHABET[] = "abcdefghijkmnpqrstuvwxyzACDEFGHJKLMNPQRSTUVWXYZ23456789";
    QString text;
    for (int i = 0; i < 16; ++i)
        text +=
            QLatin1Char(ALPHABET[QRandomGenerator::system()->bounded(int(sizeof ALPHABET - 1))]);
    // The bound used above is sizeof minus 1 so that the string's closing NUL cannot be drawn.
    return text;
}

}  // namespace

// The two passwords are drawn independently, and each call gives new ones; the other fields keep
// their defaults.
DemoAccount DemoAccount::fresh() {
    DemoAccount a;
    a.password = random_password();
    a.proxy_password = random_password();
    return a;
}

// ---- lab ----------------------------------------------------------------------

namespace {

// What stop() gives the lab for each step: its own end after its input closed,
// then the end after SIGTERM, then after SIGKILL.
constexpr int QUIT_WAIT_MS = 3000;
constexpr int TERMINATE_WAIT_MS = 1500;
// The three steps together allow 3000 + 1500 + 1500 = 6000 ms, time during which the calling
// thread is blocked.
constexpr int KILL_WAIT_MS = 1500;
// The last bytes of the lab's error output kept for the messages.
constexpr qsizetype ERROR_KEEP = 2000;

}  // namespace

// Only stores its arguments; no process exists until start().
DemoLab::DemoLab(QString program, DemoAccount account, QObject* parent)
    : QObject(parent), program_(std::move(program)), account_(std::move(account)) {}

DemoLab::~DemoLab() {
    stop();
}

bool DemoLab::running() const {
    return child_ && child_->running();
}

qint64 DemoLab::pid() const {
    // 0 stands for no child, before a start or after a failed one.
    return child_ ? child_->pid() : 0;
}

QString DemoLab::error_output() {
    // Fetches what is still waiting in the pipe first, so the last words of a lab that has just
    // ended are included.
    if (child_) keep_errors(child_->read_available_errors());
    return QString::fromLocal8Bit(errors_).trimmed();
}

void DemoLab::keep_errors(const QByteArray& bytes) {
    errors_ += bytes;
    // Keeps the end, where the reason for a failure usually stands: 1900 bytes held plus 300 new
    // ones make 2200, and the oldest 200 are dropped.
    if (errors_.size() > ERROR_KEEP) errors_ = errors_.right(ERROR_KEEP);
}

// Blocks until the lab has printed its ready line, or throws a DemoError. The program is checked
// before stop(), so a missing program leaves a lab that is already running alone.
void DemoLab::start(int timeout_ms) {
    const QFileInfo info(program_);
    if (program_.isEmpty() || !info.isFile() || !info.isExecutable()) {
        const QString shown = program_.isEmpty() ? QString::fromLatin1(demo::LAB_NAME) : program_;
        throw DemoError(DemoError::Kind::LabMissing,
                        tr("The demo network program %1 was not found. Build it with ./run.sh "
                           "(it goes to build/tools/lab), or name it in the environment variable "
                           "%2.")
                            .arg(shown, QString::fromLatin1(demo::LAB_ENV)));
    }
    // Ends an earlier lab and deletes its notifiers before child_ is replaced, as they watch that
    // child's descriptors.
    stop();
    // stop() leaves this flag set. Without the reset the new lab could not be stopped, and its end
    // would not be reported.
    stopping_ = false;
    errors_.clear();
    child_ = std::make_unique<demo::ChildProcess>();
    // The passwords go in the environment: other users can read a command line.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PARLONET_DEMO_PASSWORD"), account_.password);
    env.insert(QStringLiteral("PARLONET_DEMO_PROXY_PASSWORD"), account_.proxy_password);
    // Its input stays open to us, so that it ends with us however we end.
    const QStringList args{QStringLiteral("demo"), QStringLiteral("--callsign"), account_.callsign,
                           QStringLiteral("--release"), QString::fromLatin1(app::APP_VERSION)};

    // Does not return. The child is ended first so that its error output is complete, and child_
    // is dropped only after error_output() has read from it.
    auto fail = [this](const QString& reason) {
        if (child_) child_->end(QUIT_WAIT_MS, TERMINATE_WAIT_MS, KILL_WAIT_MS);
        const QString detail = error_output();
        child_.reset();
        throw DemoError(
            DemoError::Kind::LabFailed,
            detail.isEmpty() ? reason : tr("%1 The demo network said: %2").arg(reason, detail));
    };
    if (!child_->start(program_, args, env.toStringList()))
        fail(tr("The demo network program %1 could not be started (%2).")
                 .arg(program_, child_->error()));

    const QDeadlineTimer deadline(timeout_ms);
    std::optional<demo::Endpoints> ready;
    while (!ready) {
        // One deadline spans all the reads: with a timeout of 10000 ms and 4000 already used, this
        // one waits at most 6000.
        const auto line = child_->read_line(int(qMax<qint64>(deadline.remainingTime(), 0)));
        if (line) {
            // Any other line parses to nullopt, so the loop skips it and reads on.
            ready = demo::parse_ready_line(*line);
            continue;
        }
        // No line arrived, so find out whether the lab has ended. That is reported with its status
        // instead of as a timeout.
        if (const auto status = child_->wait(200)) {
            // A death by signal is shown the way shells do it, as 128 plus the signal: SIGKILL, 9,
            // gives 137.
            fail(tr("The demo network stopped before it was ready (exit status %1).")
                     .arg(WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status)));
        }
        if (deadline.hasExpired()) {
            fail(tr("The demo network did not get ready within %1 seconds.")
                     .arg(timeout_ms / 1000.0, 0, 'g', 3));
        }
    }
    // Set only on success; a failed start leaves the earlier endpoints in place.
    endpoints_ = *ready;

    // From here on nothing waits on the lab: its output is drained in the event
    // loop (its errors go on to ours), and the end of its output is its end.
    out_notifier_ = new QSocketNotifier(child_->output_fd(), QSocketNotifier::Read, this);
    connect(out_notifier_, &QSocketNotifier::activated, this, [this] {
        child_->read_available_output();
        if (child_->output_fd() < 0) {
            out_notifier_->setEnabled(false);
            // This runs inside the notifier's own signal, so it must not be deleted on the spot.
            // Clearing the pointer keeps stop() from deleting it a second time.
            out_notifier_->deleteLater();
            out_notifier_ = nullptr;
            on_finished();
        }
    });
    err_notifier_ = new QSocketNotifier(child_->error_fd(), QSocketNotifier::Read, this);
    connect(err_notifier_, &QSocketNotifier::activated, this, [this] {
        const QByteArray bytes = child_->read_available_errors();
        keep_errors(bytes);
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
        // The end of the error output only retires this notifier; the lab counts as finished when
        // its standard output ends.
        if (child_->error_fd() < 0) {
            err_notifier_->setEnabled(false);
            err_notifier_->deleteLater();
            err_notifier_ = nullptr;
        }
    });
}

void DemoLab::on_finished() {
    // An end that stop() asked for is not news, so died is emitted only when the lab ends by
    // itself.
    if (stopping_ || !child_) return;
    // The output ends as the lab does; the exit follows at once.
    const auto status = child_->wait(1000);
    QString how;
    // Still running after a second, though its output is closed: no exit status can be given.
    if (!status)
        how = tr("it closed its output");
    else if (WIFSIGNALED(*status))
        how = tr("it was ended abruptly");
    else
        how = tr("exit status %1").arg(WEXITSTATUS(*status));
    const QString detail = error_output();
    // Emitted as the last step, because a connected slot may call start(), which replaces child_.
    emit died(detail.isEmpty() ? how : how + QStringLiteral(": ") + detail);
}

void DemoLab::stop() {
    // Repeated calls do nothing. child_ is kept afterwards, so error_output() can still be asked,
    // and stopping_ stays set until the next start().
    if (!child_ || stopping_) return;
    stopping_ = true;
    // The notifiers go before the child is ended, so none is left watching a descriptor that gets
    // closed. Either may be null already if its stream ended earlier.
    for (QSocketNotifier* n : {out_notifier_, err_notifier_})
        if (n) n->setEnabled(false);
    delete out_notifier_;
    delete err_notifier_;
    out_notifier_ = err_notifier_ = nullptr;
    child_->end(QUIT_WAIT_MS, TERMINATE_WAIT_MS, KILL_WAIT_MS);
}

// ---- profile ------------------------------------------------------------------

DemoProfile::DemoProfile()
    : dir_(QDir::tempPath() + QStringLiteral("/parlonet-demo-XXXXXX")),
      secrets_(std::make_shared<app::MemorySecretStore>()) {
    // QTemporaryDir fills in the XXXXXX and deletes the folder in its destructor, so the profile
    // lasts no longer than this object.
    if (!dir_.isValid())
        throw DemoError(DemoError::Kind::LabFailed,
                        DemoSession::tr("No temporary folder for the demo profile: %1")
                            .arg(dir_.errorString()));
}

QString DemoProfile::settings_file() const {
    return dir_.filePath(QStringLiteral("parlonet-demo.ini"));
}

// Each call gives the caller a separate QSettings on the same file.
std::unique_ptr<QSettings> DemoProfile::open_settings() const {
    return std::make_unique<QSettings>(settings_file(), QSettings::IniFormat);
}

// Needs a lab that is ready, since the ports come from its endpoints, and must run before the
// window reads the settings.
void DemoProfile::prepare(const demo::Endpoints& endpoints, const DemoAccount& account,
                          const QString& language) {
    {
        const auto s = open_settings();
        if (!language.isEmpty()) s->setValue(QStringLiteral("language"), language);
        s->setValue(QStringLiteral("callsign"), account.callsign.toUpper());
        s->setValue(QStringLiteral("description"), QStringLiteral("Demo station"));
        s->setValue(
            QStringLiteral("server"),
            QStringLiteral("%1:%2").arg(endpoints.directory_host).arg(endpoints.directory_port));
        s->setValue(QStringLiteral("proxy/mode"), QStringLiteral("custom"));
        s->setValue(QStringLiteral("proxy/host"), endpoints.proxy_host);
        s->setValue(QStringLiteral("proxy/port"), QString::number(endpoints.proxy_port));
        // The services that would reach the Internet stay off.
        app::settings::write_flag(*s, QStringLiteral("aprs/enabled"), false);
        app::settings::write_flag(*s, QStringLiteral("ehamlog/enabled"), false);
        // Writes the values to the file now, ahead of the window opening it.
        s->sync();
    }
    // The passwords go to the secret store and not into the ini file.
    secrets_->write(QStringLiteral("password"), account.password);
    secrets_->write(QStringLiteral("proxy/password"), account.proxy_password);
}

// ---- session ------------------------------------------------------------------

QString DemoSession::title_note() {
    return tr("demo network — nothing leaves this computer");
}

// The order matters: the lab supplies the endpoints, prepare() stores them, and the window reads
// them. If a step throws, the half-built session is destroyed and ~DemoLab() ends a lab that was
// already started.
std::unique_ptr<DemoSession> DemoSession::start(const Options& options) {
    std::unique_ptr<DemoSession> session(new DemoSession);
    session->profile_ = std::make_unique<DemoProfile>();
    const QString program = options.lab_program.isEmpty()
                                ? demo::find_lab(QProcessEnvironment::systemEnvironment(),
                                                 QCoreApplication::applicationDirPath())
                                : options.lab_program;
    session->lab_ = std::make_unique<DemoLab>(program, DemoAccount::fresh());
    session->lab_->start(options.ready_timeout_ms);
    const demo::Endpoints& endpoints = session->lab_->endpoints();
    session->profile_->prepare(endpoints, session->lab_->account(), options.language);

    // The window opens the file prepare() has just written and shares the secret store that holds
    // the passwords.
    session->window_ = std::make_unique<MainWindow>(session->profile_->open_settings(),
                                                    session->profile_->secrets());
    // Passed as a function and not as text, so tr() translates at the time of each call.
    session->window_->set_title_note(&DemoSession::title_note);
    if (!endpoints.web_url.isEmpty()) {
        // The update check asks the lab too.
        UpdateSource source;
        source.site = endpoints.web_url;
        source.ca_file = endpoints.ca_file;
        session->window_->update_flow()->set_source(source);
    }
    // Connecting this late loses nothing: died is emitted from a notifier's slot, so it cannot
    // come before the event loop runs.
    connect(session->lab_.get(), &DemoLab::died, session.get(), &DemoSession::on_lab_died);
    return session;
}

DemoSession::~DemoSession() = default;

void DemoSession::on_lab_died(const QString& detail) {
    if (!window_) return;
    const QString text = tr("The demo network has stopped (%1). Nothing can be reached until "
                            "parlonet --demo is started again.")
                             .arg(detail);
    window_->log_panel()->append(QStringLiteral("[%1]").arg(text));
    QMessageBox* box = plain_box(window_.get(), QMessageBox::Warning, tr("Demo network"), text);
    box->setObjectName(QStringLiteral("demo_lab_died"));
    // open() returns at once, whereas exec() would start a nested event loop inside the notifier's
    // slot that led here.
    box->open();
}

}  // namespace ui
