#pragma once
// The directory worker: lives on its own thread and runs the blocking directory
// operations one at a time, in the order the window asks for them. It builds no
// user text: it passes the server's words or the error's text.

#include "core/directory_client.h"
#include "core/station.h"

#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace ui {

// The reason given for a login that got an empty reply.
inline constexpr char NO_REPLY[] = "sin respuesta";

class NetWorker : public QObject {
    Q_OBJECT

  public:
    // The local wall-clock time as "HH:MM" for the login; the real clock by default.
    using Clock = std::function<QString()>;

    explicit NetWorker(std::unique_ptr<core::DirectoryClient> client, Clock clock = {});
    ~NetWorker() override;

    // Each request returns at once; the operation runs queued on the worker's thread.
    void login();
    void refresh();
    void logout();
    // Ends the worker's thread once every request before it has run.
    void finish();

  signals:
    void loggedIn(const QString& reply);
    void stationsReady(const QList<core::Station>& stations, int declared);
    void error(const QString& text);
    void authFailed(const QString& reason);
    void loggedOut();

    // The private side of the requests, connected queued to the operations.
    void loginRequested(QPrivateSignal);
    void refreshRequested(QPrivateSignal);
    void logoutRequested(QPrivateSignal);
    void finishRequested(QPrivateSignal);

  private:
    void do_login();
    void do_refresh();
    void do_logout();

    std::unique_ptr<core::DirectoryClient> client_;
    Clock clock_;
};

}  // namespace ui
