// QSO sessions over real UDP on loopback against the lab's stations.
// PARLONET_TEST_FIXED_PORTS: the session's dispatcher binds 127.0.0.1 on the
// station ports 5199/5198, the lab stations bind 127.0.0.2 and up on the same
// ports; everything is released at the end of each test.

#include "core/dispatcher.h"
#include "core/errors.h"
#include "core/gsm.h"
#include "core/net/socket.h"
#include "core/qso.h"
#include "core/qso_packets.h"
#include "core/timer_service.h"
#include "tests/support/qso_recorder.h"
#include "tools/lab/peer_station.h"

#include <gtest/gtest.h>

#include <QtEndian>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using core::Qso;
using support::fast_timing;
using support::poll_until;
using support::Recorder;
using support::seconds_between;
using support::tone_block;
using support::WAIT;
using Kind = lab::Received::Kind;
using support::Clock;
namespace pk = core::qso_packets;

const QString OWN_IP = QStringLiteral("127.0.0.1");
const QString PEER_IP = QStringLiteral("127.0.0.2");
const QString OTHER_IP = QStringLiteral("127.0.0.3");
const QString OWN_CALL = QStringLiteral("EA1TST");
const QString OWN_INFO = QStringLiteral("Juan, Burgos\nFT-991A");

// Control datagrams that reached the dispatcher's on_incoming.
class Incoming {
  public:
    // Runs on whichever thread delivers the datagram, while the test thread reads the list. The
    // lock is dropped before notify_all(), so a woken waiter does not run straight into a mutex
    // still held here.
    void add(const QString& ip, const QByteArray& data) {
        {
            std::lock_guard lock(mutex_);
            seen_.push_back({ip, data, Clock::now()});
        }
        changed_.notify_all();
    }
    // Counts from the last clear(), not from the call: a datagram that came in earlier makes this
    // return true at once. A test that wants a fresh arrival has to call clear() first.
    bool wait_from(const QString& ip, std::chrono::milliseconds timeout = WAIT) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return count_locked(ip) > 0; });
    }
    int count(const QString& ip) const {
        std::lock_guard lock(mutex_);
        return count_locked(ip);
    }
    // Gives the clock's default time point when nothing came from ip, which would make a nonsense
    // interval, so check count() before measuring with it.
    Clock::time_point first_time(const QString& ip) const {
        std::lock_guard lock(mutex_);
        for (const auto& s : seen_) {
            if (s.ip == ip) return s.time;
        }
        return {};
    }
    void clear() {
        std::lock_guard lock(mutex_);
        seen_.clear();
    }

  private:
    struct Seen {
        QString ip;
        QByteArray data;
        Clock::time_point time;
    };
    // The caller must already hold mutex_. It is not recursive, so the wait predicate and count()
    // share this helper instead of calling each other.
    int count_locked(const QString& ip) const {
        int n = 0;
        for (const auto& s : seen_) n += s.ip == ip;
        return n;
    }
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Seen> seen_;
};

// 640 samples of a tone; a different frequency per block tells the blocks apart.
QList<QByteArray> encode_frames(core::Gsm& encoder, double hz, int count) {
    // One continuous tone is made for the whole run and then cut up, so the wave does not restart
    // at each frame.
    const QByteArray pcm = tone_block(hz, count * core::Gsm::FRAME_SAMPLES);
    QList<QByteArray> frames;
    for (int i = 0; i < count; ++i) {
        // A frame is 160 samples of two bytes, hence steps of 320: frame 2 takes bytes 640 to 959.
        // The codec carries state from one frame to the next, so the frames must later be decoded
        // in the order they were encoded.
        frames << encoder.encode(pcm.mid(i * 320, 320));
    }
    return frames;
}

// Reads the two bytes at offset 2 with the high byte first, so 0x01 0x02 gives 258. The packet
// must hold at least four bytes; the length is not checked.
int voice_seq(const QByteArray& packet) {
    return qFromBigEndian<quint16>(packet.constData() + 2);
}

// Keeps the order of arrival, so front() and back() of the result are still the earliest and
// latest entries. Tests use it to tell the opener sent from the audio port from the SDES packets
// of the control port.
lab::ReceiveLog::Entries from_port(const lab::ReceiveLog::Entries& entries, int port) {
    lab::ReceiveLog::Entries out;
    for (const auto& e : entries) {
        if (e.from_port == port) out.push_back(e);
    }
    return out;
}

// Fixture that wires a real dispatcher on OWN_IP to lab stations on other loopback addresses. A
// test adds stations with station(), takes a recorder() and builds sessions on it with make_qso();
// the fixture owns them all, so a test that leaves early through an ASSERT is still cleaned up by
// TearDown().
class QsoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dispatcher_ = std::make_shared<core::Dispatcher>(OWN_IP);
        // The handler holds its own reference to the Incoming object, so it does not depend on the
        // fixture's lifetime. It is set before start(), so that no datagram can be read while
        // there is nowhere to put it.
        dispatcher_->set_on_incoming(
            [in = incoming_](const QString& ip, const QByteArray& data) { in->add(ip, data); });
        dispatcher_->start();
    }

    void TearDown() override {
        // Hanging up comes first, while dispatcher and stations still run. It may leave grace
        // timers that hold the sessions, so clearing the list does not by itself destroy them; the
        // timer shutdown below does that.
        for (auto& q : qsos_) q->disconnect();
        qsos_.clear();
        for (auto& s : stations_) s->stop();
        // Drops pending grace timers with the sessions they hold.
        core::timer_service::shutdown();
        // Null when a test has already given the dispatcher up, as
        // ExitInsideTheGraceDoesNotWaitForIt does.
        if (dispatcher_) dispatcher_->stop();
        stations_.clear();
    }

    // Starts a lab station with its timing shortened to match the fast session timing. The
    // reference stays valid when more stations are added, because the vector holds pointers, and
    // the log can be read until TearDown() clears the list.
    lab::PeerStation& station(lab::PeerConfig config) {
        config.timing.tick = 0.002;
        // Only an untouched default is replaced: a configuration that brings its own keepalive
        // interval keeps it. A value set on purpose to exactly the default cannot be told apart
        // and is shortened too.
        if (config.timing.keep_alive == lab::PeerTiming{}.keep_alive)
            config.timing.keep_alive = 0.06;
        config.timing.call_retry = 0.02;
        config.timing.echo_gap = 0.05;
        stations_.push_back(std::make_unique<lab::PeerStation>(std::move(config)));
        stations_.back()->start();
        return *stations_.back();
    }

    // The session reports into rec, which therefore has to outlive it, including the grace period
    // after a hang-up; recorder() provides such an object. A second reference stays in qsos_, so a
    // test that expects the session to die must call forget() as well as drop its own.
    std::shared_ptr<Qso> make_qso(Recorder& rec, const QString& ip = PEER_IP,
                                  const core::QsoTiming& timing = fast_timing()) {
        auto q = Qso::create(OWN_CALL, QStringLiteral("Juan"), ip, OWN_INFO, rec.callbacks(),
                             dispatcher_, timing);
        qsos_.push_back(q);
        return q;
    }

    // Lets the test drop its own reference.
    void forget(const std::shared_ptr<Qso>& q) { std::erase(qsos_, q); }

    // Outlives every session of the test, also those hung up in TearDown.
    Recorder& recorder() { return *recorders_.emplace_back(std::make_unique<Recorder>()); }

    std::shared_ptr<core::Dispatcher> dispatcher_;
    std::shared_ptr<Incoming> incoming_ = std::make_shared<Incoming>();
    std::vector<std::unique_ptr<lab::PeerStation>> stations_;
    // Declared before qsos_ because members are destroyed in reverse order: the sessions go before
    // the recorders their callbacks write to.
    std::vector<std::unique_ptr<Recorder>> recorders_;
    std::vector<std::shared_ptr<Qso>> qsos_;
};

// ---- calling ------------------------------------------------------------------

TEST_F(QsoTest, UnansweredCallRetriesThenEndsWithoutBye) {
    auto& peer = station(lab::silent_station(PEER_IP));
    Recorder& rec = recorder();
    auto qso = make_qso(rec);
    const auto t0 = Clock::now();
    qso->connect();
    EXPECT_EQ(rec.states(), QStringList{"connecting"}) << "reported before anything is sent";

    ASSERT_TRUE(rec.wait_state("disc"));
    const auto t_disc = rec.state_time("disc");
    // A call nobody answers goes straight to "disc"; the "bye" state in between belongs to a call
    // the other side refused, as in the AlwaysRejects case.
    EXPECT_EQ(rec.states(), (QStringList{"connecting", "disc"}));
    EXPECT_EQ(qso->state(), "disc");

    const auto sdes = peer.log().of(Kind::Sdes);
    ASSERT_FALSE(sdes.empty());
    EXPECT_EQ(sdes.front().from_port, pk::AUDIO_PORT) << "the NAT opener leads";
    EXPECT_EQ(from_port(sdes, pk::AUDIO_PORT).size(), 1u);
    // Fifteen SDES packets leave from the control port, which makes 14 gaps between the first and
    // the last. The single opener from the audio port is counted apart above.
    const auto ctrl = from_port(sdes, pk::CTRL_PORT);
    ASSERT_EQ(ctrl.size(), 15u);
    // One retry interval apart: 14 intervals, less what receive-side scheduling
    // may shave off the first and last time stamps.
    const double retry = fast_timing().connect_retry;
    EXPECT_GE(seconds_between(ctrl.front().time, ctrl.back().time), 13 * retry);
    EXPECT_GE(seconds_between(t0, t_disc), 14 * retry);
    for (const auto& e : sdes) EXPECT_EQ(e.data, pk::build_sdes(OWN_CALL, "Juan"));

    EXPECT_FALSE(peer.log().wait_count(Kind::Bye, 1, 50ms)) << "a timed-out call sends no BYE";
}

// One way a room can refuse a call, with what the session should report. The number of BYEs on the
// wire and the number of reports differ on purpose: in BurstsCountOnce two refusals of three BYEs
// each make six BYEs but two reports.
struct RejectCase {
    const char* name;
    int reject_calls;  // < 0: every call
    int byes_per_reject;
    // Not the same as the calls refused: in AlwaysRejects four are reported and the next refusal
    // ends the call through "bye" without a report.
    int rejections;  // on_reject calls expected
    QStringList states;
};

void PrintTo(const RejectCase& c, std::ostream* os) {
    *os << c.name;
}

class QsoRejectTest : public QsoTest, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(QsoRejectTest, RoomRejections) {
    const RejectCase& c = GetParam();
    auto config = lab::rejecting_room(PEER_IP, c.reject_calls);
    config.byes_per_reject = c.byes_per_reject;
    auto& room = station(config);
    Recorder& rec = recorder();
    // Retries slow enough that every BYE is back before the next SDES leaves.
    core::QsoTiming timing = fast_timing();
    timing.connect_retry = 0.05;
    timing.reject_delay = 0.1;
    auto qso = make_qso(rec, PEER_IP, timing);
    qso->connect();

    ASSERT_TRUE(rec.wait_state(c.states.back()));
    EXPECT_EQ(rec.states(), c.states);
    std::vector<std::pair<int, int>> expected;
    // Each report pairs the running count with the limit, so three refusals give {1,4}, {2,4} and
    // {3,4}.
    for (int i = 1; i <= c.rejections; ++i) expected.push_back({i, 4});
    EXPECT_EQ(rec.rejects(), expected);

    if (c.states.back() == "conn") {
        EXPECT_TRUE(room.log().wait_for(
            [](const auto& es) {
                for (const auto& e : es) {
                    if (e.kind == Kind::Info && e.text == OWN_INFO) return true;
                }
                return false;
            },
            WAIT))
            << "the station information follows the answer";
        ASSERT_TRUE(rec.wait([&] { return !rec.stations().empty(); }));
        EXPECT_EQ(rec.stations(), (std::vector<std::pair<QString, QString>>{{"*ROOM*", "Room"}}));
        EXPECT_EQ(qso->peer_callsign(), "*ROOM*");
        EXPECT_EQ(qso->peer_name(), "Room");
    } else {
        // Four reported refusals plus the one that ended the call make at least five on the room's
        // side.
        EXPECT_GE(room.calls_rejected(), 5);
        EXPECT_FALSE(room.log().wait_count(Kind::Bye, 1, 50ms))
            << "no BYE back to a room that hung up";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QsoRejectTest,
    ::testing::Values(RejectCase{"ThreeThenAnswer", 3, 1, 3, {"connecting", "conn"}},
                      RejectCase{"AlwaysRejects", -1, 1, 4, {"connecting", "bye", "disc"}},
                      // BYEs within the quiet time after a rejection count once.
                      RejectCase{"BurstsCountOnce", 2, 3, 2, {"connecting", "conn"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- answering and time-outs ------------------------------------------------------

TEST_F(QsoTest, AcceptSendsHandshakeAndInfoAtOnce) {
    auto& peer = station(lab::caller(PEER_IP));
    peer.call(OWN_IP);
    // No session exists for the address yet, so the dispatcher hands the SDES to on_incoming.
    // Building the session before this point could let it take the packet instead.
    ASSERT_TRUE(incoming_->wait_from(PEER_IP)) << "the call reaches on_incoming";

    // Long keepalive: any SDES the caller sees within the wait comes from accept().
    core::QsoTiming timing = fast_timing();
    timing.keep_alive = 30;
    timing.con_timeout = 60;
    Recorder& rec = recorder();
    auto qso = make_qso(rec, PEER_IP, timing);
    qso->accept();
    // Checked without waiting: accept() reports "conn" before it returns, and an answered call
    // never passes through "connecting".
    EXPECT_EQ(rec.states(), QStringList{"conn"});
    EXPECT_EQ(qso->state(), "conn");

    ASSERT_TRUE(peer.log().wait_count(Kind::Sdes, 1, WAIT));
    ASSERT_TRUE(peer.log().wait_count(Kind::Info, 1, WAIT));
    const auto info = peer.log().of(Kind::Info);
    EXPECT_EQ(info.front().text, OWN_INFO);
    EXPECT_EQ(info.front().from_port, pk::AUDIO_PORT);
    EXPECT_EQ(from_port(peer.log().of(Kind::Sdes), pk::AUDIO_PORT).size(), 0u)
        << "no NAT opener when answering";

    // The caller answers with its information and keeps the link alive.
    ASSERT_TRUE(rec.wait([&] { return !rec.infos().empty() && !rec.stations().empty(); }));
    EXPECT_EQ(rec.infos().front(), "Carlos, Sevilla");
    EXPECT_EQ(rec.stations().front(), (std::pair<QString, QString>{"EA4CAL", "Carlos"}));
    EXPECT_EQ(rec.stations().size(), 1u) << "the same identity is reported once";

    qso->accept();
    qso->connect();
    EXPECT_EQ(rec.states(), QStringList{"conn"}) << "a session serves one call";
    qso->disconnect();
    EXPECT_EQ(rec.states(), (QStringList{"conn", "disc"}));
    EXPECT_TRUE(peer.log().wait_count(Kind::Bye, 1, WAIT));
}

TEST_F(QsoTest, SilentPeerEndsAfterConTimeoutWithKeepalives) {
    auto& peer = station(lab::answer_then_silent(PEER_IP));
    Recorder& rec = recorder();
    auto qso = make_qso(rec);
    qso->connect();
    ASSERT_TRUE(rec.wait_state("conn"));
    ASSERT_TRUE(rec.wait_state("disc"));
    EXPECT_EQ(rec.states(), (QStringList{"connecting", "conn", "disc"}));

    const auto t = fast_timing();
    const auto t_conn = rec.state_time("conn");
    const auto t_disc = rec.state_time("disc");
    EXPECT_GE(seconds_between(t_conn, t_disc), t.con_timeout);
    EXPECT_LT(seconds_between(t_conn, t_disc), t.con_timeout + 2.0);

    std::vector<Clock::time_point> keepalives;
    for (const auto& e : from_port(peer.log().of(Kind::Sdes), pk::CTRL_PORT)) {
        // SDES packets up to the connection belong to the call itself; only later ones are
        // keepalives.
        if (e.time > t_conn) keepalives.push_back(e.time);
    }
    // The quotient is cut to a whole number, and two more are allowed for a packet at either edge
    // of the span. With a time-out of 1.0 and an interval of 0.25, say, the limit is 4 + 2 = 6.
    const int most = static_cast<int>(t.con_timeout / t.keep_alive) + 2;
    EXPECT_GE(keepalives.size(), 3u);
    EXPECT_LE(static_cast<int>(keepalives.size()), most);
    EXPECT_FALSE(peer.log().wait_count(Kind::Bye, 1, 50ms)) << "a timed-out QSO sends no BYE";
}

TEST_F(QsoTest, AnsweringPeerKeepsTheQsoUpPastConTimeout) {
    auto& peer = station(lab::answering_station(PEER_IP));
    Recorder& rec = recorder();
    auto qso = make_qso(rec);
    qso->connect();
    ASSERT_TRUE(rec.wait_state("conn"));
    // Two time-outs' worth of the peer's keepalives.
    const auto span = std::chrono::milliseconds(static_cast<int>(2000 * fast_timing().con_timeout));
    // Here a wait that runs out is the success, so the test always takes the full span:
    // con_timeout is in seconds, and 2000 times it is twice that time in milliseconds.
    EXPECT_FALSE(rec.wait_state("disc", span));
    EXPECT_EQ(qso->state(), "conn");
    EXPECT_EQ(rec.states(), (QStringList{"connecting", "conn"}));
    EXPECT_GE(from_port(peer.log().of(Kind::Sdes), pk::CTRL_PORT).size(), 4u)
        << "our own keepalives went out meanwhile";
}

// ---- hang-up and the grace period ---------------------------------------------------

TEST_F(QsoTest, AfterHangUpPeerIsAnsweredWithByeUntilGraceEnds) {
    auto& peer = station(lab::answering_station(PEER_IP));
    Recorder& rec = recorder();
    auto qso = make_qso(rec);
    qso->connect();
    ASSERT_TRUE(rec.wait_state("conn"));
    ASSERT_TRUE(peer.log().wait_count(Kind::Info, 1, WAIT));

    // Taken before disconnect(), so the interval measured below cannot come out shorter than the
    // grace really was.
    const auto t_hang = Clock::now();
    qso->disconnect();
    EXPECT_EQ(rec.states(), (QStringList{"connecting", "conn", "disc"}));
    ASSERT_TRUE(peer.log().wait_count(Kind::Bye, 1, WAIT));

    // A peer that missed the hang-up is told again.
    peer.send_sdes(OWN_IP);
    EXPECT_TRUE(peer.log().wait_count(Kind::Bye, 2, WAIT));
    // During the grace the ended session still owns the address: it takes the peer's SDES and
    // answers with BYE, so on_incoming hears nothing.
    EXPECT_EQ(incoming_->count(PEER_IP), 0);

    // Once the grace is over, the address is free: its SDES is a new call.
    const auto deadline = Clock::now() + WAIT;
    // The end of the grace cannot be seen from outside, so the peer keeps calling. Each SDES sent
    // too early is swallowed by the old session; the first one after the grace reaches on_incoming
    // and ends the loop.
    while (incoming_->count(PEER_IP) == 0 && Clock::now() < deadline) {
        peer.send_sdes(OWN_IP);
        incoming_->wait_from(PEER_IP, 20ms);
    }
    ASSERT_GT(incoming_->count(PEER_IP), 0);
    EXPECT_GE(seconds_between(t_hang, incoming_->first_time(PEER_IP)), fast_timing().bye_grace);
    EXPECT_EQ(rec.states(), (QStringList{"connecting", "conn", "disc"}));
}

TEST_F(QsoTest, NewQsoKeepsItsRegistrationWhenTheOldGraceEnds) {
    auto& peer = station(lab::answering_station(PEER_IP));
    Recorder& first = recorder();
    auto old_qso = make_qso(first);
    old_qso->connect();
    ASSERT_TRUE(first.wait_state("conn"));
    old_qso->disconnect();
    ASSERT_TRUE(peer.log().wait_count(Kind::Bye, 1, WAIT));
    const std::weak_ptr<Qso> old_weak = old_qso;
    // Both the fixture's reference and the local one must go, or the weak pointer would never
    // expire and the wait for the old timer below would fail.
    forget(old_qso);
    old_qso.reset();
    ASSERT_FALSE(old_weak.expired()) << "the grace timer holds the ended session";

    Recorder& second = recorder();
    auto qso = make_qso(second);
    // Registers the address a second time while the old session is still in its grace. When that
    // grace ends, the old session may remove only its own handlers, not these.
    qso->connect();
    ASSERT_TRUE(second.wait_state("conn"));

    // The old timer fires and lets go of the old session.
    ASSERT_TRUE(poll_until([&] { return old_weak.expired(); }));
    incoming_->clear();
    peer.send_info(OWN_IP, QStringLiteral("still here"));
    // Information and SDES use different ports, so both registrations are tried: this one must
    // reach the new session, and the SDES that follows must stay away from on_incoming.
    ASSERT_TRUE(second.wait([&] { return second.infos().contains("still here"); }));
    peer.send_sdes(OWN_IP);
    EXPECT_FALSE(incoming_->wait_from(PEER_IP, 100ms)) << "the new session still owns the address";
    EXPECT_EQ(qso->state(), "conn");
}

TEST_F(QsoTest, ExitInsideTheGraceDoesNotWaitForIt) {
    auto& peer = station(lab::answering_station(PEER_IP));
    Recorder& rec = recorder();
    core::QsoTiming timing = fast_timing();
    timing.bye_grace = 30;
    auto qso = make_qso(rec, PEER_IP, timing);
    qso->connect();
    ASSERT_TRUE(rec.wait_state("conn"));
    qso->disconnect();
    ASSERT_TRUE(peer.log().wait_count(Kind::Bye, 1, WAIT));

    const std::weak_ptr<Qso> weak = qso;
    const std::weak_ptr<core::Dispatcher> weak_dispatcher = dispatcher_;
    forget(qso);
    qso.reset();
    // Stopped and released by the test so that the pending session is the last holder. Only then
    // does the expired weak pointer below show that the session let its dispatcher go.
    dispatcher_->stop();
    dispatcher_.reset();
    ASSERT_FALSE(weak.expired());
    ASSERT_EQ(core::timer_service::pending(), 1);

    const auto t0 = Clock::now();
    core::timer_service::shutdown();
    // Far below the 30-second grace, so a shutdown that waited for the timer could not pass.
    EXPECT_LT(seconds_between(t0, Clock::now()), 2.0);
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(weak_dispatcher.expired()) << "the session let go of the dispatcher";
    EXPECT_EQ(core::timer_service::pending(), 0);
}

// The same at the real end of a process: a child exits right after hanging up,
// with the 30-second grace pending.
TEST(QsoExit, ProcessExitsPromptlyInsideTheGrace) {
    // In this style the child starts the test binary afresh instead of continuing from a fork,
    // which matters because the sessions and stations run threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto t0 = Clock::now();
    // The child exits with 0 only if the call was connected, otherwise with 3, so a run in which
    // no grace was ever pending does not pass. std::exit() runs the static destructors, which is
    // where a pending timer could hold the process up.
    EXPECT_EXIT(
        {
            auto dispatcher = std::make_shared<core::Dispatcher>(OWN_IP);
            dispatcher->start();
            lab::PeerStation peer(lab::answering_station(PEER_IP));
            peer.start();
            std::atomic<bool> connected{false};
            core::QsoCallbacks cb;
            cb.on_state = [&](const QString& s) { connected = connected || s == "conn"; };
            core::QsoTiming timing = fast_timing();
            timing.bye_grace = 30;
            auto qso = Qso::create(OWN_CALL, "Juan", PEER_IP, "", cb, dispatcher, timing);
            qso->connect();
            const auto deadline = Clock::now() + WAIT;
            while (!connected && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
            qso->disconnect();
            qso.reset();
            peer.stop();
            dispatcher->stop();
            dispatcher.reset();
            std::exit(connected ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_LT(seconds_between(t0, Clock::now()), 20.0) << "the child waited out the grace";
}

// ---- voice ----------------------------------------------------------------------------

TEST_F(QsoTest, VoiceComesBackThroughTheEchoInOrder) {
    auto& echo = station(lab::echo_station(PEER_IP));
    Recorder& rec = recorder();
    auto qso = make_qso(rec);
    qso->connect();
    ASSERT_TRUE(rec.wait_state("conn"));

    constexpr int blocks = 10;
    // The tones climb from 300 Hz to 1650 Hz in steps of 150, so a swapped or repeated block would
    // not compare equal.
    for (int i = 0; i < blocks; ++i) qso->send_audio_block(tone_block(300.0 + 150.0 * i));
    ASSERT_TRUE(echo.log().wait_count(Kind::Voice, blocks, WAIT));
    ASSERT_TRUE(rec.wait_audio(blocks * 4));

    const auto sent = echo.log().of(Kind::Voice);
    ASSERT_EQ(sent.size(), size_t(blocks));
    // One decoder runs through all frames in sending order. Its state carries over from frame to
    // frame, so a fresh decoder for each packet would give different samples from those the
    // session played.
    core::Gsm reference;
    std::vector<QByteArray> expected;
    for (int i = 0; i < blocks; ++i) {
        EXPECT_EQ(voice_seq(sent[i].data), i) << "sequence numbers start at 0";
        // A header of 12 bytes and four GSM frames of 33: 12 + 4 * 33 = 144.
        EXPECT_EQ(sent[i].data.size(), 144);
        ASSERT_EQ(sent[i].frames.size(), 4);
        for (const auto& f : sent[i].frames) expected.push_back(reference.decode(f));
    }
    const auto heard = rec.audio();
    ASSERT_EQ(heard.size(), expected.size());
    for (size_t i = 0; i < heard.size(); ++i) {
        EXPECT_EQ(heard[i].size(), 320);
        EXPECT_EQ(heard[i], expected[i]) << "frame " << i;
    }
    EXPECT_EQ(echo.packets_echoed(), blocks);

    // A block is 640 samples of two bytes, 1280 in all. This one is a sample short, and it must be
    // refused whole: the next line checks that no packet left for it.
    EXPECT_THROW(qso->send_audio_block(QByteArray(1278, '\0')), core::CodecError);
    EXPECT_FALSE(echo.log().wait_count(Kind::Voice, blocks + 1, 50ms));
}

TEST_F(QsoTest, EveryFrameIsDecodedAndABadOneIsSkipped) {
    auto& peer = station(lab::answering_station(PEER_IP));
    Recorder& rec = recorder();
    auto qso = make_qso(rec);
    qso->connect();
    ASSERT_TRUE(rec.wait_state("conn"));

    core::Gsm encoder;
    const auto five = encode_frames(encoder, 440, 5);
    const auto good = encode_frames(encoder, 880, 3);
    const auto more = encode_frames(encoder, 660, 4);
    // libgsm wants the 0xD magic in a frame's first nibble.
    const QByteArray bad(pk::GSM_FRAME_BYTES, '\0');

    // Five frames, one more than our own packets carry, so a receiver that assumed four would lose
    // the last.
    peer.send_voice(OWN_IP, 0, five);
    peer.send_voice(OWN_IP, 1, {good[0], bad, good[1], good[2]});
    peer.send_voice(OWN_IP, 2, more);
    ASSERT_TRUE(rec.wait_audio(5 + 3 + 4));

    // The reference never sees the bad frame. Equal samples therefore also show that the frame
    // left the session's decoder state unchanged, or the frames after it would differ.
    core::Gsm reference;
    std::vector<QByteArray> expected;
    for (const auto& list : {five, good, more}) {
        for (const auto& f : list) expected.push_back(reference.decode(f));
    }
    EXPECT_EQ(rec.audio(), expected);
    EXPECT_FALSE(rec.wait([&] { return rec.audio().size() > expected.size(); }, 50ms));
}

TEST_F(QsoTest, VoiceIsPlayedWhileCallingButNotAfterTheEnd) {
    auto& peer = station(lab::silent_station(PEER_IP));
    Recorder& rec = recorder();
    core::QsoTiming timing = fast_timing();
    timing.connect_retry = 1;  // stays "connecting" for the whole test
    auto qso = make_qso(rec, PEER_IP, timing);
    qso->connect();
    core::Gsm encoder;
    peer.send_voice(OWN_IP, 0, encode_frames(encoder, 500, 4));
    ASSERT_TRUE(rec.wait_audio(4));
    // Voice alone does not count as an answer; the call goes on.
    EXPECT_EQ(qso->state(), "connecting");

    qso->disconnect();
    peer.send_voice(OWN_IP, 1, encode_frames(encoder, 500, 4));
    peer.send_info(OWN_IP, "too late");
    // The condition describes what must not happen, so running out the 50 ms is the pass.
    EXPECT_FALSE(rec.wait([&] { return rec.audio().size() > 4 || !rec.infos().isEmpty(); }, 50ms));
}

// ---- text -------------------------------------------------------------------------------

TEST_F(QsoTest, ChatAndInformationBothWays) {
    auto& peer = station(lab::chat_station(PEER_IP));
    Recorder& rec = recorder();
    auto qso = make_qso(rec);
    qso->connect();
    ASSERT_TRUE(rec.wait_state("conn"));

    ASSERT_TRUE(rec.wait([&] { return !rec.infos().empty(); }));
    EXPECT_EQ(rec.infos(), QStringList{"Charlie, Toledo"});
    ASSERT_TRUE(peer.log().wait_count(Kind::Info, 1, WAIT));
    EXPECT_EQ(peer.log().of(Kind::Info).front().text, OWN_INFO);

    qso->send_chat(QStringLiteral("hola Charlie"));
    ASSERT_TRUE(peer.log().wait_count(Kind::Chat, 1, WAIT));
    EXPECT_EQ(peer.log().of(Kind::Chat).front().text, "EA1TST> hola Charlie");
    ASSERT_TRUE(rec.wait([&] { return !rec.chats().empty(); }));
    EXPECT_EQ(rec.chats(), QStringList{"EA4CHT> QSL EA1TST> hola Charlie"});

    // Any first byte before "NDATA" is a text message too.
    peer.send_audio_raw(OWN_IP, QByteArray("xNDATA\rnew info\0", 17));
    peer.send_audio_raw(OWN_IP, QByteArray("junk that is not a message"));
    ASSERT_TRUE(rec.wait([&] { return rec.infos().size() >= 2; }));
    // The payload sent above is 17 bytes long: 6 for the marker with its odd first byte, 1 for the
    // return, 8 for the text, the written zero and the literal's own. Just the 8 of the text are
    // reported.
    EXPECT_EQ(rec.infos(), (QStringList{"Charlie, Toledo", "new info"}));
    EXPECT_EQ(rec.chats().size(), 1);
}

TEST_F(QsoTest, ConferenceListArrivesAsInformation) {
    station(lab::conference(PEER_IP));
    Recorder& rec = recorder();
    auto qso = make_qso(rec);
    qso->connect();
    ASSERT_TRUE(rec.wait_state("conn"));
    ASSERT_TRUE(rec.wait([&] { return !rec.infos().empty(); }));
    EXPECT_EQ(rec.infos().front(), "*SPAIN* conference\n->EA1ABC Juan\nEA2XYZ Pedro\nEA3QRP Marta");
    EXPECT_TRUE(rec.chats().isEmpty());
    // The list and the identity travel in separate packets, so having the first does not mean the
    // second has arrived.
    EXPECT_TRUE(poll_until([&] { return qso->peer_callsign() == "*SPAIN*"; }));
}

// ---- without a dispatcher -------------------------------------------------------------

TEST(QsoOwnSockets, OwnSocketsServeThePeerOnlyAndAreReleased) {
    // A session of an earlier test still in its grace could hold the station ports, and creating
    // the one below would then fail.
    core::timer_service::shutdown();
    lab::PeerConfig config = lab::answering_station(PEER_IP);
    config.timing.tick = 0.002;
    config.timing.keep_alive = 0.06;
    lab::PeerStation peer(config);
    peer.start();
    lab::PeerConfig stranger_config = lab::answering_station(OTHER_IP);
    stranger_config.callsign = "EA9XXX";
    lab::PeerStation stranger(stranger_config);
    stranger.start();

    Recorder rec;
    // With no dispatcher the session opens its own sockets on OWN_IP. That happens in create(),
    // not in connect(), which is why the second create() below already throws.
    auto qso = Qso::create(OWN_CALL, "Juan", PEER_IP, OWN_INFO, rec.callbacks(), nullptr,
                           fast_timing(), OWN_IP);
    // A second session cannot have the ports.
    EXPECT_THROW(Qso::create(OWN_CALL, "Juan", OTHER_IP, "", {}, nullptr, fast_timing(), OWN_IP),
                 core::NetworkError);

    qso->connect();
    ASSERT_TRUE(rec.wait_state("conn"));
    ASSERT_TRUE(rec.wait([&] { return !rec.infos().empty(); }));
    ASSERT_TRUE(peer.log().wait_count(Kind::Info, 1, WAIT));

    stranger.send_info(OWN_IP, "from a stranger");
    stranger.send_sdes(OWN_IP);
    // A BYE is the hardest case: taken for the peer's, it would end the call.
    stranger.send_bye(OWN_IP);
    peer.send_info(OWN_IP, "from the peer");
    // The peer's text was sent after the stranger's, so its arrival serves as the mark for
    // checking that the stranger's was passed over, without a fixed wait.
    ASSERT_TRUE(rec.wait([&] { return rec.infos().contains("from the peer"); }));
    EXPECT_FALSE(rec.infos().contains("from a stranger"));
    EXPECT_EQ(qso->state(), "conn");
    EXPECT_EQ(rec.stations().size(), 1u);

    qso->disconnect();
    ASSERT_TRUE(peer.log().wait_count(Kind::Bye, 1, WAIT));
    // The grace timer still holds the session and with it the sockets, so the ports are not free
    // at this point.
    qso.reset();
    // After the grace the ports are free again.
    bool bound = false;
    const auto deadline = Clock::now() + WAIT;
    while (!bound && Clock::now() < deadline) {
        try {
            // Both ports must be free in the same attempt. If the second bind throws, the first
            // socket is closed on the way out and the next round starts anew.
            core::net::UdpSocket ctrl(OWN_IP, pk::CTRL_PORT);
            core::net::UdpSocket audio(OWN_IP, pk::AUDIO_PORT);
            bound = true;
        } catch (const core::NetworkError&) {
            std::this_thread::sleep_for(10ms);
        }
    }
    EXPECT_TRUE(bound);
    peer.stop();
    stranger.stop();
    core::timer_service::shutdown();
}

}  // namespace
