#pragma once
// An APRS-IS server for the tests: the login and its logresp answer, server
// comments and keepalives, a feed of recorded lines at a chosen rate, messages
// to the client, stations that acknowledge or reject what the client sends them,
// and the faults a real server shows. It keeps every line it receives with the
// time it came, so tests can check the client's spacing.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>

namespace lab {

// How the server answers a client's login.
enum class AprsLogin {
    ByPasscode,  // verified when the passcode is the call sign's, else unverified
    Verified,
    Unverified,
    Silent,  // no logresp at all
};

// What happens to the next connections (each fault applies to every connection
// while it is set; a connection keeps the fault that was set when it was accepted).
// Every close is a clean end of stream, never a reset.
enum class AprsFault {
    None,
    CloseBeforeLogresp,  // no banner; reads the login line, closes without a word
    CloseAfterLogresp,   // answers the login, then closes
    CloseMidLine,        // answers the login, sends APRS_HALF_LINE (no line end), closes
    OversizeLine,        // answers the login, sends 10 000 characters without a line end,
                         // waits 300 ms, then APRS_LINE_AFTER_OVERSIZE
    BadUtf8,             // answers the login, then APRS_BAD_UTF8_LINE; stays connected
    Silent,              // accepts, reads, never writes a byte
};

// What the faults send after the logresp (shown without line end).
inline constexpr char APRS_HALF_LINE[] = "LU1LAB>APRS,TCPIP*,qAC,T2LAB:=3436.";
inline constexpr char APRS_LINE_AFTER_OVERSIZE[] =
    "LU1LAB>APRS,TCPIP*,qAC,T2LAB:>after the long line";
// "caf" + Latin-1 e-acute, then 0xFF 0xFE: three bytes that are not UTF-8.
inline constexpr char APRS_BAD_UTF8_LINE[] = "LU1LAB>APRS,TCPIP*,qAC,T2LAB:>caf\xE9 \xFF\xFE end";

// The APRS-IS passcode of a call sign (its SSID and portable suffix ignored),
// computed here on its own so the client's is checked, not repeated.
int aprs_passcode(const QString& callsign);

// How a simulated station answers a message the client sends to it.
enum class AprsAnswer {
    Never,
    Ack,        // acknowledges every transmission
    Reject,     // rejects every transmission
    AckSecond,  // ignores the first transmission, acknowledges the second
};

struct AprsServerConfig {
    QString bind_ip = QStringLiteral("127.0.0.1");
    int port = 0;  // 0: any free port
    QString server_name = QStringLiteral("T2LAB");
    AprsLogin login = AprsLogin::ByPasscode;
    AprsFault fault = AprsFault::None;
    // A server comment "# aprsc ... <date> GMT <server_name> <bind_ip>:<port>" every
    // keepalive_period seconds to every logged-in connection; 0: none.
    double keepalive_period = 0;
    // Connections are closed at once, before any byte, for this long after start.
    double refuse_seconds = 0;
};

struct AprsReceived {
    std::chrono::steady_clock::time_point at;
    int connection = 0;  // 1 for the first connection, counting up
    QString line;        // without line end
};

class AprsServer {
  public:
    // Listens at once. Throws core::NetworkError.
    explicit AprsServer(AprsServerConfig config = {});
    ~AprsServer();
    AprsServer(const AprsServer&) = delete;
    AprsServer& operator=(const AprsServer&) = delete;

    int port() const;
    void set_login(AprsLogin login);
    void set_fault(AprsFault fault);
    // Closes connections for this long from now.
    void refuse_for(double seconds);
    // The station addressee answers the client's messages so (default Never), as
    // "ADDRESSEE>APRS,TCPIP*,qAC,<server_name>::<source padded to 9>:ackNN" (or rej)
    // on the connection the message came from. Messages without a number get no answer.
    void set_answer(const QString& addressee, AprsAnswer answer);

    // Writes a line (CRLF added, UTF-8) or raw bytes to every logged-in connection:
    // one whose login line has been read and answered. With none, nothing is written.
    void send_line(const QString& line);
    void send_bytes(const QByteArray& bytes);
    // A message from src to dest (addressee padded to 9), with "{msg_no" when given.
    void send_message(const QString& src, const QString& dest, const QString& text,
                      const QString& msg_no = QString());
    void send_ack(const QString& src, const QString& dest, const QString& msg_no);
    void send_rej(const QString& src, const QString& dest, const QString& msg_no);
    // Writes the lines to every logged-in connection, lines_per_second apart
    // (0: as fast as the socket takes them), on a thread of the server's; returns
    // at once. Feeds queue up behind one another; a line due while no client is
    // logged in is dropped. wait_fed() waits until every feed has been written.
    void feed(const QStringList& lines, double lines_per_second = 0);
    bool wait_fed(std::chrono::milliseconds timeout);
    // Closes every open connection (the client sees the server hang up).
    void drop_clients();

    // Every line received, in order, and the login lines alone. A line shows up
    // once the server has answered it (logresp, ack, rej) and before a fault
    // closes the connection; what a client sends after we hung up is not kept.
    QList<AprsReceived> received() const;
    QStringList logins() const;
    // Connections accepted so far (refused ones included) and open now.
    int connections() const;
    int open_connections() const;
    // The filter of the last login, replaced by later "#filter" commands.
    QString filter() const;
    // Waits until pred(received()) holds; false on time-out. pred runs outside the
    // server's lock and may call it.
    bool wait_for(const std::function<bool(const QList<AprsReceived>&)>& pred,
                  std::chrono::milliseconds timeout) const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace lab
