#pragma once
// A small HTTP(S) server on loopback for the tests of the web clients (public
// proxy list, update check, spot service). It binds 127.0.0.1 on a free port,
// serves on its own thread, records every request it receives, and can be
// told to answer late or to hang up without answering.
//
// With TLS it makes, at run time, a throw-away certificate authority and a
// server certificate signed by it for 127.0.0.1 and localhost; ca_file() is the
// PEM file a client must trust to talk to it.

#include <QByteArray>
#include <QList>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace lab {

using WebHeaders = QList<std::pair<QByteArray, QByteArray>>;
using WebFields = QList<std::pair<QString, QString>>;

// One request as it arrived.
struct WebRequest {
    QString method;
    QString path;       // without the query, percent-decoded
    QByteArray target;  // path and query exactly as sent
    QByteArray query;   // the raw query, without "?"
    WebHeaders headers;
    QByteArray body;
    WebFields query_items;  // the query decoded ("+" as blank, UTF-8)
    WebFields form_items;   // an application/x-www-form-urlencoded body, decoded

    // First value of the header, ignoring the case of its name.
    std::optional<QByteArray> header(const QByteArray& name) const;
    std::optional<QString> query_value(const QString& key) const;
    std::optional<QString> form_value(const QString& key) const;
};

// What a route answers.
struct WebReply {
    int status = 200;
    QByteArray body;
    QByteArray content_type = "text/plain; charset=utf-8";
    WebHeaders headers;  // extra headers; a name may repeat (Set-Cookie)
    // Wait this long before answering (cut short when the server stops).
    std::chrono::milliseconds delay{0};
    // Close the connection without any answer.
    bool drop = false;
    // Send the body in chunks, without a Content-Length ahead of it.
    bool chunked = false;

    static WebReply text(const QByteArray& body, int status = 200);
    static WebReply redirect(const QByteArray& location, int status = 302);
    static WebReply hang_up();
};

using WebHandler = std::function<WebReply(const WebRequest&)>;

// Faults for every request, whatever its route.
struct WebFault {
    std::chrono::milliseconds delay{0};  // before the route's handler runs
    bool drop = false;                   // hang up instead of answering
};

class WebServer {
  public:
    struct Options {
        bool tls = false;
    };

    // Starts serving at once. Throws std::runtime_error when it cannot.
    explicit WebServer(Options options);
    WebServer() : WebServer(Options{}) {}
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Adds or replaces the handler of (method, path); path is matched exactly,
    // without the query. Unknown routes answer 404. Safe while serving.
    void route(const QString& method, const QString& path, WebHandler handler);
    void set_fault(const WebFault& fault);

    int port() const { return port_; }
    bool tls() const { return options_.tls; }
    // "http://127.0.0.1:{port}" or "https://...".
    QString base_url() const;
    // The certificate authority's PEM file; empty without TLS.
    QString ca_file() const;

    // Every request received so far, in order of arrival (logged before the
    // handler runs, so a request the client gave up on is there too).
    QList<WebRequest> requests() const;
    // Waits until at least count requests have arrived; false after timeout.
    bool wait_for_requests(int count, std::chrono::milliseconds timeout) const;
    void clear_requests();

    // Stops serving; returns once no handler runs. Called by the destructor.
    void stop();

  private:
    struct Impl;
    Options options_;
    int port_ = 0;
    std::unique_ptr<Impl> d_;
};

// GET path answering filler of the sizes the query asks for: "body" bytes of
// body, about "headers" bytes of extra header lines (X-Filler-N, 1 KiB each at
// most), and with "chunked=1" the body in chunks with no length ahead of it.
void serve_filler(WebServer& server, const QString& path = QStringLiteral("/filler"));

// The public proxy list's page: GET /proxyFind.jsp answering document (an XML
// text declared ISO-8859-1) with the given status.
void serve_proxy_list(WebServer& server, const QByteArray& document, int status = 200);

}  // namespace lab
