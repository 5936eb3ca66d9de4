#pragma once
// What the proxy tunnel tests share: a lab proxy without fixed ports, clients
// with scaled-down timings, bounded waits on handlers, and the kind and text of
// an error.

#include "core/errors.h"
#include "core/proxy_dispatcher.h"
#include "tests/support/gate.h"
#include "tools/lab/proxy_server.h"

#include <gtest/gtest.h>
#include <QStringList>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace support::proxy_fixture {

using namespace core;
using namespace core::proxy;
using namespace std::chrono;
using lab::ProxyServer;
using lab::ProxyServerConfig;

// Scaled-down timings: nothing here waits for seconds.
inline ProxyTimings fast_timings() {
    ProxyTimings t;
    t.tunnel_timeout = 2.0;
    t.stop_wait = 0.3;
    return t;
}

// A lab proxy that relays no UDP, so no fixed ports are needed.
inline ProxyServerConfig quiet(std::function<void(ProxyServerConfig&)> change = {}) {
    ProxyServerConfig c;
    c.udp = false;
    if (change) change(c);
    return c;
}

inline std::unique_ptr<ProxyDispatcher> client_for(
    const ProxyServer& server, const QString& callsign = QStringLiteral("EA4ABC"),
    const QString& password = QString(), double timeout = 2.0) {
    return std::make_unique<ProxyDispatcher>(server.host(), server.port(), callsign, password,
                                             timeout, fast_timings());
}

// connect + start + a short grace, and the lab has taken us on.
inline std::unique_ptr<ProxyDispatcher> accepted_client(ProxyServer& server) {
    auto c = client_for(server);
    c->connect();
    c->start();
    c->wait_ready(0.01);
    EXPECT_TRUE(server.wait_serving(true, 2.0));
    return c;
}

using support::Gate;

// Collects what handlers receive; waits are bounded.
class Inbox {
  public:
    void add(const QString& what) {
        std::lock_guard lock(mutex_);
        items_.append(what);
        cv_.notify_all();
    }
    Handler handler(const QString& tag) {
        return make_handler(
            [this, tag](const QByteArray& d) { add(tag + ':' + QString::fromLatin1(d)); });
    }
    bool wait_count(int n, double seconds = 2.0) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, duration<double>(seconds), [&] { return items_.size() >= n; });
    }
    QStringList items() {
        std::lock_guard lock(mutex_);
        return items_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    QStringList items_;
};

// A gate a handler can be held at.

// The reader handles blocks in order: once a marker datagram reached its
// handler, every block the lab sent before it has been dealt with.
inline void sync_reader(ProxyServer& server, ProxyDispatcher& client) {
    Inbox marker;
    client.register_peer(QStringLiteral("127.0.0.254"), marker.handler(QStringLiteral("m")),
                         nullptr);
    ASSERT_TRUE(server.send_block(UDP_CONTROL, QStringLiteral("127.0.0.254"), "sync"));
    ASSERT_TRUE(marker.wait_count(1));
    client.unregister_peer(QStringLiteral("127.0.0.254"));
}

// What a call threw, by the most precise kind that matches.
enum class Kind { Network, Timeout, Proxy, BadPassword, Busy };

// Runs f and reports the kind and text of what it threw.
inline std::pair<std::optional<Kind>, QString> caught(const std::function<void()>& f) {
    try {
        f();
    } catch (const ProxyBadPassword& e) {
        return {Kind::BadPassword, e.message()};
    } catch (const ProxyBusy& e) {
        return {Kind::Busy, e.message()};
    } catch (const ProxyError& e) {
        return {Kind::Proxy, e.message()};
    } catch (const TimeoutError& e) {
        return {Kind::Timeout, e.message()};
    } catch (const NetworkError& e) {
        return {Kind::Network, e.message()};
    }
    return {std::nullopt, QString()};
}

}  // namespace support::proxy_fixture
