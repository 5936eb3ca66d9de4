#include "app/secret_store.h"

#include <qt6keychain/keychain.h>
#include <QEventLoop>
#include <QTimer>
#include <memory>

namespace app {

SecretStore::SecretStore(QObject* parent) : QObject(parent) {}

SecretStore::~SecretStore() = default;

QString SecretStore::unavailable_text() {
    return tr("The system keyring is not available; passwords are kept for this session only.");
}

QString SecretStore::notice() const {
    return session_only_ ? unavailable_text() : QString();
}

void SecretStore::fall_back() {
    if (session_only_) return;
    session_only_ = true;
    emit sessionOnly(unavailable_text());
}

std::optional<QString> SecretStore::read(const QString& key) {
    if (!session_only_) {
        QString value;
        switch (platform_read(key, value)) {
            case Outcome::Done:
                session_.insert(key, value);
                return value;
            case Outcome::NotFound:
                session_.remove(key);
                return std::nullopt;
            case Outcome::Unreachable:
                fall_back();
                break;
        }
    }
    const auto it = session_.constFind(key);
    if (it == session_.constEnd()) return std::nullopt;
    return *it;
}

bool SecretStore::write(const QString& key, const QString& value) {
    session_.insert(key, value);
    if (session_only_) return false;
    if (platform_write(key, value) == Outcome::Done) return true;
    fall_back();
    return false;
}

void SecretStore::remove(const QString& key) {
    session_.remove(key);
    if (!session_only_ && platform_remove(key) == Outcome::Unreachable) fall_back();
}

// --- in memory -------------------------------------------------------------

SecretStore::Outcome MemorySecretStore::platform_read(const QString& key, QString& value) {
    if (!reachable_) return Outcome::Unreachable;
    const auto it = platform_.constFind(key);
    if (it == platform_.constEnd()) return Outcome::NotFound;
    value = *it;
    return Outcome::Done;
}

SecretStore::Outcome MemorySecretStore::platform_write(const QString& key, const QString& value) {
    if (!reachable_) return Outcome::Unreachable;
    platform_.insert(key, value);
    return Outcome::Done;
}

SecretStore::Outcome MemorySecretStore::platform_remove(const QString& key) {
    if (!reachable_) return Outcome::Unreachable;
    return platform_.remove(key) ? Outcome::Done : Outcome::NotFound;
}

// --- QtKeychain ------------------------------------------------------------

namespace {

// Runs the job to its end, or until the time-out. A job still running then is
// left to delete itself whenever it finishes: deleting it under QtKeychain's feet
// is not safe.
template <typename Job>
bool run_job(std::unique_ptr<Job>& job, std::chrono::milliseconds timeout) {
    job->setAutoDelete(false);
    QEventLoop loop;
    bool finished = false;
    QObject::connect(job.get(), &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    job->start();
    if (!finished) loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!finished) {
        job->setAutoDelete(true);
        job.release();
    }
    return finished;
}

void warn(const char* what, const QKeychain::Job& job) {
    // The error text names the key and the service, never the secret.
    qWarning("keyring: %s '%s' failed: %s", what, qUtf8Printable(job.key()),
             qUtf8Printable(job.errorString()));
}

}  // namespace

KeychainSecretStore::KeychainSecretStore(QString service, std::chrono::milliseconds timeout,
                                         QObject* parent)
    : SecretStore(parent), service_(std::move(service)), timeout_(timeout) {}

SecretStore::Outcome KeychainSecretStore::platform_read(const QString& key, QString& value) {
    auto job = std::make_unique<QKeychain::ReadPasswordJob>(service_);
    job->setKey(key);
    if (!run_job(job, timeout_)) {
        qWarning("keyring: reading '%s' timed out", qUtf8Printable(key));
        return Outcome::Unreachable;
    }
    switch (job->error()) {
        case QKeychain::NoError:
            value = job->textData();
            return Outcome::Done;
        case QKeychain::EntryNotFound:
            return Outcome::NotFound;
        default:
            warn("reading", *job);
            return Outcome::Unreachable;
    }
}

SecretStore::Outcome KeychainSecretStore::platform_write(const QString& key, const QString& value) {
    auto job = std::make_unique<QKeychain::WritePasswordJob>(service_);
    job->setKey(key);
    job->setTextData(value);
    if (!run_job(job, timeout_)) {
        qWarning("keyring: writing '%s' timed out", qUtf8Printable(key));
        return Outcome::Unreachable;
    }
    if (job->error() == QKeychain::NoError) return Outcome::Done;
    warn("writing", *job);
    return Outcome::Unreachable;
}

SecretStore::Outcome KeychainSecretStore::platform_remove(const QString& key) {
    auto job = std::make_unique<QKeychain::DeletePasswordJob>(service_);
    job->setKey(key);
    if (!run_job(job, timeout_)) {
        qWarning("keyring: removing '%s' timed out", qUtf8Printable(key));
        return Outcome::Unreachable;
    }
    switch (job->error()) {
        case QKeychain::NoError:
            return Outcome::Done;
        case QKeychain::EntryNotFound:
            return Outcome::NotFound;
        default:
            warn("removing", *job);
            return Outcome::Unreachable;
    }
}

// --- settings-file rule ----------------------------------------------------

QString read_secret(SecretStore& store, const QSettings& settings, const QString& key) {
    if (const auto value = store.read(key)) return *value;
    // Not trimmed: a password may begin or end with a space.
    return settings.value(key).toString();
}

void save_secret(SecretStore& store, QSettings& settings, const QString& key,
                 const QString& value) {
    bool lasting;
    if (value.isEmpty()) {
        store.remove(key);
        lasting = !store.session_only();
    } else {
        lasting = store.write(key, value);
    }
    if (!settings.contains(key)) return;
    if (lasting || settings.value(key).toString() != value) settings.remove(key);
}

}  // namespace app
