// How a failure to reach a web service reads for the user: real failures of the
// HTTP client on loopback, each turned into a short text with libcurl's detail
// after it, and the short part passing through the translation layer.

#include "core/errors.h"
#include "core/net/http_client.h"
#include "core/net/socket.h"
#include "tests/support/gui_app.h"
#include "tests/ui/ui_test_util.h"
#include "tools/lab/web_server.h"
#include "ui/network_error_text.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

using core::NetworkError;
using core::net::HttpClient;
using Kind = core::NetworkError::Kind;
using lab::WebReply;
using lab::WebRequest;
using lab::WebServer;

namespace {

// The error one request gives, or nothing when it was answered.
std::optional<NetworkError> failure_of(const std::function<void(HttpClient&)>& request) {
    HttpClient client;
    client.set_timeout(5);
    try {
        request(client);
    } catch (const NetworkError& e) {
        return e;
    }
    return std::nullopt;
}

class NetworkErrorText : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { support::gui_app(); }
};

TEST_F(NetworkErrorText, CommonFailuresReadAsShortTextsWithTheirDetail) {
    WebServer plain;
    lab::serve_filler(plain);
    WebServer tls({.tls = true});
    tls.route("GET", "/v", [](const WebRequest&) { return WebReply::text("1.05"); });
    plain.route("GET", "/slow", [](const WebRequest&) {
        WebReply r = WebReply::text("late");
        r.delay = std::chrono::seconds(30);  // cut short when the server stops
        return r;
    });
    // Accepts connections (the kernel does) and never says a word.
    core::net::TcpListener silent(QStringLiteral("127.0.0.1"), 0);
    const int closed = [] {
        core::net::TcpListener gone(QStringLiteral("127.0.0.1"), 0);
        return gone.port();
    }();

    struct Case {
        const char* what;
        std::function<void(HttpClient&)> request;
        Kind kind;
        QString text;
    };
    const Case cases[] = {
        {"refused: a closed loopback port",
         [&](HttpClient& c) { c.get(QStringLiteral("http://127.0.0.1:%1/").arg(closed)); },
         Kind::Refused, "connection refused"},
        {"timed out: a silent server",
         [&](HttpClient& c) {
             c.set_timeout(0.2);
             c.get(QStringLiteral("http://127.0.0.1:%1/").arg(silent.port()));
         },
         Kind::TimedOut, "timed out"},
        {"TLS: the lab's certificate without its authority",
         [&](HttpClient& c) { c.get(tls.base_url() + "/v"); }, Kind::Tls,
         "secure connection failed"},
        // A label over 63 bytes cannot go into a DNS query: the resolver gives up
        // on it without asking any server, so no network is needed.
        {"host not found: a name under .invalid",
         [&](HttpClient& c) {
             c.get(QStringLiteral("http://%1.parlonet.invalid/").arg(QString(64, u'a')));
         },
         Kind::HostNotFound, "host not found"},
        {"answer too large",
         [&](HttpClient& c) {
             c.set_limits({.body = 100});
             c.get(plain.base_url() + "/filler?body=101");
         },
         Kind::TooLarge, "answer too large"},
        {"cancelled while waiting",
         [&](HttpClient& c) {
             auto cancel = std::make_shared<core::net::HttpCancel>();
             cancel->cancel();
             c.set_cancel(cancel);
             c.get(plain.base_url() + "/slow");
         },
         Kind::Cancelled, "cancelled"},
        {"an error status",
         [&](HttpClient& c) { core::net::ensure_ok(c.get(plain.base_url() + "/nothing")); },
         Kind::HttpStatus, "the server answered with an error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<NetworkError> e = failure_of(c.request);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind(), c.kind) << e->what();
        ASSERT_FALSE(e->message().isEmpty());
        EXPECT_EQ(ui::network_error_text(*e), c.text + " (" + e->message() + ")");
    }

    // A failure of no known kind is its own text; one without a text is the short one.
    EXPECT_EQ(ui::network_error_text(NetworkError("conexion cerrada")), "conexion cerrada");
    EXPECT_EQ(ui::network_error_text(Kind::TimedOut, {}), "timed out");
    EXPECT_EQ(ui::network_error_text(Kind::Other, {}), "unknown error");
}

TEST_F(NetworkErrorText, OnlyTheShortPartIsTranslated) {
    test_util::MarkTranslator mark;
    QCoreApplication::installTranslator(&mark);
    const QString text =
        ui::network_error_text(Kind::HostNotFound, QStringLiteral("Could not resolve host: x"));
    const QString other = ui::network_error_text(Kind::Other, QStringLiteral("socket closed"));
    QCoreApplication::removeTranslator(&mark);
    EXPECT_EQ(text, test_util::MarkTranslator::MARK + "host not found (Could not resolve host: x)");
    EXPECT_EQ(other, "socket closed");
}

}  // namespace
