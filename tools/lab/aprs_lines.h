#pragma once
// The little of the APRS-IS line formats the lab server needs, written here on
// its own (the lab depends on core only) so the client's code is checked, not
// repeated.

#include <QString>
#include <optional>

namespace lab::aprs_lines {

// Upper case, without SSID and portable suffix.
QString base_call(const QString& callsign);
// The APRS-IS passcode hash over base_call.
int passcode(const QString& callsign);
// Padded with spaces or cut to the 9 characters of the addressee field.
QString pad9(const QString& addressee);

struct Login {
    QString call;  // as the client wrote it
    QString code;
    QString filter;  // empty without one
};

// "user CALL pass CODE vers NAME VER [filter F]"; nullopt when it is no login.
std::optional<Login> parse_login(const QString& line);
// The code reads as a whole number equal to the call sign's passcode.
bool passcode_matches(const Login& login);

struct Message {
    QString src;
    QString addressee;  // trimmed, upper case
    QString msg_no;
};

// A message line "SRC>TOCALL,PATH::ADDRESSEE:text{NN" that asks for an
// acknowledgement; nullopt for anything else, acks and rejects included.
std::optional<Message> parse_message(const QString& line);

// "SRC>APRS,TCPIP*,qAC,SERVER::ADDRESSEE:body", the addressee padded to 9: a
// message, ack or rej as the server relays it from a station.
QString from_station(const QString& src, const QString& server_name, const QString& addressee,
                     const QString& body);

}  // namespace lab::aprs_lines
