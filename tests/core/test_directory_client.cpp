// The directory client against the lab's directory server over loopback TCP, and
// against a scripted connection where exact reads and time-outs matter.
#include "core/directory_client.h"
#include "core/errors.h"
#include "core/net/socket.h"
#include "tools/lab/directory_server.h"

#include "tests/support/printers.h"

#include <gtest/gtest.h>
#include <chrono>
#include <functional>
#include <ostream>
#include <vector>

namespace {

using core::DirectoryClient;
using core::DirectoryTimings;
using core::Station;
using lab::DirectoryFault;
using lab::DirectoryServer;
using Clock = std::chrono::steady_clock;

// Decodes as UTF-8, so the escaped bytes \xc3\xa9 in the tables below become the single character
// é and compare equal to text the client has decoded.
QString q(const char* s) {
    return QString::fromUtf8(s);
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The result depends on n alone, so a test can call this twice and compare, as FactoryInsteadOfTcp
// does. The optional fields follow different divisors, which mixes stations with and without a
// time, a user count and a limit in one listing.
QList<Station> make_stations(int n) {
    QList<Station> out;
    for (int i = 0; i < n; ++i) {
        Station s;
        // One station in three carries the suffix: i = 1 gives EA1XYZ-R, i = 2 gives EA2XYZ.
        s.callsign =
            QStringLiteral("EA%1XYZ").arg(i) + (i % 3 == 1 ? QStringLiteral("-R") : QString());
        s.description = QStringLiteral("Station %1 caf\u00e9").arg(i);
        s.node = 1000 + i;
        s.ip = QStringLiteral("10.0.%1.%2").arg(i / 250).arg(i % 250 + 1);
        s.status = i % 2 ? QStringLiteral("ON") : QStringLiteral("BUSY");
        // The hour is left unpadded while the minute is padded to two digits: i = 4 gives "4:04",
        // i = 28 gives "4:28".
        if (i % 4 == 0)
            s.time = QStringLiteral("%1:%2").arg(i % 24).arg(i % 60, 2, 10, QChar(u'0'));
        if (i % 5 == 0) s.users = i % 30;
        // A multiple of ten is also a multiple of five, so a station with a limit here has a user
        // count as well.
        if (i % 10 == 0) s.max_users = 50;
        out.append(s);
    }
    return out;
}

class DirectoryClientTest : public ::testing::Test {
  protected:
    // The account is stored in upper case while client() passes "ea1abc" by default. Those logins
    // succeed because the client sends the callsign in upper case, which RegisterCommandBytes
    // checks byte for byte.
    void SetUp() override { server.set_accounts({{q("EA1ABC"), q("s3cret")}}); }

    // Scaled-down waits: a reply that never ends costs 2 s, an "OK" one 0.1 s.
    DirectoryClient client(const QString& callsign = q("ea1abc"),
                           const QString& password = q("s3cret"),
                           const QString& description = QString(), double timeout = 2.0,
                           DirectoryTimings timings = {2.0, 0.1}) {
        // The constructor's time-out and the timings are separate: the first bounds connecting and
        // the listing reads, the second the waits for a login or logout reply. The port comes from
        // the running lab server.
        DirectoryClient c(callsign, password, description, q("127.0.0.1"), q("3.38"), timeout,
                          server.port());
        c.set_timings(timings);
        return c;
    }

    DirectoryServer server;
};

// Both commands share the start: an "l", the callsign, two 0xAC bytes, the password and a carriage
// return. Login then sends ONLINE with version and time, logout OFF-V with the version, and both
// end with the description line, which is present even when it is empty.
TEST_F(DirectoryClientTest, RegisterCommandBytes) {
    struct Case {
        const char* callsign;
        const char* description;
        const char* time;
        QByteArray login;
        QByteArray logout;
    } const cases[] = {
        {"ea1abc", "Madrid caf\xc3\xa9 [ON]", "09:05",
         "lEA1ABC\xac\xacs3cret\rONLINE3.38(09:05)\rMadrid caf\xc3\xa9 [ON]\r",
         "lEA1ABC\xac\xacs3cret\rOFF-V3.38\rMadrid caf\xc3\xa9 [ON]\r"},
        {"EA1abc", "", "14:05", "lEA1ABC\xac\xacs3cret\rONLINE3.38(14:05)\r\r",
         "lEA1ABC\xac\xacs3cret\rOFF-V3.38\r\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        DirectoryClient dc = client(q(c.callsign), q("s3cret"), q(c.description));
        // The server keeps its commands across the cases, so the second case finds its own two at
        // index 2 and 3.
        const int before = static_cast<int>(server.commands().size());
        EXPECT_EQ(dc.login(q(c.time)), q("OK2.5"));
        EXPECT_TRUE(server.is_logged_in(q("EA1ABC")));
        EXPECT_EQ(dc.logout(), q("OK2.5"));
        EXPECT_FALSE(server.is_logged_in(q("EA1ABC")));
        // The list is read once both commands have been recorded. Without this check value() would
        // return an empty array for a missing index and hide the real cause behind a byte
        // mismatch.
        ASSERT_TRUE(server.wait_for_commands(before + 2, 2));
        const QList<QByteArray> cmds = server.commands();
        EXPECT_EQ(cmds.value(before), c.login);
        EXPECT_EQ(cmds.value(before + 1), c.logout);
    }
}

TEST_F(DirectoryClientTest, RegisterReplies) {
    // A full wait of 0.3 s and a short one of 0.03 s. The upper limit of 0.25 s for the quick
    // cases lies below the full wait, so an "OK" reply that sat through the full wait would fail.
    const DirectoryTimings timings{0.3, 0.03};
    struct Case {
        const char* what;
        DirectoryFault fault;
        QByteArray reply;
        const char* password;
        const char* expected;
        double min_s, max_s;  // how long login may take
    } const cases[] = {
        // an "OK" reply ends the reading after the short wait even if the server stays
        {"ok, kept open", DirectoryFault::KeepOpen, "OK2.5", "s3cret", "OK2.5", 0.03, 0.25},
        // any other reply on an open connection waits out the full read time-out
        {"rejected, kept open", DirectoryFault::KeepOpen, "OK2.5", "wrong",
         DirectoryServer::REJECT_PASSWORD, 0.3, 5},
        {"closed at once", DirectoryFault::CloseAtOnce, "OK2.5", "s3cret", "", 0, 0.25},
        {"stalled", DirectoryFault::Stall, "OK2.5", "s3cret", "", 0.3, 5},
        {"trimmed", DirectoryFault::None, " \r\nOK2.5 caf\xe9\r\n", "s3cret", "OK2.5 caf\xc3\xa9",
         0, 0.25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Fault and reply are both set on every round because the server is shared and would
        // otherwise keep the previous case's settings.
        server.set_fault(c.fault);
        server.set_login_reply(c.reply);
        DirectoryClient dc = client(q("EA1ABC"), q(c.password), {}, 2.0, timings);
        const auto start = Clock::now();
        // A connection closed at once or a silent server gives an empty reply here, not an
        // exception. That differs from fetch_stations(), which throws on a stall.
        EXPECT_EQ(dc.login(q("12:00")), q(c.expected));
        const double took = seconds_since(start);
        // One tenth of slack allows for timer rounding: a minimum of 0.3 s accepts 0.27 s. A
        // minimum of zero checks nothing.
        EXPECT_GE(took, c.min_s * 0.9);
        EXPECT_LT(took, c.max_s);
    }
}

TEST_F(DirectoryClientTest, FetchesListing) {
    const QList<Station> stations = make_stations(2000);  // well over one read
    server.set_stations(stations);
    DirectoryClient dc = client();
    // The login runs before the fault is set, so that it meets a normal server and only the
    // listing runs on a connection left open.
    ASSERT_EQ(dc.login(q("10:00")), q("OK2.5"));

    // The terminator ends the reading even if the server keeps the connection open.
    server.set_fault(DirectoryFault::KeepOpen);
    const auto start = Clock::now();
    const core::Listing l = dc.fetch_stations();
    // 1.5 s is below the 2 s read time-out from client(), so a client that missed the terminator
    // and waited for the time-out would fail here.
    EXPECT_LT(seconds_since(start), 1.5);
    EXPECT_EQ(l.declared, 2000);
    EXPECT_EQ(l.stations, stations);
    // The listing request is the single byte "s", without a carriage return.
    EXPECT_EQ(server.commands().last(), QByteArray("s"));
}

TEST_F(DirectoryClientTest, ListingCutByTheServer) {
    const QList<Station> stations = make_stations(5);
    server.set_stations(stations);
    // No login precedes these listings, so the server must hand them out without one.
    server.set_require_login(false);
    server.set_fault(DirectoryFault::CloseMidListing);
    DirectoryClient dc = client();

    // closed just before "+++"
    EXPECT_EQ(dc.fetch_stations().stations, stations);

    // closed in the middle of the fourth station
    const QByteArray full = lab::listing_bytes(stations);
    // Offset of the fourth station's bytes within the complete listing. A failed search gives -1,
    // and the header keeps a real match from being at 0, so the check below covers both.
    const qsizetype fourth = full.indexOf(lab::station_group(stations[3]));
    ASSERT_GT(fourth, 0);
    const qsizetype group = lab::station_group(stations[3]).size();
    const qsizetype after_node = group - stations[3].ip.size() - 1;
    // The three cuts fall in different fields. The callsign line "EA3XYZ" takes seven bytes, so 1
    // cuts inside the callsign, 8 one byte into the description, and the last leaves out the
    // address.
    for (const qsizetype into : {qsizetype(1), qsizetype(8), after_node}) {
        SCOPED_TRACE(into);
        server.set_listing_cut(fourth + into);
        // A station that is not complete is dropped whole, and the three before it are still
        // returned without an error.
        EXPECT_EQ(dc.fetch_stations().stations, stations.mid(0, 3));
    }
}

TEST_F(DirectoryClientTest, ListingFailures) {
    // The two lines come back joined by a space in the error text of the "other messages" case.
    server.set_messages({q("Directory closed"), q("for maintenance")});
    struct Case {
        const char* what;
        DirectoryFault fault;
        const char* password;  // registers with this first
        bool then_logout;
        const char* text;
    } const cases[] = {
        {"logged out", DirectoryFault::None, "s3cret", true,
         "Parlonet lab directory You are not logged in"},
        {"bad password", DirectoryFault::None, "wrong", false,
         "Parlonet lab directory Incorrect password"},
        {"other messages", DirectoryFault::OnlyMessages, "s3cret", false,
         "Directory closed for maintenance"},
        {"bad header", DirectoryFault::BadHeader, "s3cret", false,
         "cabecera inesperada: 'HTTP/1.0 400 Bad Request'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The login needs a working server, so the fault of the previous case is cleared first and
        // the case's own fault is set only before the listing.
        server.set_fault(DirectoryFault::None);
        DirectoryClient dc = client(q("EA1ABC"), q(c.password));
        // The reply is ignored on purpose: a wrong password does not throw here, it shows later as
        // NotLoggedIn from the listing.
        dc.login(q("10:00"));
        if (c.then_logout) dc.logout();
        server.set_fault(c.fault);
        try {
            dc.fetch_stations();
            ADD_FAILURE() << "no error";
        } catch (const core::NotLoggedIn& e) {
            // Each clause checks which fault was active, so an error of the wrong type fails the
            // case even if its text happened to match.
            EXPECT_EQ(c.fault, DirectoryFault::None);
            EXPECT_EQ(e.message(), q(c.text));
        } catch (const core::DirectoryError& e) {
            EXPECT_EQ(c.fault, DirectoryFault::OnlyMessages);
            EXPECT_EQ(e.message(), q(c.text));
        } catch (const core::FormatError& e) {
            EXPECT_EQ(c.fault, DirectoryFault::BadHeader);
            EXPECT_EQ(e.message(), q(c.text));
        }
    }
}

TEST_F(DirectoryClientTest, StalledListingTimesOut) {
    server.set_require_login(false);
    server.set_fault(DirectoryFault::Stall);
    DirectoryClient dc = client(q("EA1ABC"), q("s3cret"), {}, 0.2);
    const auto start = Clock::now();
    EXPECT_THROW(dc.fetch_stations(), core::TimeoutError);
    // The bound equals the reply wait that client() sets, so it tells the two apart: the listing
    // must give up after the constructor's 0.2 s.
    EXPECT_LT(seconds_since(start), 2.0);
}

TEST(DirectoryClientNet, RefusedConnectionIsNetworkError) {
    int port;
    {
        // Port 0 lets the system choose a free port. Once the listener is destroyed at the end of
        // the block, nothing accepts there and a connection attempt is refused.
        core::net::TcpListener gone(q("127.0.0.1"), 0);
        port = gone.port();
    }
    DirectoryClient dc(q("EA1ABC"), q("x"), {}, q("127.0.0.1"), q("3.38"), 1.0, port);
    // Each operation opens a connection of its own, so all three have to report the refusal
    // themselves.
    const std::vector<std::function<void()>> ops = {
        [&] { dc.login(q("10:00")); }, [&] { dc.logout(); }, [&] { dc.fetch_stations(); }};
    for (const auto& op : ops) {
        try {
            op();
            ADD_FAILURE() << "no error";
        } catch (const core::TimeoutError&) {
            // Clauses are tried in order, so a time-out ends up here before the NetworkError
            // clause below could accept it.
            ADD_FAILURE() << "a refusal is not a time-out";
        } catch (const core::NetworkError& e) {
            EXPECT_FALSE(e.message().isEmpty());
        }
    }
}

// ---- a scripted connection: every read, time-out and close is visible -----------

struct Script {
    QString host;
    int port = 0;
    // Every value passed to set_timeout(), in order, which lets a test check the sequence of waits
    // without spending that time.
    std::vector<double> timeouts;
    QList<QByteArray> sent;
    // The size asked for in each recv(), including the calls that end in an exception.
    std::vector<int> asked;
    // Set by close() alone, not by the connection's destructor, so a true value proves that the
    // client closed explicitly.
    bool closed = false;
    // Produces the next read; may throw. Unset: the peer is silent.
    std::function<QByteArray(int n)> next;
};

// The client owns the connection and may destroy it before returning. The recorded state therefore
// lives in a shared Script that the test can still read afterwards.
class ScriptedConnection : public core::net::Connection {
  public:
    explicit ScriptedConnection(std::shared_ptr<Script> s) : s_(std::move(s)) {}
    void set_timeout(double seconds) override { s_->timeouts.push_back(seconds); }
    void send_all(const QByteArray& data) override { s_->sent.append(data); }
    QByteArray recv(int max_bytes) override {
        s_->asked.push_back(max_bytes);
        // A read after close is an error even when the script has data left, so a client that goes
        // on reading is noticed.
        if (s_->closed) throw core::NetworkError("read after close");
        if (!s_->next) throw core::TimeoutError("timed out");
        return s_->next(max_bytes);
    }
    void close() override { s_->closed = true; }

  private:
    std::shared_ptr<Script> s_;
};

// Hands out chunks in order, then behaves as a silent peer.
std::function<QByteArray(int)> chunks(QList<QByteArray> list) {
    // The list sits behind a shared pointer because std::function copies its target: copies draw
    // from the same list, and the lambda can take items from it without being mutable.
    auto left = std::make_shared<QList<QByteArray>>(std::move(list));
    return [left](int) {
        if (left->isEmpty()) throw core::TimeoutError("timed out");
        return left->takeFirst();
    };
}

DirectoryClient scripted_client(const std::shared_ptr<Script>& s) {
    // Default server and port: a real connection would need DNS.
    return DirectoryClient(q("ea1abc"), q("pw"), q("Madrid"), core::directory::DEFAULT_SERVERS[0],
                           q("3.38"), 20.0, core::directory::PORT,
                           [s](const QString& host, int port) {
                               // The factory notes where the client wanted to connect and then
                               // returns the scripted connection. It holds its own reference to
                               // the script, so the client may outlive the caller's pointer. No
                               // timings are set, so the client's defaults apply.
                               s->host = host;
                               s->port = port;
                               return std::make_unique<ScriptedConnection>(s);
                           });
}

TEST(DirectoryClientScripted, LoginReadsUntilTheShortWaitAfterOk) {
    auto s = std::make_shared<Script>();
    // "OK" is split over two reads, so the check has to look at everything collected so far. After
    // the first read the long wait still holds, after the second the short one starts, and the
    // time-out behind the third ends the reply, which is then trimmed.
    s->next = chunks({"O", "K2.5 ", "\r\n"});
    EXPECT_EQ(scripted_client(s).login(q("09:05")), q("OK2.5"));
    EXPECT_EQ(s->host, q("dir1.parlonet.net"));
    EXPECT_EQ(s->port, 5200);
    // connect time-out, then 8 s for the reply, 2 s once it begins with "OK"
    EXPECT_EQ(s->timeouts, (std::vector<double>{20.0, 8.0, 2.0}));
    ASSERT_EQ(s->sent.size(), 1);  // one piece
    EXPECT_EQ(s->sent[0], QByteArray("lEA1ABC\xac\xacpw\rONLINE3.38(09:05)\rMadrid\r"));
    EXPECT_TRUE(s->closed);
}

TEST(DirectoryClientScripted, ReplyEndsAtErrorsAndAtItsLimit) {
    auto s = std::make_shared<Script>();
    // The counter lives inside the lambda: the first read gives data, the second fails. The text
    // received before the failure is still returned as the reply.
    s->next = [n = 0](int) mutable -> QByteArray {
        if (n++ == 0) return "NO";
        throw core::NetworkError("[Errno 104] Connection reset by peer");
    };
    EXPECT_EQ(scripted_client(s).logout(), q("NO"));
    EXPECT_EQ(s->timeouts, (std::vector<double>{20.0, 8.0}));  // no "OK": no short wait
    EXPECT_TRUE(s->closed);

    // a server that never stops talking gives 8192 bytes at most
    s = std::make_shared<Script>();
    s->next = [](int n) { return QByteArray(n, 'x'); };
    EXPECT_EQ(scripted_client(s).login(q("10:00")).size(), 8192);
    // With at most 4096 bytes a read, the limit of 8192 cannot be reached in fewer than two reads.
    for (int n : s->asked) EXPECT_LE(n, 4096);
    EXPECT_TRUE(s->closed);
}

TEST(DirectoryClientScripted, ListingStopsAtTerminator) {
    auto s = std::make_shared<Script>();
    // the terminator split over two reads, trailing blanks after it; a further read would time out
    s->next = chunks({"@@@\n1:\nEA1A\nx [ON]\n1\n10.0.0.1\n+", "++ \r\n"});
    const core::Listing l = scripted_client(s).fetch_stations();
    ASSERT_EQ(l.stations.size(), 1);
    // The status is taken from the brackets at the end of the description line "x [ON]".
    EXPECT_EQ(l.stations[0].status, q("ON"));
    EXPECT_EQ(s->sent, QList<QByteArray>{"s"});
    // Exactly two reads: a third would find the script empty and throw TimeoutError.
    EXPECT_EQ(s->asked, (std::vector<int>{65536, 65536}));
    // A listing keeps the connection's time-out throughout; the reply waits of login and logout do
    // not apply.
    EXPECT_EQ(s->timeouts, (std::vector<double>{20.0}));
    EXPECT_TRUE(s->closed);

    // "+++" at the end of a description is not the terminator, wherever a read ends
    s = std::make_shared<Script>();
    s->next = chunks({"@@@\n1:\nEA1A\nClub +++", "\n1\n10.0.0.1\n+++\n"});
    const core::Listing club = scripted_client(s).fetch_stations();
    ASSERT_EQ(club.stations.size(), 1);
    // The first read ends in "+++", yet it belongs to the line "Club +++". The terminator counts
    // only as a line of its own.
    EXPECT_EQ(club.stations[0].description, q("Club +++"));
}

TEST(DirectoryClientScripted, ListingFailuresStillClose) {
    struct Case {
        const char* what;
        std::function<QByteArray(int)> next;
        // The expectation is a function because EXPECT_THROW needs the exception type at compile
        // time, so a plain table field could not hold it.
        std::function<void(DirectoryClient&)> expect;
    } const cases[] = {
        {"time-out", chunks({"@@@\n1:\n"}),
         [](DirectoryClient& c) { EXPECT_THROW(c.fetch_stations(), core::TimeoutError); }},
        {"reset",
         [](int) -> QByteArray {
             throw core::NetworkError("[Errno 104] Connection reset by peer");
         },
         [](DirectoryClient& c) { EXPECT_THROW(c.fetch_stations(), core::NetworkError); }},
        {"bad node", chunks({"@@@\n1:\nEA1A\nx\nnode\n10.0.0.1\n+++\n"}),
         [](DirectoryClient& c) { EXPECT_THROW(c.fetch_stations(), core::FormatError); }},
        // a server that never ends its listing is cut off instead of filling memory
        {"runaway", [](int n) { return QByteArray(n, 'x'); },
         [](DirectoryClient& c) { EXPECT_THROW(c.fetch_stations(), core::FormatError); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = std::make_shared<Script>();
        s->next = c.next;
        DirectoryClient dc = scripted_client(s);
        c.expect(dc);
        // Checked while the client is still alive, so the close must have come from the failing
        // fetch_stations() and not from later cleanup.
        EXPECT_TRUE(s->closed);
    }
}

TEST(DirectoryClientScripted, FactoryInsteadOfTcp) {
    // The factory decides where the bytes go; the configured host is never resolved.
    DirectoryServer server;
    server.set_require_login(false);
    server.set_stations(make_stations(3));
    DirectoryClient dc(q("ea1abc"), q("pw"), {}, q("no-such-host.invalid"), q("3.38"), 2.0, 5200,
                       [&](const QString&, int) {
                           // Host and port from the client are ignored and the lab server is
                           // contacted instead. The server is captured by reference and declared
                           // before the client, so it outlives it.
                           return core::net::TcpConnection::open(q("127.0.0.1"), server.port(),
                                                                 2.0);
                       });
    EXPECT_EQ(dc.fetch_stations().stations, make_stations(3));

    // A factory may also return no connection. The client has to turn the null pointer into a
    // NetworkError instead of using it.
    DirectoryClient none(
        q("ea1abc"), q("pw"), {}, q("x"), q("3.38"), 2.0, 5200,
        [](const QString&, int) { return std::unique_ptr<core::net::Connection>(); });
    EXPECT_THROW(none.login(q("10:00")), core::NetworkError);
}

}  // namespace
