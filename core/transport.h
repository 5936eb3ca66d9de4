#pragma once
// The dispatcher interface: what a QSO and the keepalive need from the
// connection's shared UDP ports, whether they are real sockets (Dispatcher)
// or carried through the proxy tunnel (ProxyDispatcher).

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

namespace core {

// A datagram handler. Handlers are compared by identity (the pointer), so the
// same handler object must be kept to unregister it later.
using HandlerFn = std::function<void(const QByteArray& data)>;
using Handler = std::shared_ptr<const HandlerFn>;

inline Handler make_handler(HandlerFn fn) { return std::make_shared<const HandlerFn>(std::move(fn)); }

// Control datagrams from addresses nobody registered: (source address, bytes).
using IncomingFn = std::function<void(const QString& ip, const QByteArray& data)>;

class Transport {
public:
    virtual ~Transport() = default;

    // Sets the entry for ip, replacing any previous entry whole. Either handler may be null.
    virtual void register_peer(const QString& ip, Handler on_ctrl, Handler on_audio) = 0;
    // Removes the entry for ip; with on_ctrl given, only if the entry's control
    // handler is that very handler.
    virtual void unregister_peer(const QString& ip, const Handler& on_ctrl = nullptr) = 0;
    // Sends from the control socket to ip at the control port. Throws NetworkError.
    virtual void send_ctrl(const QString& ip, const QByteArray& data) = 0;
    // Sends from the audio socket to ip at port (0: the audio port). Throws NetworkError.
    virtual void send_audio(const QString& ip, const QByteArray& data, int port = 0) = 0;
    virtual void start() = 0;
    // May be called from inside a handler. Implementations repeat the default
    // arguments above exactly (defaults bind to the static type).
    virtual void stop() = 0;
    // May be set at any time; called on the receiving thread.
    virtual void set_on_incoming(IncomingFn fn) = 0;
};

}  // namespace core
