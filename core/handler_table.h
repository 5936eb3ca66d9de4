#pragma once
// Who gets a received datagram: the handler table shared by the UDP dispatcher and
// the proxy tunnel. Look-ups happen under the table's mutex; the handler is called
// after the mutex is released, so a handler may register, unregister or send.

#include "core/transport.h"

#include <QHash>
#include <QString>
#include <QStringView>
#include <memory>
#include <mutex>

namespace core {

class HandlerTable {
  public:
    enum class Key { Ctrl, Audio };

    // Where one datagram goes. Holds its own references, so the handler stays
    // callable even if it is unregistered meanwhile.
    class Route {
      public:
        bool to_handler() const { return bool(handler_); }
        bool to_incoming() const { return !handler_ && incoming_; }
        bool dropped() const { return !handler_ && !incoming_; }
        // "-> handler", "-> entrante" or "-> DESCARTADO (nadie registrado para esa IP)".
        QStringView note() const;
        // Calls the handler or on_incoming. A failing callback is reported on
        // standard error and swallowed: the receive loop must go on. who begins
        // that report ("dispatcher: ctrl", "proxy:").
        void deliver(const QString& ip, const QByteArray& data, QStringView who) const;

      private:
        friend class HandlerTable;
        Handler handler_;
        std::shared_ptr<const IncomingFn> incoming_;
    };

    // Replaces the entry for ip whole. A null handler, or one around an empty
    // function, receives nothing; the latter still counts for remove().
    void set(const QString& ip, Handler on_ctrl, Handler on_audio);
    // Removes the entry; with on_ctrl given, only if it is the entry's control handler.
    void remove(const QString& ip, const Handler& on_ctrl = nullptr);
    void set_on_incoming(IncomingFn fn);
    // The handler for key from ip; for control without one, on_incoming.
    Route route(Key key, const QString& ip) const;
    // Drops every handler and on_incoming. They may hold their owners, which may
    // hold us, so owners clear the table when they stop.
    void clear();

  private:
    struct Entry {
        Handler ctrl;
        Handler audio;
    };

    mutable std::mutex mutex_;  // never held while calling out
    QHash<QString, Entry> table_;
    std::shared_ptr<const IncomingFn> on_incoming_;
};

}  // namespace core
