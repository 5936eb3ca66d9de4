#pragma once
// The window's directory session: Connect opens the transport, the worker logs
// in and lists, the timer re-registers, errors and rejections end up in the log,
// the status line and a warning box, and Disconnect tears the link down in its
// order. A proxy link that dies while connected comes back by itself after
// growing pauses.

#include "core/directory_client.h"
#include "core/keepalive.h"
#include "core/net/connection.h"
#include "core/station.h"
#include "core/transport.h"
#include "ui/flows/directory_account.h"
#include "ui/flows/net_worker.h"
#include "ui/flows/transport_probe.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QThread;
class QTimer;

namespace ui {

class MainWindow;

// Production keeps the defaults; tests scale them down.
struct DirectorySessionTimings {
    int refresh_ms = 60000;     // the periodic re-login
    int logout_wait_ms = 2000;  // at close, for the worker's logout
    int reconnect_first_s = 2;  // first pause after a lost proxy link, doubled each time
    int reconnect_max_s = 60;
    int second_ms = 1000;  // one step of the reconnect countdown
    double directory_timeout = core::directory::DEFAULT_TIMEOUT;
    core::DirectoryTimings directory;
    double keepalive_interval = core::Keepalive::INTERVAL;
};

// The outside world of a session; empty members are the real thing.
struct DirectorySessionHooks {
    TransportProbeHooks probe;
    // How the directory is reached without a proxy.
    core::net::ConnectionFactory direct_directory;
    NetWorker::Clock clock;
};

// Who we are in QSOs, as read at Connect.
struct LocalStation {
    QString callsign;  // upper case
    QString name;      // announced to the peer: the description, or the callsign
};

// What the QSO flow lends the session. Defaults: no QSO, go on, nothing, ignore.
struct QsoSeam {
    std::function<bool()> is_open;
    // Asks whether to disconnect while a QSO is open; true goes on.
    std::function<bool()> ask_disconnect;
    std::function<void()> stop;
    // Calls from stations we did not call (the transport's incoming handler).
    core::IncomingFn on_incoming;
};

class DirectorySession : public QObject {
    Q_OBJECT

  public:
    explicit DirectorySession(MainWindow& window);
    ~DirectorySession() override;

    void set_timings(const DirectorySessionTimings& t);
    const DirectorySessionTimings& timings() const { return timings_; }
    void set_hooks(DirectorySessionHooks hooks) { hooks_ = std::move(hooks); }
    void set_qso(QsoSeam seam);

    // The connect action: Connect, or Disconnect while a worker exists, or the
    // end of a reconnect wait.
    void on_connect();
    void refresh_stations();
    void on_tick();
    void disconnect_all();
    // At window close: disconnect, give the logout its wait, end the worker
    // thread and stop the transport. Nothing runs afterwards.
    void shutdown();

    void on_transport_trying(const QString& host);
    void on_transport_ready(std::shared_ptr<core::Transport> transport, const QString& host,
                            const QString& code);
    void on_logged_in(const QString& reply);
    void on_stations(const QList<core::Station>& stations, int declared);
    void on_error(const QString& text);
    void on_auth_failed(const QString& reason);
    void after_logout();
    void fail_connect(const QString& text, const QString& detail = QString());
    void transport_failed(const QString& host, const QString& code);

    bool has_worker() const { return worker_ != nullptr; }
    // A QSO may be called or taken: a transport is up and the link is not
    // being torn down (a proxy transport outlives the logout request).
    bool can_call() const { return transport_ && !leaving_ && !shut_down_; }
    bool connect_enabled() const { return connect_enabled_; }
    // A lost proxy link waits to come back (the connect action reads Disconnect).
    bool reconnect_pending() const { return countdown_remaining_ > 0; }
    bool opening() const { return probe_ != nullptr; }
    QString failure_reason() const { return failure_; }
    // The station of the current (or last) connection attempt.
    const LocalStation& local_station() const { return local_; }

    // For the tests: what the session holds right now.
    TransportProbe* probe() const { return probe_; }
    NetWorker* worker() const { return worker_; }
    QThread* worker_thread() const { return thread_; }
    const std::shared_ptr<core::Transport>& transport() const { return transport_; }
    core::Keepalive* keepalive() const { return keepalive_.get(); }
    const QTimer* refresh_timer() const { return refresh_timer_; }

  signals:
    // disconnect_all has just asked the worker to log out.
    void logoutRequested();
    // A proxy link was lost while connected.
    void linkLost();
    // The next attempt to bring a lost link back starts in this many seconds.
    void reconnectScheduled(int seconds);

  private:
    void start_attempt();
    void set_connect_enabled(bool on);
    void end_worker(int wait_ms);
    void stop_transport();
    // The transport when it is a proxy tunnel, which carries the directory connection.
    std::shared_ptr<core::ProxyDispatcher> tunnel() const;
    void on_proxy_ended(quint64 generation);
    void schedule_reconnect();
    void cancel_reconnect();
    void on_countdown();
    void warn(const QString& text);

    MainWindow& w_;
    DirectorySessionTimings timings_;
    DirectorySessionHooks hooks_;
    QsoSeam qso_;

    TransportProbe* probe_ = nullptr;
    std::optional<DirectoryAccount> pending_;
    QString mode_;
    std::shared_ptr<core::Transport> transport_;
    quint64 transport_generation_ = 0;

    QThread* thread_ = nullptr;
    NetWorker* worker_ = nullptr;
    quint64 worker_generation_ = 0;
    bool leaving_ = false;  // the logout is queued: results no longer count
    bool got_list_ = false;
    std::unique_ptr<core::Keepalive> keepalive_;
    QTimer* refresh_timer_ = nullptr;
    bool connect_enabled_ = true;
    QString failure_;
    LocalStation local_;

    // Reconnecting after a lost proxy link: from the loss until a list arrives,
    // the user disconnects, or the login is rejected.
    bool reconnecting_ = false;
    bool reconnect_after_logout_ = false;
    int reconnect_attempt_ = 0;
    int countdown_remaining_ = 0;
    QTimer* countdown_ = nullptr;
    bool shut_down_ = false;
};

}  // namespace ui
