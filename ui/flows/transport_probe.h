#pragma once
// Opens the connection's transport off the GUI thread: the two UDP ports
// directly, or a tunnel through the user's proxy, the chosen public proxy, or
// the first free public proxy found. It builds no user text: the window turns
// the result code into a message.

#include "core/transport.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QThread>
#include <functional>
#include <memory>
#include <optional>

namespace core {
class ProxyDispatcher;
namespace proxy_list {
struct Entry;
}
}  // namespace core

namespace ui {

struct ProxyTarget {
    QString host;
    int port = 8100;
    QString password;  // empty: the public proxies' conventional password
};

// The outside world of a probe; the defaults are the real network. Tests swap
// in the lab's parties.
struct TransportProbeHooks {
    std::function<QList<core::proxy_list::Entry>(const QString& callsign)> fetch_list;
    std::function<std::shared_ptr<core::Transport>()> open_direct;
    std::function<std::shared_ptr<core::ProxyDispatcher>(const ProxyTarget& proxy,
                                                         const QString& callsign)>
        make_proxy;
    double grace = 0.7;
};

class TransportProbe : public QThread {
    Q_OBJECT
  public:
    // mode: "custom", "public", "auto"; anything else connects directly.
    TransportProbe(const QString& mode, const QString& callsign,
                   const std::optional<ProxyTarget>& custom,
                   const std::optional<ProxyTarget>& public_proxy, QObject* parent = nullptr,
                   TransportProbeHooks hooks = {});

    // The proxies this probe tries, in order (for "auto" this fetches the list).
    QList<ProxyTarget> candidates() const;

  signals:
    void sig_trying(const QString& host);
    // Exactly once per run. code: "" (success), "busy", "badpass", "net:<text>",
    // "inuse:<text>"; dispatcher is null on failure.
    void sig_ready(std::shared_ptr<core::Transport> dispatcher, const QString& host,
                   const QString& code);

  protected:
    void run() override;

  private:
    void open_direct();
    const QString mode_;
    const QString callsign_;
    const std::optional<ProxyTarget> custom_;
    const std::optional<ProxyTarget> public_;
    TransportProbeHooks hooks_;
};

}  // namespace ui

Q_DECLARE_METATYPE(std::shared_ptr<core::Transport>)
