#pragma once
// The station's two UDP ports, shared by the keepalive and every QSO: one
// socket per port, one receive thread per socket, and every datagram routed to
// the handlers registered for its source address.

#include "core/transport.h"

#include <QString>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace core {

namespace dispatcher_detail {
struct State;
}

struct DispatcherTiming {
    // Receive time-out of both sockets: how soon a loop notices the stop flag
    // should the wake-up ever be missed.
    double recv_timeout = 1.0;
    // How long stop() waits for the receive threads (together) before leaving
    // one behind whose handler is stuck.
    std::chrono::milliseconds stop_wait{1500};
};

class Dispatcher : public Transport {
  public:
    static constexpr int CTRL_PORT = 5199;
    static constexpr int AUDIO_PORT = 5198;
    static constexpr int MAX_DATAGRAM = 4096;

    // Binds the control socket, then the audio socket ("" = all interfaces, port
    // 0 = any free port). Throws NetworkError with the system's text; nothing
    // stays bound after a failure.
    explicit Dispatcher(const QString& bind_ip = QString(), int ctrl_port = CTRL_PORT,
                        int audio_port = AUDIO_PORT, DispatcherTiming timing = {});
    ~Dispatcher() override;
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // The ports actually bound.
    int ctrl_port() const { return ctrl_port_; }
    int audio_port() const { return audio_port_; }

    void register_peer(const QString& ip, Handler on_ctrl, Handler on_audio) override;
    void unregister_peer(const QString& ip, const Handler& on_ctrl = nullptr) override;
    // Both throw NetworkError, also once the dispatcher is stopped.
    void send_ctrl(const QString& ip, const QByteArray& data) override;
    void send_audio(const QString& ip, const QByteArray& data, int port = 0) override;
    // Starts the two receive threads; does nothing when started or stopped before.
    void start() override;
    // Wakes and ends both receive threads, closes the sockets and drops every
    // handler. Safe from any thread, a handler included, and more than once. A
    // thread whose handler is still busy after stop_wait is left to finish on
    // its own; it closes its socket when it does.
    void stop() override;
    void set_on_incoming(IncomingFn fn) override;

  private:
    // Everything the receive threads touch; they hold it too, so a thread left
    // behind by stop() never reaches freed memory.
    std::shared_ptr<dispatcher_detail::State> state_;
    const int ctrl_port_;
    const int audio_port_;
    const std::chrono::milliseconds stop_wait_;

    std::mutex life_mutex_;  // start/stop against each other
    bool started_ = false;
    bool stopped_ = false;
    std::thread ctrl_thread_;
    std::thread audio_thread_;
};

}  // namespace core
