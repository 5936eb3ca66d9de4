/*
 * Runs a real main window against a local directory server and replaces the session's ways out
 * with hooks. SetUp fills the server and the settings before it builds the window, then hands over
 * the timings and hooks. Direct transports opened through the hook are kept in a list, so a test
 * can still count stops after the session has let go of them. The wait helpers process GUI events,
 * while the text and command helpers read what the window shows and what the server received.
 */
#pragma once
// The window with its directory session against the lab: a directory server on
// a free port, a private settings file and secret store, a direct transport on
// free loopback ports, and scaled-down timings. Waits are bounded.

#include "app/secret_store.h"
#include "core/dispatcher.h"
#include "core/errors.h"
#include "core/net/http_client.h"
#include "core/net/socket.h"
#include "core/proxy_dispatcher.h"
#include "core/proxy_list.h"
#include "tests/support/gate.h"
#include "tests/support/wait.h"
#include "tests/support/gui_app.h"
#include "tests/ui/ui_test_util.h"
#include "tools/lab/directory_server.h"
#include "tools/lab/proxy_server.h"
#include "tools/lab/web_server.h"
#include "ui/dialogs/settings_dialog.h"
#include "ui/flows/directory_session.h"
#include "ui/flows/update_flow.h"
#include "ui/main_window.h"
#include "ui/panels/log_panel.h"
#include "ui/panels/stations_panel.h"
#include "ui/theme/theme.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace session_test {

using support::Gate;
using ui::DirectorySession;
using ui::MainWindow;

using support::spin_until;
using support::wait_until;

// Answers the next modal preferences dialog as soon as it is up (polling, so it
// does not matter whether the dialog opens at once or on a later turn of the
// event loop). Gives up after ms.
inline void answer_settings(std::function<void(ui::SettingsDialog&)> answer, int ms = 5000) {
    // Both objects are on the heap because this function returns before the dialog is answered;
    // the lambda frees them when it is done.
    auto* poll = new QTimer;
    auto* clock = new QElapsedTimer;
    clock->start();
    QObject::connect(poll, &QTimer::timeout, [poll, clock, answer] {
        auto* d = qobject_cast<ui::SettingsDialog*>(QApplication::activeModalWidget());
        if (d) answer(*d);
        if (d || clock->elapsed() > 5000) {
            poll->stop();
            // The lambda runs inside this timer's own signal, so the timer can't be deleted on the
            // spot.
            poll->deleteLater();
            delete clock;
        }
    });
    (void)ms;
    poll->start(5);
}

// A door a worker thread waits at until the test opens it (bounded).

// A direct transport on free loopback ports that counts its stops.
class CountingTransport : public core::Transport {
  public:
    // Port 0 lets the system pick free ports, so test programs running side by side don't collide.
    CountingTransport() : inner_(QStringLiteral("127.0.0.1"), 0, 0) {}
    void register_peer(const QString& ip, core::Handler c, core::Handler a) override {
        inner_.register_peer(ip, std::move(c), std::move(a));
    }
    void unregister_peer(const QString& ip, const core::Handler& c = nullptr) override {
        inner_.unregister_peer(ip, c);
    }
    void send_ctrl(const QString& ip, const QByteArray& d) override { inner_.send_ctrl(ip, d); }
    void send_audio(const QString& ip, const QByteArray& d, int port = 0) override {
        inner_.send_audio(ip, d, port);
    }
    void start() override { inner_.start(); }
    // Counts each call, repeated ones too, so a test can tell one stop from two.
    void stop() override {
        ++stops;
        inner_.stop();
    }
    void set_on_incoming(core::IncomingFn fn) override { inner_.set_on_incoming(std::move(fn)); }
    // Atomic, so a test can read it while another thread stops the transport.
    std::atomic<int> stops{0};

  private:
    core::Dispatcher inner_;
};

inline QList<core::Station> two_stations() {
    core::Station a;
    a.callsign = QStringLiteral("EA4AAA");
    a.description = QStringLiteral("Madrid");
    a.node = 101;
    a.ip = QStringLiteral("127.0.0.21");
    a.status = QStringLiteral("ON");
    core::Station b;
    b.callsign = QStringLiteral("*SPAIN*");
    b.description = QStringLiteral("Conference");
    b.node = 102;
    b.ip = QStringLiteral("127.0.0.22");
    return {a, b};
}

class SessionTest : public ::testing::Test {
  protected:
    // Creates the application on first use and themes it before the suite builds any window.
    static void SetUpTestSuite() { ui::theme::apply_theme(support::gui_app()); }

    void SetUp() override {
        directory.set_stations(two_stations());
        // The same password goes into the secret store below, so a login with the stored settings
        // matches this account.
        directory.set_accounts({{QStringLiteral("EA4TST"), QStringLiteral("pw")}});
        secrets = std::make_shared<app::MemorySecretStore>();
        auto s = std::make_unique<QSettings>(dir.filePath(QStringLiteral("parlonet.ini")),
                                             QSettings::IniFormat);
        s->setValue(QStringLiteral("callsign"), QStringLiteral("ea4tst"));
        s->setValue(QStringLiteral("server"), QStringLiteral("127.0.0.1:%1").arg(directory.port()));
        s->setValue(QStringLiteral("proxy/mode"), QStringLiteral("direct"));
        secrets->write(QStringLiteral("password"), QStringLiteral("pw"));
        w = std::make_unique<MainWindow>(std::move(s), secrets);
        // Answers the update check with no release, so it doesn't use the network.
        w->update_flow()->set_fetch([] { return std::optional<app::update::Release>(); });
        ui::DirectorySessionTimings t;
        t.logout_wait_ms = 2000;
        t.reconnect_first_s = 2;
        t.second_ms = 10;
        t.directory_timeout = 2.0;
        t.directory.reply_timeout = 0.4;
        t.directory.ok_reply_timeout = 0.3;
        session()->set_timings(t);
        // The transport is started before it is published. The lock is needed because
        // last_direct() may read the list while another thread adds to it.
        hooks.probe.open_direct = [this] {
            auto d = std::make_shared<CountingTransport>();
            d->start();
            std::lock_guard lock(m);
            directs.push_back(d);
            return std::shared_ptr<core::Transport>(d);
        };
        // An empty list keeps the tests off the public proxy list; the counter shows whether the
        // session asked for it.
        hooks.probe.fetch_list = [this](const QString&) {
            ++list_fetches;
            return QList<core::proxy_list::Entry>{};
        };
        // Connects to the host and port of the given target, but with short waits, so a failing
        // tunnel doesn't hold up the test.
        hooks.probe.make_proxy = [](const ui::ProxyTarget& p, const QString& callsign) {
            core::proxy::ProxyTimings fast;
            fast.tunnel_timeout = 2.0;
            fast.stop_wait = 0.5;
            return std::make_shared<core::ProxyDispatcher>(p.host, p.port, callsign, p.password,
                                                           2.0, fast);
        };
        hooks.probe.grace = 0.05;
        session()->set_hooks(hooks);
    }

    // The hooks' lambdas use m, directs and list_fetches, which are declared after w and so would
    // be destroyed before it. Ending the window here keeps them alive while it shuts down.
    void TearDown() override {
        // Boxes left open belong to the window; the window goes first.
        w.reset();
    }

    DirectorySession* session() const { return w->directory_session(); }
    QSettings& settings() { return w->settings(); }
    // For a test that changes hooks after SetUp: the session is given them again.
    void apply_hooks() { session()->set_hooks(hooks); }

    // The most recently opened transport, or null when none has been opened yet.
    std::shared_ptr<CountingTransport> last_direct() {
        std::lock_guard lock(m);
        return directs.empty() ? nullptr : directs.back();
    }

    // Presses Connect and waits for the first list.
    bool connect_and_list(int ms = 8000) {
        w->actions().connect->trigger();
        return wait_until([&] { return w->connected() && session()->has_worker(); }, ms);
    }
    // All three must hold at once: no worker, no opening under way and a window that shows itself
    // as disconnected.
    bool wait_disconnected(int ms = 8000) {
        return wait_until(
            [&] { return !session()->has_worker() && !session()->opening() && !w->connected(); },
            ms);
    }

    QString status() const { return w->status_text(); }
    QString log_text() const { return w->log_panel()->view()->toPlainText(); }

    // The open "Connection" warning boxes' texts.
    QStringList warnings() const {
        // Hidden boxes are skipped, since a closed one can remain a child of the window until it
        // is deleted.
        QStringList out;
        for (auto* box : w->findChildren<QMessageBox*>(QStringLiteral("connection_warning")))
            if (box->isVisible()) out << box->text();
        return out;
    }

    // The register commands' status fields, in arrival order ("ONLINE…", "OFF-V…").
    QStringList register_statuses() const {
        // Commands that don't parse as a register command, such as a list request, are left out.
        QStringList out;
        for (const QByteArray& c : directory.commands())
            if (auto r = lab::parse_register_command(c)) out << r->status;
        return out;
    }
    int list_commands() const {
        int n = 0;
        // The comparison adds 1 for a list command and 0 for any other, so "s", a register command
        // and "s" give 2.
        for (const QByteArray& c : directory.commands()) n += c == "s";
        return n;
    }

    // Declared first and so destroyed last: the folder with the settings file outlasts the other
    // members.
    QTemporaryDir dir;
    lab::DirectoryServer directory;
    std::shared_ptr<app::MemorySecretStore> secrets;
    std::unique_ptr<MainWindow> w;
    ui::DirectorySessionHooks hooks;
    // Guards directs.
    std::mutex m;
    std::vector<std::shared_ptr<CountingTransport>> directs;
    std::atomic<int> list_fetches{0};
};

}  // namespace session_test
