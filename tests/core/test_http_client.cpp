// The HTTP client against the lab's web server on loopback, plain and with TLS.
#include "core/errors.h"
#include "core/net/http_client.h"
#include "core/net/socket.h"
#include "tools/lab/web_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using namespace core::net;
using namespace std::chrono;
using lab::WebReply;
using lab::WebRequest;
using lab::WebServer;
using testing::HasSubstr;
using Kind = core::NetworkError::Kind;

namespace core {
// GoogleTest finds PrintTo through argument-dependent lookup, so it has to stand in the namespace
// that holds the type; in the anonymous namespace below it would not be picked up. Failed
// comparisons then show, for instance, Kind(3).
void PrintTo(NetworkError::Kind kind, std::ostream* os) {
    *os << "Kind(" << static_cast<int>(kind) << ")";
}
}  // namespace core

namespace {

// Upper bound for the server to log the expected requests, so a request that never arrives fails
// the test instead of hanging it.
constexpr milliseconds WAIT{5000};

// A missing header and an empty one come out alike here. Where absence itself is the point, as
// with Expect in the form test, call header() directly and check the optional.
QByteArray header_or_empty(const WebRequest& r, const QByteArray& name) {
    return r.header(name).value_or(QByteArray());
}

// A route that answers with the Cookie header it got.
void echo_cookies(WebServer& server) {
    // The reply body is the raw Cookie header, so a test reads from it what the client really
    // sent, apart from what its cookie store reports. "(none)" stands for a request without that
    // header.
    server.route("GET", "/check", [](const WebRequest& r) {
        return WebReply::text(r.header("Cookie").value_or("(none)"));
    });
}

// "/slow" answers after 30 s; stopping the server cuts it short.
void serve_slow(WebServer& server) {
    server.route("GET", "/slow", [](const WebRequest&) {
        WebReply r = WebReply::text("late");
        // Longer than each client time-out used with this route (0.2, 10 and 20 s), so the
        // time-out, the server's stop or the cancel ends the request before the answer could.
        r.delay = seconds(30);
        return r;
    });
}

int closed_port() {
    // Port 0 lets the system pick a free port. The number is read before the destructor closes the
    // listener, so a later connection to it is refused rather than left waiting.
    TcpListener gone(QStringLiteral("127.0.0.1"), 0);
    return gone.port();  // nothing listens once it is closed
}

// A label of more than 63 bytes cannot go into a DNS query, so the resolver
// gives up on this name without asking any server: no network needed.
QString nowhere_host() {
    // 64 letters are one more than a label may have. The .invalid ending is reserved for names
    // that do not exist, so the test does not depend on the first point alone.
    return QString(64, u'a') + QStringLiteral(".parlonet.invalid");
}

}  // namespace

TEST(HttpEncoding, QueryAndFormComponents) {
    struct Case {
        QString text;
        QByteArray query, form;
    };
    // Both encodings keep letters, digits and - . _ ~ as they are and escape the other UTF-8 bytes
    // one by one: the e with acute gives %C3%A9, the euro sign three escapes. They differ in the
    // space alone, %20 in a query and + in a form, which is why a typed + must become %2B in both.
    const Case cases[] = {
        {"EA1/X Y", "EA1%2FX%20Y", "EA1%2FX+Y"},
        {"az-AZ_09.~", "az-AZ_09.~", "az-AZ_09.~"},
        {"a&b=c+d", "a%26b%3Dc%2Bd", "a%26b%3Dc%2Bd"},
        {QString::fromUtf8("Jos\u00e9 \u20ac"), "Jos%C3%A9%20%E2%82%AC", "Jos%C3%A9+%E2%82%AC"},
        {"%?#\n", "%25%3F%23%0A", "%25%3F%23%0A"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(percent_encode(c.text), c.query) << c.text.toStdString();
        // The key "k" needs no escaping, so what follows "k=" is purely the encoding of the value.
        EXPECT_EQ(form_encode({{"k", c.text}}), "k=" + c.form) << c.text.toStdString();
    }
    // Fields keep their order and duplicates are not merged. Keys are encoded like values, and an
    // empty value still gets its equals sign.
    EXPECT_EQ(form_encode({{"a b", "1"}, {"c", ""}, {"a b", "2"}}), QByteArray("a+b=1&c=&a+b=2"));

    // Slashes at the end of the base are dropped before joining, so "//" and "/p.jsp" meet in a
    // single slash.
    EXPECT_EQ(build_url("https://h.example//", "/p.jsp", {{"call", "ea1 x"}, {"n", "1"}}),
              QStringLiteral("https://h.example/p.jsp?call=ea1%20x&n=1"));
    // The path already has a query, so the parameters are added with & instead of a second
    // question mark.
    EXPECT_EQ(build_url("https://h.example", "/p?x=1", {{"y", "/"}}),
              QStringLiteral("https://h.example/p?x=1&y=%2F"));
    // Without parameters no question mark is added, and the slash that ends the path stays: it is
    // part of the resource's name.
    EXPECT_EQ(build_url("https://h.example/", "/api/"), QStringLiteral("https://h.example/api/"));
}

TEST(HttpClient, GetSendsHeadersAndEncodedQueryAndReadsResponse) {
    WebServer server;
    server.route("GET", "/echo", [](const WebRequest&) {
        // 203 instead of the usual 200 shows that the status is read from the answer. The two
        // bytes \xc3\xb1 are one letter in UTF-8: body must keep them as bytes, text() must decode
        // them.
        WebReply r = WebReply::text("hello \xc3\xb1", 203);
        // The first two names differ in case alone, so a lookup has to treat them as one header
        // and return both values in the order sent.
        r.headers = {{"X-Multi", "one"}, {"x-multi", "two"}, {"X-Empty", ""}};
        return r;
    });
    HttpClient client;
    client.set_user_agent("parlonet/1.05");
    client.set_timeout(5);
    const QString url = build_url(server.base_url(), "/echo",
                                  {{"call", "ea1/x y"}, {"q", QString::fromUtf8("\u00f1&=+")}});
    const HttpResponse r = client.get(url, {{"X-Test", "a b"}, {"Accept", "text/xml"}});

    EXPECT_EQ(r.status, 203);
    EXPECT_EQ(r.body, QByteArray("hello \xc3\xb1"));
    EXPECT_EQ(r.text(), QString::fromUtf8("hello \u00f1"));
    EXPECT_EQ(r.header("CONTENT-TYPE"), QByteArray("text/plain; charset=utf-8"));
    EXPECT_EQ(r.header_values("X-MULTI"), (QList<QByteArray>{"one", "two"}));
    // The header is present with no value, so the optional holds an empty array. The missing
    // header on the next line gives an empty optional; callers can tell the two apart.
    EXPECT_EQ(r.header("x-empty"), QByteArray());
    EXPECT_FALSE(r.header("X-Missing"));

    ASSERT_TRUE(server.wait_for_requests(1, WAIT));
    const WebRequest got = server.requests().at(0);
    EXPECT_EQ(got.method, "GET");
    EXPECT_EQ(got.path, "/echo");
    // The raw query shows the escaping on the wire: had the & and = inside q gone out as they are,
    // the server would have split the value. The decoded value is compared just below.
    EXPECT_EQ(got.query, QByteArray("call=ea1%2Fx%20y&q=%C3%B1%26%3D%2B"));
    EXPECT_EQ(got.query_value("q"), QString::fromUtf8("\u00f1&=+"));
    EXPECT_EQ(header_or_empty(got, "user-agent"), QByteArray("parlonet/1.05"));
    EXPECT_EQ(header_or_empty(got, "X-Test"), QByteArray("a b"));
    EXPECT_EQ(header_or_empty(got, "Accept"), QByteArray("text/xml"));
    EXPECT_TRUE(got.body.isEmpty());
}

TEST(HttpClient, FormPostSendsExactBytes) {
    WebServer server;
    server.route("POST", "/accounts/log-in/",
                 [](const WebRequest&) { return WebReply::text("ok"); });
    // The values hold the characters that have a meaning in a form body (& = + %), a slash, spaces
    // and a non-ASCII letter. One of them left unescaped would split or change a field.
    const lab::WebFields fields = {{"csrfmiddlewaretoken", "t0k/en=="},
                                   {"username", QString::fromUtf8("jos\u00e9 ea1")},
                                   {"password", "p&ss=w+rd %"},
                                   {"remember_me", "on"}};
    HttpClient client;
    client.set_timeout(5);
    const HttpResponse r =
        client.post_form(server.base_url() + "/accounts/log-in/", fields,
                         {{"Referer", (server.base_url() + "/accounts/log-in/").toUtf8()}});
    EXPECT_EQ(r.status, 200);

    ASSERT_TRUE(server.wait_for_requests(1, WAIT));
    const WebRequest got = server.requests().at(0);
    EXPECT_EQ(got.method, "POST");
    // Traced for the password: & becomes %26, = becomes %3D, the typed + becomes %2B, the space
    // becomes + and % becomes %25.
    EXPECT_EQ(got.body, QByteArray("csrfmiddlewaretoken=t0k%2Fen%3D%3D&username=jos%C3%A9+ea1&"
                                   "password=p%26ss%3Dw%2Brd+%25&remember_me=on"));
    EXPECT_EQ(got.form_items, fields);  // and it decodes back to what was sent
    EXPECT_EQ(header_or_empty(got, "Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(header_or_empty(got, "Referer"), (server.base_url() + "/accounts/log-in/").toUtf8());
    // With Expect: 100-continue a client holds the body back until the server agrees, which costs
    // a wait on servers that do not answer it. The header must not be sent.
    EXPECT_FALSE(got.header("Expect"));

    // A raw body with its own type, and a caller's Content-Type is not doubled.
    client.post(server.base_url() + "/raw", "{\"a\":1}", "application/json");
    // Neither /raw nor /typed has a route. The answers do not matter here, since an error status
    // comes back as a response and the server logs the requests all the same.
    client.post_form(server.base_url() + "/typed", {{"a", "1"}},
                     {{"content-type", "application/x-www-form-urlencoded; charset=UTF-8"}});
    ASSERT_TRUE(server.wait_for_requests(3, WAIT));
    const auto reqs = server.requests();
    EXPECT_EQ(reqs[1].body, QByteArray("{\"a\":1}"));
    EXPECT_EQ(header_or_empty(reqs[1], "Content-Type"), "application/json");
    EXPECT_EQ(header_or_empty(reqs[2], "Content-Type"),
              "application/x-www-form-urlencoded; charset=UTF-8");
    // header() gives back one value and would hide a second line of the same name, so the raw list
    // is counted. The comparison ignores case because the caller wrote the name in lower case.
    int content_types = 0;
    for (const auto& [name, value] : reqs[2].headers)
        content_types += name.compare("Content-Type", Qt::CaseInsensitive) == 0;
    EXPECT_EQ(content_types, 1);
}

TEST(HttpClient, CookiesLiveInOneClient) {
    WebServer server;
    // A login that sets its cookies on a redirect, as a web form does.
    server.route("POST", "/login", [](const WebRequest&) {
        WebReply r = WebReply::redirect("/home");
        // Appended rather than assigned, so the headers that redirect() has set stay. Each cookie
        // gets a line of its own.
        r.headers.emplaceBack("Set-Cookie", "sessionid=s3cr3t; Path=/; HttpOnly");
        r.headers.emplaceBack("Set-Cookie", "csrftoken=abc123; Path=/");
        return r;
    });
    echo_cookies(server);
    const QString base = server.base_url();

    HttpClient a;
    a.set_timeout(5);
    // Taken before the login, this shows that a fresh client sends no Cookie header, so the
    // cookies seen later come from the login.
    EXPECT_EQ(a.get(base + "/check").body, "(none)");
    // The redirect is not followed, yet its cookies must be stored: they arrive with the 302
    // itself and not with /home.
    EXPECT_EQ(a.post_form(base + "/login", {{"u", "x"}}).status, 302);
    const QByteArray sent = a.get(base + "/check").body;
    // Both cookies travel in one Cookie header. Searching for each part leaves their order open.
    EXPECT_THAT(sent.toStdString(), HasSubstr("sessionid=s3cr3t"));
    EXPECT_THAT(sent.toStdString(), HasSubstr("csrftoken=abc123"));
    EXPECT_EQ(a.cookie("sessionid"), QStringLiteral("s3cr3t"));
    EXPECT_EQ(a.cookie("csrftoken"), QStringLiteral("abc123"));
    EXPECT_FALSE(a.cookie("other"));
    // Starts false and is set when sessionid turns up, so a missing cookie fails the test just as
    // a lost HttpOnly flag does.
    bool http_only_seen = false;
    for (const HttpCookie& c : a.cookies()) {
        EXPECT_EQ(c.domain, "127.0.0.1");
        EXPECT_EQ(c.path, "/");
        if (c.name == "sessionid") http_only_seen = c.http_only;
    }
    EXPECT_TRUE(http_only_seen);

    // A second client in the same process, talking to the same host, must start with an empty
    // store: sessions of different clients may not mix.
    HttpClient b;
    b.set_timeout(5);
    EXPECT_EQ(b.get(base + "/check").body, "(none)");
    EXPECT_TRUE(b.cookies().isEmpty());

    a.clear_cookies();
    EXPECT_TRUE(a.cookies().isEmpty());
    // Clearing has to reach what is sent and not merely what cookies() lists, so the server is
    // asked as well.
    EXPECT_EQ(a.get(base + "/check").body, "(none)");
    // The store still works after being emptied.
    a.post_form(base + "/login", {});
    EXPECT_EQ(a.cookie("sessionid"), QStringLiteral("s3cr3t"));
}

TEST(HttpClient, RedirectComesBackUnfollowed) {
    WebServer server;
    server.route("GET", "/old", [](const WebRequest&) {
        WebReply r = WebReply::redirect("/new", 301);
        r.body = "moved";
        return r;
    });
    server.route("POST", "/form",
                 [](const WebRequest&) { return WebReply::redirect("/new", 303); });
    // This route exists so that a client which did follow would get a 200 with "new" and fail the
    // checks on status and body.
    server.route("GET", "/new", [](const WebRequest&) { return WebReply::text("new"); });
    HttpClient client;
    client.set_timeout(5);

    const HttpResponse get = client.get(server.base_url() + "/old");
    EXPECT_EQ(get.status, 301);
    EXPECT_TRUE(get.is_redirect());
    EXPECT_EQ(get.header("location"), QByteArray("/new"));
    EXPECT_EQ(get.body, "moved");
    const HttpResponse post = client.post_form(server.base_url() + "/form", {{"a", "1"}});
    EXPECT_EQ(post.status, 303);
    EXPECT_EQ(post.header("Location"), QByteArray("/new"));

    const auto seen = server.requests();
    // Two requests for two calls: a followed redirect would add a third entry, for /new.
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[0].path, "/old");
    EXPECT_EQ(seen[1].path, "/form");
}

TEST(HttpClient, FailuresToGetAnAnswer) {
    WebServer server;
    serve_slow(server);
    server.route("GET", "/gone", [](const WebRequest&) { return WebReply::hang_up(); });
    server.route("GET", "/fine", [](const WebRequest&) { return WebReply::text("fine"); });
    HttpClient client;

    client.set_timeout(0.2);
    const auto start = steady_clock::now();
    try {
        client.get(server.base_url() + "/slow");
        ADD_FAILURE() << "no time-out";
    } catch (const core::TimeoutError& e) {
        // The first letter is left out so that the message may begin with the words or have them
        // further inside.
        EXPECT_THAT(e.what(), HasSubstr("imed out"));
        EXPECT_EQ(e.kind(), Kind::TimedOut);
    }
    const auto took = steady_clock::now() - start;
    // The lower bound shows that the client really waited, with 20 ms of slack for timer rounding.
    // The upper one is far below the 30 s of the route.
    EXPECT_GE(took, milliseconds(180));
    EXPECT_LT(took, seconds(3));

    // Raised again so that the hang-up ends the next request and not the 0.2 s limit.
    client.set_timeout(5);
    try {
        client.get(server.base_url() + "/gone");
        ADD_FAILURE() << "an answer without an answer";
    } catch (const core::TimeoutError&) {
        // Handlers are tried in order, so the narrower type stands first; behind NetworkError it
        // would never be reached for a time-out that is also a NetworkError.
        ADD_FAILURE() << "a closed connection is no time-out";
    } catch (const core::NetworkError& e) {
        EXPECT_STRNE(e.what(), "");
        EXPECT_EQ(e.kind(), Kind::Other);
    }

    const int port = closed_port();
    try {
        client.get(QStringLiteral("http://127.0.0.1:%1/").arg(port));
        ADD_FAILURE() << "connected to a closed port";
    } catch (const core::TimeoutError&) {
        ADD_FAILURE() << "a refusal is no time-out";
    } catch (const core::NetworkError& e) {
        // The message must name the port, so that a user can tell which connection was refused.
        EXPECT_THAT(e.what(), HasSubstr(std::to_string(port)));
        EXPECT_EQ(e.kind(), Kind::Refused);
    }

    try {
        client.get(QStringLiteral("http://%1/").arg(nowhere_host()));
        ADD_FAILURE() << "a name under .invalid resolved";
    } catch (const core::NetworkError& e) {
        EXPECT_THAT(e.what(), HasSubstr("resolve"));
        EXPECT_EQ(e.kind(), Kind::HostNotFound);
    }

    // The same handle goes on working after each failure.
    EXPECT_EQ(client.get(server.base_url() + "/fine").body, "fine");

    // A fault for every route: slow answers, then hang-ups.
    server.set_fault({milliseconds(2000), false});
    // The fault holds each answer back for 2 s, twenty times this limit, so even the quick route
    // runs into the time-out.
    client.set_timeout(0.1);
    EXPECT_THROW(client.get(server.base_url() + "/fine"), core::TimeoutError);
    server.set_fault({milliseconds(0), true});
    client.set_timeout(5);
    EXPECT_THROW(client.get(server.base_url() + "/fine"), core::NetworkError);
}

TEST(HttpClient, StopIsPromptWhileAnswersAreDelayed) {
    // Held by pointer so that the test can destroy the server at a chosen moment, while a request
    // is still open.
    auto server = std::make_unique<WebServer>();
    serve_slow(*server);
    // The address is copied out before the thread starts, so the thread does not touch the server
    // object, which is destroyed while it runs.
    std::thread caller([url = server->base_url()] {
        HttpClient client;
        client.set_timeout(10);
        EXPECT_THROW(client.get(url + "/slow"), core::NetworkError);
    });
    // Stopping is of interest while an answer is being delayed, so the request must have arrived
    // first.
    ASSERT_TRUE(server->wait_for_requests(1, WAIT));
    const auto start = steady_clock::now();
    server.reset();
    // Well below both the 30 s delay and the client's 10 s time-out, so neither of them running
    // out can explain a quick stop.
    EXPECT_LT(steady_clock::now() - start, seconds(2));
    // Joined after the measurement, so that the time covers the server's stop and not the client's
    // end.
    caller.join();
}

TEST(HttpClient, HttpsTrustsOnlyTheGivenAuthority) {
    WebServer server({.tls = true});
    ASSERT_FALSE(server.ca_file().isEmpty());
    ASSERT_TRUE(server.base_url().startsWith("https://127.0.0.1:"));
    server.route("GET", "/v", [](const WebRequest&) { return WebReply::text("1.05"); });

    HttpClient trusting;
    trusting.set_timeout(5);
    trusting.set_ca_file(server.ca_file());
    const HttpResponse r = trusting.get(server.base_url() + "/v");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "1.05");

    HttpClient plain;  // the system's authorities only
    plain.set_timeout(5);
    try {
        plain.get(server.base_url() + "/v");
        ADD_FAILURE() << "an unknown authority was trusted";
    } catch (const core::NetworkError& e) {
        // Lower-cased first, as the wording and its capitals come from the TLS side. The one word
        // that must be there tells the user where to look.
        EXPECT_THAT(QString::fromUtf8(e.what()).toLower().toStdString(), HasSubstr("certificate"));
        EXPECT_EQ(e.kind(), Kind::Tls);
    }
    // Going back to the system's authorities on a trusting client.
    trusting.set_ca_file(QString());
    // This client has already talked to the server. A connection kept from that request must not
    // be used again here, or the request would pass without a check against the new setting.
    EXPECT_THROW(trusting.get(server.base_url() + "/v"), core::NetworkError);
    EXPECT_EQ(server.requests().size(), 1);  // only the trusted one got through TLS
}

TEST(HttpClient, ErrorStatusesAreResponsesUntilEnsureOk) {
    WebServer server;
    server.route("GET", "/boom",
                 [](const WebRequest&) { return WebReply::text("<h1>oops</h1>", 500); });
    HttpClient client;
    client.set_timeout(5);
    const HttpResponse boom = client.get(server.base_url() + "/boom");
    EXPECT_EQ(boom.status, 500);
    EXPECT_EQ(boom.body, "<h1>oops</h1>");
    try {
        // get() reports an error status as an ordinary response, body included. Turning it into an
        // exception is a separate step that the caller chooses.
        ensure_ok(boom);
        ADD_FAILURE() << "500 passed";
    } catch (const core::NetworkError& e) {
        EXPECT_STREQ(e.what(), "HTTP 500");
        EXPECT_EQ(e.kind(), Kind::HttpStatus);
    }
    const HttpResponse missing = client.get(server.base_url() + "/nothing-here");
    EXPECT_EQ(missing.status, 404);
    EXPECT_THROW(ensure_ok(missing), core::NetworkError);
    // 399 is the last status that passes, as errors begin at 400. Redirects pass too, because they
    // come back to the caller unfollowed.
    for (int status : {200, 204, 302, 399}) {
        HttpResponse r;
        r.status = status;
        EXPECT_NO_THROW(ensure_ok(r)) << status;
    }
}

TEST(HttpClient, HeaderLinesCannotBeInjected) {
    WebServer server;
    HttpClient client;
    client.set_timeout(5);
    const QString url = server.base_url() + "/x";
    // A line break inside a value would end the header line and start another one. Names, the
    // content type and the user agent go into header lines as well, so they get the same test.
    EXPECT_THROW(client.get(url, {{"X-A", "1\r\nX-Evil: 1"}}), core::FormatError);
    EXPECT_THROW(client.get(url, {{"X-A\nB", "1"}}), core::FormatError);
    // No line break here, but a colon in the name would move the border between name and value:
    // "X-A: b" would arrive as X-A with a value starting with b.
    EXPECT_THROW(client.get(url, {{"X-A: b", "1"}}), core::FormatError);
    EXPECT_THROW(client.post(url, "", "text/plain\r\nX-Evil: 1"), core::FormatError);
    EXPECT_THROW(client.set_user_agent("parlonet\r\nX-Evil: 1"), core::FormatError);
    // The refusal comes before sending; a request that went out without the bad header would be
    // logged here.
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST(HttpClient, ClientsOnSeveralThreadsAtOnce) {
    WebServer server;
    server.route("GET", "/n", [](const WebRequest& r) {
        return WebReply::text(r.query_value("i").value_or("?").toUtf8());
    });
    constexpr int THREADS = 6;
    std::vector<std::thread> threads;
    std::atomic<int> right{0};
    for (int i = 0; i < THREADS; ++i) {
        // i is captured by value because the loop goes on changing it. The rest is shared by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back([&, i] {
            HttpClient client;  // the first clients race through the global set-up
            client.set_timeout(5);
            for (int k = 0; k < 3; ++k) {
                // Different for each request, as k stays below 10: thread 2 asks for 20, 21 and
                // 22. An answer delivered to the wrong client is therefore noticed.
                const QString n = QString::number(i * 10 + k);
                if (client.get(build_url(server.base_url(), "/n", {{"i", n}})).text() == n) ++right;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(right.load(), THREADS * 3);
}

TEST(HttpClient, AnswersAreKeptOnlyWithinTheLimits) {
    WebServer server;
    lab::serve_filler(server);
    constexpr qsizetype MIB = 1024 * 1024, KIB = 1024;
    const HttpLimits small{.body = 1000, .headers = 4 * KIB};
    // body and headers are the sizes asked of the filler route, and fits says whether the client
    // should accept the answer under these limits.
    struct Case {
        const char* what;
        HttpLimits limits;
        qsizetype body, headers;
        bool chunked, fits;
    };
    // The small body cases test the limit to the byte: 1000 passes, 1001 does not. A chunked
    // answer announces no length, so the client has to count while the data arrives. The header
    // cases keep a clear distance from the limit on both sides.
    const Case cases[] = {
        {"body at the limit", small, 1000, 0, false, true},
        {"body one byte over", small, 1001, 0, false, false},
        {"streamed body at the limit", small, 1000, 0, true, true},
        {"streamed body over, no length ahead", small, 1001, 0, true, false},
        {"headers within", small, 0, 2 * KIB, false, true},
        {"headers over", small, 0, 8 * KIB, false, false},
        {"default: body just under 4 MiB", {}, 4 * MIB - 1, 0, true, true},
        {"default: body over 4 MiB", {}, 4 * MIB + 1, 0, false, false},
        {"default: streamed body over 4 MiB", {}, 4 * MIB + 1, 0, true, false},
        {"default: 60 KiB of headers", {}, 0, 60 * KIB, false, true},
        {"default: 70 KiB of headers", {}, 0, 70 * KIB, false, false},
    };
    HttpClient client;  // one handle for all: each refusal leaves it usable
    client.set_timeout(10);
    // The rows marked "default" are built on these two values, so a changed default shows up here
    // first.
    EXPECT_EQ(client.limits().body, 4 * MIB);
    EXPECT_EQ(client.limits().headers, 64 * KIB);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        client.set_limits(c.limits);
        const QString url = build_url(server.base_url(), "/filler",
                                      {{"body", QString::number(c.body)},
                                       {"headers", QString::number(c.headers)},
                                       {"chunked", c.chunked ? "1" : "0"}});
        try {
            const HttpResponse r = client.get(url);
            EXPECT_TRUE(c.fits) << "an over-size answer was taken";
            EXPECT_EQ(r.status, 200);
            EXPECT_EQ(r.body.size(), c.body);
            if (c.headers > 0) {
                EXPECT_TRUE(r.header("X-Filler-0"));
            }
        } catch (const core::TimeoutError&) {
            ADD_FAILURE() << "an over-size answer is no time-out";
        } catch (const core::NetworkError& e) {
            EXPECT_FALSE(c.fits) << e.what();
            EXPECT_EQ(e.kind(), Kind::TooLarge) << e.what();
            // The message names the limit that was broken: 1001 bytes of body against the small
            // limits must mention 1000, and 8 KiB of headers must mention 4096.
            EXPECT_THAT(e.what(),
                        HasSubstr(std::to_string(c.body > 0 ? c.limits.body : c.limits.headers)));
        }
    }
    // The row before this ended in a refusal, so this also shows that the handle recovered from
    // the last one.
    client.set_limits({});
    EXPECT_EQ(client.get(build_url(server.base_url(), "/filler", {{"body", "5"}})).body, "xxxxx");
}

TEST(HttpClient, CancelEndsARunningRequestPromptly) {
    WebServer server;
    serve_slow(server);
    const auto cancel = std::make_shared<HttpCancel>();
    // Written by the other thread and read after join(), which orders the accesses, so no lock is
    // needed. If get() returned normally, kind stays empty and the comparison fails.
    std::optional<Kind> kind;
    steady_clock::time_point ended;
    std::thread caller([&] {
        HttpClient client;
        // Far above the 1500 ms allowed below, so the client's own time-out cannot pass for the
        // cancel.
        client.set_timeout(20);
        client.set_cancel(cancel);
        try {
            client.get(server.base_url() + "/slow");
        } catch (const core::NetworkError& e) {
            kind = e.kind();
        }
        ended = steady_clock::now();
    });
    // The request is on the wire and the client waits for its answer.
    ASSERT_TRUE(server.wait_for_requests(1, WAIT));
    std::this_thread::sleep_for(milliseconds(50));
    const auto cancelled = steady_clock::now();
    cancel->cancel();
    caller.join();
    EXPECT_EQ(kind, Kind::Cancelled);
    EXPECT_LT(ended - cancelled, milliseconds(1500));
}

TEST(HttpClient, CancelBeforeTheRequestSendsNothing) {
    WebServer server;
    server.route("GET", "/v", [](const WebRequest&) { return WebReply::text("1.05"); });
    const auto cancel = std::make_shared<HttpCancel>();
    // The token remembers the call: a client that receives it afterwards must refuse at its next
    // request.
    cancel->cancel();  // the owner gave up before the worker got going
    HttpClient client;
    client.set_timeout(5);
    client.set_cancel(cancel);
    try {
        client.get(server.base_url() + "/v");
        ADD_FAILURE() << "a cancelled client fetched";
    } catch (const core::NetworkError& e) {
        EXPECT_EQ(e.kind(), Kind::Cancelled);
    }
    // A client without the token is not touched by it.
    HttpClient other;
    other.set_timeout(5);
    EXPECT_EQ(other.get(server.base_url() + "/v").body, "1.05");
    // Without the token the same client fetches again, so the cancel was held by the token and
    // left nothing behind in the client.
    client.set_cancel(nullptr);
    EXPECT_EQ(client.get(server.base_url() + "/v").body, "1.05");
    // One request from each client. The cancelled one did not reach the server.
    EXPECT_EQ(server.requests().size(), 2);
}
