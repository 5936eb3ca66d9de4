// QSOs through the proxy tunnel, with the Qso exactly as it runs over UDP.
// PARLONET_TEST_FIXED_PORTS: the lab proxy owns 127.0.0.9 on the station ports
// 5199/5198 and the lab stations bind 127.0.0.2 and up on the same ports, as
// real stations do; everything is released at the end of each test.

#include "core/gsm.h"
#include "core/proxy_dispatcher.h"
#include "core/qso.h"
#include "core/timer_service.h"
#include "tests/support/printers.h"
#include "tests/support/qso_recorder.h"
#include "tools/lab/peer_station.h"
#include "tools/lab/proxy_server.h"

#include <gtest/gtest.h>
#include <QtEndian>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

using namespace std::chrono_literals;
using core::Qso;
using support::fast_timing;
using support::poll_until;
using support::Recorder;
using support::tone_block;
using support::WAIT;
using Kind = lab::Received::Kind;
namespace proxy = core::proxy;

const QString PROXY_IP = QStringLiteral("127.0.0.9");  // where peers see us
const QString PEER_IP = QStringLiteral("127.0.0.2");
const QString CALLER_IP = QStringLiteral("127.0.0.3");
const QString OWN_CALL = QStringLiteral("EA1TST");
const QString OWN_INFO = QStringLiteral("Juan, Burgos");

// Each test gets a fresh fixture: one lab proxy, one connected dispatcher, and whatever stations
// and Qsos the test adds through the helpers, which keep them alive until TearDown.
class ProxyQsoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        lab::ProxyServerConfig config;
        config.udp_ip = PROXY_IP;
        server_ = std::make_unique<lab::ProxyServer>(config);
        proxy::ProxyTimings timings;
        timings.stop_wait = 0.3;
        proxy_ = std::make_shared<core::ProxyDispatcher>(server_->host(), server_->port(), OWN_CALL,
                                                         QString(), 2.0, timings);
        // The handler is set before connect() and start(), so no call can come in while nobody
        // listens. The test thread reads the same list in wait_incoming, hence the lock.
        proxy_->set_on_incoming([this](const QString& ip, const QByteArray&) {
            std::lock_guard lock(mutex_);
            incoming_.append(ip);
            changed_.notify_all();
        });
        proxy_->connect();
        proxy_->start();
        proxy_->wait_ready(0.01);
        ASSERT_TRUE(server_->wait_serving(true, 2.0));
    }

    // The order matters: the Qsos hang up while the tunnel and the stations are still there to
    // carry and take the BYE, and the timers end before the proxy they may still send through.
    void TearDown() override {
        for (auto& q : qsos_) q->disconnect();
        qsos_.clear();
        for (auto& s : stations_) s->stop();
        core::timer_service::shutdown();
        if (proxy_) proxy_->stop();
        server_->stop();
        stations_.clear();
    }

    // Overwrites the timing of any config passed in with short periods, so that retries and
    // keep-alives happen within a test. The returned reference survives later calls, because the
    // vector holds pointers and growing it does not move the station.
    lab::PeerStation& station(lab::PeerConfig config) {
        config.timing.tick = 0.002;
        config.timing.keep_alive = 0.06;
        config.timing.call_retry = 0.02;
        config.timing.echo_gap = 0.05;
        stations_.push_back(std::make_unique<lab::PeerStation>(std::move(config)));
        stations_.back()->start();
        return *stations_.back();
    }

    // The fixture keeps its own reference, so TearDown can hang up even when a failed ASSERT
    // leaves the test early.
    std::shared_ptr<Qso> make_qso(Recorder& rec, const QString& ip) {
        auto q = Qso::create(OWN_CALL, QStringLiteral("Juan"), ip, OWN_INFO, rec.callbacks(),
                             proxy_, fast_timing());
        qsos_.push_back(q);
        return q;
    }

    // The condition is checked before sleeping, so a call reported earlier also counts. Returns
    // false if none from that address arrives within WAIT.
    bool wait_incoming(const QString& ip) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, WAIT, [&] { return incoming_.contains(ip); });
    }

    std::unique_ptr<lab::ProxyServer> server_;
    std::shared_ptr<core::ProxyDispatcher> proxy_;
    std::vector<std::unique_ptr<lab::PeerStation>> stations_;
    std::vector<std::shared_ptr<Qso>> qsos_;
    std::mutex mutex_;
    std::condition_variable changed_;
    QStringList incoming_;
};

TEST_F(ProxyQsoTest, CallTheEchoStationVoiceBothWaysChatAndBye) {
    auto& echo = station(lab::echo_station(PEER_IP));
    Recorder rec;
    auto qso = make_qso(rec, PEER_IP);
    qso->connect();
    ASSERT_TRUE(rec.wait_state("conn"));
    ASSERT_TRUE(rec.wait([&] { return !rec.infos().isEmpty() && !rec.stations().empty(); }));
    EXPECT_EQ(rec.infos().first(), QStringLiteral("Echo test: you will hear yourself"));
    EXPECT_EQ(rec.stations().front().first, QStringLiteral("EA4ECO"));
    ASSERT_TRUE(echo.log().wait_count(Kind::Info, 1, WAIT));
    EXPECT_EQ(echo.log().of(Kind::Info).front().text, OWN_INFO);

    // Every SDES came from the proxy's control port: the NAT opener, which only
    // a direct connection can use, never left the tunnel.
    ASSERT_FALSE(echo.log().of(Kind::Sdes).empty());
    for (const auto& sdes : echo.log().of(Kind::Sdes)) {
        EXPECT_TRUE(sdes.ctrl);
        EXPECT_EQ(sdes.from_ip, PROXY_IP);
        EXPECT_EQ(sdes.from_port, 5199);
    }

    // Voice out, and back from the echo once the transmission ends.
    constexpr int blocks = 10;
    // Ten different tones, from 300 up to 300 + 150 * 9 = 1650, so a lost or swapped block would
    // show in the comparison below.
    for (int i = 0; i < blocks; ++i) qso->send_audio_block(tone_block(300.0 + 150.0 * i));
    ASSERT_TRUE(echo.log().wait_count(Kind::Voice, blocks, WAIT));
    // Each block comes back as four decoded frames: 10 blocks make 40.
    ASSERT_TRUE(rec.wait_audio(blocks * 4));
    const auto sent = echo.log().of(Kind::Voice);
    // GSM decoding carries state from one frame to the next, so a single decoder must take all the
    // frames in the order they were sent to reproduce what the Qso heard.
    core::Gsm reference;
    std::vector<QByteArray> expected;
    for (const auto& packet : sent) {
        EXPECT_EQ(packet.from_ip, PROXY_IP);
        EXPECT_EQ(packet.from_port, 5198);
        for (const auto& f : packet.frames) expected.push_back(reference.decode(f));
    }
    EXPECT_EQ(rec.audio(), expected);

    // Chat both ways.
    qso->send_chat(QStringLiteral("hola desde el proxy"));
    ASSERT_TRUE(echo.log().wait_count(Kind::Chat, 1, WAIT));
    EXPECT_TRUE(
        echo.log().of(Kind::Chat).front().text.contains(QStringLiteral("hola desde el proxy")));
    // The station knows us only by the proxy's address, so it answers there and the tunnel brings
    // the text back to the Qso.
    echo.send_chat(PROXY_IP, QStringLiteral("QSL por el tunel"));
    ASSERT_TRUE(rec.wait([&] { return !rec.chats().isEmpty(); }));
    EXPECT_EQ(rec.chats(), QStringList{QStringLiteral("EA4ECO> QSL por el tunel")});

    // Hang up: the BYE goes through the tunnel.
    qso->disconnect();
    ASSERT_TRUE(echo.log().wait_count(Kind::Bye, 1, WAIT));
    EXPECT_EQ(rec.states().last(), QStringLiteral("disc"));
    EXPECT_TRUE(poll_until([&] { return !echo.in_call(); }));
    EXPECT_FALSE(proxy_->is_stopped());
    // Nothing but station traffic went through the tunnel.
    EXPECT_EQ(server_->count_blocks(proxy::TCP_OPEN), 0);
}

// The station calls the proxy while no Qso exists for its address, so the call surfaces through
// the incoming handler, with the caller's own IP and not the proxy's. Only then does the test
// build the Qso that accepts it.
TEST_F(ProxyQsoTest, IncomingCallArrivesThroughTheTunnel) {
    auto& caller = station(lab::caller(CALLER_IP));
    caller.call(PROXY_IP);
    ASSERT_TRUE(wait_incoming(CALLER_IP));

    Recorder rec;
    auto qso = make_qso(rec, CALLER_IP);
    qso->accept();
    // Checked without waiting: accept() must already have connected the Qso when it returns.
    EXPECT_EQ(qso->state(), QStringLiteral("conn"));
    ASSERT_TRUE(poll_until([&] { return caller.in_call(); }));
    ASSERT_TRUE(caller.log().wait_count(Kind::Info, 1, WAIT));
    EXPECT_EQ(caller.log().of(Kind::Info).front().text, OWN_INFO);

    caller.send_bye(PROXY_IP);
    ASSERT_TRUE(rec.wait_state("disc"));
    // The whole history is compared, so a repeated or extra state fails too. A remote hang-up
    // passes through "bye" before "disc".
    EXPECT_EQ(rec.states(), (QStringList{"conn", "bye", "disc"}));
}

}  // namespace
