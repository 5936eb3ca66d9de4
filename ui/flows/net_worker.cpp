#include "ui/flows/net_worker.h"

#include "core/errors.h"

#include <QThread>
#include <QTime>

namespace ui {

namespace {

QString text_of(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

}  // namespace

NetWorker::NetWorker(std::unique_ptr<core::DirectoryClient> client, Clock clock)
    : client_(std::move(client)), clock_(std::move(clock)) {
    qRegisterMetaType<core::Station>();
    qRegisterMetaType<QList<core::Station>>();
    if (!clock_) clock_ = [] { return QTime::currentTime().toString(QStringLiteral("HH:mm")); };
    // Queued even when the worker has not been moved yet: a request never runs
    // inside the caller.
    connect(this, &NetWorker::loginRequested, this, &NetWorker::do_login, Qt::QueuedConnection);
    connect(this, &NetWorker::refreshRequested, this, &NetWorker::do_refresh, Qt::QueuedConnection);
    connect(this, &NetWorker::logoutRequested, this, &NetWorker::do_logout, Qt::QueuedConnection);
    connect(
        this, &NetWorker::finishRequested, this, [] { QThread::currentThread()->quit(); },
        Qt::QueuedConnection);
}

NetWorker::~NetWorker() = default;

void NetWorker::login() {
    emit loginRequested(QPrivateSignal());
}

void NetWorker::refresh() {
    emit refreshRequested(QPrivateSignal());
}

void NetWorker::logout() {
    emit logoutRequested(QPrivateSignal());
}

void NetWorker::finish() {
    emit finishRequested(QPrivateSignal());
}

void NetWorker::do_login() {
    QString reply;
    try {
        reply = client_->login(clock_());
    } catch (const std::exception& e) {
        // A network error, or anything unexpected: still an error, never a crash.
        emit error(QStringLiteral("login: ") + text_of(e));
        return;
    }
    if (!reply.startsWith(QLatin1String("OK"))) {
        const QString reason = reply.trimmed();
        emit authFailed(reason.isEmpty() ? QString::fromLatin1(NO_REPLY) : reason);
        return;
    }
    emit loggedIn(reply);
    // The listing follows at once, before any other queued request.
    do_refresh();
}

void NetWorker::do_refresh() {
    try {
        const core::Listing listing = client_->fetch_stations();
        emit stationsReady(listing.stations, listing.declared);
    } catch (const core::NotLoggedIn& e) {
        emit authFailed(text_of(e));
    } catch (const core::DirectoryError& e) {
        emit error(text_of(e));
    } catch (const std::exception& e) {
        // Network and format errors.
        emit error(QStringLiteral("listing: ") + text_of(e));
    }
}

void NetWorker::do_logout() {
    try {
        client_->logout();
    } catch (...) {
        // A failed goodbye changes nothing (a closed proxy channel included).
    }
    emit loggedOut();
}

}  // namespace ui
