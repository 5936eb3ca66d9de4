// The public proxy list: parsing the page, choosing candidates, and fetching it
// from the lab's web server.
#include "core/errors.h"
#include "core/net/http_client.h"
#include "core/net/socket.h"
#include "core/proxy_list.h"
#include "tests/support/fuzz.h"
#include "tools/lab/web_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <chrono>
#include <ostream>

using core::proxy_list::Entry;
namespace proxy_list = core::proxy_list;
using namespace std::chrono;

namespace core::proxy_list {
// GoogleTest finds this by argument-dependent lookup, so it must stay in Entry's own namespace. It
// makes a failed comparison show the fields instead of raw bytes.
void PrintTo(const Entry& e, std::ostream* os) {
    *os << "{" << e.name.toStdString() << ", " << e.host.toStdString() << ", " << e.port << ", "
        << e.status.toStdString() << "}";
}
}  // namespace core::proxy_list

namespace {

constexpr milliseconds WAIT{5000};

// A proxy element the way the site writes them.
QByteArray proxy(const QByteArray& name, const QByteArray& address, const QByteArray& port,
                 const QByteArray& status) {
    // The arguments go in unescaped, so callers pass text that is already valid XML. The desc and
    // distance elements have no place in Entry and must be passed over; the bare ampersand in desc
    // is legal only because of the CDATA around it.
    return "<proxy name=\"" + name + "\">\n  <desc><![CDATA[<b>Nodo</b> & co]]></desc>\n" +
           "  <distance>12.5</distance>\n  <status>" + status + "</status>\n  <address>" + address +
           "</address>\n  <port>" + port + "</port>\n</proxy>\n";
}

QByteArray document(const QByteArray& body) {
    // The prolog declares ISO-8859-1, so a byte such as \xf3 in the body is one character. Cases
    // in another encoding write their own prolog.
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<proxylist>\n" + body +
           "</proxylist>\n";
}

// Numbered from 1, so a shorter list equals the start of a longer one: ready_proxies(5) is what
// the first five of seven must look like.
QList<Entry> ready_proxies(int count) {
    QList<Entry> out;
    for (int i = 1; i <= count; ++i)
        out.append({QStringLiteral("P%1").arg(i), QStringLiteral("p%1.example").arg(i), 8100,
                    QStringLiteral("Ready")});
    return out;
}

// Made from the same entries as ready_proxies(7), so parsing this page must give exactly that list
// back.
QByteArray seven_ready() {
    QByteArray body;
    for (const Entry& e : ready_proxies(7))
        body += proxy(e.name.toLatin1(), e.host.toLatin1(), "8100", "Ready");
    return document(body);
}

}  // namespace

TEST(ProxyList, ParseCases) {
    struct Case {
        const char* what;
        QByteArray xml;
        QList<Entry> expected;
    };
    // Expected entries read name, host, port, status. A port counts only if it is all digits once
    // trimmed and lies in 1 to 65535: "008200" gives 8200 and "65535" stays, while "0", "65536",
    // "81 00" and a signed number become 8100. A bad port never drops the entry, but a missing or
    // blank address does.
    const Case cases[] = {
        {"fields trimmed, port read",
         document(proxy("  Nodo Uno ", " \n proxy1.example.net\t", " 8101 ", "  Ready ")),
         {{"Nodo Uno", "proxy1.example.net", 8101, "Ready"}}},
        {"bad or missing ports fall back to 8100",
         document(proxy("a", "h1", "81a0", "Ready") + proxy("b", "h2", "", "Ready") +
                  proxy("c", "h3", "-8100", "Ready") + proxy("d", "h4", "+8100", "Ready") +
                  proxy("e", "h5", "81 00", "Ready") +
                  "<proxy name=\"f\"><address>h6</address></proxy>"),
         {{"a", "h1", 8100, "Ready"},
          {"b", "h2", 8100, "Ready"},
          {"c", "h3", 8100, "Ready"},
          {"d", "h4", 8100, "Ready"},
          {"e", "h5", 8100, "Ready"},
          {"f", "h6", 8100, ""}}},
        {"digits outside the port range fall back to 8100",
         document(proxy("a", "h1", "0", "Ready") + proxy("b", "h2", "65536", "Ready") +
                  proxy("c", "h3", "99999999999999999999", "Ready") +
                  proxy("d", "h4", "65535", "Ready") + proxy("e", "h5", "008200", "Ready")),
         {{"a", "h1", 8100, "Ready"},
          {"b", "h2", 8100, "Ready"},
          {"c", "h3", 8100, "Ready"},
          {"d", "h4", 65535, "Ready"},
          {"e", "h5", 8200, "Ready"}}},
        {"no address, or blanks only: dropped",
         document(proxy("a", "   ", "8100", "Ready") + proxy("b", "ok.example", "8100", "Busy") +
                  "<proxy name=\"c\"><port>8100</port><status>Ready</status></proxy>" +
                  "<proxy name=\"d\"><address/></proxy>"),
         {{"b", "ok.example", 8100, "Busy"}}},
        {"missing name and status are empty",
         document("<proxy><address>h</address><port>9000</port></proxy>"),
         {{"", "h", 9000, ""}}},
        {"proxy elements anywhere, in document order",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><root><group>" +
             proxy("a", "h1", "1", "Ready") + "</group>" + proxy("b", "h2", "2", "Busy") +
             "<x><y>" + proxy("c", "h3", "3", "Ready") + "</y></x></root>",
         {{"a", "h1", 1, "Ready"}, {"b", "h2", 2, "Busy"}, {"c", "h3", 3, "Ready"}}},
        {"the first of repeated children counts",
         document("<proxy name=\"a\"><address>first</address><address>second</address>"
                  "<port>1</port><port>2</port></proxy>"),
         {{"a", "first", 1, ""}}},
        {"an empty list", document(""), {}},
        {"an empty list element",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><proxylist/>",
         {}},
        {"ISO-8859-1 text decoded",
         document(proxy("Estaci\xf3n M\xe1laga \xd1", "m\xe1laga.example", "8100", "Ready")),
         {{QString::fromUtf8("Estaci\u00f3n M\u00e1laga \u00d1"),
           QString::fromUtf8("m\u00e1laga.example"), 8100, "Ready"}}},
        {"UTF-8 declared or by default",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><proxylist>" +
             proxy("Estaci\xc3\xb3n", "h", "8100", "Ready") + "</proxylist>",
         {{QString::fromUtf8("Estaci\u00f3n"), "h", 8100, "Ready"}}},
        {"entities and CDATA in the fields",
         document("<proxy name=\"R&amp;D\"><address><![CDATA[ cdata.example ]]></address>"
                  "<status>Re&#97;dy</status></proxy>"),
         {{"R&D", "cdata.example", 8100, "Ready"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(proxy_list::parse(c.xml), c.expected) << c.what;
}

TEST(ProxyList, BusyAndCandidates) {
    const QList<Entry> seven = proxy_list::parse(seven_ready());
    // The checks below compare against ready_proxies, so they mean nothing unless the parsed list
    // is the same; hence ASSERT.
    ASSERT_EQ(seven, ready_proxies(7));
    // Without a second argument the limit is five.
    EXPECT_EQ(proxy_list::candidates(seven), ready_proxies(5));
    EXPECT_EQ(proxy_list::candidates(seven, 2), ready_proxies(2));
    // Zero means no candidates at all, not "no limit".
    EXPECT_TRUE(proxy_list::candidates(seven, 0).isEmpty());

    const QList<Entry> all_busy = {{"a", "h1", 8100, "Busy"},
                                   {"b", "h2", 8100, "BUSY"},
                                   {"c", "h3", 8100, "busy"},
                                   {"d", "h4", 8100, "bUsY"}};
    // The status is compared without regard to case.
    for (const Entry& e : all_busy) EXPECT_TRUE(e.busy()) << e.status.toStdString();
    EXPECT_TRUE(proxy_list::candidates(all_busy).isEmpty());

    // Only "Busy" rules a proxy out; the order is kept.
    const QList<Entry> mixed = {{"a", "h1", 8100, "Busy"},    {"b", "h2", 8100, ""},
                                {"c", "h3", 8100, "Offline"}, {"d", "h4", 8100, "BUSY"},
                                {"e", "h5", 8100, "Ready"},   {"f", "h6", 8100, "Busy now"}};
    QStringList names;
    for (const Entry& e : proxy_list::candidates(mixed)) names << e.name;
    // The whole status must match: "Busy now" stays in, and so do an empty status and "Offline".
    EXPECT_EQ(names, (QStringList{"b", "c", "e", "f"}));
}

TEST(ProxyList, NotWellFormedIsFormatError) {
    // Cutting 10 bytes leaves "</p" of the list's end tag, after a complete proxy element. Entries
    // already read by then must not be returned as a short list. The sixth case has two root
    // elements, which XML does not allow.
    const QByteArray bad[] = {
        "",
        "Service temporarily unavailable",
        "<html><body>Error<br></body></html>",
        document(proxy("a", "h", "8100", "Ready")).chopped(10),  // cut short
        document("<proxy name=\"a\"><address>h</proxy>"),
        "<proxylist></proxylist><proxylist/>",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><proxylist name=\"\xe1\"/>",  // not UTF-8
    };
    // The two kinds are caught apart because a caller must be able to tell a page that makes no
    // sense from a server that could not be reached. ADD_FAILURE lets the remaining bodies run.
    for (const QByteArray& body : bad) {
        try {
            proxy_list::parse(body);
            ADD_FAILURE() << "accepted: " << body.toStdString();
        } catch (const core::NetworkError&) {
            ADD_FAILURE() << "a parse failure must not look like a network failure";
        } catch (const core::FormatError& e) {
            EXPECT_STRNE(e.what(), "") << body.toStdString();
        }
    }
}

TEST(ProxyList, ParseSurvivesGarbage) {
    QByteArray sample = seven_ready();
    // The space in the search text keeps it from matching the proxylist tag. What goes in is a
    // proxy inside another proxy, plus a non-ASCII name, so the mangled inputs also reach nested
    // elements.
    sample.insert(sample.indexOf("<proxy "),
                  "<group><proxy name=\"n\xe9\"><proxy><address>in</address>"
                  "</proxy><address>out</address></proxy></group>");
    QList<QByteArray> inputs = support::random_inputs(1500, 400);
    inputs += support::mangled_inputs({sample, document(proxy("x", "h", "1", "Busy"))});
    int parsed = 0;
    for (const QByteArray& input : inputs) {
        try {
            for (const Entry& e : proxy_list::parse(input)) {
                // Whatever the input, an entry that comes out has a trimmed, non-empty host and a
                // port that can be used to connect.
                EXPECT_FALSE(e.host.isEmpty());
                EXPECT_EQ(e.host, e.host.trimmed());
                EXPECT_GE(e.port, 1);
                EXPECT_LE(e.port, 65535);
            }
            ++parsed;
        } catch (const core::FormatError&) {
        }  // anything else escapes and fails the test
    }
    // Without this count the test would also pass if parse refused every input, and the checks on
    // the entries would never have run.
    EXPECT_GT(parsed, 0);
}

TEST(ProxyList, FetchOverHttpsFromTheLab) {
    lab::WebServer server({.tls = true});
    lab::serve_proxy_list(server, document(proxy("Uno", "p1.example", "8100", "Ready") +
                                           proxy("Dos", "p2.example", "8200", "Busy")));
    core::net::HttpClient client;
    // The lab server's certificate is checked against its own authority file, which has to be set
    // before the fetch.
    client.set_ca_file(server.ca_file());
    client.set_user_agent("parlonet/1.05");
    client.set_timeout(5);

    const QList<Entry> got = proxy_list::fetch(client, "ea1/x y", server.base_url());
    // The busy proxy is in the result: fetch returns the list as parsed, and leaving out busy ones
    // is the work of candidates().
    EXPECT_EQ(got, (QList<Entry>{{"Uno", "p1.example", 8100, "Ready"},
                                 {"Dos", "p2.example", 8200, "Busy"}}));
    // ASSERT, because requests().at(0) below needs at least one request to be there.
    ASSERT_TRUE(server.wait_for_requests(1, WAIT));
    const lab::WebRequest req = server.requests().at(0);
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.path, "/proxyFind.jsp");
    // The callsign "ea1/x y" is put in capitals and then percent-encoded: the slash becomes %2F
    // and the space %20, not a plus sign.
    EXPECT_EQ(req.query, QByteArray("call=EA1%2FX%20Y"));
    EXPECT_EQ(req.header("User-Agent"), QByteArray("parlonet/1.05"));
    EXPECT_TRUE(req.body.isEmpty());
}

TEST(ProxyList, FetchWithItsOwnClient) {
    lab::WebServer server;  // plain HTTP: this client trusts only the system's authorities
    lab::serve_proxy_list(server, seven_ready());
    // This form takes the time-out in seconds and the user agent instead of a client. The slash at
    // the end of the base URL must not be doubled in the request, as the target below shows.
    const QList<Entry> got = proxy_list::fetch("eb3abc", 2, "parlonet", server.base_url() + "/");
    // All seven arrive: the limit of five belongs to candidates().
    EXPECT_EQ(got.size(), 7);
    ASSERT_TRUE(server.wait_for_requests(1, WAIT));
    const lab::WebRequest req = server.requests().at(0);
    EXPECT_EQ(req.target, QByteArray("/proxyFind.jsp?call=EB3ABC"));
    EXPECT_EQ(req.header("user-agent"), QByteArray("parlonet"));
}

TEST(ProxyList, FetchFailuresKeepTheirKinds) {
    lab::WebServer server;
    const QString base = server.base_url();
    auto fetch = [&](double timeout = 2) {
        return proxy_list::fetch("EA1X", timeout, "parlonet", base);
    };

    struct Status {
        int status;
        const char* text;
    };
    for (const Status s :
         {Status{404, "HTTP 404"}, Status{500, "HTTP 500"}, Status{302, "HTTP 302"}}) {
        // The body is a good list every time, so only the status can cause the failure. A 302 is
        // reported as an error like the other two.
        lab::serve_proxy_list(server, seven_ready(), s.status);
        try {
            fetch();
            ADD_FAILURE() << s.status << " gave a list";
        } catch (const core::NetworkError& e) {
            EXPECT_STREQ(e.what(), s.text);
        }
    }

    lab::serve_proxy_list(server, "<html><body>Mantenimiento<br></body></html>");
    // The unclosed br makes this page malformed XML, so a reply that did arrive ends as a
    // FormatError.
    EXPECT_THROW(fetch(), core::FormatError);

    // A good list goes back first, so that the failures below come from the faults alone.
    lab::serve_proxy_list(server, seven_ready());
    // Three seconds are far beyond the 0.15 s that the fetch is given.
    server.set_fault({milliseconds(3000), false});
    EXPECT_THROW(fetch(0.15), core::TimeoutError);
    server.set_fault({milliseconds(0), true});
    EXPECT_THROW(fetch(), core::NetworkError);
    // With the fault cleared the same call works again, which shows that the list being served was
    // not the cause.
    server.set_fault({});
    EXPECT_EQ(fetch().size(), 7);

    int port;
    {
        core::net::TcpListener gone(QStringLiteral("127.0.0.1"), 0);
        // The number is kept while the listener goes at the end of the block, so the fetch meets a
        // port where nobody answers.
        port = gone.port();
    }
    EXPECT_THROW(
        proxy_list::fetch("EA1X", 2, "parlonet", QStringLiteral("http://127.0.0.1:%1").arg(port)),
        core::NetworkError);
}
