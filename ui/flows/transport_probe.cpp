/*
 * Runs one connection attempt on its own thread and reports the result by signal. The mode is
 * first turned into a list of proxies; an empty list means a direct connection, otherwise the
 * proxies are tried in order until one becomes ready. Failures, including exceptions, end up as a
 * result code beside a null transport. The hooks are completed in the constructor, so the later
 * steps call them without checking for empty ones.
 */
#include "ui/flows/transport_probe.h"

#include "app/version.h"
#include "core/dispatcher.h"
#include "core/errors.h"
#include "core/proxy_dispatcher.h"
#include "core/proxy_list.h"

namespace ui {

namespace {

// Fills only the empty members, so a caller can replace one hook and keep the real network for the
// others; grace passes through unchanged.
TransportProbeHooks with_defaults(TransportProbeHooks hooks) {
    if (!hooks.fetch_list) {
        hooks.fetch_list = [](const QString& callsign) {
            return core::proxy_list::fetch(callsign, core::proxy_list::TIMEOUT,
                                           QString::fromLatin1(app::USER_AGENT));
        };
    }
    if (!hooks.open_direct) {
        hooks.open_direct = [] {
            auto d = std::make_shared<core::Dispatcher>();
            d->start();
            return std::shared_ptr<core::Transport>(d);
        };
    }
    if (!hooks.make_proxy) {
        hooks.make_proxy = [](const ProxyTarget& p, const QString& callsign) {
            return std::make_shared<core::ProxyDispatcher>(p.host, p.port, callsign, p.password);
        };
    }
    return hooks;
}

QString error_text(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

}  // namespace

TransportProbe::TransportProbe(const QString& mode, const QString& callsign,
                               const std::optional<ProxyTarget>& custom,
                               const std::optional<ProxyTarget>& public_proxy, QObject* parent,
                               TransportProbeHooks hooks)
    : QThread(parent),
      mode_(mode),
      callsign_(callsign),
      custom_(custom),
      public_(public_proxy),
      hooks_(with_defaults(std::move(hooks))) {
    // The signal crosses threads, and a queued connection can carry the shared pointer only as a
    // registered metatype.
    qRegisterMetaType<std::shared_ptr<core::Transport>>();
}

// A "custom" or "public" mode whose proxy is not set also gives an empty list, which run() turns
// into a direct connection.
QList<ProxyTarget> TransportProbe::candidates() const {
    if (mode_ == QLatin1String("custom"))
        return custom_ ? QList<ProxyTarget>{*custom_} : QList<ProxyTarget>{};
    if (mode_ == QLatin1String("public")) {
        if (!public_) return {};
        ProxyTarget p = *public_;
        // A password stored with the public proxy is dropped, so the conventional one applies.
        p.password.clear();
        return {p};
    }
    if (mode_ != QLatin1String("auto")) return {};
    QList<core::proxy_list::Entry> list;
    try {
        list = hooks_.fetch_list(callsign_);
    } catch (...) {
        // Any failure of the list is an empty list: the caller connects directly.
    }
    QList<ProxyTarget> out;
    for (const auto& e : core::proxy_list::candidates(list))
        out.append({e.host, e.port, QString()});
    return out;
}

// The hook runs before the signal is emitted, so if it throws, only the failure is reported.
void TransportProbe::open_direct() {
    try {
        emit sig_ready(hooks_.open_direct(), QString(), QString());
    } catch (const std::exception& e) {
        emit sig_ready(nullptr, QString(), QStringLiteral("inuse:") + error_text(e));
    }
}

// Each failed proxy overwrites host and code, so the final report describes the last one tried:
// "busy" from the first and "badpass" from the second gives "badpass" with the second host.
void TransportProbe::run() {
    QString host;
    QString code;
    try {
        const QList<ProxyTarget> proxies = candidates();
        if (proxies.isEmpty()) {
            open_direct();
            return;
        }
        for (const ProxyTarget& p : proxies) {
            host = p.host;
            emit sig_trying(host);
            std::shared_ptr<core::ProxyDispatcher> proxy;
            try {
                proxy = hooks_.make_proxy(p, callsign_);
                proxy->connect();
                proxy->start();
                proxy->wait_ready(hooks_.grace);
                emit sig_ready(proxy, host, QString());
                return;
            } catch (const core::ProxyBusy&) {
                code = QStringLiteral("busy");
            } catch (const core::ProxyBadPassword&) {
                code = QStringLiteral("badpass");
            } catch (const std::exception& e) {
                // Network errors, and anything else that keeps this proxy from
                // serving us (a callsign the handshake cannot carry, say).
                code = QStringLiteral("net:") + error_text(e);
            }
            // A proxy that failed after being made is stopped before the next is tried; it is null
            // when make_proxy itself threw.
            if (proxy) proxy->stop();
        }
    } catch (const std::exception& e) {
        code = QStringLiteral("net:") + error_text(e);
    } catch (...) {
        code = QStringLiteral("net:");
    }
    emit sig_ready(nullptr, host, code);
}

}  // namespace ui
