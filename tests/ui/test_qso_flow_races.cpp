// The QSO flow when things cross: the peer's hang-up and ours, audio arriving
// while the sound devices go, calls and hang-ups while a question is open, and
// a disconnection while calling.
// PARLONET_TEST_FIXED_PORTS: our transport binds 127.0.0.1 and the lab stations
// 127.0.0.2 and up on the station ports 5199/5198.
// PARLONET_TEST_LABEL(audio)
// PARLONET_TEST_SOUND_OUTPUT: plays what the peers send into the test device.

#include "tests/ui/qso_flow_fixture.h"

#include <QAction>
#include <atomic>
#include <thread>

namespace qso_test {
namespace {

const QString PEER_IP = QStringLiteral("127.0.0.2");
const QString TARGET_IP = QStringLiteral("127.0.0.3");
const QString CALLER_IP = QStringLiteral("127.0.0.4");

class QsoRaceTest : public QsoFlowTest {
  protected:
    // The flow's own question boxes, answered by answer_question.
    void use_real_questions() { flow()->set_hooks({}); }

    // A station that hangs up by itself and then stays quiet: an ended session
    // answers every further SDES from it with a BYE, which would hide whether
    // we hung up on it. Our session waits long enough for its silence.
    lab::PeerStation& quiet_station(const QString& ip) {
        ui::QsoFlowTimings t = flow()->timings();
        t.session.con_timeout = 5.0;
        flow()->set_timings(t);
        lab::PeerConfig config = lab::answering_station(ip);
        config.timing.keep_alive = 0;
        return station(config);
    }
};

TEST_F(QsoRaceTest, ThePeersHangUpCrossingOursEndsTheQsoOnce) {
    require_audio();
    ASSERT_TRUE(connect_and_list());
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        lab::PeerStation& peer = station(lab::answering_station(PEER_IP));
        ASSERT_TRUE(call_and_connect(peer, QStringLiteral("EA4ANS")));
        const int ended = count_in_log(QStringLiteral("[Disconnected]"));

        std::atomic<bool> go{false};
        std::thread bye([&] {
            while (!go.load()) std::this_thread::yield();
            peer.send_bye(OWN_IP);
        });
        go = true;
        if (i % 2) std::this_thread::sleep_for(std::chrono::microseconds(100 * (i % 5)));
        w->stop_qso();
        bye.join();
        run_for(60);  // any late report of that session

        EXPECT_FALSE(flow()->is_open());
        EXPECT_EQ(flow()->audio(), nullptr);
        EXPECT_FALSE(flow()->meter_timer()->isActive());
        EXPECT_EQ(panel()->badge()->text(), QStringLiteral("Idle"));
        EXPECT_FALSE(panel()->ptt_button()->isEnabled());
        EXPECT_EQ(status(), QStringLiteral("QSO ended"));
        // One end, whichever side it came from.
        EXPECT_EQ(count_in_log(QStringLiteral("[Disconnected]")), ended + 1);
        drop_station(peer);
    }
    // The transport still serves the next call.
    lab::PeerStation& peer = station(lab::answering_station(PEER_IP));
    EXPECT_TRUE(call_and_connect(peer, QStringLiteral("EA4ANS")));
}

TEST_F(QsoRaceTest, WhatAnEndedSessionStillHadQueuedChangesNothing) {
    require_audio();
    ASSERT_TRUE(connect_and_list());
    // Each case leaves a report of the session queued (the event loop does not
    // run meanwhile) and hangs up over it.
    enum class Late { Answer, Chat, HangUp, Rejection };
    const struct {
        Late late;
        const char* name;
    } cases[] = {{Late::Answer, "answer"},
                 {Late::Chat, "chat"},
                 {Late::HangUp, "hang-up"},
                 {Late::Rejection, "rejection"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto state_is = [&](const char* state) {
            return [this, state] {
                return flow()->session() && flow()->session()->state() == QLatin1String(state);
            };
        };
        lab::PeerStation* peer = nullptr;
        switch (c.late) {
            case Late::Answer:
                // The answer comes while our side is not looking.
                peer = &station(lab::answering_station(PEER_IP));
                w->start_qso(station_at(QStringLiteral("EA4ANS"), PEER_IP));
                ASSERT_TRUE(hold(state_is(core::Qso::CONNECTED), 3000));
                break;
            case Late::Chat:
                peer = &station(lab::answering_station(PEER_IP));
                ASSERT_TRUE(call_and_connect(*peer, QStringLiteral("EA4ANS")));
                peer->send_chat(OWN_IP, QStringLiteral("EA4ANS> late"));
                hold([] { return false; }, 150);
                break;
            case Late::HangUp:
                // Its end is reported on the receive thread, not from our hang-up.
                peer = &quiet_station(PEER_IP);
                ASSERT_TRUE(call_and_connect(*peer, QStringLiteral("EA4ANS")));
                peer->send_bye(OWN_IP);
                ASSERT_TRUE(hold(state_is(core::Qso::DISCONNECTED), 3000));
                break;
            case Late::Rejection:
                peer = &station(lab::rejecting_room(PEER_IP, -1));
                w->start_qso(station_at(QStringLiteral("*ROOM*"), PEER_IP));
                ASSERT_TRUE(hold([&] { return peer->calls_rejected() >= 1; }, 3000));
                hold([] { return false; }, 150);
                break;
        }
        const int ended = count_in_log(QStringLiteral("[Disconnected]"));
        const QString before = log_text();
        w->stop_qso();
        run_for(150);  // every queued report

        EXPECT_FALSE(flow()->is_open());
        EXPECT_EQ(panel()->badge()->text(), QStringLiteral("Idle"));
        EXPECT_EQ(status(), QStringLiteral("QSO ended"));
        // The end is said once, and nothing of that session comes after it.
        EXPECT_EQ(count_in_log(QStringLiteral("[Disconnected]")), ended + 1);
        const QString after = log_text().mid(before.size());
        EXPECT_FALSE(after.contains(QStringLiteral("[Connected]"))) << after.toStdString();
        EXPECT_FALSE(after.contains(QStringLiteral("rejected the call"))) << after.toStdString();
        EXPECT_FALSE(after.contains(QStringLiteral("[Hung up by the other end]")))
            << after.toStdString();
        EXPECT_TRUE(panel()->log_view()->toPlainText().isEmpty());
        drop_station(*peer);
        run_for(50);
    }
}

TEST_F(QsoRaceTest, AudioArrivingWhileTheDevicesAreDroppedIsSafe) {
    require_audio();
    ASSERT_TRUE(connect_and_list());
    lab::PeerStation& peer = station(lab::answering_station(PEER_IP));
    const QByteArray pcm = support::tone_block(500.0, 640);
    QList<QByteArray> frames;
    for (int i = 0; i < 4; ++i) frames << gsm.encode(pcm.mid(i * 320, 320));

    // Voice without pause, from its own thread, the whole time.
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        int n = 0;
        while (!stop.load()) {
            try {
                peer.send_voice(OWN_IP, n++, frames);
            } catch (const std::exception&) {
            }
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    int played = 0;
    for (int i = 0; i < 30; ++i) {
        SCOPED_TRACE(i);
        w->start_qso(station_at(QStringLiteral("EA4ANS"), PEER_IP));
        ASSERT_TRUE(wait_until([&] { return flow()->audio() && flow()->audio()->rx_level() > 0; }));
        ++played;
        run_for(i % 7);
        w->stop_qso();
        EXPECT_EQ(flow()->audio(), nullptr);
        run_for(i % 3);
        // Wait for the peer to take our BYE, so that it answers the next call.
        ASSERT_TRUE(wait_until([&] { return !peer.in_call(); }));
    }
    stop = true;
    flood.join();
    EXPECT_EQ(played, 30);
    EXPECT_FALSE(flow()->is_open());
}

TEST_F(QsoRaceTest, ThePeerHangingUpWhileTheSwitchQuestionIsOpen) {
    require_audio();
    use_real_questions();
    ASSERT_TRUE(connect_and_list());
    // (answer, whether the target is called afterwards)
    const struct {
        QMessageBox::StandardButton answer;
        bool called;
    } cases[] = {{QMessageBox::Yes, true}, {QMessageBox::No, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.called);
        lab::PeerStation& current = quiet_station(PEER_IP);
        lab::PeerStation& target = station(lab::chat_station(TARGET_IP));
        ASSERT_TRUE(call_and_connect(current, QStringLiteral("EA4ANS")));

        answer_question(c.answer, [&] {
            current.send_bye(OWN_IP);
            // The modal loop delivers the session's end meanwhile.
            EXPECT_TRUE(wait_until([&] { return !flow()->is_open(); }));
        });
        w->start_qso(station_at(QStringLiteral("EA4CHT"), TARGET_IP));
        // Nothing left to hang up: no BYE went to the one that hung up first.
        EXPECT_EQ(current.log().count(Kind::Bye), 0);
        if (c.called) {
            ASSERT_TRUE(wait_state(QStringLiteral("conn")));
            EXPECT_EQ(flow()->peer().callsign, QStringLiteral("EA4CHT"));
            EXPECT_TRUE(target.calls_answered() == 1);
        } else {
            run_for(100);
            EXPECT_FALSE(flow()->is_open());
            EXPECT_TRUE(target.log().entries().empty());
        }
        w->stop_qso();
        drop_station(current);
        drop_station(target);
        run_for(50);
    }
}

TEST_F(QsoRaceTest, ACallTakenWhileTheSwitchQuestionIsOpenIsNotDropped) {
    require_audio();
    use_real_questions();
    ASSERT_TRUE(connect_and_list());
    for (const auto answer : {QMessageBox::Yes, QMessageBox::No}) {
        SCOPED_TRACE(answer == QMessageBox::Yes ? "Yes" : "No");
        lab::PeerStation& current = station(lab::answering_station(PEER_IP));
        lab::PeerStation& target = station(lab::chat_station(TARGET_IP));
        lab::PeerStation& caller = station(lab::caller(CALLER_IP));
        ASSERT_TRUE(call_and_connect(current, QStringLiteral("EA4ANS")));

        answer_question(answer, [&] {
            current.send_bye(OWN_IP);
            EXPECT_TRUE(wait_until([&] { return !flow()->is_open(); }));
            caller.call(OWN_IP);
            EXPECT_TRUE(wait_until([&] { return caller.in_call(); }));
        });
        w->start_qso(station_at(QStringLiteral("EA4CHT"), TARGET_IP));
        run_for(100);
        // The question was about the QSO that ended; the new one stays.
        ASSERT_TRUE(flow()->is_open());
        EXPECT_EQ(flow()->peer().callsign, QStringLiteral("EA4CAL"));
        EXPECT_EQ(flow()->session()->state(), QStringLiteral("conn"));
        EXPECT_EQ(caller.log().count(Kind::Bye), 0);
        EXPECT_TRUE(target.log().entries().empty());
        if (answer == QMessageBox::Yes) {
            EXPECT_EQ(status(), QStringLiteral("Already connected to EA4CAL"));
        }
        w->stop_qso();
        drop_station(current);
        drop_station(target);
        drop_station(caller);
        // Past the grace period, in which an ended session answers its
        // address's calls with a BYE.
        run_for(400);
    }
}

TEST_F(QsoRaceTest, HangUpsAndCallsWhileTheDisconnectQuestionIsOpen) {
    require_audio();
    use_real_questions();
    // (answer, a call taken while the question is open, link afterwards)
    const struct {
        QMessageBox::StandardButton answer;
        bool call_in;
        bool connected;
    } cases[] = {
        {QMessageBox::No, false, true},
        {QMessageBox::Yes, false, false},
        {QMessageBox::Yes, true, false},
        {QMessageBox::No, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.answer << " " << c.call_in);
        ASSERT_TRUE(connect_and_list());
        lab::PeerStation& current = quiet_station(PEER_IP);
        lab::PeerStation& caller = station(lab::caller(CALLER_IP));
        ASSERT_TRUE(call_and_connect(current, QStringLiteral("EA4ANS")));

        answer_question(c.answer, [&] {
            current.send_bye(OWN_IP);
            EXPECT_TRUE(wait_until([&] { return !flow()->is_open(); }));
            if (c.call_in) {
                caller.call(OWN_IP);
                EXPECT_TRUE(wait_until([&] { return caller.in_call(); }));
            }
        });
        w->actions().connect->trigger();  // Disconnect: the question
        EXPECT_EQ(current.log().count(Kind::Bye), 0);
        if (c.connected) {
            run_for(100);
            EXPECT_TRUE(w->connected());
            EXPECT_EQ(flow()->is_open(), c.call_in);
        } else {
            ASSERT_TRUE(wait_disconnected());
            EXPECT_FALSE(flow()->is_open());
            // A call taken meanwhile is ended properly.
            if (c.call_in) {
                EXPECT_TRUE(caller.log().wait_count(Kind::Bye, 1, 2s));
            }
        }
        w->stop_qso();
        if (w->connected()) {
            w->disconnect_all();
            ASSERT_TRUE(wait_disconnected());
        }
        drop_station(current);
        drop_station(caller);
        run_for(50);
    }
}

TEST_F(QsoRaceTest, DisconnectingWhileCallingEndsTheCallFirst) {
    require_audio();
    ASSERT_TRUE(connect_and_list());
    lab::PeerStation& silent = station(lab::silent_station(PEER_IP));
    w->start_qso(station_at(QStringLiteral("EA4OFF"), PEER_IP));
    ASSERT_TRUE(wait_state(QStringLiteral("connecting")));
    ASSERT_TRUE(silent.log().wait_count(Kind::Sdes, 2, 2s));

    w->disconnect_all();
    EXPECT_FALSE(flow()->is_open());
    EXPECT_EQ(flow()->audio(), nullptr);
    EXPECT_EQ(panel()->badge()->text(), QStringLiteral("Idle"));
    // The call was ended on the wire before the transport closed.
    EXPECT_TRUE(silent.log().wait_count(Kind::Bye, 1, 2s));
    ASSERT_TRUE(wait_disconnected());
    const int sdes = silent.log().count(Kind::Sdes);
    // Past the session's grace period: nothing more goes out, nothing breaks.
    run_for(500);
    EXPECT_EQ(silent.log().count(Kind::Sdes), sdes);
    EXPECT_FALSE(flow()->is_open());

    // And the next connection calls as before.
    ASSERT_TRUE(connect_and_list());
    lab::PeerStation& peer = station(lab::answering_station(TARGET_IP));
    EXPECT_TRUE(call_and_connect(peer, QStringLiteral("EA4ANS")));
}

}  // namespace
}  // namespace qso_test
