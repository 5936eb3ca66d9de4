#include "app/secret_store.h"

#include <qt6keychain/keychain.h>
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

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

// What a job ended with.
struct JobOutcome {
    QKeychain::Error error = QKeychain::NoError;
    QString error_text;
    QString text;  // what a read job found
};

// Where the keychain thread leaves the outcome for the waiting caller. Shared:
// the job may end after the caller has given up and its store is gone.
struct JobEnd {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<JobOutcome> outcome;
};

// How long the end of the program waits for jobs still running (a write the
// caller stopped waiting for is worth finishing) and for the thread to stop.
constexpr int THREAD_END_WAIT_MS = 2000;

// Text for the other thread that shares no buffer with this one's copies.
QString own_copy(const QString& s) {
    return QString(s.constData(), s.size());
}

// The one thread with an event loop that every keychain job runs on.
// QtKeychain runs its jobs one after the other from a process-wide queue that
// lives on the thread of the first job, and that queue stalls for good once
// that thread has ended; so the thread is shared by all stores and lasts as
// long as the application.
//
// Tasks come through a queue of our own and the caller only wakes the loop, so
// nothing allocated on one thread is handed over inside Qt's event queue.
class KeychainThread : public QThread {
  public:
    // Runs task on the keychain thread, starting the thread on first use. The
    // task starts one job and calls job_done() when that job has finished.
    static void post(std::function<void()> task) {
        State& s = state();
        std::lock_guard lock(s.mutex);
        ++s.jobs;
        s.tasks.push_back(std::move(task));
        if (!s.thread) {
            s.thread = new KeychainThread;
            s.thread->setObjectName(QStringLiteral("keychain"));
            s.thread->start();
            qAddPostRoutine(&KeychainThread::end);
        } else if (s.dispatcher) {
            s.dispatcher->wakeUp();
        }
    }

    static void job_done() {
        State& s = state();
        {
            std::lock_guard lock(s.mutex);
            --s.jobs;
        }
        s.idle.notify_all();
    }

  private:
    struct State {
        std::mutex mutex;  // everything below
        std::condition_variable idle;
        KeychainThread* thread = nullptr;
        QAbstractEventDispatcher* dispatcher = nullptr;  // while run() loops
        std::deque<std::function<void()>> tasks;
        bool stop = false;
        int jobs = 0;  // posted and not finished
    };

    // Never destroyed: without an application object that ends (tests leak
    // theirs) the thread is still running while the process exits.
    static State& state() {
        static State* s = new State;
        return *s;
    }

    void run() override {
        State& s = state();
        QAbstractEventDispatcher* dispatcher = eventDispatcher();
        {
            std::lock_guard lock(s.mutex);
            s.dispatcher = dispatcher;
        }
        for (;;) {
            std::deque<std::function<void()>> tasks;
            {
                std::lock_guard lock(s.mutex);
                if (s.stop) break;
                tasks.swap(s.tasks);
            }
            for (auto& task : tasks) task();
            tasks.clear();
            // Finished jobs delete themselves later; no exec() here to do it.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            dispatcher->processEvents(QEventLoop::WaitForMoreEvents);
        }
        std::lock_guard lock(s.mutex);
        s.dispatcher = nullptr;
    }

    // Called as the application object goes away.
    static void end() {
        State& s = state();
        const QDeadlineTimer deadline(THREAD_END_WAIT_MS);
        KeychainThread* thread;
        {
            std::unique_lock lock(s.mutex);
            s.idle.wait_for(lock, std::chrono::milliseconds(deadline.remainingTime()),
                            [&] { return s.jobs == 0; });
            thread = std::exchange(s.thread, nullptr);
            if (!thread) return;
            s.stop = true;
            if (s.dispatcher) s.dispatcher->wakeUp();
        }
        // Stuck past the wait it is left running: the process is ending.
        if (thread->wait(deadline)) delete thread;
        std::lock_guard lock(s.mutex);
        s.stop = false;
        s.tasks.clear();
    }
};

// Makes the job on the keychain thread (so the job lives there), starts it, and
// waits for its end up to the time-out without running the caller's events.
// Nothing when it timed out: the job then finishes on its own and deletes itself.
template <typename Job>
std::optional<JobOutcome> run_job(const QString& service, const QString& key,
                                  std::function<void(Job&)> prepare,
                                  std::chrono::milliseconds timeout) {
    auto end = std::make_shared<JobEnd>();
    KeychainThread::post(
        [service = own_copy(service), key = own_copy(key), prepare = std::move(prepare), end] {
            auto* job = new Job(service);
            job->setAutoDelete(true);
            job->setKey(key);
            if (prepare) prepare(*job);
            QObject::connect(job, &QKeychain::Job::finished, job, [end](QKeychain::Job* done) {
                JobOutcome outcome{done->error(), own_copy(done->errorString()), {}};
                if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(done))
                    outcome.text = own_copy(read->textData());
                {
                    std::lock_guard lock(end->mutex);
                    end->outcome = std::move(outcome);
                }
                end->cv.notify_all();
                KeychainThread::job_done();
            });
            job->start();
        });
    std::unique_lock lock(end->mutex);
    end->cv.wait_for(lock, timeout, [&] { return end->outcome.has_value(); });
    return end->outcome;
}

void warn(const char* what, const QString& key, const JobOutcome& outcome) {
    // The error text names the key and the service, never the secret.
    qWarning("keyring: %s '%s' failed: %s", what, qUtf8Printable(key),
             qUtf8Printable(outcome.error_text));
}

}  // namespace

KeychainSecretStore::KeychainSecretStore(QString service, std::chrono::milliseconds timeout,
                                         QObject* parent)
    : SecretStore(parent), service_(std::move(service)), timeout_(timeout) {}

SecretStore::Outcome KeychainSecretStore::platform_read(const QString& key, QString& value) {
    const auto outcome = run_job<QKeychain::ReadPasswordJob>(service_, key, {}, timeout_);
    if (!outcome) {
        qWarning("keyring: reading '%s' timed out", qUtf8Printable(key));
        return Outcome::Unreachable;
    }
    switch (outcome->error) {
        case QKeychain::NoError:
            value = outcome->text;
            return Outcome::Done;
        case QKeychain::EntryNotFound:
            return Outcome::NotFound;
        default:
            warn("reading", key, *outcome);
            return Outcome::Unreachable;
    }
}

SecretStore::Outcome KeychainSecretStore::platform_write(const QString& key, const QString& value) {
    const auto prepare = [value = own_copy(value)](QKeychain::WritePasswordJob& job) {
        job.setTextData(value);
    };
    const auto outcome = run_job<QKeychain::WritePasswordJob>(service_, key, prepare, timeout_);
    if (!outcome) {
        qWarning("keyring: writing '%s' timed out", qUtf8Printable(key));
        return Outcome::Unreachable;
    }
    if (outcome->error == QKeychain::NoError) return Outcome::Done;
    warn("writing", key, *outcome);
    return Outcome::Unreachable;
}

SecretStore::Outcome KeychainSecretStore::platform_remove(const QString& key) {
    const auto outcome = run_job<QKeychain::DeletePasswordJob>(service_, key, {}, timeout_);
    if (!outcome) {
        qWarning("keyring: removing '%s' timed out", qUtf8Printable(key));
        return Outcome::Unreachable;
    }
    switch (outcome->error) {
        case QKeychain::NoError:
            return Outcome::Done;
        case QKeychain::EntryNotFound:
            return Outcome::NotFound;
        default:
            warn("removing", key, *outcome);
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
