#pragma once
// A small blocking HTTP(S) client on libcurl's easy API, shared by the public
// proxy list, the update check and the spot service.
//
// One HttpClient owns one easy handle: its connections, its cookies and its
// settings. It may be created on any thread, but must be used by one thread at
// a time (normally the worker thread that made it). Several clients may run at
// once on different threads.
//
// Redirects are never followed: a 3xx comes back as a response with its status
// and Location header. HTTP error statuses are responses too; only a failure
// to talk to the server at all throws. Nothing here is ever logged, so
// passwords in form fields and session cookies stay out of the logs.

#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <memory>
#include <optional>
#include <utility>

namespace core::net {

// Header lines as (name, value), in order. Names compare ignoring case.
using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;
// Query or form fields as (key, value), in order; encoded as UTF-8.
using HttpFields = QList<std::pair<QString, QString>>;

struct HttpResponse {
    int status = 0;
    QByteArray body;
    HttpHeaders headers;  // as received, names as the server wrote them

    // The first value of the header, ignoring the case of its name.
    std::optional<QByteArray> header(const QByteArray& name) const;
    // Every value of the header (Set-Cookie may come several times).
    QList<QByteArray> header_values(const QByteArray& name) const;
    bool is_redirect() const { return status >= 300 && status < 400; }
    // The body as UTF-8, undecodable bytes replaced.
    QString text() const { return QString::fromUtf8(body); }
};

// Throws NetworkError "HTTP {status}" (kind HttpStatus) for a status of 400 or more.
void ensure_ok(const HttpResponse& response);

// RFC 3986 percent-encoding of one query component: everything but letters,
// digits and "-._~" is encoded from its UTF-8 bytes ("EA1/X Y" -> "EA1%2FX%20Y").
QByteArray percent_encode(const QString& value);

// An application/x-www-form-urlencoded body: UTF-8, blanks as "+", every byte
// but letters, digits and "-._~" percent-encoded, fields in the given order.
QByteArray form_encode(const HttpFields& fields);

// base with its trailing slashes removed, then path, then "?" and the
// percent-encoded query (or "&" when path already holds a query).
QString build_url(const QString& base, const QString& path, const HttpFields& query = {});

struct HttpCookie {
    QString domain;
    QString path;
    QString name;
    QString value;
    bool secure = false;
    bool http_only = false;
    qint64 expires = 0;  // seconds since the epoch; 0 for a session cookie
};

// How much of one answer a client keeps. An answer beyond either limit ends
// the request with a NetworkError of kind TooLarge, so a broken or hostile
// server cannot make us hold an endless body in memory.
struct HttpLimits {
    static constexpr qsizetype DEFAULT_BODY = 4 * 1024 * 1024;
    static constexpr qsizetype DEFAULT_HEADERS = 64 * 1024;
    qsizetype body = DEFAULT_BODY;        // bytes of the body
    qsizetype headers = DEFAULT_HEADERS;  // bytes of all header lines together
};

// Set from any thread to end the requests of every client given this token:
// the one running ends soon after with a NetworkError of kind Cancelled, and
// any later one at once, before anything is sent.
class HttpCancel {
  public:
    void cancel() { cancelled_.store(true); }
    bool cancelled() const { return cancelled_.load(); }

  private:
    std::atomic<bool> cancelled_{false};
};

class HttpClient {
  public:
    static constexpr double DEFAULT_TIMEOUT = 30;

    HttpClient();
    ~HttpClient();
    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sent as User-Agent with every request; empty sends none.
    void set_user_agent(const QString& agent);
    // Limit for each request as a whole, connection included, in seconds
    // (fractions allowed). Zero or less means no limit.
    void set_timeout(double seconds);
    double timeout() const;
    // PEM file of the certificate authorities to trust instead of the system's;
    // empty returns to the system's.
    void set_ca_file(const QString& path);
    void set_limits(const HttpLimits& limits);
    HttpLimits limits() const;
    // The token this client's requests obey; null for none.
    void set_cancel(std::shared_ptr<const HttpCancel> cancel);

    // Each request throws TimeoutError when the time-out passes and NetworkError
    // for any other failure to get an answer (refused, name resolution, TLS, an
    // answer beyond the limits, cancelled), with libcurl's text and the kind of
    // failure. Headers or a user agent holding CR or LF throw FormatError before
    // anything is sent.
    HttpResponse get(const QString& url, const HttpHeaders& headers = {});
    // POST of form_encode(fields) as application/x-www-form-urlencoded (unless
    // headers name another Content-Type).
    HttpResponse post_form(const QString& url, const HttpFields& fields,
                           const HttpHeaders& headers = {});
    HttpResponse post(const QString& url, const QByteArray& body, const QByteArray& content_type,
                      const HttpHeaders& headers = {});

    // The cookie store of this client, kept from every response (redirects
    // included) and sent back by the usual cookie rules. Not shared with
    // other clients.
    QList<HttpCookie> cookies() const;
    // Value of the first cookie with that name, whatever its domain.
    std::optional<QString> cookie(const QString& name) const;
    void clear_cookies();

  private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace core::net
