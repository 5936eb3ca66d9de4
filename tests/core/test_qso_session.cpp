// The session's own logic against a transport whose handlers the test calls
// itself: colliding events, hanging up twice, dropping a live session.

#include "core/qso.h"
#include "core/qso_packets.h"
#include "core/timer_service.h"
#include "tests/support/qso_recorder.h"

#include <gtest/gtest.h>

#include <atomic>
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
        std::lock_guard lock(mutex);
        sent_ctrl.push_back(data);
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

    std::mutex mutex;
    core::Handler ctrl;
    core::Handler audio;
    std::vector<QByteArray> sent_ctrl;
    std::vector<QByteArray> sent_audio;
};

TEST(QsoRaces, StatesStayInOrderWhenAnswerByeAndHangUpCollide) {
    const QByteArray sdes = pk::build_sdes("EA4ANS", "Ana");
    const QByteArray bye = pk::build_bye();
    for (int round = 0; round < 100; ++round) {
        auto transport = std::make_shared<FakeTransport>();
        Recorder rec;
        auto qso =
            Qso::create(OWN_CALL, "Juan", PEER_IP, "", rec.callbacks(), transport, fast_timing());
        qso->connect();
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

        const QStringList states = rec.states();
        ASSERT_EQ(states.front(), "connecting");
        ASSERT_EQ(states.back(), "disc") << states.join(',').toStdString();
        for (int i = 1; i < states.size(); ++i) {
            ASSERT_NE(states[i], states[i - 1]) << states.join(',').toStdString();
        }
        ASSERT_EQ(states.count("disc"), 1) << states.join(',').toStdString();
        qso.reset();
        core::timer_service::shutdown();
    }
}

TEST(QsoRaces, DroppingALiveSessionEndsIt) {
    auto transport = std::make_shared<FakeTransport>();
    Recorder rec;
    auto qso =
        Qso::create(OWN_CALL, "Juan", PEER_IP, "", rec.callbacks(), transport, fast_timing());
    qso->connect();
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
    auto qso =
        Qso::create(OWN_CALL, "Juan", PEER_IP, "", rec.callbacks(), transport, fast_timing());
    qso->connect();
    qso->disconnect();
    qso->disconnect();
    EXPECT_EQ(transport->byes(), 1);
    EXPECT_EQ(rec.states(), (QStringList{"connecting", "disc"}));
    // Ended by the peer: no BYE back.
    auto second =
        Qso::create(OWN_CALL, "Juan", PEER_IP, "", rec.callbacks(), transport, fast_timing());
    second->connect();
    (*transport->ctrl_handler())(pk::build_sdes("EA4ANS", "Ana"));
    (*transport->ctrl_handler())(pk::build_bye());
    second->disconnect();
    EXPECT_EQ(transport->byes(), 1);
    EXPECT_EQ(second->state(), "disc");
    core::timer_service::shutdown();
}

}  // namespace
