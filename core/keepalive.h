#pragma once
// The directory keepalive: a PING to the directory server every 25 seconds keeps
// the router's mapping for the control port open, and the server's answer tells
// us the public port it sees us under (the PHONE item of its reply).
//
// Shared mode runs over the connection's transport (the server's address is
// registered with a control handler); standalone mode opens its own socket on
// the control port. The application always uses the shared mode.

#include "core/transport.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace core {

namespace keepalive_detail {
struct State;
}

// Everything here has the production value as its default; tests scale it down.
struct KeepaliveOptions {
    // Standalone mode: the own socket's address ("" = all interfaces) and port.
    QString bind_ip;
    int local_port = 5199;
    // Standalone mode: the server's port the PINGs go to.
    int server_port = 5199;
    // Standalone mode: how long to wait for the reply after each PING.
    double reply_timeout = 2.0;
    // How long the destructor waits for the thread before leaving it to finish on
    // its own (it can only be that slow inside a name lookup).
    double stop_wait = 2.0;
};

class Keepalive {
  public:
    static constexpr int PORT = 5199;
    static constexpr double INTERVAL = 25.0;
    static constexpr int MAX_REPLY = 2048;

    using NatPortFn = std::function<void(int port)>;

    // Stores the values; nothing is sent before start(). Without a dispatcher the
    // keepalive runs standalone. The transport is shared because the keepalive's
    // thread may still unregister from it after stop().
    Keepalive(const QString& callsign, const QString& server, int rtp_port = 5198,
              double interval = INTERVAL, NatPortFn on_nat_port = {},
              std::shared_ptr<Transport> dispatcher = nullptr, KeepaliveOptions options = {});
    // Stops the thread and waits for it (bounded by stop_wait); no on_nat_port call
    // starts after the destructor has returned, and none is still running then
    // unless the destructor is called from inside that very callback.
    ~Keepalive();
    Keepalive(const Keepalive&) = delete;
    Keepalive& operator=(const Keepalive&) = delete;

    // Starts the background thread; a keepalive starts once, later calls do nothing.
    void start();
    // Sets the stop flag and wakes the thread, which ends at once. Does not wait.
    // Safe from any thread, on_nat_port included.
    void stop();

    // The last public port learned, absent until the first reply that carries one.
    std::optional<int> nat_port() const;
    // True from start() until the thread has finished.
    bool running() const;

    const QString& callsign() const { return callsign_; }
    const QString& server() const { return server_; }

  private:
    const QString callsign_;
    const QString server_;
    const int rtp_port_;
    const double interval_;
    const KeepaliveOptions options_;
    std::shared_ptr<Transport> dispatcher_;
    // What the thread and the registered reply handler touch; both hold it, so
    // neither reaches freed memory whatever the order of shutdown.
    std::shared_ptr<keepalive_detail::State> state_;
    std::thread thread_;
};

}  // namespace core
