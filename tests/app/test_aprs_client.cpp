// The APRS-IS client against the lab server on loopback, with the schedule
// scaled down: login and verification, received messages and acknowledgements,
// the retry schedule, rate limits, beacons, keepalives, filter changes, a flood
// of lines, and the line splitter on its own. Reconnection, back-off and
// stopping are in test_aprs_client_faults.cpp.

#include "app/aprs_client.h"
#include "tests/support/aprs_client_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QLoggingCategory>
#include <atomic>

using app::AprsClient;
using app::AprsLineBuffer;
using app::MessageStore;
using lab::AprsAnswer;
using lab::AprsLogin;
using lab::AprsServer;
using lab::AprsServerConfig;
using testing::ElementsAre;
using testing::HasSubstr;
using namespace support::aprs_fixture;

namespace {

AprsServerConfig with_login(AprsLogin login) {
    AprsServerConfig c;
    c.login = login;
    return c;
}

// A started client that the lab has verified.
struct Session {
    explicit Session(app::AprsClientTimings timings = scaled(), ClientOptions options = {},
                     AprsServerConfig config = {})
        : server(config) {
        client = make_client(server.port(), rec, std::move(timings), std::move(options));
        client->start();
    }
    ~Session() { client->stop(); }

    bool verified() const { return rec.wait_state(QStringLiteral("verified"), HOST); }

    AprsServer server;
    Recorder rec;
    std::unique_ptr<AprsClient> client;
};

std::vector<QString> numbers(const std::vector<Event>& events) {
    std::vector<QString> out;
    for (const Event& e : events) out.push_back(e.a);
    return out;
}

// Message lines the server received for peer (acknowledgements excluded).
QList<lab::AprsReceived> messages_to(const AprsServer& server, const QString& peer) {
    const QString head = CALL + QStringLiteral(">APZTRV,TCPIP*::") + peer.leftJustified(9, u' ');
    return lines_where(server, [&](const QString& l) {
        return l.startsWith(head) && !l.mid(head.size() + 1).startsWith(QLatin1String("ack"));
    });
}

}  // namespace

TEST(AprsClientStart, StartTwiceRunsOneSetOfNamedThreads) {
    Session s;
    s.client->start();
    ASSERT_TRUE(s.verified()) << s.rec.state_texts().join(u", ").toStdString();
    s.client->start();
    EXPECT_EQ(aprs_threads_when([](const QStringList& n) { return n.size() >= 4; }),
              (QStringList{QStringLiteral("aprs-conn"), QStringLiteral("aprs-ka"),
                           QStringLiteral("aprs-retry"), QStringLiteral("aprs-tx")}));
    EXPECT_EQ(s.server.connections(), 1);
    s.client->stop();
    EXPECT_TRUE(no_aprs_threads()) << aprs_threads().join(u' ').toStdString();
    EXPECT_EQ(s.client->state(), QStringLiteral("disconnected"));
    EXPECT_FALSE(s.client->is_connected());
}

TEST(AprsClientStart, AStoppedClientIsNotStartedAgain) {
    Session s;
    ASSERT_TRUE(s.verified());
    s.client->stop();
    const QStringList reported = s.rec.state_texts();
    s.client->start();
    // Give a start that went through the time to show: threads, a connection.
    EXPECT_FALSE(support::spin_until(
        [&] { return !aprs_threads().isEmpty() || s.server.connections() > 1; }, 100))
        << aprs_threads().join(u' ').toStdString();
    EXPECT_EQ(s.client->state(), QStringLiteral("disconnected"));
    EXPECT_EQ(s.rec.state_texts(), reported);
}

TEST(AprsClientStart, MissingCallSignOrHostStartsNothing) {
    AprsServer server;
    const struct {
        QString call;
        QString host;
    } cases[] = {{QString(), HOST}, {QStringLiteral("   "), HOST}, {CALL, QString()}};
    for (const auto& c : cases) {
        Recorder rec;
        AprsClient client(c.call, good_code(), c.host, server.port(), {}, VERSION, nullptr, true,
                          scaled());
        rec.hook(client);
        client.start();
        EXPECT_THAT(rec.state_texts(), ElementsAre(QStringLiteral("error|config")));
        EXPECT_TRUE(no_aprs_threads());
        client.stop();
    }
    EXPECT_EQ(server.connections(), 0);
}

TEST(AprsClientLogin, LoginLineAndTheServersAnswer) {
    const QString target = QStringLiteral("127.0.0.1:%1");
    const struct {
        const char* name;
        AprsLogin login;
        QString code;
        QString pass;        // as the login line carries it
        QString last_state;  // "state|detail", %1 the target
        bool verified;
    } cases[] = {
        {"right passcode", AprsLogin::ByPasscode, good_code(), good_code(), "verified|127.0.0.1",
         true},
        {"passcode with spaces", AprsLogin::ByPasscode, u' ' + good_code() + u' ', good_code(),
         "verified|127.0.0.1", true},
        {"wrong passcode", AprsLogin::ByPasscode, QStringLiteral("12345"), QStringLiteral("12345"),
         "connected|unverified", false},
        {"no passcode", AprsLogin::ByPasscode, QString(), QStringLiteral("-1"),
         "connected|unverified", false},
        {"no logresp", AprsLogin::Silent, good_code(), good_code(), "connected|%1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClientOptions o;
        o.code = c.code;
        Session s(scaled(), o, with_login(c.login));
        const QString target_text = target.arg(s.server.port());
        const QString last =
            c.last_state.contains(u'%') ? c.last_state.arg(target_text) : c.last_state;
        ASSERT_TRUE(s.rec.wait([&](const Recorder& r) {
            return !r.state_texts().isEmpty() && r.state_texts().last() == last;
        })) << s.rec.state_texts().join(u", ").toStdString();
        ASSERT_TRUE(s.rec.wait([](const Recorder& r) { return !r.raws().isEmpty(); }));
        // "unverified" holds "verified": such a login must never count as verified.
        QStringList expected{"connecting|" + target_text, "connected|" + target_text};
        if (last != expected.last()) expected << last;
        EXPECT_EQ(s.rec.state_texts(), expected);
        // Without a logresp the client cannot know when the server has read the login.
        ASSERT_TRUE(wait_lines(
            s.server, [](const QString& l) { return l.startsWith(QLatin1String("user ")); }, 1));
        EXPECT_EQ(s.server.logins(),
                  QStringList{QStringLiteral("user N0CALL-7 pass %1 vers Parlonet-py 1.05 filter "
                                             "g/N0CALL*")
                                  .arg(c.pass)});
        EXPECT_TRUE(s.client->is_connected());
        EXPECT_EQ(s.client->is_verified(), c.verified);
        // The first line the reader sees is the banner, whole.
        EXPECT_TRUE(s.rec.raws().first().startsWith(QLatin1String("# aprsc")));
    }
}

TEST(AprsClientLogin, LogsNeverShowThePasscodeAndReportFailingCallbacks) {
    static std::mutex log_mutex;
    static QStringList logged;
    {
        std::lock_guard lock(log_mutex);
        logged.clear();
    }
    QLoggingCategory::setFilterRules(QStringLiteral("aprs.info=true"));
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext& ctx, const QString& msg) {
            if (QLatin1String(ctx.category) != QLatin1String("aprs")) return;
            std::lock_guard lock(log_mutex);
            logged << msg;
        });
    {
        Session s;
        ASSERT_TRUE(s.verified());
        // Callbacks that throw: the client logs them and goes on with its work.
        s.client->set_on_state(
            [](const QString&, const QString&) { throw std::runtime_error("state boom"); });
        s.client->set_on_message([](const QString&, const QString&, const QString&) {
            throw std::runtime_error("message boom");
        });
        s.client->set_on_raw([](const QString&) { throw std::runtime_error("raw boom"); });
        s.client->set_on_ack(
            [](const QString&, const QString&) { throw std::runtime_error("ack boom"); });
        s.server.send_message(PEER, CALL, QStringLiteral("hola"), QStringLiteral("12"));
        EXPECT_TRUE(wait_lines(
            s.server, [](const QString& l) { return l == ack_line(PEER, QStringLiteral("12")); },
            1));
        s.server.send_ack(PEER, CALL, QStringLiteral("33"));
        ASSERT_TRUE(support::spin_until([&] {
            std::lock_guard lock(log_mutex);
            return logged.contains(QStringLiteral("APRS on_ack: ack boom"));
        }));
        const auto store = s.client->store()->all();
        ASSERT_EQ(store.size(), 1);
        EXPECT_EQ(store[0].text, QStringLiteral("hola"));
        s.client->stop();
    }
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());

    std::lock_guard lock(log_mutex);
    EXPECT_TRUE(logged.contains(QStringLiteral("APRS on_message: message boom")));
    EXPECT_TRUE(logged.contains(QStringLiteral("APRS on_raw: raw boom")));
    EXPECT_TRUE(logged.contains(QStringLiteral("APRS on_state: state boom")));
    const QString masked = QStringLiteral("pass ***** vers");
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(),
                            [&](const QString& m) { return m.contains(masked); }));
    for (const QString& m : logged) EXPECT_FALSE(m.contains(good_code())) << m.toStdString();
}

TEST(AprsClientReceive, MessagesAreShownOnceAndEveryNumberedCopyAcknowledged) {
    Session s;
    ASSERT_TRUE(s.verified());
    for (int i = 0; i < 3; ++i)
        s.server.send_message(PEER, CALL, QStringLiteral("hola"), QStringLiteral("12"));
    for (int i = 0; i < 2; ++i) s.server.send_message(PEER, CALL, QStringLiteral("sin numero"));
    // The bare call reaches every SSID; another SSID of the call is someone else.
    s.server.send_message(QStringLiteral("lu1abc"), QStringLiteral("N0CALL"),
                          QStringLiteral("al indicativo"), QStringLiteral("5"));
    s.server.send_message(PEER, QStringLiteral("N0CALL-3"), QStringLiteral("a otro"),
                          QStringLiteral("6"));
    s.server.send_message(PEER, CALL, QStringLiteral("fin"), QStringLiteral("13"));
    ASSERT_TRUE(s.rec.wait([](const Recorder& r) { return r.messages().size() >= 5; }));
    ASSERT_TRUE(wait_lines(
        s.server, [](const QString& l) { return l.contains(u":ack"); }, 5));

    std::vector<std::tuple<QString, QString, QString>> shown;
    for (const Event& e : s.rec.messages()) shown.emplace_back(e.a, e.b, e.c);
    using T = std::tuple<QString, QString, QString>;
    EXPECT_THAT(shown, ElementsAre(T{PEER, "hola", "12"}, T{PEER, "sin numero", ""},
                                   T{PEER, "sin numero", ""}, T{"LU1ABC", "al indicativo", "5"},
                                   T{PEER, "fin", "13"}));
    const QStringList acks = [&] {
        QStringList out;
        for (const auto& r :
             lines_where(s.server, [](const QString& l) { return l.contains(":ack"); }))
            out << r.line;
        return out;
    }();
    EXPECT_EQ(acks, (QStringList{ack_line(PEER, "12"), ack_line(PEER, "12"), ack_line(PEER, "12"),
                                 ack_line("LU1ABC", "5"), ack_line(PEER, "13")}));
    const auto stored = s.client->store()->all();
    ASSERT_EQ(stored.size(), 5);
    EXPECT_EQ(stored[0].direction, QStringLiteral("rx"));
    EXPECT_EQ(stored[0].msg_no, QStringLiteral("12"));
    EXPECT_EQ(stored[3].peer, QStringLiteral("LU1ABC"));
}

TEST(AprsClientReceive, WithoutAutoAcknowledgeNothingIsAnswered) {
    ClientOptions o;
    o.auto_ack = false;
    Session s(scaled(), o);
    ASSERT_TRUE(s.verified());
    s.server.send_message(PEER, CALL, QStringLiteral("uno"), QStringLiteral("1"));
    s.server.send_message(PEER, CALL, QStringLiteral("dos"), QStringLiteral("2"));
    ASSERT_TRUE(s.rec.wait([](const Recorder& r) { return r.messages().size() == 2; }));
    // The writer is idle at once; give it a few gap lengths to show a stray ack.
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(
        lines_where(s.server, [](const QString& l) { return l.contains(":ack"); }).isEmpty());
}

TEST(AprsClientReceive, DuplicatesAreKnownForTheLast60Pairs) {
    Session s;
    ASSERT_TRUE(s.verified());
    // 61 pairs: the first is pushed out of the list by the last.
    for (int i = 1; i <= 61; ++i)
        s.server.send_message(PEER, CALL, QStringLiteral("m%1").arg(i), QString::number(i));
    // The same number from another station is another message.
    s.server.send_message(QStringLiteral("LU1ABC"), CALL, QStringLiteral("otro"),
                          QStringLiteral("61"));
    ASSERT_TRUE(s.rec.wait([](const Recorder& r) { return r.messages().size() == 62; }));
    s.server.send_message(PEER, CALL, QStringLiteral("m61"), QStringLiteral("61"));  // known
    s.server.send_message(PEER, CALL, QStringLiteral("m3"), QStringLiteral("3"));    // known
    s.server.send_message(PEER, CALL, QStringLiteral("m1"), QStringLiteral("1"));    // forgotten
    s.server.send_message(PEER, CALL, QStringLiteral("end"), QStringLiteral("99"));
    ASSERT_TRUE(s.rec.wait([](const Recorder& r) {
        return !r.messages().empty() && r.messages().back().c == QLatin1String("99");
    }));
    const auto shown = s.rec.messages();
    ASSERT_EQ(shown.size(), 64u);
    EXPECT_EQ(shown[62].b, QStringLiteral("m1"));
    EXPECT_EQ(s.client->store()->all().size(), 64);
}

TEST(AprsClientSend, MessageNumbersRunFrom01To99AndWrap) {
    auto store = std::make_shared<MessageStore>(1000);
    Recorder rec;
    ClientOptions o;
    o.store = store;
    auto client = make_client(1, rec, scaled(), o);  // never started: numbering needs no server
    std::vector<QString> got;
    for (int i = 0; i < 100; ++i) {
        got.push_back(client->send_message(PEER, QStringLiteral("n%1").arg(i)));
        if (i == 49) {
            EXPECT_EQ(client->send_message(PEER, QStringLiteral("sin"), false), QString());
        }
    }
    EXPECT_EQ(got.front(), QStringLiteral("01"));
    EXPECT_EQ(got[8], QStringLiteral("09"));
    EXPECT_EQ(got[98], QStringLiteral("99"));
    EXPECT_EQ(got[99], QStringLiteral("01"));
    const auto all = store->all();
    ASSERT_EQ(all.size(), 101);
    EXPECT_EQ(all[50].msg_no, QString());
    EXPECT_EQ(all[50].status, QStringLiteral("sent"));
    EXPECT_EQ(all[51].msg_no, QStringLiteral("51"));
    EXPECT_EQ(all[51].status, QStringLiteral("pending"));

    // Nothing to send: no number used, nothing stored.
    for (const QString& text : {QString(), QStringLiteral("   "), QStringLiteral("|~{}")})
        EXPECT_EQ(client->send_message(PEER, text), QString()) << text.toStdString();
    EXPECT_EQ(client->send_message(QStringLiteral("  "), QStringLiteral("hola")), QString());
    EXPECT_EQ(store->all().size(), 101);
    EXPECT_EQ(client->send_message(PEER, QStringLiteral("otra")), QStringLiteral("02"));
}

TEST(AprsClientSend, UnansweredMessageGoesOutFourTimesThenFails) {
    // Retries 105 ms apart, looked at every 15 ms.
    Session s(scaled(0.003));
    ASSERT_TRUE(s.verified());
    const double period = 0.105, check = 0.015;
    const QString no = s.client->send_message(PEER, QStringLiteral("hola"));
    ASSERT_EQ(no, QStringLiteral("01"));
    ASSERT_TRUE(s.rec.wait([](const Recorder& r) { return !r.acks().empty(); }, 8000));
    const auto sent = messages_to(s.server, PEER);
    ASSERT_EQ(sent.size(), 4);
    for (const auto& r : sent) EXPECT_EQ(r.line, from_us(":LU9ZZZ   :hola{01"));
    EXPECT_TRUE(spaced(sent, period));
    for (double gap : gaps(sent)) EXPECT_LE(gap, period + check + 0.08);
    const Event failed = s.rec.acks().front();
    EXPECT_EQ(failed.a, no);
    EXPECT_EQ(failed.b, QStringLiteral("failed"));
    // The last transmission may have been read late; the failure is timed from its sending.
    EXPECT_GE(seconds_between(sent.last().at, failed.at), period - READ_SLACK);
    auto stored = s.client->store()->all();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].status, QStringLiteral("failed"));
    EXPECT_EQ(stored[0].tries, 3);

    // A late acknowledgement for a number no longer pending still counts.
    s.server.send_ack(PEER, CALL, no);
    ASSERT_TRUE(s.rec.wait([](const Recorder& r) { return r.acks().size() == 2; }));
    EXPECT_EQ(s.rec.acks()[1].b, QStringLiteral("ack"));
    EXPECT_EQ(s.client->store()->all()[0].status, QStringLiteral("acked"));
    EXPECT_EQ(messages_to(s.server, PEER).size(), 4);
}

TEST(AprsClientSend, AnAnswerEndsTheRetries) {
    const struct {
        AprsAnswer answer;
        const char* kind;
        const char* status;
        int transmissions;
    } cases[] = {
        {AprsAnswer::Ack, "ack", "acked", 1},
        {AprsAnswer::Reject, "rej", "rejected", 1},
        {AprsAnswer::AckSecond, "ack", "acked", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind + std::to_string(c.transmissions));
        // Retries 70 ms apart.
        Session s(scaled(0.002));
        ASSERT_TRUE(s.verified());
        s.server.set_answer(PEER, c.answer);
        const QString no = s.client->send_message(PEER, QStringLiteral("hola"));
        ASSERT_TRUE(s.rec.wait([](const Recorder& r) { return !r.acks().empty(); }));
        // Three more retry periods: no transmission may follow the answer.
        std::this_thread::sleep_for(210ms);
        EXPECT_THAT(numbers(s.rec.acks()), ElementsAre(no));
        EXPECT_EQ(s.rec.acks()[0].b, QLatin1String(c.kind));
        EXPECT_EQ(messages_to(s.server, PEER).size(), c.transmissions);
        const auto stored = s.client->store()->all();
        ASSERT_EQ(stored.size(), 1);
        EXPECT_EQ(stored[0].status, QLatin1String(c.status));
        EXPECT_EQ(stored[0].tries, c.transmissions - 1);
    }
}

TEST(AprsClientSend, LinesGoOutOneGapApartAndAsciiOnly) {
    auto t = scaled();
    t.tx_min_gap = 0.05;
    t.ack_retry_period = 100;  // one transmission of the message only
    Session s(t);
    ASSERT_TRUE(s.verified());
    const QString no = s.client->send_message(PEER, QStringLiteral("canción ñandú"));
    for (int i = 0; i < 4; ++i) s.client->send_raw(from_us(QStringLiteral(">linea %1").arg(i)));
    // A line end inside a line would give the server a second line of ours.
    s.client->send_raw(from_us(QStringLiteral(">uno\r\nuser X pass 1")));
    s.client->send_raw(QString());
    ASSERT_TRUE(wait_lines(
        s.server, [](const QString& l) { return l.startsWith(CALL); }, 6));
    const auto ours = lines_where(s.server, [](const QString& l) { return l.startsWith(CALL); });
    ASSERT_EQ(ours.size(), 6);
    EXPECT_EQ(ours[0].line, from_us(":LU9ZZZ   :cancin and{" + no));
    EXPECT_EQ(ours[5].line, from_us(">unouser X pass 1"));
    EXPECT_TRUE(spaced(ours, 0.05));
    // The store keeps what was typed.
    EXPECT_EQ(s.client->store()->all()[0].text, QStringLiteral("canción ñandú"));
}

TEST(AprsClientBeacon, NeedsAVerifiedLoginAndKeepsItsGap) {
    // A clock of our own: 100 s pass without waiting for them.
    auto now = std::make_shared<std::atomic<double>>(1000.0);
    auto t = scaled();
    t.beacon_min_gap = 570;
    t.clock = [now] { return now->load(); };
    const QString beacon = from_us(QStringLiteral("=3436.00S/05822.00W-"));

    {
        Session s(t, {}, with_login(AprsLogin::Unverified));
        ASSERT_TRUE(s.rec.wait_state(QStringLiteral("connected"), QStringLiteral("unverified")));
        EXPECT_FALSE(s.client->send_position(beacon));
        EXPECT_FALSE(s.client->send_position(beacon, true));
    }

    Session s(t);
    ASSERT_TRUE(s.verified());
    EXPECT_FALSE(s.client->send_position(QString()));
    app::AprsSettings no_position;
    no_position.enabled = true;
    no_position.beacon_enabled = true;
    no_position.callsign = CALL;
    no_position.passcode = good_code();
    EXPECT_FALSE(s.client->send_position(no_position));

    EXPECT_TRUE(s.client->send_position(beacon));  // the first is never held back
    *now = 1100.0;
    EXPECT_FALSE(s.client->send_position(beacon));
    EXPECT_TRUE(s.client->send_position(beacon, true));
    *now = 1100.0 + 569.0;
    EXPECT_FALSE(s.client->send_position(beacon));
    *now = 1100.0 + 570.0;
    app::AprsSettings full = no_position;
    full.lat = -34.6;
    full.lon = -58.37;
    const std::optional<QString> line = app::aprs_settings::build_position_payload(full);
    ASSERT_TRUE(line);
    EXPECT_TRUE(s.client->send_position(full));
    ASSERT_TRUE(wait_lines(
        s.server, [](const QString& l) { return l.startsWith(CALL); }, 3));
    const auto sent = lines_where(s.server, [](const QString& l) { return l.startsWith(CALL); });
    ASSERT_EQ(sent.size(), 3);
    EXPECT_EQ(sent[0].line, beacon);
    EXPECT_EQ(sent[1].line, beacon);
    EXPECT_EQ(sent[2].line, *line);
}

TEST(AprsClientBeacon, BeaconsReachTheServerAtLeastTheGapApart) {
    auto t = scaled();
    t.beacon_min_gap = 0.12;
    Session s(t);
    ASSERT_TRUE(s.verified());
    const QString beacon = from_us(QStringLiteral("=3436.00S/05822.00W-"));
    int accepted = 0;
    const auto until = Clock::now() + 450ms;
    while (Clock::now() < until) {
        accepted += s.client->send_position(beacon);
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_GE(accepted, 3);
    EXPECT_LE(accepted, 4);
    ASSERT_TRUE(wait_lines(
        s.server, [&](const QString& l) { return l == beacon; }, accepted));
    EXPECT_TRUE(spaced(lines_equal(s.server, beacon), 0.12));
}

TEST(AprsClientKeepalive, OnlyAfterAPeriodOfSilence) {
    // A server that never says a word: the keepalive is what keeps the line in use.
    AprsServerConfig silent;
    silent.fault = lab::AprsFault::Silent;
    auto t = scaled();
    t.keepalive_period = 0.1;
    const auto started = Clock::now();
    Session s(t, {}, silent);
    const QString keepalive = QStringLiteral("# Parlonet 1.05 keepalive");
    ASSERT_TRUE(s.rec.wait_state(QStringLiteral("connected"),
                                 QStringLiteral("127.0.0.1:%1").arg(s.server.port())));
    // The login is no transmission of the writer's: the first check already finds silence.
    ASSERT_TRUE(wait_lines(
        s.server, [&](const QString& l) { return l == keepalive; }, 1));
    EXPECT_GE(seconds_between(started, lines_equal(s.server, keepalive)[0].at), 0.1 - 0.005);

    // Lines every third of the period: no keepalive in between.
    const auto busy_from = Clock::now();
    for (int i = 0; i < 15; ++i) {
        s.client->send_raw(from_us(QStringLiteral(">busy %1").arg(i)));
        std::this_thread::sleep_for(33ms);
    }
    const auto busy_until = Clock::now();
    const QString last_busy = from_us(QStringLiteral(">busy 14"));
    for (const auto& r : lines_equal(s.server, keepalive)) {
        // The one already queued when the burst began may still arrive in its first moments.
        EXPECT_FALSE(r.at > busy_from + 40ms && r.at < busy_until)
            << seconds_between(busy_from, r.at);
    }
    const qsizetype before = lines_equal(s.server, keepalive).size();
    ASSERT_TRUE(wait_lines(
        s.server, [&](const QString& l) { return l == keepalive; }, before + 1, 2000));
    // Timed from the last busy line as the server read it: the test's own sleep
    // may have overrun on a loaded machine.
    ASSERT_EQ(lines_equal(s.server, last_busy).size(), 1);
    EXPECT_GE(seconds_between(lines_equal(s.server, last_busy)[0].at,
                              lines_equal(s.server, keepalive).last().at),
              0.1 - READ_SLACK);
}

TEST(AprsClientFilter, ChangesGoToTheOpenConnectionAndToLaterLogins) {
    auto t = scaled();
    t.backoff = {0.15};
    ClientOptions o;
    o.filter = QStringLiteral("g/N0CALL*");
    Session s(t, o);
    ASSERT_TRUE(s.verified());
    EXPECT_EQ(s.server.filter(), QStringLiteral("g/N0CALL*"));

    s.client->set_filter(QStringLiteral("  g/N0CALL*  "));  // the current one
    s.client->set_filter(QStringLiteral("   "));
    s.client->set_filter(QStringLiteral(" g/N0CALL* p/LU "));
    // Control characters separate terms as spaces do: this is the same filter.
    s.client->set_filter(QStringLiteral("g/N0CALL*\np/LU\t\r\n"));
    ASSERT_TRUE(wait_lines(
        s.server, [](const QString& l) { return l.startsWith(QLatin1String("#filter")); }, 1));
    EXPECT_EQ(s.server.filter(), QStringLiteral("g/N0CALL* p/LU"));
    EXPECT_EQ(s.client->filter(), QStringLiteral("g/N0CALL* p/LU"));

    // While disconnected the command is dropped; the next login carries the filter.
    s.server.drop_clients();
    ASSERT_TRUE(s.rec.wait_state(QStringLiteral("disconnected"), QString()));
    s.client->set_filter(QStringLiteral("r/-34/-58/100"));
    ASSERT_TRUE(support::spin_until([&] { return s.server.logins().size() == 2; }));
    EXPECT_THAT(s.server.logins()[1].toStdString(), HasSubstr(" filter r/-34/-58/100"));
    ASSERT_TRUE(s.rec.wait([](const Recorder& r) { return r.count_states("verified") == 2; }));
    std::this_thread::sleep_for(20ms);
    const auto commands = lines_where(
        s.server, [](const QString& l) { return l.startsWith(QLatin1String("#filter")); });
    ASSERT_EQ(commands.size(), 1);
    EXPECT_EQ(commands[0].line, QStringLiteral("#filter g/N0CALL* p/LU"));
    EXPECT_EQ(s.server.filter(), QStringLiteral("r/-34/-58/100"));

    // A pasted line break keeps two terms apart on the wire, as the login has them.
    s.client->set_filter(QStringLiteral("r/-34/-58/100\nt/m"));
    EXPECT_EQ(s.client->filter(), QStringLiteral("r/-34/-58/100 t/m"));
    ASSERT_TRUE(wait_lines(
        s.server, [](const QString& l) { return l.startsWith(QLatin1String("#filter")); }, 2));
    EXPECT_EQ(s.server.filter(), QStringLiteral("r/-34/-58/100 t/m"));
}

TEST(AprsClientReceive, AFloodArrivesWholeAndInOrder) {
    Session s;
    ASSERT_TRUE(s.verified());
    const qsizetype before = s.rec.raws().size();
    QStringList lines;
    for (int i = 0; i < 5000; ++i) {
        // Lengths that put line ends all over the 4096-byte reads, and letters
        // of two UTF-8 bytes that get cut between reads too.
        lines << QStringLiteral("LU%1>APRS,TCPIP*,qAC,T2LAB:>%2 ñ%3")
                     .arg(i % 1000)
                     .arg(i)
                     .arg(QString(i % 97, u'é'));
    }
    s.server.feed(lines);
    ASSERT_TRUE(s.server.wait_fed(5000ms));
    ASSERT_TRUE(s.rec.wait([&](const Recorder& r) { return r.raws().size() >= before + 5000; }));
    EXPECT_EQ(s.rec.raws().mid(before), lines);
    EXPECT_EQ(s.client->state(), QStringLiteral("verified"));
}

TEST(AprsLineBuffer, SplitsDecodesAndBoundsWhatItHolds) {
    AprsLineBuffer buffer;
    QStringList got;
    const auto collect = [&](const QString& l) { got << l; };

    // Line ends of every kind; a letter cut between two reads stays one letter.
    const QByteArray text = QStringLiteral("uno\r\ndos\n\r\ntres\r\r\nñandú\r\n").toUtf8();
    const qsizetype cut = text.indexOf("\xc3") + 1;
    buffer.feed(QByteArrayView(text).first(cut), collect);
    buffer.feed(QByteArrayView(text).sliced(cut), collect);
    EXPECT_EQ(got, (QStringList{"uno", "dos", "", "tres", QStringLiteral("ñandú")}));
    EXPECT_EQ(buffer.buffered(), 0);

    // Invalid bytes become replacement characters.
    got.clear();
    buffer.feed(QByteArray("caf\xE9 \xFF\xFE ok\n"), collect);
    EXPECT_EQ(got, QStringList{QStringLiteral("caf\uFFFD \uFFFD\uFFFD ok")});

    // A partial line of the limit is kept; one beyond it goes, and what comes
    // after the next read is a line of its own.
    got.clear();
    const QByteArray limit(AprsLineBuffer::LINE_LIMIT, 'x');
    buffer.feed(limit, collect);
    EXPECT_EQ(buffer.buffered(), AprsLineBuffer::LINE_LIMIT);
    buffer.feed("y\r\n", collect);
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0].size(), AprsLineBuffer::LINE_LIMIT + 1);

    got.clear();
    qsizetype most = 0;
    const QByteArray chunk(AprsClient::RECV_CHUNK, 'z');
    for (int i = 0; i < 256; ++i) {  // 1 MiB without a line end
        buffer.feed(chunk, collect);
        most = std::max(most, buffer.buffered());
    }
    EXPECT_LE(most, AprsLineBuffer::LINE_LIMIT);
    EXPECT_TRUE(got.isEmpty());
    for (int i = 0; i < 3 && buffer.buffered() > 0; ++i) buffer.feed(chunk, collect);
    ASSERT_EQ(buffer.buffered(), 0);
    buffer.feed("LU1ABC>APRS:>ok\r\n", collect);
    EXPECT_EQ(got, QStringList{QStringLiteral("LU1ABC>APRS:>ok")});
}
