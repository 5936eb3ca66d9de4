#include "ui/flows/directory_session.h"

#include "core/proxy_dispatcher.h"
#include "ui/flows/net_worker.h"
#include "ui/main_window.h"
#include "ui/message_box.h"
#include "ui/panels/log_panel.h"
#include "ui/panels/qso_panel.h"
#include "ui/panels/stations_panel.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <algorithm>

namespace ui {

namespace {

// After the transport was stopped under it: a read through a closed tunnel ends
// at once. A direct connection stuck in a read is not waited for (that would
// freeze the window for the directory's own time-outs); the thread, which
// touches nothing of the window, ends on its own and cleans up after itself.
constexpr int WORKER_END_MS = 500;

QsoSeam with_defaults(QsoSeam s) {
    if (!s.is_open) s.is_open = [] { return false; };
    if (!s.ask_disconnect) s.ask_disconnect = [] { return true; };
    if (!s.stop) s.stop = [] {};
    if (!s.on_incoming) s.on_incoming = [](const QString&, const QByteArray&) {};
    return s;
}

}  // namespace

DirectorySession::DirectorySession(MainWindow& window)
    : QObject(&window), w_(window), qso_(with_defaults({})) {
    qRegisterMetaType<std::shared_ptr<core::Transport>>();
    refresh_timer_ = new QTimer(this);
    refresh_timer_->setInterval(timings_.refresh_ms);
    connect(refresh_timer_, &QTimer::timeout, this, &DirectorySession::on_tick);
    countdown_ = new QTimer(this);
    countdown_->setInterval(timings_.second_ms);
    connect(countdown_, &QTimer::timeout, this, &DirectorySession::on_countdown);
}

DirectorySession::~DirectorySession() {
    shutdown();
}

void DirectorySession::set_timings(const DirectorySessionTimings& t) {
    timings_ = t;
    refresh_timer_->setInterval(t.refresh_ms);
    countdown_->setInterval(t.second_ms);
}

void DirectorySession::set_qso(QsoSeam seam) {
    qso_ = with_defaults(std::move(seam));
}

void DirectorySession::set_connect_enabled(bool on) {
    connect_enabled_ = on;
    w_.actions().connect->setEnabled(on);
}

void DirectorySession::warn(const QString& text) {
    // Not modal-blocking: the event loop goes on while the box is open.
    QMessageBox* box = plain_box(&w_, QMessageBox::Warning, tr("Connection"), text);
    box->setObjectName(QStringLiteral("connection_warning"));
    box->open();
}

// ---------------------------------------------------------------------------
// Connect

void DirectorySession::on_connect() {
    if (shut_down_) return;
    if (reconnect_pending()) {
        cancel_reconnect();
        w_.show_status([] { return tr("Disconnected"); });
        w_.set_connect_state(false);
        return;
    }
    if (has_worker()) {
        if (qso_.is_open() && !qso_.ask_disconnect()) return;
        reconnecting_ = false;
        reconnect_after_logout_ = false;
        disconnect_all();
        return;
    }
    if (opening()) return;
    reconnecting_ = false;
    reconnect_attempt_ = 0;
    start_attempt();
}

void DirectorySession::start_attempt() {
    const DirectoryAccount account = read_account(w_.settings(), w_.secrets());
    if (!account.complete()) {
        // A reconnect that finds the account gone says so; the preferences open
        // only when the user pressed Connect, never from a timer.
        const bool asked = !reconnecting_;
        reconnecting_ = false;
        w_.show_status([] { return tr("Set your callsign and password in Preferences"); });
        w_.set_connect_state(false);
        set_connect_enabled(true);
        if (asked) w_.open_settings(MainWindow::SettingsPage::Account);
        return;
    }
    failure_.clear();
    local_.callsign = account.callsign;
    local_.name = account.description.isEmpty() ? account.callsign : account.description;
    pending_ = account;
    set_connect_enabled(false);
    w_.show_status([] { return tr("Opening the connection…"); });

    const ProxyChoice choice = read_proxy_choice(w_.settings(), w_.secrets());
    mode_ = choice.mode;
    probe_ = new TransportProbe(choice.mode, account.callsign, choice.custom, choice.public_proxy,
                                this, hooks_.probe);
    connect(probe_, &TransportProbe::sig_trying, this, &DirectorySession::on_transport_trying);
    connect(probe_, &TransportProbe::sig_ready, this, &DirectorySession::on_transport_ready);
    connect(probe_, &QThread::finished, probe_, &QObject::deleteLater);
    probe_->start();
}

void DirectorySession::on_transport_trying(const QString& host) {
    if (!probe_ || !pending_) return;  // given up meanwhile
    w_.show_status([host] { return tr("Trying proxy %1…").arg(host); });
}

void DirectorySession::on_transport_ready(std::shared_ptr<core::Transport> transport,
                                          const QString& host, const QString& code) {
    probe_ = nullptr;
    std::optional<DirectoryAccount> account = std::move(pending_);
    pending_.reset();
    if (!transport || !account || shut_down_) {
        if (transport) {
            // The attempt was given up meanwhile.
            transport->stop();
            if (!has_worker() && !shut_down_) w_.show_status([] { return tr("Disconnected"); });
        } else if (account && !shut_down_) {
            transport_failed(host, code);
        }
        if (!has_worker()) set_connect_enabled(true);
        return;
    }
    if (mode_ == QLatin1String("auto") && host.isEmpty())
        w_.log_panel()->append(tr("[no public proxy available — trying a direct connection]"));

    transport_ = transport;
    ++transport_generation_;
    transport_->set_on_incoming(qso_.on_incoming);
    const auto proxy = tunnel();

    core::net::ConnectionFactory factory =
        proxy ? proxy->directory_factory() : hooks_.direct_directory;
    auto client = std::make_unique<core::DirectoryClient>(
        account->callsign, account->password, account->description, account->host,
        QString::fromLatin1(core::directory::DEFAULT_VERSION), timings_.directory_timeout,
        account->port, std::move(factory));
    client->set_timings(timings_.directory);

    thread_ = new QThread(this);
    thread_->setObjectName(QStringLiteral("directory-worker"));
    worker_ = new NetWorker(std::move(client), hooks_.clock);
    worker_->moveToThread(thread_);
    const quint64 gen = ++worker_generation_;
    // Results of a worker that has been replaced meanwhile are dropped.
    auto current = [this, gen] { return worker_ && gen == worker_generation_; };
    connect(worker_, &NetWorker::loggedIn, this, [this, current](const QString& reply) {
        if (current()) on_logged_in(reply);
    });
    connect(worker_, &NetWorker::stationsReady, this,
            [this, current](const QList<core::Station>& stations, int declared) {
                if (current()) on_stations(stations, declared);
            });
    connect(worker_, &NetWorker::error, this, [this, current](const QString& text) {
        if (current()) on_error(text);
    });
    connect(worker_, &NetWorker::authFailed, this, [this, current](const QString& reason) {
        if (current()) on_auth_failed(reason);
    });
    connect(worker_, &NetWorker::loggedOut, this, [this, current] {
        if (current()) after_logout();
    });
    thread_->start();

    const QString server = account->host;
    w_.show_status([server] { return tr("Connecting to %1…").arg(server); });
    worker_->login();

    // The port arrives on a transport thread; the badge is set on ours.
    QPointer<DirectorySession> self(this);
    auto on_port = [self, gen](int port) {
        QMetaObject::invokeMethod(
            qApp,
            [self, gen, port] {
                if (self && self->worker_ && self->worker_generation_ == gen)
                    self->w_.set_nat(port);
            },
            Qt::QueuedConnection);
    };
    keepalive_ = std::make_unique<core::Keepalive>(
        account->callsign, account->host, 5198, timings_.keepalive_interval, on_port, transport_);

    if (proxy) {
        const quint64 tgen = transport_generation_;
        proxy->set_on_ended([self, tgen] {
            QMetaObject::invokeMethod(
                qApp,
                [self, tgen] {
                    if (self) self->on_proxy_ended(tgen);
                },
                Qt::QueuedConnection);
        });
    }
}

// ---------------------------------------------------------------------------
// Worker results

void DirectorySession::on_logged_in(const QString& reply) {
    if (leaving_) return;
    w_.show_status([reply] { return tr("Logged in — downloading station list… (%1)").arg(reply); });
}

void DirectorySession::on_stations(const QList<core::Station>& stations, int declared) {
    // Torn down meanwhile (or tearing down): the list is stale.
    if (!has_worker() || leaving_) return;
    got_list_ = true;
    reconnecting_ = false;
    reconnect_attempt_ = 0;
    set_connect_enabled(true);
    w_.set_connect_state(true);
    if (keepalive_) keepalive_->start();  // once per connection: later calls do nothing
    if (!refresh_timer_->isActive()) refresh_timer_->start();
    w_.stations_panel()->set_stations(stations);
    const int received = static_cast<int>(stations.size());
    w_.show_status([received, declared] {
        return tr("Directory: %1 of %2 stations").arg(received).arg(declared);
    });
}

void DirectorySession::on_error(const QString& text) {
    if (!has_worker() || leaving_) return;
    if (!got_list_) {
        fail_connect(tr("Could not connect to the directory."), text);
        return;
    }
    set_connect_enabled(true);
    const QString shown = text.left(80);
    w_.show_status([shown] { return tr("Error: %1").arg(shown); });
}

void DirectorySession::on_auth_failed(const QString& reason) {
    if (!has_worker() || leaving_) return;
    // A tunnel that ended under a re-login gives it an empty reply; that is the
    // lost link (whose own report may still be on its way), not a rejection.
    if (reason == QLatin1String(NO_REPLY)) {
        const auto proxy = tunnel();
        if (proxy && proxy->is_stopped() && got_list_) {
            on_proxy_ended(transport_generation_);
            return;
        }
    }
    // A rejection is final: no automatic retry.
    reconnecting_ = false;
    reconnect_after_logout_ = false;
    fail_connect(tr("Login rejected: wrong callsign or password, or the account is blocked."),
                 reason);
}

void DirectorySession::fail_connect(const QString& text, const QString& detail) {
    failure_ = detail.isEmpty() ? text : QStringLiteral("%1 (%2)").arg(text, detail);
    w_.log_panel()->append(QStringLiteral("[%1]").arg(failure_));
    const QString reason = failure_;
    w_.show_status([reason] { return reason; });
    // While a lost link comes back, a failed attempt only waits for the next one.
    const bool retry = reconnecting_;
    if (retry) reconnect_after_logout_ = true;
    disconnect_all();
    if (!retry) warn(reason);
}

void DirectorySession::transport_failed(const QString& host, const QString& code) {
    const QString mode = mode_;
    const QString text = transport_failure_text(mode, host, code);
    w_.show_status([mode, host, code] { return transport_failure_text(mode, host, code); });
    if (reconnecting_) {
        w_.log_panel()->append(QStringLiteral("[%1]").arg(text));
        schedule_reconnect();
        return;
    }
    warn(text);
}

// ---------------------------------------------------------------------------
// Refresh

void DirectorySession::refresh_stations() {
    if (!has_worker() || leaving_) return;
    w_.show_status([] { return tr("Refreshing station list…"); });
    worker_->refresh();
}

void DirectorySession::on_tick() {
    if (!has_worker() || leaving_) return;
    worker_->login();
}

// ---------------------------------------------------------------------------
// Disconnect

std::shared_ptr<core::ProxyDispatcher> DirectorySession::tunnel() const {
    return std::dynamic_pointer_cast<core::ProxyDispatcher>(transport_);
}

void DirectorySession::stop_transport() {
    if (!transport_) return;
    std::shared_ptr<core::Transport> t = std::move(transport_);
    transport_.reset();
    t->stop();
}

void DirectorySession::disconnect_all() {
    refresh_timer_->stop();
    countdown_->stop();
    countdown_remaining_ = 0;
    pending_.reset();  // a transport that still arrives is stopped
    qso_.stop();
    if (keepalive_) {
        keepalive_->stop();
        keepalive_.reset();
    }
    // The proxy carries the directory connection: it goes after the logout.
    if (transport_ && (!tunnel() || !has_worker())) stop_transport();
    if (has_worker() && !leaving_) {
        leaving_ = true;
        worker_->logout();
        emit logoutRequested();
    }
}

void DirectorySession::end_worker(int wait_ms) {
    if (!thread_) return;
    QThread* thread = thread_;
    NetWorker* worker = worker_;
    thread_ = nullptr;
    worker_ = nullptr;
    ++worker_generation_;
    worker->finish();
    bool ended = thread->wait(wait_ms);
    if (!ended) {
        // Still inside an operation: a closed tunnel wakes a read on it.
        stop_transport();
        ended = thread->wait(WORKER_END_MS);
    }
    if (ended) {
        delete worker;
        delete thread;
        return;
    }
    // Stuck past every time-out: let it end on its own and clean up after itself.
    thread->setParent(nullptr);
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
}

void DirectorySession::after_logout() {
    if (shut_down_) return;
    // Nothing can have opened a QSO since the logout was asked for; should one
    // be there after all, it ends on the wire before the transport goes.
    if (qso_.is_open()) qso_.stop();
    stop_transport();
    end_worker(timings_.logout_wait_ms);
    leaving_ = false;
    got_list_ = false;
    w_.stations_panel()->clear();
    w_.qso_panel()->clear();
    w_.set_connect_state(false);
    set_connect_enabled(true);
    w_.nat_badge()->hide();
    const QString reason = failure_;
    if (reason.isEmpty())
        w_.show_status([] { return tr("Disconnected"); });
    else
        w_.show_status([reason] { return reason; });
    failure_.clear();
    if (reconnect_after_logout_) {
        reconnect_after_logout_ = false;
        schedule_reconnect();
    }
}

void DirectorySession::shutdown() {
    if (shut_down_) return;
    reconnecting_ = false;
    reconnect_after_logout_ = false;
    disconnect_all();
    shut_down_ = true;
    // The logout was queued before the end of the thread, so it gets its chance.
    if (thread_) end_worker(timings_.logout_wait_ms);
    stop_transport();
    if (probe_) {
        // The opening may take long; its transport, if any, is stopped on arrival.
        TransportProbe* probe = probe_;
        probe_ = nullptr;
        probe->setParent(nullptr);
        disconnect(probe, nullptr, this, nullptr);
        connect(
            probe, &TransportProbe::sig_ready, probe,
            [](std::shared_ptr<core::Transport> t, const QString&, const QString&) {
                if (t) t->stop();
            },
            Qt::DirectConnection);
        if (probe->isFinished()) probe->deleteLater();
    }
}

// ---------------------------------------------------------------------------
// A lost proxy link

void DirectorySession::on_proxy_ended(quint64 generation) {
    const auto proxy = tunnel();
    if (shut_down_ || generation != transport_generation_ || !proxy) return;
    // Before the first list the worker's own error reports it; while leaving it
    // no longer matters.
    if (!has_worker() || leaving_ || !got_list_) return;
    const QString host = proxy->host();
    reconnecting_ = true;
    reconnect_after_logout_ = true;
    failure_ = tr("The connection through the proxy %1 was lost.").arg(host);
    w_.log_panel()->append(QStringLiteral("[%1]").arg(failure_));
    const QString reason = failure_;
    w_.show_status([reason] { return reason; });
    emit linkLost();
    disconnect_all();
}

void DirectorySession::schedule_reconnect() {
    reconnecting_ = true;
    int pause = timings_.reconnect_first_s;
    for (int i = 0; i < reconnect_attempt_ && pause < timings_.reconnect_max_s; ++i) pause *= 2;
    pause = std::clamp(pause, 1, std::max(1, timings_.reconnect_max_s));
    ++reconnect_attempt_;
    countdown_remaining_ = pause;
    w_.show_status([pause] { return tr("Reconnecting in %1 s…").arg(pause); });
    w_.set_connect_state(false);
    set_connect_enabled(true);
    countdown_->start();
    emit reconnectScheduled(pause);
}

void DirectorySession::cancel_reconnect() {
    countdown_->stop();
    countdown_remaining_ = 0;
    reconnecting_ = false;
    reconnect_after_logout_ = false;
    reconnect_attempt_ = 0;
}

void DirectorySession::on_countdown() {
    if (countdown_remaining_ <= 0) {
        countdown_->stop();
        return;
    }
    --countdown_remaining_;
    if (const int n = countdown_remaining_; n > 0) {
        w_.show_status([n] { return tr("Reconnecting in %1 s…").arg(n); });
        return;
    }
    countdown_->stop();
    w_.set_connect_state(false);
    if (has_worker() || opening()) return;
    start_attempt();
}

}  // namespace ui
