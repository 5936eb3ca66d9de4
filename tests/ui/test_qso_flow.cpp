// The window's QSO flow through the real window, the real session and the lab's
// stations on loopback, with the virtual sound device.
// PARLONET_TEST_FIXED_PORTS: our transport binds 127.0.0.1 and the lab stations
// 127.0.0.2 and up on the station ports 5199/5198.
// PARLONET_TEST_LABEL(audio)
// PARLONET_TEST_SOUND_OUTPUT: plays what the peers send into the test device.

#include "core/rtcp.h"
#include "tests/ui/qso_flow_fixture.h"
#include "ui/panels/logbook_panel.h"
#include "ui/panels/qso_entry_dialog.h"
#include "ui/widgets/vu_meter.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTimeZone>
#include <QTreeView>
#include <cstdlib>
#include <ctime>

namespace qso_test {
namespace {

// Stations share the same fixed ports, so two that run at once need two addresses, and a second
// station on an address has to wait until the first is dropped.
const QString PEER_IP = QStringLiteral("127.0.0.2");
const QString OTHER_IP = QStringLiteral("127.0.0.3");

// ---------------------------------------------------------------------------
// Calls that arrive

TEST_F(QsoFlowTest, AnIncomingCallWhileIdleOpensAtOnceWithTheCallersLabel) {
    require_audio();
    ASSERT_TRUE(connect_and_list());
    lab::PeerStation& caller = station(lab::caller(PEER_IP));
    caller.call(OWN_IP);
    ASSERT_TRUE(wait_state(QStringLiteral("conn")));
    ASSERT_TRUE(wait_until([&] { return caller.in_call(); }));
    // No question was asked: the call is taken as it comes.
    EXPECT_TRUE(questions.isEmpty());
    // The label has no node number in brackets, because this call came without one; a station
    // called from the list with node 321 shows "(321)" before the address.
    EXPECT_EQ(panel()->peer_label()->text(), QStringLiteral("EA4CAL @ 127.0.0.2"));
    EXPECT_TRUE(log_text().contains(QStringLiteral("[incoming call from EA4CAL]")));
    // Polled, since the badge may change a moment after the session reports "conn".
    EXPECT_TRUE(
        wait_until([&] { return panel()->badge()->text() == QStringLiteral("Connected"); }));
    EXPECT_EQ(status(), QStringLiteral("QSO connected"));
    EXPECT_EQ(flow()->peer().callsign, QStringLiteral("EA4CAL"));
    EXPECT_TRUE(flow()->peer().node.isEmpty());
    EXPECT_TRUE(panel()->ptt_button()->isEnabled());
    // The caller was answered with our station and our information.
    EXPECT_TRUE(caller.log().wait_count(Kind::Info, 1, 2s));
    // The first information packet starts with our own callsign, so this tells that the caller
    // received our text and not an echo of its own.
    EXPECT_EQ(caller.log().of(Kind::Info).front().text, QStringLiteral("EA4TST"));
}

TEST_F(QsoFlowTest, ACallerWithoutANameIsLabelledByItsAddress) {
    require_audio();
    ASSERT_TRUE(connect_and_list());
    lab::PeerStation& caller = station(lab::caller(PEER_IP));
    // An SDES with a CNAME only.
    caller.send_ctrl_raw(OWN_IP, core::rtcp::build_packet({{core::rtcp::CNAME, "x@y"}}));
    ASSERT_TRUE(wait_state(QStringLiteral("conn")));
    EXPECT_EQ(panel()->peer_label()->text(), QStringLiteral("127.0.0.2 @ 127.0.0.2"));
    EXPECT_TRUE(log_text().contains(QStringLiteral("[incoming call from 127.0.0.2]")));
    EXPECT_EQ(flow()->current_peer_name(), QStringLiteral("127.0.0.2"));
    // An address is no callsign for the logbook.
    EXPECT_FALSE(panel()->log_button()->isEnabled());
}

TEST_F(QsoFlowTest, ASecondCallerWhileConnectedIsRefusedWithoutAnAnswer) {
    require_audio();
    ASSERT_TRUE(connect_and_list());
    lab::PeerStation& peer = station(lab::answering_station(PEER_IP));
    ASSERT_TRUE(call_and_connect(peer, QStringLiteral("EA4ANS")));
    // Kept for comparison: the QSO has survived the second call only if the flow still holds this
    // same session, not merely some connected one.
    const auto session = flow()->session();

    lab::PeerStation& second = station(lab::caller(OTHER_IP));
    second.call(OWN_IP);
    const QString line = QStringLiteral("[call from EA4CAL rejected: already connected to EA4ANS]");
    // Every repeat of the call says so again.
    ASSERT_TRUE(wait_until([&] { return count_in_log(line) >= 2; }));
    EXPECT_EQ(status(), QStringLiteral("Call from EA4CAL rejected: already connected"));
    EXPECT_EQ(flow()->session(), session);
    EXPECT_EQ(session->state(), QStringLiteral("conn"));
    // Nothing at all went back to the second caller.
    EXPECT_TRUE(second.log().entries().empty());
    EXPECT_FALSE(second.in_call());
}

// ---------------------------------------------------------------------------
// Calling out

TEST_F(QsoFlowTest, CallingWithoutTheDirectoryOnlySaysSo) {
    // No directory connection and no station exist here. The call has to be turned down before
    // anything is opened, so the checks follow without waiting.
    w->start_qso(station_at(QStringLiteral("EA4ANS"), PEER_IP));
    EXPECT_EQ(status(), QStringLiteral("Connect to the directory before starting a QSO"));
    EXPECT_FALSE(flow()->is_open());
    EXPECT_FALSE(panel()->ptt_button()->isEnabled());
}

TEST_F(QsoFlowTest, ActivatingAStationCallsItAndHangingUpEndsTheQso) {
    require_audio();
    ASSERT_TRUE(connect_and_list());
    lab::PeerStation& peer = station(lab::answering_station(PEER_IP));
    // The callsign is given in lower case on purpose. The label and the log keep that spelling,
    // while the flow's peer is expected in upper case once connected.
    emit w->stations_panel()->stationActivated(station_at(QStringLiteral("ea4ans"), PEER_IP, 321));
    EXPECT_TRUE(log_text().contains(QStringLiteral("[calling ea4ans…]")));
    EXPECT_EQ(panel()->peer_label()->text(), QStringLiteral("ea4ans (321) @ 127.0.0.2"));
    ASSERT_TRUE(wait_state(QStringLiteral("conn")));
    EXPECT_EQ(flow()->peer().callsign, QStringLiteral("EA4ANS"));
    EXPECT_EQ(flow()->peer().node, QStringLiteral("321"));
    EXPECT_TRUE(log_text().contains(QStringLiteral("[Calling…]")));
    // The information view stays hidden until the station's text has arrived, which can be after
    // the connection itself.
    ASSERT_TRUE(wait_until([&] { return !panel()->info_view()->isHidden(); }));
    EXPECT_TRUE(panel()->info_view()->toPlainText().contains(QStringLiteral("IC-7300")));
    EXPECT_TRUE(flow()->meter_timer()->isActive());
    ASSERT_NE(flow()->audio(), nullptr);
    EXPECT_TRUE(flow()->audio()->running());

    panel()->hangup_button()->click();
    // Checked straight after the click, with no event loop in between: hanging up closes the
    // session, the sound and the meter timer before it returns.
    EXPECT_FALSE(flow()->is_open());
    EXPECT_EQ(flow()->audio(), nullptr);
    EXPECT_FALSE(flow()->meter_timer()->isActive());
    EXPECT_EQ(status(), QStringLiteral("QSO ended"));
    EXPECT_TRUE(log_text().contains(QStringLiteral("[Disconnected]")));
    EXPECT_EQ(panel()->badge()->text(), QStringLiteral("Idle"));
    EXPECT_FALSE(panel()->ptt_button()->isEnabled());
    EXPECT_EQ(panel()->peer_label()->text(), QStringLiteral("—"));
    // The goodbye crosses the network, so its arrival at the other station is the one effect of
    // hanging up that needs a wait.
    EXPECT_TRUE(peer.log().wait_count(Kind::Bye, 1, 2s));
}

TEST_F(QsoFlowTest, PlaceMarkersInACallsignAreTakenAsText) {
    require_audio();
    ASSERT_TRUE(connect_and_list());
    station(lab::silent_station(PEER_IP));
    // With chained QString::arg() calls, a %1 brought in by the callsign would be filled by the
    // next value, so the label could read "EA4321" or contain the address twice. The name must
    // come through unchanged.
    w->start_qso(station_at(QStringLiteral("EA4%1"), PEER_IP, 321));
    EXPECT_EQ(panel()->peer_label()->text(), QStringLiteral("EA4%1 (321) @ 127.0.0.2"));
    EXPECT_TRUE(log_text().contains(QStringLiteral("[calling EA4%1…]")));
}

TEST_F(QsoFlowTest, ARoomThatRejectsTwiceThenAcceptsShowsEachRejection) {
    require_audio();
    ASSERT_TRUE(connect_and_list());
    lab::PeerStation& room = station(lab::rejecting_room(PEER_IP, 2));
    w->start_qso(station_at(QStringLiteral("*ROOM*"), PEER_IP));
    // The conference name is known as soon as the call starts, before the room has accepted it.
    EXPECT_EQ(flow()->conference(), QStringLiteral("*ROOM*"));
    ASSERT_TRUE(wait_state(QStringLiteral("conn")));
    ASSERT_TRUE(wait_until([&] { return status() == QStringLiteral("QSO connected"); }));
    const QString text = log_text();
    EXPECT_EQ(text.count(QStringLiteral("[The room rejected the call — calling again (1/4)]")), 1);
    EXPECT_EQ(text.count(QStringLiteral("[The room rejected the call — calling again (2/4)]")), 1);
    EXPECT_FALSE(text.contains(QStringLiteral("(3/4)")));
    EXPECT_EQ(room.calls_rejected(), 2);

    // Connected clears the mark: the end is an ordinary one.
    w->stop_qso();
    EXPECT_EQ(status(), QStringLiteral("QSO ended"));
}

TEST_F(QsoFlowTest, ARoomThatNeverAcceptsEndsWithItsOwnMessage) {
    require_audio();
    ASSERT_TRUE(connect_and_list());
    // With -1 the room goes on rejecting. The first call and four repeats are refused, and the
    // flow gives up after the line "(4/4)".
    station(lab::rejecting_room(PEER_IP, -1));
    w->start_qso(station_at(QStringLiteral("*ROOM*"), PEER_IP));
    ASSERT_TRUE(wait_closed());
    EXPECT_TRUE(log_text().contains(QStringLiteral("(4/4)")));
    EXPECT_TRUE(log_text().contains(QStringLiteral("[Hung up by the other end]")));
    // The log shows an ordinary hang-up, but the status names the room: rejections not followed by
    // a connection change the closing message.
    EXPECT_EQ(status(), QStringLiteral("The room did not accept the call"));
}

TEST_F(QsoFlowTest, TheSwitchQuestionDecidesWhetherTheCurrentQsoIsDropped) {
    require_audio();
    ASSERT_TRUE(connect_and_list());
    lab::PeerStation& first = station(lab::answering_station(PEER_IP));
    lab::PeerConfig other = lab::chat_station(OTHER_IP);
    lab::PeerStation& second = station(other);
    ASSERT_TRUE(call_and_connect(first, QStringLiteral("EA4ANS")));
    const auto session = flow()->session();

    // Set before the call, because the question is asked and answered inside start_qso().
    answer = false;
    w->start_qso(station_at(QStringLiteral("EA4CHT"), OTHER_IP));
    ASSERT_EQ(questions.size(), 1);
    // The fixture stores a question as title and text joined by a colon, so one string covers
    // both.
    EXPECT_TRUE(questions[0].startsWith(QStringLiteral("Already connected: ")));
    EXPECT_TRUE(questions[0].contains(QStringLiteral("You are connected to EA4ANS.\n\n")));
    EXPECT_TRUE(questions[0].contains(QStringLiteral("Disconnect from EA4ANS and call EA4CHT?")));
    // Gives a goodbye or a call sent by mistake time to arrive; without the pause, the checks for
    // nothing received would pass too early.
    run_for(100);
    // No: the current QSO stays exactly as it was, nobody else is called.
    EXPECT_EQ(flow()->session(), session);
    EXPECT_EQ(session->state(), QStringLiteral("conn"));
    EXPECT_TRUE(flow()->audio()->running());
    EXPECT_EQ(first.log().count(Kind::Bye), 0);
    EXPECT_TRUE(second.log().entries().empty());

    answer = true;
    w->start_qso(station_at(QStringLiteral("EA4CHT"), OTHER_IP));
    // The old QSO must be closed properly at the far end, not just replaced on our side.
    EXPECT_TRUE(first.log().wait_count(Kind::Bye, 1, 2s));
    ASSERT_TRUE(wait_state(QStringLiteral("conn")));
    EXPECT_NE(flow()->session(), session);
    EXPECT_EQ(flow()->peer().callsign, QStringLiteral("EA4CHT"));
}

TEST_F(QsoFlowTest, PttAndChatWaitForTheConnection) {
    require_audio();
    ASSERT_TRUE(connect_and_list());
    lab::PeerStation& silent = station(lab::silent_station(PEER_IP));
    w->start_qso(station_at(QStringLiteral("EA4OFF"), PEER_IP));
    ASSERT_TRUE(wait_until([&] { return panel()->badge()->text() == QStringLiteral("Calling…"); }));
    // The button is enabled while the call is still being made, so the click does reach the flow.
    // The flow then refuses it and pops the button back up.
    ASSERT_TRUE(panel()->ptt_button()->isEnabled());
    panel()->ptt_button()->click();
    EXPECT_FALSE(panel()->ptt_button()->isChecked());
    EXPECT_FALSE(flow()->audio()->ptt());

    panel()->chat_input()->setText(QStringLiteral("hello"));
    panel()->send_button()->click();
    // Nothing is expected to arrive, so there is no condition to wait for. The short run lets a
    // chat line sent too early reach the station's log.
    run_for(50);
    EXPECT_TRUE(panel()->log_view()->toPlainText().isEmpty());
    EXPECT_EQ(silent.log().count(Kind::Chat), 0);
}

TEST_F(QsoFlowTest, PttAndChatWhileConnected) {
    require_audio();
    ASSERT_TRUE(connect_and_list());
    lab::PeerStation& peer = station(lab::chat_station(PEER_IP));
    ASSERT_TRUE(call_and_connect(peer, QStringLiteral("EA4CHT")));
    // The button is checkable: this click puts it down and it stays down until a second click.
    panel()->ptt_button()->click();
    EXPECT_TRUE(panel()->ptt_button()->isChecked());
    EXPECT_TRUE(flow()->audio()->ptt());
    // The microphone goes out as voice while PTT is held.
    EXPECT_TRUE(peer.log().wait_count(Kind::Voice, 2, 3s));
    panel()->ptt_button()->click();
    EXPECT_FALSE(flow()->audio()->ptt());

    // The outer spaces are to be trimmed and the angle brackets kept as typed. If the text were
    // taken as markup, the view would show "73 &" in bold.
    panel()->chat_input()->setText(QStringLiteral("  73 <b>&</b>  "));
    panel()->send_button()->click();
    ASSERT_TRUE(peer.log().wait_count(Kind::Chat, 1, 2s));
    ASSERT_TRUE(wait_until([&] {
        return panel()->log_view()->toPlainText().contains(QStringLiteral("EA4CHT> QSL"));
    }));
    const QString chat = panel()->log_view()->toPlainText();
    EXPECT_TRUE(chat.contains(QStringLiteral("EA4TST> 73 <b>&</b>"))) << chat.toStdString();

    // Hanging up while transmitting releases PTT first.
    panel()->ptt_button()->click();
    // The button is still down from the click above, and ending the QSO has to bring it back up.
    w->stop_qso();
    EXPECT_FALSE(panel()->ptt_button()->isChecked());
}

TEST_F(QsoFlowTest, TheSpaceBarTransmitsOnlyWhileConnected) {
    require_audio();
    ASSERT_TRUE(connect_and_list());
    w->show();
    w->activateWindow();
    // Keys are sent through the native window, so it must be shown and active first; the other
    // tests here get by without that.
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get(), 5000));
    const auto space = [&](bool press) {
        QTest::simulateEvent(w->windowHandle(), press, Qt::Key_Space, Qt::NoModifier,
                             QStringLiteral(" "), false, 0);
    };
    lab::PeerStation& silent = station(lab::silent_station(PEER_IP));
    w->start_qso(station_at(QStringLiteral("EA4OFF"), PEER_IP));
    ASSERT_TRUE(wait_state(QStringLiteral("connecting")));
    // Focus goes to the station list, where a user has just picked a station. It takes no text, so
    // the connection state alone decides what the space does.
    w->stations_panel()->view()->setFocus();
    space(true);
    EXPECT_FALSE(panel()->ptt_button()->isChecked());
    space(false);
    w->stop_qso();
    // The next station uses the same address and ports, so this one has to let go of them first.
    drop_station(silent);

    lab::PeerStation& peer = station(lab::answering_station(PEER_IP));
    ASSERT_TRUE(call_and_connect(peer, QStringLiteral("EA4ANS")));
    w->stations_panel()->view()->setFocus();
    space(true);
    EXPECT_TRUE(panel()->ptt_button()->isChecked());
    EXPECT_TRUE(flow()->audio()->ptt());
    space(false);
    EXPECT_FALSE(panel()->ptt_button()->isChecked());
    EXPECT_FALSE(flow()->audio()->ptt());
}

// The process's time zone for one test; tzset() makes the C library see it.
class TimeZoneScope {
  public:
    // Both old values are read in the initializer list, before the body overwrites TZ. Reading
    // them later would save the test's own zone.
    explicit TimeZoneScope(const char* tz)
        : had_(qEnvironmentVariableIsSet("TZ")), old_(qgetenv("TZ")) {
        qputenv("TZ", tz);
        tzset();
    }
    // A variable that was unset is removed rather than set to an empty string, because the C
    // library treats an empty TZ as UTC and a missing one as the system's zone.
    ~TimeZoneScope() {
        if (had_)
            qputenv("TZ", old_);
        else
            qunsetenv("TZ");
        tzset();
    }

  private:
    // Kept apart from the value, since qgetenv() returns an empty array for a variable that is
    // unset as well as for one that is empty.
    bool had_;
    QByteArray old_;
};

TEST_F(QsoFlowTest, LogThisContactRecordsTheLastQsoThatConnected) {
    require_audio();
    // Fourteen hours east of UTC: a local time would show on the date or the hour.
    const TimeZoneScope zone("<+14>-14");
    // In POSIX notation the sign is reversed, so -14 lies east of Greenwich. If the zone had not
    // taken effect, local time and UTC could agree and the test could not tell them apart.
    ASSERT_NE(QDateTime::currentDateTime().offsetFromUtc(), 0);
    ASSERT_TRUE(connect_and_list());
    EXPECT_FALSE(panel()->log_button()->isEnabled());

    // A call nobody answers is no contact.
    lab::PeerStation& silent = station(lab::silent_station(OTHER_IP));
    w->start_qso(station_at(QStringLiteral("EA4OFF"), OTHER_IP));
    ASSERT_TRUE(wait_state(QStringLiteral("connecting")));
    run_for(50);
    EXPECT_FALSE(panel()->log_button()->isEnabled());
    w->stop_qso();
    EXPECT_FALSE(panel()->log_button()->isEnabled());
    drop_station(silent);

    lab::PeerStation& peer = station(lab::answering_station(PEER_IP));
    // Taken before the call, so it is at or slightly before the start that the flow records.
    const QDateTime opened = QDateTime::currentDateTimeUtc();
    ASSERT_TRUE(call_and_connect(peer, QStringLiteral("EA4ANS")));
    EXPECT_TRUE(panel()->log_button()->isEnabled());
    w->stop_qso();
    // The contact stays available after hanging up, so the button must not depend on an open QSO.
    ASSERT_TRUE(panel()->log_button()->isEnabled());

    // Another call that is not answered leaves the last contact as it was.
    lab::PeerStation& again = station(lab::silent_station(OTHER_IP));
    w->start_qso(station_at(QStringLiteral("EA4OFF"), OTHER_IP));
    ASSERT_TRUE(wait_state(QStringLiteral("connecting")));
    w->stop_qso();
    drop_station(again);
    ASSERT_TRUE(panel()->log_button()->isEnabled());

    // Read from inside the dialog's modal loop; the result outlives this test
    // body should the dialog never come.
    struct Offer {
        QString call, date, time;
    };
    auto offer = std::make_shared<Offer>();
    // Queued now and run by the event loop that the dialog starts. It has to be set up before the
    // click, because the click does not return while the dialog is open.
    QTimer::singleShot(0, w.get(), [offer] {
        // The timer may fire before the dialog is the active modal widget, so it waits up to three
        // seconds for it.
        wait_until(
            [] { return qobject_cast<ui::QsoEntryDialog*>(QApplication::activeModalWidget()); },
            3000);
        if (auto* d = qobject_cast<ui::QsoEntryDialog*>(QApplication::activeModalWidget())) {
            offer->call = d->callsign_edit()->text();
            offer->date = d->values()[0];
            offer->time = d->values()[1];
            // Closing the dialog lets the click below return. Rejecting it also means that no
            // entry is confirmed.
            d->reject();
        }
    });
    panel()->log_button()->click();
    // If the dialog did not appear, the offer is still empty and the test fails here.
    EXPECT_EQ(offer->call, QStringLiteral("EA4ANS"));
    // The start of the QSO, in UTC.
    QDateTime as_utc = QDateTime::fromString(offer->date + QLatin1Char(' ') + offer->time,
                                             QStringLiteral("yyyy-MM-dd HH:mm"));
    // fromString() yields a local time. setTimeZone() keeps the digits and changes the zone they
    // are read in, so "10:05" becomes 10:05 UTC and is not converted from UTC+14.
    as_utc.setTimeZone(QTimeZone::utc());
    ASSERT_TRUE(as_utc.isValid()) << offer->date.toStdString() << " " << offer->time.toStdString();
    // The form drops the seconds: a QSO opened at 10:05:50 is offered as 10:05, which is 50
    // seconds off. A local time would be off by fourteen hours, or 50400 seconds.
    EXPECT_LE(std::abs(as_utc.secsTo(opened)), 60)
        << as_utc.toString(Qt::ISODate).toStdString() << " for a QSO opened at "
        << opened.toString(Qt::ISODate).toStdString();
}

// ---------------------------------------------------------------------------
// The meter: heard list, end-of-reception tone, levels

TEST_F(QsoFlowTest, EachTransmissionAfterEnoughSilenceIsOfferedToTheHeardList) {
    require_audio();
    ASSERT_TRUE(connect_and_list());
    use_meter_clock();
    lab::PeerStation& peer = station(lab::answering_station(PEER_IP));
    ASSERT_TRUE(call_and_connect(peer, QStringLiteral("EA4ANS")));
    const QString marker = QStringLiteral("EA9ZZZ");

    // (silence between the transmissions, offered again)
    const struct {
        int gap_ms;
        bool again;
    } cases[] = {{2000, true}, {1000, false}, {1600, true}, {1400, false}};
    // Starts a second ahead of the manual clock, so that the simulated times move forwards from
    // whatever the clock shows now.
    qint64 t = manual->load() + 1000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gap_ms);
        t = transmission_at(peer, t, 400);
        // An assertion that fails inside the helper ends the helper alone. This check stops the
        // test before it goes on with a wrong time.
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(heard_calls().value(0), QStringLiteral("EA4ANS"));
        // A row between the two shows whether the peer is offered again (the
        // panel drops a repeat of its top row).
        heard()->add_heard(marker);
        // Runs the meter through the silence up to one millisecond before its end. With a gap of
        // 1400, the last tick is at t + 1399 and the next packet falls at t + 1400.
        ticks_until(t, t + c.gap_ms - 1);
        t += c.gap_ms;
        ASSERT_NO_FATAL_FAILURE(packet_at(peer, t));
        if (c.again) {
            // Offered again, the peer goes on top and pushes the marker to the second row.
            // Otherwise the marker keeps the top row.
            EXPECT_EQ(heard_calls().value(0), QStringLiteral("EA4ANS"));
            EXPECT_EQ(heard_calls().value(1), marker);
        } else {
            EXPECT_EQ(heard_calls().value(0), marker);
        }
        // The rest of that transmission adds nothing; then the end of it.
        t = transmission_at(peer, t + 80, 400);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(heard_calls().value(c.again ? 1 : 0), marker);
        // Three seconds of silence is longer than the longest gap in the table, so the next case
        // starts with a transmission that is offered again.
        ticks_until(t, t + 3000);
        t += 3000;
    }
    // Direct QSO: no conference, with the peer's node and address.
    const auto* model = heard()->model();
    // The row is looked up because its position depends on the last case, which leaves the marker
    // above the peer.
    int row = heard_calls().indexOf(QStringLiteral("EA4ANS"));
    ASSERT_GE(row, 0);
    EXPECT_EQ(model->index(row, ui::HeardPanel::COL_CONFERENCE).data().toString(), QString());
    EXPECT_EQ(model->index(row, ui::HeardPanel::COL_NODE).data().toString(),
              QStringLiteral("4711"));
    EXPECT_EQ(model->index(row, ui::HeardPanel::COL_IP).data().toString(), PEER_IP);
}

TEST_F(QsoFlowTest, TheToneSoundsOncePerTransmissionAfterThePeerStops) {
    require_audio();
    // (setting, whether the tone sounds)
    const struct {
        const char* roger_beep;
        bool tone;
    } cases[] = {{nullptr, true}, {"1", true}, {"0", false}};
    ASSERT_TRUE(connect_and_list());
    use_meter_clock();
    constexpr int GAP = ui::QsoFlowTimings::ROGER_GAP;
    // Pins the value the test is written for. The 800 ms transmission and the 5000 ms of silence
    // were chosen around it, so a change of the constant stops the build here.
    static_assert(GAP == 600);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.roger_beep ? c.roger_beep : "absent");
        // The first case removes the setting to test the default, which is expected to sound the
        // tone just as "1" does.
        if (c.roger_beep)
            settings().setValue(QStringLiteral("audio/roger_beep"), c.roger_beep);
        else
            settings().remove(QStringLiteral("audio/roger_beep"));
        lab::PeerStation& peer = station(lab::answering_station(PEER_IP));
        ASSERT_TRUE(call_and_connect(peer, QStringLiteral("EA4ANS")));
        // The counter may carry on from earlier cases, so the checks compare against its value at
        // the start of this one.
        const int before = flow()->beeps();
        qint64 t = manual->load() + 1000;
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            // Tones expected from the earlier rounds of this case: with the tone on, the second
            // round starts at before + 1 and ends at before + 2.
            const int tones = c.tone ? i : 0;
            // The pauses between the packets of one transmission are no end.
            t = transmission_at(peer, t, 800);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_EQ(flow()->beeps(), before + tones);
            // Not a moment before the peer has been silent for the gap.
            ticks_until(t, t + GAP - 1);
            EXPECT_EQ(flow()->beeps(), before + tones);
            // Moves the clock to exactly the gap and ticks the meter once by hand, so the tone has
            // to come from this very tick: the limit itself counts as reached.
            manual->store(t + GAP);
            flow()->update_meters();
            EXPECT_EQ(flow()->beeps(), before + tones + (c.tone ? 1 : 0));
            // Once.
            ticks_until(t + GAP, t + 5000);
            EXPECT_EQ(flow()->beeps(), before + tones + (c.tone ? 1 : 0));
            t += 5000;
        }
        w->stop_qso();
        // Frees the address for the station of the next case.
        drop_station(peer);
        run_for(50);
    }
}

TEST_F(QsoFlowTest, TheMeterRunsOnTheRealClockToo) {
    require_audio();
    ASSERT_TRUE(connect_and_list());
    lab::PeerStation& peer = station(lab::answering_station(PEER_IP));
    ASSERT_TRUE(call_and_connect(peer, QStringLiteral("EA4ANS")));
    ASSERT_TRUE(flow()->meter_timer()->isActive());
    const int before = flow()->beeps();
    transmit(peer, 150);
    // The timer's own ticks note the peer and, once it is silent, sound the
    // tone; how soon depends on the machine, so only that they happen counts.
    EXPECT_TRUE(wait_until([&] { return heard_calls().value(0) == QStringLiteral("EA4ANS"); }));
    // The second wait covers the silence that must pass after the last packet before the tone is
    // due.
    EXPECT_TRUE(wait_until([&] { return flow()->beeps() > before; }));
    EXPECT_GT(flow()->last_audio(), 0);
}

TEST_F(QsoFlowTest, TheEchoStationReturnsWhatWasSent) {
    require_audio();
    ASSERT_TRUE(connect_and_list());
    lab::PeerStation& echo = station(lab::echo_station(PEER_IP));
    ASSERT_TRUE(call_and_connect(echo, QStringLiteral("EA4ECO")));

    // The virtual device captures what plays on its output: a tone played here
    // is what the microphone hears.
    app::AudioIO speaker;
    ASSERT_NO_THROW(speaker.start());
    const QByteArray tone = support::tone_block(700.0, 160);
    QTimer feeder;
    // Tops the queue up to ten blocks at each timer tick, so that the tone does not break off
    // while the microphone is listening.
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        while (speaker.queued_output() < 10) speaker.play(tone);
    });
    feeder.start(5);
    // Lets the tone reach the virtual device before PTT goes down; otherwise the first packets
    // could carry silence.
    run_for(300);

    panel()->ptt_button()->click();
    ASSERT_TRUE(echo.log().wait_count(Kind::Voice, 4, 3s));
    run_for(300);
    panel()->ptt_button()->click();
    // The tone ends before the levels are measured. What is heard from here on comes back from the
    // station and not from the local speaker.
    feeder.stop();
    speaker.stop();
    // Counted at the station after PTT is up, so it is the number of packets that it has to
    // return.
    const int sent = echo.log().count(Kind::Voice);

    double peak = 0.0, shown = 0.0;
    ASSERT_TRUE(wait_until(
        [&] {
            // The flow has no audio object once a QSO has ended, hence the check. Levels rise and
            // fall between polls, so the highest value seen is kept.
            if (flow()->audio()) peak = std::max(peak, flow()->audio()->rx_level());
            shown = std::max(shown, w->levels_panel()->meter()->target());
            return echo.packets_echoed() >= sent && peak > 0.3 && shown > 0.3;
        },
        4000))
        << "echoed " << echo.packets_echoed() << " of " << sent << ", level " << peak << ", shown "
        << shown;
    // The level came from reception: our own PTT has stayed up meanwhile.
    EXPECT_FALSE(flow()->audio()->ptt());
}

// ---------------------------------------------------------------------------
// Information text and talkers

TEST_F(QsoFlowTest, ConferenceAudioAddsNobodyTalkerLinesDo) {
    require_audio();
    ASSERT_TRUE(connect_and_list());
    lab::PeerStation& room = station(lab::conference(PEER_IP));
    ASSERT_TRUE(call_and_connect(room, QStringLiteral("*SPAIN*")));
    // The room's list names the talker.
    ASSERT_TRUE(wait_until([&] { return heard_calls() == QStringList{"EA1ABC"}; }));
    EXPECT_EQ(heard()->model()->index(0, ui::HeardPanel::COL_CONFERENCE).data().toString(),
              QStringLiteral("*SPAIN*"));
    EXPECT_TRUE(panel()->info_view()->toPlainText().contains(QStringLiteral("EA2XYZ")));

    // The room's own audio adds nothing.
    heard()->add_heard(QStringLiteral("EA9ZZZ"));
    // Sends real audio from the room. If it were noted like that of a direct peer, a new row for
    // the room would appear above the marker.
    transmit(room, 100);
    run_for(100);
    EXPECT_EQ(heard_calls(), (QStringList{"EA9ZZZ", "EA1ABC"}));
}

TEST_F(QsoFlowTest, TalkerLinesOfTheInformationText) {
    require_audio();
    ASSERT_TRUE(connect_and_list());
    const QString marker = QStringLiteral("EA9ZZZ");
    // (station called, information text, rows added on top: callsign/via)
    const struct {
        const char* station;
        const char* info;
        QStringList added;
    } cases[] = {
        {"*SPAIN*", "*SPAIN*\n  -> EA2XYZ Pedro\nEA3QRP", {"EA2XYZ/*SPAIN*"}},
        {"*SPAIN*", "x\n->ea2xyz\n-> EA4TST\n->EA3QRP/P", {"EA3QRP/P/*SPAIN*", "EA2XYZ/*SPAIN*"}},
        {"*SPAIN*", "->EA4TST me", {}},
        {"*SPAIN*", "EA2XYZ -> EA3QRP\n->X\n->EA", {}},
        {"*SPAIN*", "->*SPAIN*", {}},
        {"EA4ANS", "->EA5BBB", {"EA5BBB/EA4ANS"}},
        {"EA4ANS", "->EA4ANS", {"EA4ANS/"}},
    };
    // Expected rows run from the top down, so the talker of the last line comes first. In the
    // second case ea2xyz is added in upper case, our own EA4TST is skipped and EA3QRP/P lands on
    // top. In the fourth, an arrow in mid-line and names as short as "X" and "EA" add nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.info);
        const QString call = QString::fromLatin1(c.station);
        lab::PeerConfig config = lab::answering_station(PEER_IP);
        // The station answers under the name in the table, while its own information is cleared so
        // that it cannot add rows beside those of the case.
        config.callsign = call;
        config.info.clear();
        lab::PeerStation& peer = station(config);
        ASSERT_TRUE(call_and_connect(peer, call));
        heard()->add_heard(marker);
        const QString info = QString::fromLatin1(c.info);
        // Sends the text through the flow's signal directly, which makes the rows appear at once
        // and avoids a wait for the network.
        emit flow()->qsoInfo(info);
        QStringList got;
        // Reads from the top and stops at the marker, so rows left by earlier cases further down
        // do not count.
        for (int r = 0; r < heard()->model()->rowCount(); ++r) {
            const QString cs =
                heard()->model()->index(r, ui::HeardPanel::COL_CALL).data().toString();
            if (cs == marker) break;
            got << cs + QLatin1Char('/') +
                       heard()->model()->index(r, ui::HeardPanel::COL_CONFERENCE).data().toString();
        }
        EXPECT_EQ(got, c.added);
        // The same text again adds nothing.
        heard()->add_heard(marker);
        // The extra spaces and line break make it a different string with the same content.
        // Comparing the raw text would add the talker a second time.
        emit flow()->qsoInfo(QStringLiteral("  ") + info + QStringLiteral("\n"));
        EXPECT_EQ(heard_calls().value(0), marker);
        w->stop_qso();
        drop_station(peer);
    }
}

TEST_F(QsoFlowTest, ThePeersOwnTalkerLineKeepsItsNodeAndAddress) {
    require_audio();
    ASSERT_TRUE(connect_and_list());
    lab::PeerConfig config = lab::answering_station(PEER_IP);
    config.info = QStringLiteral("Ana\n->EA4ANS");
    station(config);
    // The node 555 is given with the call and appears nowhere in the information text, so the row
    // can have it only from the peer that the flow knows.
    w->start_qso(station_at(QStringLiteral("EA4ANS"), PEER_IP, 555));
    ASSERT_TRUE(wait_until([&] { return heard_calls().value(0) == QStringLiteral("EA4ANS"); }));
    const auto* model = heard()->model();
    EXPECT_EQ(model->index(0, ui::HeardPanel::COL_NODE).data().toString(), QStringLiteral("555"));
    EXPECT_EQ(model->index(0, ui::HeardPanel::COL_IP).data().toString(), PEER_IP);
}

// ---------------------------------------------------------------------------
// Leaving the directory through a proxy, which carries the logout

class QsoProxyTest : public QsoFlowTest {
  protected:
    void SetUp() override {
        // The base class comes first because it provides the directory, whose port the proxy needs
        // as its target.
        QsoFlowTest::SetUp();
        lab::ProxyServerConfig c;
        c.udp = false;
        c.directory_host = QStringLiteral("127.0.0.1");
        c.directory_port = directory.port();
        proxy = std::make_unique<lab::ProxyServer>(c);
        // The proxy settings are written before the test body connects, so the connection made
        // there goes through the proxy.
        settings().setValue(QStringLiteral("proxy/mode"), QStringLiteral("custom"));
        settings().setValue(QStringLiteral("proxy/host"), proxy->host());
        settings().setValue(QStringLiteral("proxy/port"), QString::number(proxy->port()));
    }
    void TearDown() override {
        // Opposite order to SetUp: the session may still be using the tunnel while the base class
        // shuts down, so the proxy has to outlast it.
        QsoFlowTest::TearDown();
        proxy.reset();
    }
    std::unique_ptr<lab::ProxyServer> proxy;
};

TEST_F(QsoProxyTest, NoQsoStartsWhileTheLogoutIsUnderWay) {
    require_audio();
    ASSERT_TRUE(connect_and_list());
    // Shows that calls were possible a moment ago, so the refusal below comes from the logout and
    // not from a connection that was not ready.
    ASSERT_TRUE(session()->can_call());
    w->actions().connect->trigger();  // Disconnect; the logout is queued
    // The tunnel stays for the logout, yet nothing may use it for a QSO.
    ASSERT_TRUE(session()->transport());
    EXPECT_FALSE(session()->can_call());
    w->start_qso(station_at(QStringLiteral("EA4ANS"), PEER_IP));
    EXPECT_FALSE(flow()->is_open());
    EXPECT_EQ(status(), QStringLiteral("Connect to the directory before starting a QSO"));
    // A call arriving now: only the flow's own events run, the logout's end waits.
    emit flow()->incomingCall(OTHER_IP, QStringLiteral("EA4CAL"));
    // Delivers just the calls queued for the flow. A normal run of the event loop could also
    // finish the logout, and the call would then no longer arrive while it is under way.
    QCoreApplication::sendPostedEvents(flow(), QEvent::MetaCall);
    EXPECT_FALSE(flow()->is_open());
    EXPECT_FALSE(log_text().contains(QStringLiteral("[incoming call from EA4CAL]")));
    ASSERT_TRUE(wait_disconnected());
    EXPECT_FALSE(flow()->is_open());
}

TEST_F(QsoProxyTest, AfterTheLogoutAQsoLeftOverEndsBeforeTheTunnelAndThePanelIsCleared) {
    ASSERT_TRUE(connect_and_list());
    // The flow's seam, watched: whether the tunnel was still there at each stop.
    const ui::QsoSeam real = flow()->seam();
    // Shared with the lambdas handed to the session, which can still be called after this test
    // body has returned.
    auto open = std::make_shared<bool>(false);
    auto stops = std::make_shared<QList<bool>>();
    ui::DirectorySession* s = session();
    // Replaces two functions of the seam: is_open reads a flag that the test controls, and stop
    // notes whether the transport exists before passing the call on. The other two remain the real
    // ones.
    session()->set_qso({.is_open = [open] { return *open; },
                        .ask_disconnect = real.ask_disconnect,
                        .stop =
                            [s, open, stops, real] {
                                *stops << bool(s->transport());
                                *open = false;
                                real.stop();
                            },
                        .on_incoming = real.on_incoming});
    w->actions().connect->trigger();
    // Disconnecting stops the QSO at once, before the logout, even though nothing counts as open.
    ASSERT_EQ(*stops, QList<bool>{true});
    // Something left over while the logout runs: a QSO that counts as open
    // and the panel's contents.
    *open = true;
    panel()->set_peer(QStringLiteral("EA4ANS (1) @ 127.0.0.2"));
    panel()->append_log(QStringLiteral("EA4ANS> 73"));
    ASSERT_TRUE(wait_disconnected());
    // The second stop belongs to the end of the logout. Its true means that the tunnel was still
    // there, so a goodbye could still have been sent through it.
    EXPECT_EQ(*stops, (QList<bool>{true, true}));
    EXPECT_EQ(panel()->peer_label()->text(), QStringLiteral("—"));
    EXPECT_TRUE(panel()->log_view()->toPlainText().isEmpty());
}

// ---------------------------------------------------------------------------
// Sound devices that cannot be opened

TEST_F(QsoFlowTest, ADeviceThatCannotBeOpenedStartsNoQsoAndSendsNothing) {
    ASSERT_TRUE(connect_and_list());
    // The list still offers a device that is gone by the time it is opened.
    ui::QsoFlowHooks h = with_manual_clock({});
    h.ask = [](const QString&, const QString&) { return false; };
    // Asked for at every attempt to open the devices.
    auto lists = std::make_shared<std::atomic<int>>(0);
    h.devices = [lists] {
        // Counting the requests for the list is how the test sees an attempt to open the devices,
        // even when nothing else changes.
        ++*lists;
        app::audio_devices::DeviceList l;
        l.inputs = {{99, QStringLiteral("Ghost headset")}};
        l.outputs = {};
        return l;
    };
    flow()->set_hooks(h);
    // Both the number and the name match the listed device, so the choice is found in the list and
    // the failure comes from opening it.
    settings().setValue(QStringLiteral("audio_in"), QStringLiteral("99"));
    settings().setValue(QStringLiteral("audio_in_name"), QStringLiteral("Ghost headset"));
    lab::PeerStation& peer = station(lab::answering_station(PEER_IP));

    w->start_qso(station_at(QStringLiteral("EA4ANS"), PEER_IP));
    EXPECT_FALSE(flow()->is_open());
    EXPECT_FALSE(panel()->ptt_button()->isEnabled());
    // The warning is looked up by object name right after start_qso() has returned, so it must not
    // block the call with a modal loop of its own.
    QMessageBox* box = w->findChild<QMessageBox*>(QStringLiteral("audio_warning"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->text().startsWith(
        QStringLiteral("The input device (Ghost headset) could not be opened: ")))
        << box->text().toStdString();
    EXPECT_TRUE(box->informativeText().contains(QStringLiteral("Preferences → Audio")));
    EXPECT_TRUE(log_text().contains(box->text()));
    EXPECT_TRUE(log_text().contains(QStringLiteral("Preferences → Audio")));
    box->close();

    // A call in the same situation is not taken; the log says so once per caller.
    const QString refused = QStringLiteral("[call from EA4CAL not accepted: The input device");
    lab::PeerStation& caller = station(lab::caller(OTHER_IP));
    caller.call(OWN_IP);
    ASSERT_TRUE(wait_until([&] { return count_in_log(refused) >= 1; }));
    // Taken after the first refusal has been logged; repeats of the call within the next 300 ms
    // must leave it unchanged.
    const int tried = lists->load();
    run_for(300);  // ten more calls at the caller's pace
    EXPECT_EQ(count_in_log(refused), 1) << log_text().toStdString();
    // Nor are the devices opened again at each repeat of the call.
    EXPECT_EQ(lists->load(), tried);
    EXPECT_FALSE(flow()->is_open());
    // The first warning was closed above, so an empty result also shows that a refused incoming
    // call opens no warning box.
    EXPECT_EQ(w->findChildren<QMessageBox*>(QStringLiteral("audio_warning")).size(), 0);

    // Some seconds on, its call is tried again, without another line.
    *manual += ui::QsoFlowTimings::REFUSED_RETRY;
    caller.call(OWN_IP);
    ASSERT_TRUE(wait_until([&] { return lists->load() > tried; }));
    run_for(100);
    EXPECT_EQ(count_in_log(refused), 1);
    // A caller refused long ago is said again.
    *manual += ui::QsoFlowTimings::REFUSED_FORGET;
    caller.call(OWN_IP);
    EXPECT_TRUE(wait_until([&] { return count_in_log(refused) == 2; }));

    // Neither the station that was to be called nor the one that called has received a single
    // packet: the sound devices are tried before anything is sent.
    EXPECT_TRUE(peer.log().entries().empty());
    EXPECT_TRUE(caller.log().entries().empty());
}

}  // namespace
}  // namespace qso_test
