#pragma once
// Simulated remote stations for QSO tests: each binds its own loopback address
// (127.0.0.2, 127.0.0.3, ...) on the fixed station ports 5199/5198, answers or
// refuses calls the way real stations, rooms and conferences do, and keeps a log
// of everything it received that tests can wait on.

#include "core/net/socket.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace lab {

using Clock = std::chrono::steady_clock;

// One datagram a station received.
struct Received {
    enum class Kind { Sdes, Bye, Voice, Info, Chat, Other };
    Kind kind = Kind::Other;
    bool ctrl = false;  // arrived on the control port (else the audio port)
    QString from_ip;
    int from_port = 0;
    QByteArray data;
    QString text;              // Info and Chat
    QList<QByteArray> frames;  // Voice: the GSM frames
    Clock::time_point time;
};

// Thread-safe; predicates run under the log's lock and must not call back into it.
class ReceiveLog {
  public:
    using Entries = std::vector<Received>;

    void add(Received entry);
    Entries entries() const;
    Entries of(Received::Kind kind) const;
    int count(Received::Kind kind) const;
    void clear();
    // True as soon as pred holds; false when timeout passes first.
    bool wait_for(const std::function<bool(const Entries&)>& pred,
                  std::chrono::milliseconds timeout) const;
    bool wait_count(Received::Kind kind, int at_least, std::chrono::milliseconds timeout) const;

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Entries entries_;
};

enum class Role {
    Answer,            // answers a call with its SDES and its information text
    Echo,              // answers, then plays each transmission back after it ends
    Chat,              // answers, and answers every chat line with one of its own
    Conference,        // answers with a conference's station list as information
    Reject,            // refuses the first reject_calls calls with a BYE, then answers
    Silent,            // never answers anything
    AnswerThenSilent,  // answers the first call, then never sends again
};

struct PeerTiming {
    double tick = 0.005;       // worker wake-up
    double keep_alive = 10.0;  // own SDES while in a call; 0: never
    double call_retry = 1.0;   // SDES repeat of call()
    int call_max = 15;         // SDES sent by call() before giving up
    double echo_gap = 0.5;     // silence that ends a transmission for the echo
};

struct PeerConfig {
    QString ip;  // own address
    Role role = Role::Answer;
    QString callsign = QStringLiteral("EA4LAB");
    QString name = QStringLiteral("Lab");
    QString info;                  // sent after answering; empty: none
    QStringList conference_lines;  // Conference: the information, line by line
    int reject_calls = 0;          // Reject: calls to refuse; < 0: every call
    int byes_per_reject = 1;       // Reject: BYEs sent back-to-back per refused call
    // Chat: the reply text for a received line ("CALL> text"); default "QSL " + text.
    std::function<QString(const QString& line)> chat_reply;
    int ctrl_port = 5199;  // own ports
    int audio_port = 5198;
    int peer_ctrl_port = 5199;  // where the other station listens
    int peer_audio_port = 5198;
    PeerTiming timing;
    // Called on a receive thread with every datagram, after it is logged.
    std::function<void(const Received&)> on_received;
};

// One transmission of voice for send_transmission(): a steady tone, GSM-encoded,
// four frames per packet, one packet per 80 ms on schedule, each packet sent
// late by its own random delay of 0 to max_jitter (uniform, from a generator
// seeded with seed, so a run can be repeated).
struct Transmission {
    double seconds = 1.0;
    double hz = 440.0;
    double max_jitter = 0.0;  // s
    std::uint32_t seed = 1;
    QString to_ip;    // empty: the station in the call
    int to_port = 0;  // 0: config's peer_audio_port
};

// How a transmission went out.
struct TransmissionReport {
    int packets = 0;
    // Send time past the packet's own schedule (nominal time plus its delay):
    // what the lab's thread added on its own, a sign of a loaded machine.
    double max_overshoot = 0.0;  // s
    double max_delay = 0.0;      // the largest delay drawn, s
};

// A call is an SDES from the other station's control port; the SDES a caller
// sends from its audio port to open its NAT is logged but answers nothing, so
// that every role counts calls the same way.
class PeerStation {
  public:
    // Binds both ports; throws core::NetworkError. Nothing runs before start().
    explicit PeerStation(PeerConfig config);
    ~PeerStation();
    PeerStation(const PeerStation&) = delete;
    PeerStation& operator=(const PeerStation&) = delete;

    void start();
    // Ends the receive and worker threads at once. Safe more than once.
    void stop();

    const PeerConfig& config() const { return config_; }
    QString ip() const { return config_.ip; }
    ReceiveLog& log() { return log_; }
    const ReceiveLog& log() const { return log_; }

    // Calls target: an SDES every call_retry until it answers with an SDES (then
    // the information text goes out), refuses with a BYE, or call_max are sent.
    void call(const QString& target_ip);
    bool in_call() const;
    int calls_answered() const;
    int calls_rejected() const;
    int packets_echoed() const;

    // Raw sends for tests, from the matching own socket to the peer's ports.
    void send_sdes(const QString& to_ip);
    void send_bye(const QString& to_ip);
    void send_info(const QString& to_ip, const QString& text);
    void send_chat(const QString& to_ip, const QString& text);
    void send_voice(const QString& to_ip, int seq, const QList<QByteArray>& frames);
    void send_ctrl_raw(const QString& to_ip, const QByteArray& data);
    void send_audio_raw(const QString& to_ip, const QByteArray& data);

    // Starts sending a transmission on a thread of its own and returns at
    // once; one at a time (a running one is waited for first). Throws
    // core::CodecError when libgsm is missing, std::logic_error when there is
    // no address to send to.
    void send_transmission(const Transmission& t);
    // Waits for the transmission to be sent; nullopt on time-out. Ended early
    // by stop().
    std::optional<TransmissionReport> wait_transmission(std::chrono::milliseconds timeout);

  private:
    enum class Mode { Idle, Calling, InCall, Mute };

    void receive_loop(bool ctrl);
    void worker_loop();
    void on_ctrl(const Received& r);
    void on_audio(const Received& r);
    void answer_locked(const QString& ip);
    void send_own_info(const QString& to_ip);
    void transmit(std::vector<std::pair<double, QByteArray>> schedule, QString to_ip, int to_port);

    const PeerConfig config_;
    core::net::UdpSocket ctrl_;
    core::net::UdpSocket audio_;
    ReceiveLog log_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool started_ = false;
    Mode mode_ = Mode::Idle;
    QString peer_;
    int answered_ = 0;
    int rejected_ = 0;
    int calls_sent_ = 0;
    Clock::time_point last_call_{};
    Clock::time_point last_keep_alive_{};
    // Echo: the current transmission and when its last packet came.
    QList<QList<QByteArray>> echo_buffer_;
    Clock::time_point last_voice_{};
    std::uint16_t echo_seq_ = 0;
    int echoed_ = 0;
    // send_transmission(): its report once done.
    std::uint16_t voice_seq_ = 0;
    bool transmitting_ = false;
    TransmissionReport transmitted_;

    std::thread ctrl_thread_;
    std::thread audio_thread_;
    std::thread worker_;
    std::thread transmitter_;
};

// Ready-made configurations at the given address.
PeerConfig answering_station(const QString& ip);
PeerConfig echo_station(const QString& ip);
PeerConfig chat_station(const QString& ip);
// Information: a title, a talker line "->CALL", more stations; CR-separated,
// without the leading CR, as conference servers send it.
PeerConfig conference(const QString& ip);
PeerConfig rejecting_room(const QString& ip, int reject_calls);
PeerConfig silent_station(const QString& ip);
PeerConfig answer_then_silent(const QString& ip);
// A station that calls in: use call() on it.
PeerConfig caller(const QString& ip);

// "answer", "echo", "chat", "conference", "reject", "silent", "gone" (answers,
// then goes silent); false for any other name.
bool role_from_name(const QString& name, Role& role);
// The ready-made configuration for a role.
PeerConfig config_for(Role role, const QString& ip);
// One line for a received datagram: port, source, kind, size and any text.
QString describe(const Received& r);

}  // namespace lab
