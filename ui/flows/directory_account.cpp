/*
 * Settings are turned into self-contained values at the start of each connection attempt, and a
 * failed opening is turned into text. DirectorySession::start_attempt reads the account first and
 * goes on to the proxy choice only when the account is complete. The choice goes to the
 * TransportProbe, while the account waits for the transport and then feeds the DirectoryClient. If
 * the probe fails, its code comes back through transport_failure_text. The functions keep no state
 * between calls.
 */
#include "ui/flows/directory_account.h"

#include "app/secret_store.h"
#include "app/settings.h"
#include "core/directory_client.h"
#include "core/proxy_block.h"

#include <QCoreApplication>

namespace ui {

namespace {

using app::settings::read_flag;
using app::settings::read_text;

// A port that is missing, empty or not a number is the proxies' own.
int proxy_port(const QSettings& s, const QString& key) {
    return app::settings::read_int(s, key, core::proxy::PORT);
}

}  // namespace

std::pair<QString, int> split_server(const QString& server) {
    QString host = server;
    int port = core::directory::PORT;
    const qsizetype colon = server.indexOf(QLatin1Char(':'));
    // With "example.org:53a0" the host is still cut to "example.org", but the port stays at the
    // default.
    if (colon >= 0) {
        host = server.left(colon).trimmed();
        const QString tail = server.mid(colon + 1).trimmed();
        bool digits = !tail.isEmpty();
        // Comparing with '0' to '9' refuses a sign, which toInt() would accept: "+5300" keeps the
        // default port.
        for (QChar c : tail) digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        if (digits) port = tail.toInt();
    }
    // Tested after the split, so ":5300" gives the first default server with port 5300.
    if (host.isEmpty()) host = core::directory::DEFAULT_SERVERS.first();
    return {host, port};
}

// Nothing is rejected here: a missing callsign or password stays empty, and the caller has to
// check complete().
DirectoryAccount read_account(const QSettings& settings, app::SecretStore& secrets) {
    DirectoryAccount a;
    a.callsign = read_text(settings, QStringLiteral("callsign")).toUpper();
    a.password = app::read_secret(secrets, settings, QStringLiteral("password"));
    a.description = read_text(settings, QStringLiteral("description"));
    const auto [host, port] = split_server(read_text(settings, QStringLiteral("server")));
    a.host = host;
    a.port = port;
    return a;
}

// The mode leaves "direct" only once its target is known, so "custom" and "public" are never
// returned without their ProxyTarget.
ProxyChoice read_proxy_choice(const QSettings& s, app::SecretStore& secrets) {
    ProxyChoice c;
    const QString mode = read_text(s, QStringLiteral("proxy/mode"), QStringLiteral("auto"));
    const QString password_default = QString::fromLatin1(core::proxy::PROXY_DEFAULT_PASSWORD);
    if (mode == QLatin1String("auto")) {
        // The port test found both UDP ports open: no proxy needed.
        if (!read_flag(s, QStringLiteral("proxy/ports_open"))) c.mode = mode;
        return c;
    }
    if (mode == QLatin1String("custom")) {
        const QString host = read_text(s, QStringLiteral("proxy/host"));
        if (host.isEmpty()) return c;
        QString password = app::read_secret(secrets, s, QStringLiteral("proxy/password"));
        if (password.isEmpty()) password = password_default;
        c.mode = mode;
        c.custom = ProxyTarget{host, proxy_port(s, QStringLiteral("proxy/port")), password};
        return c;
    }
    if (mode == QLatin1String("public")) {
        const QString host = read_text(s, QStringLiteral("proxy/public_host"));
        if (host.isEmpty()) return c;
        c.mode = mode;
        c.public_proxy =
            ProxyTarget{host, proxy_port(s, QStringLiteral("proxy/public_port")), password_default};
    }
    // Reached by "public" with its target filled in, and by an unknown mode, which stays "direct".
    return c;
}

QString transport_failure_text(const QString& mode, const QString& host, const QString& code) {
    // Only the first colon splits: "net:a:b" gives kind "net" and detail "a:b".
    const qsizetype colon = code.indexOf(QLatin1Char(':'));
    const QString kind = colon < 0 ? code : code.left(colon);
    const QString detail = colon < 0 ? QString() : code.mid(colon + 1);
    const bool automatic = mode == QLatin1String("auto");
    if (kind == QLatin1String("busy")) {
        if (automatic)
            return QCoreApplication::translate(
                "ui::DirectorySession",
                "No public proxy accepted the connection: they are all busy right now, try "
                "again in a moment.");
        return QCoreApplication::translate(
                   "ui::DirectorySession",
                   "The proxy %1 already has another session: refresh the list in Preferences "
                   "and pick another one.")
            .arg(host);
    }
    if (kind == QLatin1String("badpass"))
        return QCoreApplication::translate("ui::DirectorySession",
                                           "The proxy %1 rejected the password.")
            .arg(host);
    // Tested before the automatic case because the ports are taken on this machine, whichever
    // proxy was tried.
    if (kind == QLatin1String("inuse"))
        return QCoreApplication::translate("ui::DirectorySession",
                                           "Ports 5198/5199 are in use by another program: %1")
            .arg(detail);
    if (automatic)
        return QCoreApplication::translate("ui::DirectorySession",
                                           "No public proxy accepted the connection: %1")
            .arg(detail);
    // The two-argument arg() fills both places in one pass, so a "%2" inside the host is not
    // replaced by the detail.
    return QCoreApplication::translate("ui::DirectorySession", "Could not reach the proxy %1: %2")
        .arg(host, detail);
}

}  // namespace ui
