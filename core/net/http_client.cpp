/*
 * Sends HTTP requests over a libcurl easy handle and gathers each answer in memory, within limits.
 * get and post both lead to Impl::perform, which loads the handle, runs the transfer and hands out
 * the response, while libcurl calls on_header, on_body and on_progress back with the Impl pointer.
 * A callback that refuses leaves its reason in over_limit or finds it in the cancel token, and
 * fail turns that, or libcurl's own code, into an exception. Options and cookies stay on the
 * handle between requests. The free functions that build URLs and form bodies need no client.
 */
#include "core/net/http_client.h"

#include "core/errors.h"

#include <curl/curl.h>
#include <QUrl>
#include <cmath>
#include <mutex>

namespace core::net {

namespace {

// libcurl wants one global initialisation per process, before any handle and
// not concurrently with anything else of libcurl's; every client passes here.
void global_init() {
    // If the initialisation throws, call_once leaves the flag unset, so the next client tries
    // again.
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw NetworkError("no se pudo iniciar libcurl");
    });
}

bool same_name(const QByteArray& a, const QByteArray& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool has_header(const HttpHeaders& headers, const QByteArray& name) {
    for (const auto& [n, v] : headers)
        if (same_name(n, name)) return true;
    return false;
}

// CR or LF in a header would let a value start a header (or a request) of its own.
bool unsafe_header_text(const QByteArray& text) {
    // NUL is refused too: the text goes to libcurl as a C string, which would end at that byte and
    // lose the rest.
    return text.contains('\r') || text.contains('\n') || text.contains('\0');
}

struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

// libcurl copies the line, so a temporary will do. On failure the list still owns its old items
// and frees them.
void append(Slist& list, const QByteArray& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.constData());
    if (!grown) throw NetworkError("sin memoria para las cabeceras HTTP");
    (void)list.release();
    list.reset(grown);
}

// Spelled out as ASCII ranges, so the locale plays no part and the bytes of a multi-byte UTF-8
// character all fail the test.
bool is_unreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

}  // namespace

std::optional<QByteArray> HttpResponse::header(const QByteArray& name) const {
    for (const auto& [n, v] : headers)
        if (same_name(n, name)) return v;
    return std::nullopt;
}

QList<QByteArray> HttpResponse::header_values(const QByteArray& name) const {
    QList<QByteArray> out;
    for (const auto& [n, v] : headers)
        if (same_name(n, name)) out.append(v);
    return out;
}

// Redirects pass: 302 returns quietly, 400 throws.
void ensure_ok(const HttpResponse& response) {
    if (response.status >= 400)
        throw NetworkError(QStringLiteral("HTTP %1").arg(response.status),
                           NetworkError::Kind::HttpStatus);
}

// A blank becomes "%20" here, whereas form_encode writes "+".
QByteArray percent_encode(const QString& value) {
    return QUrl::toPercentEncoding(value);
}

// The fields ("a", "x y") and ("b", "ñ") give "a=x+y&b=%C3%B1".
QByteArray form_encode(const HttpFields& fields) {
    static const char HEX[] = "0123456789ABCDEF";
    auto encode = [](const QString& text, QByteArray& out) {
        for (char c : text.toUtf8()) {
            if (is_unreserved(c)) {
                out.append(c);
            } else if (c == ' ') {
                out.append('+');
            } else {
                // char may be signed, and a negative value would index outside HEX. Byte 0xC3
                // gives HEX[12] and HEX[3], so "%C3".
                const auto b = static_cast<unsigned char>(c);
                out.append('%').append(HEX[b >> 4]).append(HEX[b & 0x0F]);
            }
        }
    };
    QByteArray out;
    for (const auto& [key, value] : fields) {
        // After the first field out holds at least its "=", even if key and value were empty, so
        // the separator can't be missed.
        if (!out.isEmpty()) out.append('&');
        encode(key, out);
        out.append('=');
        encode(value, out);
    }
    return out;
}

QString build_url(const QString& base, const QString& path, const HttpFields& query) {
    QString url = base;
    while (url.endsWith(u'/')) url.chop(1);
    url += path;
    if (query.isEmpty()) return url;
    QByteArray q;
    for (const auto& [key, value] : query) {
        if (!q.isEmpty()) q.append('&');
        q.append(percent_encode(key)).append('=').append(percent_encode(value));
    }
    return url + (path.contains(u'?') ? u'&' : u'?') + QString::fromLatin1(q);
}

// timeout, limits, cancel and the CA default last as long as the client, while response,
// header_bytes, over_limit and error belong to one request and are reset by perform. There is no
// destructor that frees curl: HttpClient does that.
struct HttpClient::Impl {
    CURL* curl = nullptr;
    char error[CURL_ERROR_SIZE] = {};
    double timeout = DEFAULT_TIMEOUT;
    QByteArray default_ca_file;  // the build's own bundle, to go back to
    HttpResponse response;       // being received
    HttpLimits limits;
    std::shared_ptr<const HttpCancel> cancel;
    qsizetype header_bytes = 0;  // of this request, every header block counted
    QString over_limit;          // set when a callback refused the answer

    // Returning anything but the size given makes libcurl end the transfer.
    static size_t on_body(char* data, size_t size, size_t count, void* self) {
        auto* d = static_cast<Impl*>(self);
        const qsizetype n = qsizetype(size * count);
        // Tested before appending, so the body can reach the limit but not pass it: with 4194304
        // allowed and 4194000 held, 304 more bytes fit and 305 end the transfer. This also covers
        // answers that announce no length.
        if (d->response.body.size() + n > d->limits.body) {
            d->over_limit = QStringLiteral("respuesta de mas de %1 bytes").arg(d->limits.body);
            return 0;
        }
        d->response.body.append(data, n);
        return size * count;
    }

    static size_t on_header(char* data, size_t size, size_t count, void* self) {
        auto* d = static_cast<Impl*>(self);
        // Counted before the header list is cleared for a new block, so a long run of interim
        // answers still meets the limit.
        d->header_bytes += qsizetype(size * count);
        if (d->header_bytes > d->limits.headers) {
            d->over_limit = QStringLiteral("cabeceras de mas de %1 bytes").arg(d->limits.headers);
            return 0;
        }
        auto& headers = d->response.headers;
        QByteArray line(data, qsizetype(size * count));
        // A status line opens a new header block (after a "100 Continue", say).
        if (line.startsWith("HTTP/")) {
            headers.clear();
            return size * count;
        }
        // Must be read before trimming, which removes the leading blank that marks a continuation.
        // "X: a" followed by " b" ends up as the one value "a b".
        const bool folded = line.startsWith(' ') || line.startsWith('\t');
        line = line.trimmed();
        if (line.isEmpty()) return size * count;
        if (folded && !headers.isEmpty()) {
            headers.last().second += ' ' + line;
        } else if (const qsizetype colon = line.indexOf(':'); colon > 0) {
            headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        return size * count;
    }

    // libcurl calls this often while a transfer runs, and about once a second
    // while it only waits; non-zero ends the transfer.
    static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        return static_cast<const Impl*>(self)->cancelled() ? 1 : 0;
    }

    // Without a token a request can't be cancelled. The flag is atomic, so another thread may set
    // it during a transfer.
    bool cancelled() const { return cancel && cancel->cancelled(); }

    // Ends a failed request. The partial answer is dropped first, so it isn't held until the next
    // request. The text is libcurl's detailed message if it wrote one, else the general one for
    // the code.
    [[noreturn]] void fail(CURLcode code) {
        response = HttpResponse{};
        const QString text =
            QString::fromUtf8(error[0] ? error : curl_easy_strerror(code)).trimmed();
        using Kind = NetworkError::Kind;
        // What we refused ourselves comes first: libcurl only sees a callback that
        // stopped it, or a connection that then failed.
        if (cancelled()) throw NetworkError(QStringLiteral("peticion cancelada"), Kind::Cancelled);
        if (!over_limit.isEmpty()) throw NetworkError(over_limit, Kind::TooLarge);
        switch (code) {
            case CURLE_OPERATION_TIMEDOUT:
                throw TimeoutError(text);
            case CURLE_COULDNT_RESOLVE_HOST:
            case CURLE_COULDNT_RESOLVE_PROXY:
                throw NetworkError(text, Kind::HostNotFound);
            case CURLE_COULDNT_CONNECT:
                throw NetworkError(text, Kind::Refused);
            // Comes from the length limit given to libcurl, without on_body having refused
            // anything, so over_limit is empty and the same message is built here.
            case CURLE_FILESIZE_EXCEEDED:
                throw NetworkError(QStringLiteral("respuesta de mas de %1 bytes").arg(limits.body),
                                   Kind::TooLarge);
            case CURLE_SSL_CONNECT_ERROR:
            case CURLE_PEER_FAILED_VERIFICATION:
            case CURLE_SSL_CERTPROBLEM:
            case CURLE_SSL_CIPHER:
            case CURLE_SSL_CACERT_BADFILE:
            case CURLE_SSL_ISSUER_ERROR:
            case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            case CURLE_SSL_INVALIDCERTSTATUS:
            case CURLE_SSL_CRL_BADFILE:
            case CURLE_SSL_ENGINE_NOTFOUND:
            case CURLE_SSL_ENGINE_SETFAILED:
            case CURLE_SSL_ENGINE_INITFAILED:
            case CURLE_SSL_CLIENTCERT:
            case CURLE_USE_SSL_FAILED:
                throw NetworkError(text, Kind::Tls);
            default:
                throw NetworkError(text);
        }
    }

    void set(CURLoption option, long value) { curl_easy_setopt(curl, option, value); }
    void set(CURLoption option, const char* value) { curl_easy_setopt(curl, option, value); }

    // Headers are checked and the list is built before the handle is touched, so a FormatError
    // leaves its settings as they were.
    HttpResponse perform(const QString& url, const HttpHeaders& headers,
                         const std::optional<std::pair<QByteArray, QByteArray>>& post) {
        Slist list;
        for (const auto& [name, value] : headers) {
            if (name.isEmpty() || name.contains(':') || unsafe_header_text(name) ||
                unsafe_header_text(value))
                throw FormatError("cabecera HTTP no valida");
            // "Name;" is libcurl's way to send a header with an empty value.
            append(list, value.isEmpty() ? name + ';' : name + ": " + value);
        }
        if (post) {
            // The caller's own Content-Type wins over the one passed with the body; adding both
            // would send the header twice.
            if (!has_header(headers, "Content-Type")) append(list, "Content-Type: " + post->second);
            // No "Expect: 100-continue" round trip before larger bodies.
            if (!has_header(headers, "Expect")) append(list, "Expect:");
        }

        const QByteArray url_bytes = url.toUtf8();
        set(CURLOPT_URL, url_bytes.constData());
        // libcurl copies the URL but not this list, which therefore has to live until the transfer
        // is over.
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list.get());
        // The handle remembers the method of the previous request, so it is set each time;
        // otherwise a get after a post would be sent as a POST.
        if (post) {
            set(CURLOPT_POST, 1L);
            // The size has to be set before the body is copied: without it libcurl would measure
            // the body as a C string and cut it at the first NUL.
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(post->first.size()));
            set(CURLOPT_COPYPOSTFIELDS, post->first.constData());
        } else {
            set(CURLOPT_HTTPGET, 1L);
        }
        // Rounded up because 0 switches the time-out off: 0.0004 s becomes 1 ms, not 0.
        const long ms = timeout > 0 ? long(std::ceil(timeout * 1000.0)) : 0L;
        set(CURLOPT_TIMEOUT_MS, ms);
        set(CURLOPT_CONNECTTIMEOUT_MS, ms);

        // A length announced ahead beyond the limit ends the request before the body.
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(limits.body));

        response = HttpResponse{};
        header_bytes = 0;
        over_limit.clear();
        // libcurl may fail without writing a message, and fail would then report the text of an
        // earlier request.
        error[0] = '\0';
        // The code passed hardly matters: fail looks at the token first and throws kind Cancelled.
        if (cancelled()) fail(CURLE_ABORTED_BY_CALLBACK);
        const CURLcode code = curl_easy_perform(curl);
        // The list is freed when this function returns, so the handle gives up its pointer to it.
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
        if (code != CURLE_OK) fail(code);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        response.status = int(status);
        // Moves the answer out and leaves an empty one, so a large body doesn't stay in the
        // client.
        return std::exchange(response, HttpResponse{});
    }
};

HttpClient::HttpClient() : d_(std::make_unique<Impl>()) {
    global_init();
    d_->curl = curl_easy_init();
    if (!d_->curl) throw NetworkError("no se pudo crear la sesion HTTP");
    const char* ca = nullptr;
    // The path belongs to libcurl, so it is copied. If libcurl names none, default_ca_file stays
    // empty and set_ca_file("") passes null.
    if (curl_easy_getinfo(d_->curl, CURLINFO_CAINFO, &ca) == CURLE_OK && ca)
        d_->default_ca_file = ca;
    // libcurl keeps this address, and that of the Impl below. Both survive a move of the client,
    // because the Impl stays where it is on the heap and only the pointer to it changes hands.
    d_->set(CURLOPT_ERRORBUFFER, d_->error);
    d_->set(CURLOPT_NOSIGNAL, 1L);    // signals are no way to time out on worker threads
    d_->set(CURLOPT_COOKIEFILE, "");  // cookie engine on, in memory only
    d_->set(CURLOPT_FOLLOWLOCATION, 0L);
    d_->set(CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(d_->curl, CURLOPT_WRITEFUNCTION, &Impl::on_body);
    curl_easy_setopt(d_->curl, CURLOPT_WRITEDATA, d_.get());
    curl_easy_setopt(d_->curl, CURLOPT_HEADERFUNCTION, &Impl::on_header);
    curl_easy_setopt(d_->curl, CURLOPT_HEADERDATA, d_.get());
    curl_easy_setopt(d_->curl, CURLOPT_XFERINFOFUNCTION, &Impl::on_progress);
    curl_easy_setopt(d_->curl, CURLOPT_XFERINFODATA, d_.get());
    // Progress calls are off by default; without this line on_progress wouldn't run and a cancel
    // couldn't stop a transfer under way.
    d_->set(CURLOPT_NOPROGRESS, 0L);
}

// d_ is null in a client that has been moved from.
HttpClient::~HttpClient() {
    if (d_ && d_->curl) curl_easy_cleanup(d_->curl);
}

// The source is left without an Impl: it can be destroyed or assigned to, but its other methods
// would dereference null.
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&& other) noexcept {
    // On self-assignment the handle would be freed and then kept in use.
    if (this != &other) {
        if (d_ && d_->curl) curl_easy_cleanup(d_->curl);
        d_ = std::move(other.d_);
    }
    return *this;
}

void HttpClient::set_user_agent(const QString& agent) {
    const QByteArray bytes = agent.toUtf8();
    if (unsafe_header_text(bytes)) throw FormatError("agente de usuario no valido");
    // libcurl copies the string, so bytes may go away; null removes an agent set earlier.
    d_->set(CURLOPT_USERAGENT, bytes.isEmpty() ? nullptr : bytes.constData());
}

void HttpClient::set_timeout(double seconds) {
    d_->timeout = seconds;
}

double HttpClient::timeout() const {
    return d_->timeout;
}

void HttpClient::set_ca_file(const QString& path) {
    if (!path.isEmpty()) {
        // The option is only stored here: nothing checks at this point that the file exists or can
        // be read.
        d_->set(CURLOPT_CAINFO, path.toLocal8Bit().constData());
    } else {
        d_->set(CURLOPT_CAINFO,
                d_->default_ca_file.isEmpty() ? nullptr : d_->default_ca_file.constData());
    }
}

void HttpClient::set_limits(const HttpLimits& limits) {
    d_->limits = limits;
}

HttpLimits HttpClient::limits() const {
    return d_->limits;
}

// The client shares ownership, so the caller may drop its pointer. A token can't be reset: after a
// cancel, further requests need a new one or null.
void HttpClient::set_cancel(std::shared_ptr<const HttpCancel> cancel) {
    d_->cancel = std::move(cancel);
}

HttpResponse HttpClient::get(const QString& url, const HttpHeaders& headers) {
    return d_->perform(url, headers, std::nullopt);
}

HttpResponse HttpClient::post_form(const QString& url, const HttpFields& fields,
                                   const HttpHeaders& headers) {
    return post(url, form_encode(fields), "application/x-www-form-urlencoded", headers);
}

HttpResponse HttpClient::post(const QString& url, const QByteArray& body,
                              const QByteArray& content_type, const HttpHeaders& headers) {
    // perform checks the headers it is given but joins this value to its line unchecked, so the
    // test has to be made here.
    if (unsafe_header_text(content_type)) throw FormatError("cabecera HTTP no valida");
    return d_->perform(url, headers, std::make_pair(body, content_type));
}

QList<HttpCookie> HttpClient::cookies() const {
    curl_slist* raw = nullptr;
    if (curl_easy_getinfo(d_->curl, CURLINFO_COOKIELIST, &raw) != CURLE_OK) return {};
    // libcurl allocates the list for the caller, and Slist frees it on every way out. With no
    // cookies it is null and the loop doesn't run.
    const Slist list(raw);
    QList<HttpCookie> out;
    // Netscape cookie-file lines: domain, tail match, path, secure, expiry, name, value.
    for (const curl_slist* item = list.get(); item; item = item->next) {
        const QList<QByteArray> f = QByteArray(item->data).split('\t');
        if (f.size() < 7) continue;
        HttpCookie c;
        QByteArray domain = f[0];
        if (domain.startsWith("#HttpOnly_")) {
            c.http_only = true;
            // sizeof counts the closing NUL, so 11 - 1 = 10 characters go and
            // "#HttpOnly_.example.org" becomes ".example.org".
            domain.remove(0, int(sizeof "#HttpOnly_") - 1);
        }
        c.domain = QString::fromUtf8(domain);
        c.path = QString::fromUtf8(f[2]);
        c.secure = f[3] == "TRUE";
        c.expires = f[4].toLongLong();
        c.name = QString::fromUtf8(f[5]);
        // A tab inside the value was split as well; joining from the seventh field on puts it
        // back.
        c.value = QString::fromUtf8(f.mid(6).join('\t'));
        out.append(c);
    }
    return out;
}

std::optional<QString> HttpClient::cookie(const QString& name) const {
    // Reads the whole store again on each call; among equal names the first in libcurl's order
    // wins.
    for (const HttpCookie& c : cookies())
        if (c.name == name) return c.value;
    return std::nullopt;
}

void HttpClient::clear_cookies() {
    // "ALL" is a libcurl command that empties the store; the cookie engine stays on and collects
    // again from the next answer.
    d_->set(CURLOPT_COOKIELIST, "ALL");
}

}  // namespace core::net
