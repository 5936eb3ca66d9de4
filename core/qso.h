#pragma once
// One voice and text connection with one remote station: the call or its
// acceptance, the SDES keepalive, the end of the call, GSM voice both ways and
// the "oNDATA" texts. Reports through plain callbacks; knows nothing of the GUI.

#include "core/gsm.h"
#include "core/transport.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace core {

// Every time of the session, in seconds. Production keeps the defaults; tests
// shrink them to milliseconds.
struct QsoTiming {
    static constexpr double TICK = 0.25;
    static constexpr double CONNECT_RETRY = 1.0;
    static constexpr int MAX_CONNECT_RETRY = 15;
    static constexpr double KEEP_ALIVE = 10.0;
    static constexpr double CON_TIMEOUT = 50.0;
    static constexpr double BYE_GRACE = 30.0;
    static constexpr int REJECT_RETRIES = 4;
    static constexpr double REJECT_DELAY = 1.5;

    double tick = TICK;                    // period of the keepalive loop
    double connect_retry = CONNECT_RETRY;  // SDES repeat while calling
    int max_connect_retry = MAX_CONNECT_RETRY;
    double keep_alive = KEEP_ALIVE;    // SDES interval while connected
    double con_timeout = CON_TIMEOUT;  // silence that ends a connected QSO
    double bye_grace = BYE_GRACE;      // the peer's entry outlives the QSO this long
    int reject_retries = REJECT_RETRIES;
    double reject_delay = REJECT_DELAY;  // quiet time after a rejection
};

// Every callback is optional. on_state, on_station and on_reject run on the
// control receive thread, the keepalive thread or the caller's thread (inside
// connect, accept, disconnect); on_audio, on_info and on_chat on the audio
// receive thread. A callback that throws is logged and the session goes on.
struct QsoCallbacks {
    std::function<void(const QByteArray& pcm)> on_audio;  // 160 samples, 320 bytes LE
    std::function<void(const QString& text)> on_info;
    std::function<void(const QString& text)> on_chat;  // "CALL> text", as received
    std::function<void(const QString& state)> on_state;
    std::function<void(const QString& callsign, const QString& name)> on_station;
    std::function<void(int n, int total)> on_reject;
};

namespace qso_detail {
class OwnSockets;
}

class Qso : public std::enable_shared_from_this<Qso> {
  public:
    static constexpr char DISCONNECTED[] = "disc";
    static constexpr char CONNECTING[] = "connecting";
    static constexpr char CONNECTED[] = "conn";
    static constexpr char BYE_RECEIVED[] = "bye";

    // The codecs come first: when libgsm cannot be loaded this throws CodecError
    // before anything is registered, bound or sent. Without a dispatcher the
    // session binds its own sockets on 5199/5198 at own_bind_ip ("" = all
    // interfaces) and throws NetworkError when they are taken. The session keeps
    // the dispatcher alive until its grace period is over.
    static std::shared_ptr<Qso> create(const QString& callsign, const QString& name,
                                       const QString& remote_ip, const QString& info,
                                       QsoCallbacks callbacks,
                                       std::shared_ptr<Transport> dispatcher,
                                       const QsoTiming& timing = {},
                                       const QString& own_bind_ip = QString());

    // Dropping a session that has not ended ends it at once: a BYE if it was
    // live, its address released, no callbacks.
    ~Qso();
    Qso(const Qso&) = delete;
    Qso& operator=(const Qso&) = delete;

    // Outgoing call. Does nothing unless the session is fresh ("disc", never used).
    void connect();
    // Answers a call whose SDES has already arrived. Same condition as connect().
    void accept();
    // Hangs up: a BYE unless already "disc" or "bye" (send errors ignored), then
    // "disc". Any state, any number of times.
    void disconnect();

    // 640 samples of 16-bit LE audio (1280 bytes) -> one voice packet of four GSM
    // frames. Meant for one sender thread. Throws CodecError for a block of the
    // wrong size, NetworkError when the send fails.
    void send_audio_block(const QByteArray& pcm);
    // Throws NetworkError when the send fails.
    void send_chat(const QString& text);

    QString state() const;
    QString peer_callsign() const;
    QString peer_name() const;
    QString callsign() const { return callsign_; }
    QString remote_ip() const { return remote_ip_; }

  private:
    // Idle: "disc", never used. Ending: the hang-up or clean-up has begun; from
    // then on the peer's datagrams change nothing and report nothing. It reads
    // as "disc", which is reported once the clean-up is over (Ended).
    enum class State { Idle, Connecting, Conn, Bye, Ending, Ended };
    using Clock = std::chrono::steady_clock;

    Qso(const QString& callsign, const QString& name, const QString& remote_ip, const QString& info,
        QsoCallbacks callbacks, std::shared_ptr<Transport> dispatcher, const QsoTiming& timing,
        const QString& own_bind_ip);

    static const char* text(State s);
    static bool live(State s) { return s == State::Connecting || s == State::Conn; }
    static bool over(State s) { return s == State::Ending || s == State::Ended; }
    void set_state_locked(State s);
    void report_states();

    void setup(bool nat_opening);
    void finish(bool send_bye, std::shared_ptr<Qso>& keep);
    void release_peer();
    void keepalive_loop(std::shared_ptr<Qso>& keep);
    void handle_ctrl(const QByteArray& data);
    void handle_audio(const QByteArray& data);
    void send_info();
    void try_send_ctrl(const QByteArray& data);

    // Decoder and encoder first, so that nothing else is set up when libgsm fails.
    Gsm decoder_;
    Gsm encoder_;
    std::mutex tx_mutex_;  // encoder and next_seq_, never held while sending
    std::uint16_t next_seq_ = 0;

    const QString callsign_;
    const QString name_;
    const QString remote_ip_;
    const QString info_;
    const QsoCallbacks callbacks_;
    const QsoTiming timing_;
    const QByteArray sdes_;

    std::shared_ptr<qso_detail::OwnSockets> own_;  // only without a dispatcher
    std::shared_ptr<Transport> transport_;
    Handler ctrl_handler_;
    Handler audio_handler_;

    // Everything below is shared by the receive threads, the keepalive thread and
    // the caller; guarded by mutex_, which is never held during a callback or send.
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    State state_ = State::Idle;  // a session serves one call: it never returns to Idle
    Clock::time_point last_rx_{};
    Clock::time_point quiet_until_{};
    int retry_count_ = 0;
    int reject_count_ = 0;
    QString peer_callsign_;
    QString peer_name_;
    // State changes waiting to be reported, in order; one thread at a time
    // reports them, so on_state never sees a value twice or out of order.
    std::deque<State> unreported_;
    bool reporting_ = false;

    std::thread keepalive_;
};

}  // namespace core
