#pragma once
// What a connection attempt reads from the settings: the directory account and
// the proxy choice, as plain values for the worker threads; and the message for
// a failed transport opening.

#include "ui/flows/transport_probe.h"

#include <QSettings>
#include <QString>
#include <optional>

namespace app {
class SecretStore;
}

namespace ui {

struct DirectoryAccount {
    QString callsign;  // upper case
    QString password;
    QString description;
    QString host;
    int port = 5200;

    bool complete() const { return !callsign.isEmpty() && !password.isEmpty(); }
};

// The "server" text as host and port: before the first colon the host, after it
// the port when all digits (else the directory's port); an empty host is the
// first default server.
std::pair<QString, int> split_server(const QString& server);

DirectoryAccount read_account(const QSettings& settings, app::SecretStore& secrets);

struct ProxyChoice {
    // "auto", "custom", "public", or "direct" for anything that connects directly.
    QString mode = QStringLiteral("direct");
    std::optional<ProxyTarget> custom;
    std::optional<ProxyTarget> public_proxy;
};

ProxyChoice read_proxy_choice(const QSettings& settings, app::SecretStore& secrets);

// The message for a probe's failure code ("busy", "badpass", "net:…", "inuse:…")
// in the current language.
QString transport_failure_text(const QString& mode, const QString& host, const QString& code);

}  // namespace ui
