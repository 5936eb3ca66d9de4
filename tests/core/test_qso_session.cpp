// The session's own logic against a transport whose handlers the test calls
// itself: colliding events, hanging up twice, dropping a live session.

#include "core/qso.h"
#include "core/qso_packets.h"
#include "core/timer_service.h"
#include "tests/support/qso_recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using core::Qso;
using support::fast_timing;
using support::Recorder;
namespace pk = core::qso_packets;

const QString PEER_IP = QStringLiteral("127.0.0.2");
const QString OWN_CALL = QStringLiteral("EA1TST");

class FakeTransport : public core::Transport {
  public:
    void register_peer(const QString&, core::Handler c, core::Handler a) override {
        std::lock_guard lock(mutex);
        ctrl = std::move(c);
        audio = std::move(a);
    }
    void unregister_peer(const QString&, const core::Handler& c = nullptr) override {
        std::lock_guard lock(mutex);
        if (c && c != ctrl) return;
        ctrl = nullptr;
        audio = nullptr;
    }
    void send_ctrl(const QString&, const QByteArray& data) override {
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex);
            sent_ctrl.push_back(data);
            if (pk::is_bye(data)) std::swap(hook, on_first_bye);
        }
        if (hook) hook();
    }
    void send_audio(const QString&, const QByteArray& data, int = 0) override {
        std::lock_guard lock(mutex);
        sent_audio.push_back(data);
    }
    void start() override {}
    void stop() override {}
    void set_on_incoming(core::IncomingFn) override {}

    core::Handler ctrl_handler() {
        std::lock_guard lock(mutex);
        return ctrl;
    }
    int byes() {
        std::lock_guard lock(mutex);
        int n = 0;
        for (const auto& d : sent_ctrl) n += pk::is_bye(d);
        return n;
    }

    int audio_sent() {
        std::lock_guard lock(mutex);
        return static_cast<int>(sent_audio.size());
    }

    std::mutex mutex;
    // Runs inside the first BYE's send, outside the lock: the moment a hang-up
    // is on its way but not over.
    std::function<void()> on_first_bye;
    core::Handler ctrl;
    core::Handler audio;
    std::vector<QByteArray> sent_ctrl;
    std::vector<QByteArray> sent_audio;
};

// A session that has called the peer through the transport.
std::shared_ptr<Qso> call_peer(const std::shared_ptr<FakeTransport>& transport, Recorder& rec) {
    auto qso =
        Qso::create(OWN_CALL, "Juan", PEER_IP, "", rec.callbacks(), transport, fast_timing());
    qso->connect();
    return qso;
}

TEST(QsoRaces, StatesStayInOrderWhenAnswerByeAndHangUpCollide) {
    const QByteArray sdes = pk::build_sdes("EA4ANS", "Ana");
    const QByteArray bye = pk::build_bye();
    for (int round = 0; round < 100; ++round) {
        auto transport = std::make_shared<FakeTransport>();
        Recorder rec;
        auto qso = call_peer(transport, rec);
        const core::Handler handler = transport->ctrl_handler();
        ASSERT_TRUE(handler);
        std::atomic<bool> go{false};
        std::thread peer([&] {
            while (!go) std::this_thread::yield();
            (*handler)(sdes);
            (*handler)(bye);
        });
        std::thread user([&] {
            while (!go) std::this_thread::yield();
            qso->disconnect();
        });
        go = true;
        peer.join();
        user.join();

        // Who came first shows in the BYEs we sent: none when the peer's BYE
        // ended the call before the hang-up; one when the hang-up found the call
        // connected; two when it came before the answer (which then gets a BYE
        // of its own). After a hang-up the peer's datagrams report nothing.
        const QStringList states = rec.states();
        const int byes = transport->byes();
        const QString seen = states.join(',') + " after " + QString::number(byes) + " BYEs";
        ASSERT_GE(byes, 0);
        ASSERT_LE(byes, 2) << seen.toStdString();
        const QStringList expected[] = {
            {"connecting", "conn", "bye", "disc"},
            {"connecting", "conn", "disc"},
            {"connecting", "disc"},
        };
        ASSERT_EQ(states, expected[byes]) << seen.toStdString();
        ASSERT_TRUE(rec.rejects().empty()) << seen.toStdString();
        qso.reset();
        core::timer_service::shutdown();
    }
}

// The peer's BYE and its SDES land while the hang-up's own BYE is on its way:
// the hang-up has begun, so they change nothing and report nothing.
TEST(QsoRaces, PeerDatagramsCrossingTheHangUpAreNotTakenAsLive) {
    const QByteArray answer = pk::build_sdes("EA4ANS", "Ana");
    const QByteArray renamed = pk::build_sdes("EA4ANS", "Ana Maria");
    const QByteArray bye = pk::build_bye();
    struct Case {
        const char* what;
        bool connected;  // else still calling
        std::vector<QByteArray> crossing;
    };
    const Case cases[] = {
        {"connected: BYE", true, {bye}},
        {"connected: SDES", true, {renamed}},
        {"connected: SDES then BYE", true, {renamed, bye}},
        {"connected: BYE then SDES", true, {bye, renamed}},
        {"calling: BYE", false, {bye}},
        {"calling: answer", false, {answer}},
        {"calling: answer then BYE", false, {answer, bye}},
        {"calling: BYE then answer", false, {bye, answer}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto transport = std::make_shared<FakeTransport>();
        Recorder rec;
        auto qso = call_peer(transport, rec);
        const core::Handler handler = transport->ctrl_handler();
        ASSERT_TRUE(handler);
        if (c.connected) {
            (*handler)(answer);
            ASSERT_EQ(qso->state(), "conn");
        }
        const auto stations_before = rec.stations();
        const int audio_before = transport->audio_sent();

        bool crossed = false;
        transport->on_first_bye = [&] {
            // The peer's datagrams arrive on the receive thread, not ours.
            std::thread peer([&] {
                for (const QByteArray& d : c.crossing) (*handler)(d);
            });
            peer.join();
            crossed = true;
        };
        qso->disconnect();
        ASSERT_TRUE(crossed);

        const QStringList want = c.connected ? QStringList{"connecting", "conn", "disc"}
                                             : QStringList{"connecting", "disc"};
        EXPECT_EQ(rec.states(), want) << rec.states().join(',').toStdString();
        EXPECT_EQ(qso->state(), "disc");
        EXPECT_TRUE(rec.rejects().empty());
        EXPECT_EQ(rec.stations(), stations_before);
        EXPECT_EQ(transport->audio_sent(), audio_before) << "no station information";
        EXPECT_EQ(qso->peer_name(), c.connected ? QStringLiteral("Ana") : QString());

        // Nothing is left over to report later either.
        (*handler)(bye);
        qso->disconnect();
        EXPECT_EQ(rec.states(), want);
        qso.reset();
        core::timer_service::shutdown();
    }
}

TEST(QsoRaces, DroppingALiveSessionEndsIt) {
    auto transport = std::make_shared<FakeTransport>();
    Recorder rec;
    auto qso = call_peer(transport, rec);
    const core::Handler handler = transport->ctrl_handler();
    (*handler)(pk::build_sdes("EA4ANS", "Ana"));
    ASSERT_EQ(qso->state(), "conn");
    qso.reset();
    EXPECT_EQ(transport->byes(), 1) << "the peer hears of it";
    EXPECT_FALSE(transport->ctrl_handler()) << "the address is released at once";
    (*handler)(pk::build_sdes("EA4ANS", "Ana"));  // a late datagram finds nobody
    EXPECT_EQ(transport->byes(), 1);
    EXPECT_EQ(core::timer_service::pending(), 0);
}

TEST(QsoRaces, HangingUpTwiceSendsOneBye) {
    auto transport = std::make_shared<FakeTransport>();
    Recorder rec;
    auto qso = call_peer(transport, rec);
    qso->disconnect();
    qso->disconnect();
    EXPECT_EQ(transport->byes(), 1);
    EXPECT_EQ(rec.states(), (QStringList{"connecting", "disc"}));
    // Ended by the peer: no BYE back.
    auto second = call_peer(transport, rec);
    (*transport->ctrl_handler())(pk::build_sdes("EA4ANS", "Ana"));
    (*transport->ctrl_handler())(pk::build_bye());
    second->disconnect();
    EXPECT_EQ(transport->byes(), 1);
    EXPECT_EQ(second->state(), "disc");
    core::timer_service::shutdown();
}

}  // namespace
