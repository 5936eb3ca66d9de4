#pragma once
// The window's side of a QSO: calling a station from the list, accepting calls
// that arrive, asking before a connection is dropped, wiring the session to the
// sound card and to the QSO panel, driving the level meter, the end-of-reception
// tone and the heard list, and turning the session's reports into texts, log
// lines and status messages. One QSO at a time.
//
// The session reports on its own threads; everything it says reaches this object
// as a signal emitted on the GUI thread, and only while that session is the
// current one (or the one being ended right now), so a late report of an old
// session never touches a newer QSO.

#include "app/audio_devices.h"
#include "app/audio_io.h"
#include "core/qso.h"
#include "core/station.h"
#include "ui/flows/directory_session.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QRegularExpression>
#include <QString>
#include <functional>
#include <memory>

class QTimer;

namespace ui {

class MainWindow;
class PttKeys;
class CallNotice;

// Production keeps the defaults; tests scale them down. Times in milliseconds.
struct QsoFlowTimings {
    static constexpr int METER_MS = 33;  // meter timer period while a QSO is open
    static constexpr int RX_HOLD = 250;  // the received level shows this long after audio
    // Silence after which the peer has stopped: the sound devices' own idea of
    // the end of a transmission, so that the two cannot drift apart.
    static constexpr int ROGER_GAP =
        static_cast<int>(app::AudioIO::TRANSMISSION_GAP * 1000.0 + 0.5);
    static constexpr int RX_GAP = 1500;  // silence between two transmissions (heard list)
    // A caller whose call could not be taken (sound devices) is not tried again
    // for this long; it repeats its call every second.
    static constexpr int REFUSED_RETRY = 10000;
    // After this long without a call it is forgotten: its next refusal is logged again.
    static constexpr int REFUSED_FORGET = 120000;

    int meter_ms = METER_MS;
    int rx_hold_ms = RX_HOLD;
    int roger_gap_ms = ROGER_GAP;
    int rx_gap_ms = RX_GAP;
    int refused_retry_ms = REFUSED_RETRY;
    int refused_forget_ms = REFUSED_FORGET;
    core::QsoTiming session;
};

// The outside world of the flow; empty members are the real thing.
struct QsoFlowHooks {
    // A Yes/No question (title, text), No by default; true for Yes. Empty: a
    // question box over the window (object name "qso_question").
    std::function<bool(const QString& title, const QString& text)> ask;
    // The sound devices on offer. Empty: the audio library's list.
    std::function<app::audio_devices::DeviceList()> devices;
    // Milliseconds on a monotonic clock; called from any thread. Empty: the
    // steady clock.
    std::function<qint64()> clock;
};

class QsoFlow : public QObject {
    Q_OBJECT

  public:
    // Talker lines of an information text: "->" and a callsign, per line.
    static const QRegularExpression& talker_re();

    struct Peer {
        QString callsign;  // upper case, may be empty
        QString node;      // empty for incoming calls
        QString ip;
    };

    // Connects the window's panels and lends the directory session its seam.
    explicit QsoFlow(MainWindow& window);
    ~QsoFlow() override;

    void set_timings(const QsoFlowTimings& t);
    const QsoFlowTimings& timings() const { return timings_; }
    // Before the first QSO.
    void set_hooks(QsoFlowHooks hooks);

    // Calls a station (the stations panel's stationActivated).
    void start_qso(const core::Station& station);
    // Ends the QSO; without one only resets the panels and the meter.
    void stop_qso();
    // The transport's handler for control datagrams from unknown addresses; any thread.
    void dispatch_incoming(const QString& address, const QByteArray& datagram);
    // From the QSO panel.
    void on_ptt(bool on);
    void send_chat(const QString& text);
    // "Disconnect" while a QSO is open; true to go on.
    bool confirm_disconnect();
    // "Already connected" before calling target; true to go on.
    bool confirm_switch(const QString& target);
    // At window close, before the panels go: the QSO ends quietly.
    void shutdown();

    // What the directory session asks of the QSO.
    QsoSeam seam();

    bool is_open() const { return session_ != nullptr; }
    const std::shared_ptr<core::Qso>& session() const { return session_; }
    app::AudioIO* audio() const { return audio_.get(); }
    const Peer& peer() const { return peer_; }
    const QString& conference() const { return conference_; }
    // The peer's callsign, else its address, else "another station".
    QString current_peer_name() const;
    const QTimer* meter_timer() const { return meter_; }
    // End-of-reception tones queued so far.
    int beeps() const { return beeps_; }
    // When the last received audio arrived, on the flow's clock; 0: none in this QSO.
    qint64 last_audio() const;
    // The space bar as push-to-talk, and the notice of an accepted call.
    PttKeys* ptt_keys() const { return ptt_keys_; }
    CallNotice* call_notice() const { return call_notice_; }

    // One meter tick: levels, heard list, end-of-reception tone.
    void update_meters();

  signals:
    void incomingCall(const QString& address, const QString& callsign);
    void qsoState(const QString& state);
    void qsoInfo(const QString& text);
    void qsoChat(const QString& text);
    void qsoReject(int n, int total);

  private:
    struct Relay;
    struct RxSink;
    enum class Side { Calling, Answering };

    void on_incoming(const QString& address, const QString& callsign);
    bool open_qso(const QString& address, Side side, const Peer& peer, const QString& conference,
                  const QString& label, const QString& note, const QString& refused_key);
    // Opens and starts the sound devices; on failure says why and returns null.
    std::unique_ptr<app::AudioIO> open_audio(QString* failure);
    static QString device_failure_text(const app::AudioError& e,
                                       const app::audio_devices::DeviceList& devices);
    // Stops and drops the sound devices; received audio finds none afterwards.
    void drop_audio();
    void show_end_status(bool rejected);
    void on_qso_state(const QString& state);
    void on_qso_info(const QString& text);
    void log_talker(const QString& text);
    void on_qso_reject(int n, int total);
    void log_contact();
    // Says that the QSO ended when the session's own "disc" went to a report
    // that is no longer delivered.
    void report_end();
    bool ask(const QString& title, const QString& text);
    qint64 now() const;

    MainWindow& w_;
    QsoFlowTimings timings_;
    QsoFlowHooks hooks_;
    std::shared_ptr<Relay> relay_;

    std::shared_ptr<core::Qso> session_;
    std::shared_ptr<app::AudioIO> audio_;
    std::shared_ptr<RxSink> sink_;
    // Which session may report: bumped at every opening and once a session has
    // been disconnected, so that its queued reports are dropped.
    quint64 generation_ = 0;
    bool disc_reported_ = false;  // the current session's "disc" has been handled
    QTimer* meter_ = nullptr;
    PttKeys* ptt_keys_ = nullptr;
    CallNotice* call_notice_ = nullptr;

    Peer peer_;
    QString conference_;
    QString last_info_;
    bool rejected_ = false;
    bool receiving_ = false;  // end-of-reception tone
    bool logged_ = false;     // heard list
    int beeps_ = 0;
    // Callers whose call could not be taken, with the time of the last try on
    // the flow's clock.
    QHash<QString, qint64> refused_;
    // The contact "Log this contact" records: the last QSO that connected with a
    // known callsign. The open QSO's callsign and start wait for "conn".
    QString contact_call_;
    QDateTime contact_start_;
    QString opening_call_;
    QDateTime opening_start_;
    bool shut_down_ = false;
};

}  // namespace ui
