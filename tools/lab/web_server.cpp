/*
 * Runs a real HTTP or HTTPS server on a free loopback port and answers requests from handlers
 * registered by method and path. The constructor makes a temporary certificate authority when TLS
 * is wanted, binds the port and starts the listening thread. From then on, library workers pass
 * requests to Impl::handle, which logs the request, applies the configured fault, runs the
 * matching handler and sends or cuts off the reply. One mutex guards the routes, the fault, the
 * log and the stop flags, and one condition variable wakes both waiting tests and delayed answers.
 * stop() must finish before Impl goes away, because the thread and the handlers hold a plain
 * pointer to it.
 */
#include "tools/lab/web_server.h"

#include "tools/lab/own_copy.h"

#include <httplib.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#if defined(__SANITIZE_THREAD__)
// Debian's libcpp-httplib is not instrumented: ThreadSanitizer sees its
// function-local statics being set up by one worker but misses the other
// workers' acquiring reads of the guard, and reports the first use from a
// second worker as a race. Ignore only the library's own calls into libc;
// our handlers stay checked.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libcpp-httplib.so\n";
}
#endif

namespace lab {

namespace {

// ---- the throw-away certificate authority ----

struct OpenSslFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
    // BIO_free_all also flushes and closes the file behind a BIO, so a PEM file is complete once
    // its owner is gone.
    void operator()(BIO* p) const { BIO_free_all(p); }
    void operator()(BIGNUM* p) const { BN_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, OpenSslFree>;

[[noreturn]] void tls_fail(const char* what) {
    throw std::runtime_error(std::string("lab web server: ") + what);
}

Owned<EVP_PKEY> make_key() {
    Owned<EVP_PKEY> key(EVP_EC_gen("P-256"));
    if (!key) tls_fail("cannot make a key");
    return key;
}

// X509_add_ext stores a copy, so ext stays owned here and is freed on return; -1 appends it after
// the extensions already there.
void add_extension(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
    Owned<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, ctx, nid, value));
    if (!ext || !X509_add_ext(cert, ext.get(), -1)) tls_fail("cannot add a certificate extension");
}

// A certificate for key, signed by issuer (self-signed when issuer is null).
Owned<X509> make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key) {
    // A null issuer selects the CA form everywhere below: own name as issuer, own key for signing,
    // CA extensions. Otherwise issuer_key must be the private key belonging to issuer, or clients
    // cannot verify the chain.
    const bool ca = issuer == nullptr;
    Owned<X509> cert(X509_new());
    if (!cert) tls_fail("cannot make a certificate");
    // The field counts from zero, so 2 means X.509 version 3, the first version that allows
    // extensions.
    X509_set_version(cert.get(), 2);
    // Every run uses the same CA name, so a random serial keeps certificates from different runs
    // distinct; 63 bits fit in eight bytes as a positive number.
    Owned<BIGNUM> serial(BN_new());
    if (!serial || !BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) ||
        !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())))
        tls_fail("cannot make a serial number");
    // Starting an hour in the past keeps the certificate valid for a client whose clock is
    // slightly behind.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Parlonet lab"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    // The name is copied, so for the CA this has to come after its subject entries have been
    // added.
    X509_set_issuer_name(cert.get(), ca ? name : X509_get_subject_name(issuer));

    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context tells the extension code where to look: the subject key identifier is hashed
    // from this certificate's public key, which must therefore be set already, and the authority
    // key identifier is read from the issuer.
    X509V3_set_ctx(&ctx, ca ? cert.get() : issuer, cert.get(), nullptr, nullptr, 0);
    add_extension(cert.get(), &ctx, NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE");
    add_extension(cert.get(), &ctx, NID_key_usage,
                  ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
    add_extension(cert.get(), &ctx, NID_subject_key_identifier, "hash");
    if (!ca) {
        // "always" makes this fail when the issuer has no subject key identifier; the CA received
        // its own from the line above when it was made.
        add_extension(cert.get(), &ctx, NID_authority_key_identifier, "keyid:always");
        add_extension(cert.get(), &ctx, NID_ext_key_usage, "serverAuth");
        // Clients match the address they connect to against these entries, so they must cover the
        // host in base_url().
        add_extension(cert.get(), &ctx, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    }
    // The signature covers everything set so far, so any later change to the certificate would
    // invalidate it.
    if (!X509_sign(cert.get(), ca ? key : issuer_key, EVP_sha256()))
        tls_fail("cannot sign a certificate");
    return cert;
}

Owned<BIO> open_pem(const QString& path) {
    Owned<BIO> bio(BIO_new_file(QFile::encodeName(path).constData(), "w"));
    if (!bio) tls_fail("cannot write a PEM file");
    return bio;
}

struct TlsFiles {
    QString ca, cert, key;
};

// Only the CA's certificate reaches the disk. Its private key is dropped on return, so nothing
// more can be signed by this CA. The server key is written without a passphrase, which lets the
// server load it unattended.
TlsFiles write_test_pki(const QString& dir) {
    const auto ca_key = make_key();
    const auto ca_cert = make_cert(ca_key.get(), "Parlonet lab CA", nullptr, nullptr);
    const auto key = make_key();
    const auto cert = make_cert(key.get(), "127.0.0.1", ca_cert.get(), ca_key.get());
    TlsFiles files{dir + "/ca.pem", dir + "/server.pem", dir + "/server.key"};
    if (!PEM_write_bio_X509(open_pem(files.ca).get(), ca_cert.get()) ||
        !PEM_write_bio_X509(open_pem(files.cert).get(), cert.get()) ||
        !PEM_write_bio_PrivateKey(open_pem(files.key).get(), key.get(), nullptr, nullptr, 0,
                                  nullptr, nullptr))
        tls_fail("cannot write a PEM file");
    return files;
}

// ---- requests ----

WebFields decode_fields(const QByteArray& text) {
    // Splitting comes before decoding, so an escaped separator stays inside its value:
    // "a=1%262&b&c=x+y" gives a = "1&2", b = "" and c = "x y". Likewise '+' becomes a space before
    // the percent decoding, so "%2B" survives as a plus. Order and repeated keys are kept.
    WebFields out;
    for (const QByteArray& part : text.split('&')) {
        if (part.isEmpty()) continue;
        const qsizetype eq = part.indexOf('=');
        auto decode = [](QByteArray s) {
            return QString::fromUtf8(QByteArray::fromPercentEncoding(s.replace('+', ' ')));
        };
        out.append(
            {decode(eq < 0 ? part : part.left(eq)), eq < 0 ? QString() : decode(part.mid(eq + 1))});
    }
    return out;
}

// With repeated keys the first one wins; a key present without a value gives an empty string, not
// nullopt.
std::optional<QString> find_field(const WebFields& fields, const QString& key) {
    for (const auto& [k, v] : fields)
        if (k == key) return v;
    return std::nullopt;
}

QByteArray bytes(const std::string& s) {
    return QByteArray(s.data(), qsizetype(s.size()));
}

WebRequest convert(const httplib::Request& in) {
    WebRequest r;
    r.method = QString::fromStdString(in.method);
    r.path = QString::fromStdString(in.path);
    r.target = bytes(in.target);
    // The query is cut from the raw target, still encoded, so tests can check exactly what the
    // client sent.
    if (const qsizetype q = r.target.indexOf('?'); q >= 0) r.query = r.target.mid(q + 1);
    for (const auto& [name, value] : in.headers) r.headers.append({bytes(name), bytes(value)});
    r.body = bytes(in.body);
    r.query_items = decode_fields(r.query);
    // A prefix test, because the type may be followed by parameters such as a charset. For other
    // types form_items stays empty and the body is available only as bytes.
    if (r.header("Content-Type")
            .value_or(QByteArray())
            .toLower()
            .startsWith("application/x-www-form-urlencoded"))
        r.form_items = decode_fields(r.body);
    return r;
}

int port_of(const sockaddr_in& a) {
    return ntohs(a.sin_port);
}

// cpp-httplib hands no socket to its handlers, so find the server side of
// this connection by its two ports, then cut it: the client sees the
// connection close without an answer, and whatever the library still writes
// lands in /dev/null.
void hang_up(const httplib::Request& req) {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return;
    int found = -1;
    while (const dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Skips "." and "..", which are not descriptor numbers.
        if (end == entry->d_name || *end != '\0') continue;
        sockaddr_in local{}, peer{};
        socklen_t len = sizeof local;
        // getsockname fails for descriptors that are not sockets. A client in this same process
        // has the two ports swapped on its end, so checking the local port against local_port
        // picks the server's end.
        if (getsockname(int(fd), reinterpret_cast<sockaddr*>(&local), &len) != 0 ||
            local.sin_family != AF_INET || port_of(local) != req.local_port)
            continue;
        len = sizeof peer;
        // The listening socket shares the local port but has no peer, so getpeername fails and it
        // is passed over.
        if (getpeername(int(fd), reinterpret_cast<sockaddr*>(&peer), &len) == 0 &&
            port_of(peer) == req.remote_port) {
            found = int(fd);
            break;
        }
    }
    closedir(dir);
    if (found < 0) return;
    ::shutdown(found, SHUT_RDWR);
    // dup2 keeps the descriptor number occupied. If it were closed instead, another thread could
    // be given the same number and the library would then write to or close that thread's file.
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd >= 0) {
        ::dup2(null_fd, found);
        ::close(null_fd);
    }
}

}  // namespace

std::optional<QByteArray> WebRequest::header(const QByteArray& name) const {
    for (const auto& [n, v] : headers)
        if (n.compare(name, Qt::CaseInsensitive) == 0) return v;
    return std::nullopt;
}

std::optional<QString> WebRequest::query_value(const QString& key) const {
    return find_field(query_items, key);
}

std::optional<QString> WebRequest::form_value(const QString& key) const {
    return find_field(form_items, key);
}

WebReply WebReply::text(const QByteArray& body, int status) {
    WebReply r;
    r.status = status;
    r.body = body;
    return r;
}

WebReply WebReply::redirect(const QByteArray& location, int status) {
    WebReply r;
    r.status = status;
    r.headers.append({"Location", location});
    return r;
}

WebReply WebReply::hang_up() {
    WebReply r;
    // Only a mark: handle() cuts the connection when it sees it, after any delay set on the reply.
    r.drop = true;
    return r;
}

struct WebServer::Impl {
    // Removed with its contents when Impl is destroyed, so the path from ca_file() is good only
    // while the server object lives.
    QTemporaryDir dir;
    TlsFiles files;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    // Atomic because stop() polls it without the mutex while the listening thread sets it.
    std::atomic<bool> listen_returned{false};

    mutable std::mutex mutex;
    mutable std::condition_variable changed;  // a request arrived, or stopping
    bool stopping = false;
    bool stopped = false;
    std::map<std::pair<QString, QString>, WebHandler> routes;
    WebFault fault;
    QList<WebRequest> log;

    // Sleeps for delay unless the server stops first; true when it stopped.
    bool pause(std::chrono::milliseconds delay) {
        std::unique_lock lock(mutex);
        // Arriving requests notify the same condition, so the predicate sends such wake-ups back
        // to waiting. The mutex is free during the wait, so other workers carry on.
        return changed.wait_for(lock, delay, [this] { return stopping; });
    }

    // Runs on several workers at once. Handler and fault are copied under the lock and used after
    // it is released, so a handler may call route() or requests() without deadlock, but must
    // itself cope with parallel calls.
    void handle(const httplib::Request& in, httplib::Response& out) {
        const WebRequest req = convert(in);
        WebHandler handler;
        WebFault now;
        {
            std::lock_guard lock(mutex);
            // Logged before any delay or drop, so wait_for_requests() also sees requests that
            // never get an answer.
            log.append(req);
            // The path is compared exactly and without its query; there are no patterns.
            if (auto it = routes.find({req.method, req.path}); it != routes.end())
                handler = it->second;
            now = fault;
        }
        changed.notify_all();

        // The server-wide fault comes first, so a dropped request never reaches its handler. A
        // delay in the reply is added to this one.
        if (now.delay.count() > 0 && pause(now.delay)) return hang_up(in);
        if (now.drop) return hang_up(in);
        WebReply reply = WebReply::text("not found\n", 404);
        if (handler) {
            try {
                reply = handler(req);
            } catch (const std::exception& e) {
                reply = WebReply::text(QByteArray("handler failed: ") + e.what(), 500);
            }
        }
        if (reply.delay.count() > 0 && pause(reply.delay)) return hang_up(in);
        if (reply.drop) return hang_up(in);

        out.status = reply.status;
        for (const auto& [name, value] : reply.headers)
            out.set_header(name.toStdString(), value.toStdString());
        if (!reply.chunked) {
            out.set_content(reply.body.toStdString(), reply.content_type.toStdString());
            return;
        }
        // The library calls the provider after this function has returned, so the lambda holds its
        // own body. A body of 40000 bytes goes out as 16384, 16384 and 7232; the next call finds
        // offset at the end and finishes.
        out.set_chunked_content_provider(
            reply.content_type.toStdString(),
            [body = reply.body](size_t offset, httplib::DataSink& sink) {
                constexpr qsizetype PIECE = 16 * 1024;
                if (qsizetype(offset) >= body.size()) {
                    sink.done();
                    return true;
                }
                const qsizetype n = std::min(PIECE, body.size() - qsizetype(offset));
                return sink.write(body.constData() + offset, size_t(n));
            });
    }
};

WebServer::WebServer(Options options) : options_(options), d_(std::make_unique<Impl>()) {
    if (options_.tls) {
        if (!d_->dir.isValid()) throw std::runtime_error("lab web server: no temporary folder");
        d_->files = write_test_pki(d_->dir.path());
        d_->server =
            std::make_unique<httplib::SSLServer>(QFile::encodeName(d_->files.cert).constData(),
                                                 QFile::encodeName(d_->files.key).constData());
    } else {
        d_->server = std::make_unique<httplib::Server>();
    }
    httplib::Server& s = *d_->server;
    // For TLS this is also where a certificate or key that could not be loaded shows up.
    if (!s.is_valid()) throw std::runtime_error("lab web server: cannot set up");

    // One request per connection: no idle keep-alive connection can hold up stop().
    s.set_keep_alive_max_count(1);
    s.set_keep_alive_timeout(1);
    // Short time-outs limit how long a silent client can occupy a worker, and so how long stop()
    // has to wait for it.
    s.set_read_timeout(2);
    s.set_write_timeout(2);
    // A delayed answer holds its worker, so with eight of them waiting a ninth request queues. The
    // library takes ownership of the pool.
    s.new_task_queue = [] { return new httplib::ThreadPool(8); };
    auto handler = [impl = d_.get()](const httplib::Request& in, httplib::Response& out) {
        impl->handle(in, out);
    };
    // The library's own routing matches everything and handle() does the lookup, so routes can
    // change while the server runs. The library sends HEAD here too, but handle() looks it up as
    // "HEAD", not as the GET route.
    s.Get(".*", handler);
    s.Post(".*", handler);
    s.Put(".*", handler);
    s.Patch(".*", handler);
    s.Delete(".*", handler);
    s.Options(".*", handler);

    port_ = s.bind_to_any_port("127.0.0.1");
    // The thread starts only after the last of these checks: a throwing constructor runs no
    // destructor, so nobody would join it.
    if (port_ <= 0) throw std::runtime_error("lab web server: cannot bind 127.0.0.1");
    // The socket listens already, so requests queue up even before the thread runs.
    d_->thread = std::thread([impl = d_.get()] {
        impl->server->listen_after_bind();
        impl->listen_returned = true;
    });
}

WebServer::~WebServer() {
    stop();
}

void WebServer::route(const QString& method, const QString& path, WebHandler handler) {
    std::lock_guard lock(d_->mutex);
    // Replaces an earlier handler for the same pair; a request already past its lookup finishes
    // with the old one.
    d_->routes[{method.toUpper(), path}] = std::move(handler);
}

void WebServer::set_fault(const WebFault& fault) {
    std::lock_guard lock(d_->mutex);
    d_->fault = fault;
}

QString WebServer::base_url() const {
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(options_.tls ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(port_);
}

QString WebServer::ca_file() const {
    // Empty when the server runs without TLS.
    return d_->files.ca;
}

QList<WebRequest> WebServer::requests() const {
    std::lock_guard lock(d_->mutex);
    return own_list(d_->log);
}

bool WebServer::wait_for_requests(int count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(d_->mutex);
    // Counts all requests logged since the last clear_requests(), whatever their path, and returns
    // at once if there are already enough.
    return d_->changed.wait_for(lock, timeout, [&] { return d_->log.size() >= count; });
}

void WebServer::clear_requests() {
    std::lock_guard lock(d_->mutex);
    d_->log.clear();
}

void WebServer::stop() {
    {
        std::lock_guard lock(d_->mutex);
        // Lets the destructor follow an explicit stop() without joining the thread twice.
        if (d_->stopped) return;
        d_->stopped = d_->stopping = true;
    }
    d_->changed.notify_all();  // cuts short every delayed answer
    // httplib's stop() does nothing until its loop runs; a server stopped right
    // after it was made may not have got that far yet.
    while (!d_->listen_returned) {
        d_->server->stop();
        if (!d_->listen_returned) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The library finishes its workers before listen_after_bind() returns, so no handler is using
    // Impl after this join.
    d_->thread.join();
}

// The request itself sets the sizes through "body", "headers" and "chunked", so one route serves
// every size a test needs. Missing or non-numeric sizes count as 0.
void serve_filler(WebServer& server, const QString& path) {
    server.route("GET", path, [](const WebRequest& r) {
        const qsizetype body = r.query_value("body").value_or("0").toLongLong();
        qsizetype headers = r.query_value("headers").value_or("0").toLongLong();
        WebReply reply = WebReply::text(QByteArray(body, 'x'));
        reply.chunked = r.query_value("chunked") == QStringLiteral("1");
        // For headers=2500 the lines take 1014, 1014 and 472 bytes, exactly 2500. A value has at
        // least one byte, so a small remainder overshoots: headers=5 yields a single line of 15
        // bytes.
        for (int i = 0; headers > 0; ++i) {
            const QByteArray name = "X-Filler-" + QByteArray::number(i);
            // name, ": ", value and CRLF make up one line of at most 1 KiB
            const qsizetype value = std::clamp<qsizetype>(headers - name.size() - 4, 1, 1000);
            reply.headers.append({name, QByteArray(value, 'h')});
            headers -= name.size() + 4 + value;
        }
        return reply;
    });
}

void serve_proxy_list(WebServer& server, const QByteArray& document, int status) {
    // The lambda keeps its own copies, so the caller's document may go away; calling again
    // replaces the list.
    server.route("GET", "/proxyFind.jsp", [document, status](const WebRequest&) {
        WebReply reply = WebReply::text(document, status);
        // Only a label: the bytes are sent unconverted, so document should already be in this
        // encoding.
        reply.content_type = "text/xml; charset=ISO-8859-1";
        return reply;
    });
}

}  // namespace lab
