#include "ui/demo.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QMessageBox>
#include <QProcess>
#include <QRandomGenerator>
#include <cstdio>

#include "app/settings.h"
#include "app/version.h"
#include "ui/flows/update_flow.h"
#include "ui/languages.h"
#include "ui/main_window.h"
#include "ui/panels/log_panel.h"
#include "ui/stop_signals.h"

namespace ui {

namespace demo {

bool wants_demo(const QStringList& args) {
    return args.indexOf(QLatin1String(DEMO_SWITCH), 1) >= 0;
}

QString find_lab(const QProcessEnvironment& env, const QString& app_dir) {
    const QString named = env.value(QLatin1String(LAB_ENV));
    // A named program is used as named, so a wrong name is reported, not replaced.
    if (!named.isEmpty()) return named;
    const QDir dir(app_dir);
    const QString name = QString::fromLatin1(LAB_NAME);
    for (const QString& candidate :
         {dir.filePath(name), dir.filePath(QStringLiteral("../tools/lab/") + name)}) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable()) return QDir::cleanPath(info.absoluteFilePath());
    }
    return QString();
}

std::optional<Endpoints> parse_ready_line(const QString& line) {
    const QString head = QStringLiteral("demo ready ");
    if (!line.startsWith(head)) return std::nullopt;
    QString rest = line.mid(head.size()).trimmed();
    Endpoints e;
    // ca= is last and may hold blanks.
    const qsizetype ca = rest.indexOf(QLatin1String(" ca="));
    if (ca >= 0) {
        e.ca_file = rest.mid(ca + 4);
        rest.truncate(ca);
    } else if (rest.startsWith(QLatin1String("ca="))) {
        e.ca_file = rest.mid(3);
        rest.clear();
    }
    auto host_port = [](const QString& value, QString& host, int& port) {
        const qsizetype colon = value.lastIndexOf(u':');
        bool ok = false;
        port = colon > 0 ? value.mid(colon + 1).toInt(&ok) : 0;
        host = colon > 0 ? value.left(colon) : QString();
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
    if (e.directory_port == 0 || e.proxy_port == 0 || e.proxy_host.isEmpty()) return std::nullopt;
    return e;
}

namespace {

// The language the user's own store names, or the system's; the store is only read.
QString user_language() {
    QString lang;
    {
        const auto store = app::settings::open_store();
        lang = app::settings::read_text(*store, QStringLiteral("language"));
    }
    return lang.isEmpty() ? language_of_locale(QLocale::system().name()) : lang;
}

// Whether a box can reach a person: not on the platforms without a screen.
bool can_show_boxes() {
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

}  // namespace

int run(QApplication& app) {
    QString lang = user_language();
    if (!install_translator(app, lang)) {
        lang = QStringLiteral("en");
        install_translator(app, lang);
    }
    std::unique_ptr<DemoSession> session;
    try {
        DemoSession::Options options;
        options.language = lang;
        session = DemoSession::start(options);
    } catch (const DemoError& e) {
        std::fprintf(stderr, "parlonet --demo: %s\n", e.what());
        if (can_show_boxes()) {
            QMessageBox box(QMessageBox::Critical, DemoSession::tr("Demo network"), e.message());
            box.setTextFormat(Qt::PlainText);
            box.exec();
        }
        return e.exit_status();
    }
    session->window()->show();
    const StopSignals stop(session->window());
    const demo::Endpoints& e = session->lab().endpoints();
    // For the terminal: where the network is, and which process it is.
    std::fprintf(
        stderr,
        "parlonet --demo: demo network ready, directory %s:%d, proxy %s:%d (lab process %lld)\n",
        qPrintable(e.directory_host), e.directory_port, qPrintable(e.proxy_host), e.proxy_port,
        static_cast<long long>(session->lab().pid()));
    return QApplication::exec();
}

}  // namespace demo

// ---- account ------------------------------------------------------------------

namespace {

QString random_password() {
    static const char ALPHABET[] = "abcdefghijkmnpqrstuvwxyzACDEFGHJKLMNPQRSTUVWXYZ23456789";
    QString text;
    for (int i = 0; i < 16; ++i)
        text +=
            QLatin1Char(ALPHABET[QRandomGenerator::system()->bounded(int(sizeof ALPHABET - 1))]);
    return text;
}

}  // namespace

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
constexpr int KILL_WAIT_MS = 1500;
// The last bytes of the lab's error output kept for the messages.
constexpr qsizetype ERROR_KEEP = 2000;

}  // namespace

DemoLab::DemoLab(QString program, DemoAccount account, QObject* parent)
    : QObject(parent), program_(std::move(program)), account_(std::move(account)) {}

DemoLab::~DemoLab() {
    stop();
}

bool DemoLab::running() const {
    return process_ && process_->state() != QProcess::NotRunning;
}

qint64 DemoLab::pid() const {
    return process_ ? process_->processId() : 0;
}

QString DemoLab::error_output() {
    if (process_) {
        errors_ += process_->readAllStandardError();
        if (errors_.size() > ERROR_KEEP) errors_ = errors_.right(ERROR_KEEP);
    }
    return QString::fromLocal8Bit(errors_).trimmed();
}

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
    stopping_ = false;
    errors_.clear();
    delete process_;
    process_ = new QProcess(this);
    process_->setProgram(program_);
    // The lab needs no display; its input stays open to us so that it ends with us.
    process_->setArguments({QStringLiteral("demo"), QStringLiteral("--callsign"), account_.callsign,
                            QStringLiteral("--release"), QString::fromLatin1(app::APP_VERSION)});
    // The passwords go in the environment: other users can read a command line.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PARLONET_DEMO_PASSWORD"), account_.password);
    env.insert(QStringLiteral("PARLONET_DEMO_PROXY_PASSWORD"), account_.proxy_password);
    process_->setProcessEnvironment(env);
    const QDeadlineTimer deadline(timeout_ms);
    process_->start(QIODevice::ReadWrite);

    auto fail = [this](const QString& reason) {
        const QString detail = error_output();
        stop();
        throw DemoError(
            DemoError::Kind::LabFailed,
            detail.isEmpty() ? reason : tr("%1 The demo network said: %2").arg(reason, detail));
    };
    if (!process_->waitForStarted(int(qMax<qint64>(deadline.remainingTime(), 0))))
        fail(tr("The demo network program %1 could not be started (%2).")
                 .arg(program_, process_->errorString()));

    std::optional<demo::Endpoints> ready;
    while (!ready) {
        while (!ready && process_->canReadLine())
            ready = demo::parse_ready_line(QString::fromLocal8Bit(process_->readLine()).trimmed());
        if (ready) break;
        if (process_->state() == QProcess::NotRunning) {
            fail(tr("The demo network stopped before it was ready (exit status %1).")
                     .arg(process_->exitCode()));
        }
        if (deadline.hasExpired()) {
            fail(tr("The demo network did not get ready within %1 seconds.")
                     .arg(timeout_ms / 1000.0, 0, 'g', 3));
        }
        process_->waitForReadyRead(int(qMin<qint64>(deadline.remainingTime(), 200)));
    }
    endpoints_ = *ready;

    // From here on nothing waits on the lab: its output is drained in the event
    // loop (its errors go on to ours), and its end is reported.
    connect(process_, &QProcess::readyReadStandardOutput, this,
            [this] { process_->readAllStandardOutput(); });
    connect(process_, &QProcess::readyReadStandardError, this, [this] {
        const QByteArray bytes = process_->readAllStandardError();
        errors_ = (errors_ + bytes).right(ERROR_KEEP);
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    });
    connect(process_, &QProcess::finished, this, &DemoLab::on_finished);
}

void DemoLab::on_finished() {
    if (stopping_) return;
    const QString how = process_->exitStatus() == QProcess::CrashExit
                            ? tr("it was ended abruptly")
                            : tr("exit status %1").arg(process_->exitCode());
    const QString detail = error_output();
    emit died(detail.isEmpty() ? how : how + QStringLiteral(": ") + detail);
}

void DemoLab::stop() {
    if (!process_ || stopping_) return;
    stopping_ = true;
    if (process_->state() == QProcess::NotRunning) return;
    process_->closeWriteChannel();
    if (process_->waitForFinished(QUIT_WAIT_MS)) return;
    process_->terminate();
    if (process_->waitForFinished(TERMINATE_WAIT_MS)) return;
    process_->kill();
    process_->waitForFinished(KILL_WAIT_MS);
}

// ---- profile ------------------------------------------------------------------

DemoProfile::DemoProfile()
    : dir_(QDir::tempPath() + QStringLiteral("/parlonet-demo-XXXXXX")),
      secrets_(std::make_shared<app::MemorySecretStore>()) {
    if (!dir_.isValid())
        throw DemoError(DemoError::Kind::LabFailed,
                        DemoSession::tr("No temporary folder for the demo profile: %1")
                            .arg(dir_.errorString()));
}

QString DemoProfile::settings_file() const {
    return dir_.filePath(QStringLiteral("parlonet-demo.ini"));
}

std::unique_ptr<QSettings> DemoProfile::open_settings() const {
    return std::make_unique<QSettings>(settings_file(), QSettings::IniFormat);
}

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
        s->sync();
    }
    secrets_->write(QStringLiteral("password"), account.password);
    secrets_->write(QStringLiteral("proxy/password"), account.proxy_password);
}

// ---- session ------------------------------------------------------------------

QString DemoSession::title_note() {
    return tr("demo network — nothing leaves this computer");
}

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

    session->window_ = std::make_unique<MainWindow>(session->profile_->open_settings(),
                                                    session->profile_->secrets());
    session->window_->set_title_note(&DemoSession::title_note);
    if (!endpoints.web_url.isEmpty()) {
        // The update check asks the lab too.
        UpdateSource source;
        source.site = endpoints.web_url;
        source.ca_file = endpoints.ca_file;
        session->window_->update_flow()->set_source(source);
    }
    connect(session->lab_.get(), &DemoLab::died, session.get(), &DemoSession::on_lab_died);
    return session;
}

DemoSession::~DemoSession() {
    window_.reset();
    lab_.reset();
    profile_.reset();
}

void DemoSession::on_lab_died(const QString& detail) {
    if (!window_) return;
    const QString text = tr("The demo network has stopped (%1). Nothing can be reached until "
                            "parlonet --demo is started again.")
                             .arg(detail);
    window_->log_panel()->append(QStringLiteral("[%1]").arg(text));
    auto* box = new QMessageBox(QMessageBox::Warning, tr("Demo network"), text, QMessageBox::Ok,
                                window_.get());
    box->setObjectName(QStringLiteral("demo_lab_died"));
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

}  // namespace ui
