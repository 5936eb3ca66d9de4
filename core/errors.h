#pragma once
// The small family of errors the protocol core raises. Texts are kept as UTF-8
// in what(); message() gives them back as QString for the window's details.

#include <QString>
#include <stdexcept>

namespace core {

class Error : public std::runtime_error {
  public:
    explicit Error(const QString& text) : std::runtime_error(text.toStdString()) {}
    explicit Error(const std::string& text) : std::runtime_error(text) {}
    explicit Error(const char* text) : std::runtime_error(text) {}
    QString message() const { return QString::fromUtf8(what()); }
};

// Refused connection, unresolved name, reset, any socket failure.
class NetworkError : public Error {
  public:
    // What went wrong, for the window to say it in the user's words; the text
    // stays the technical detail.
    enum class Kind {
        Other,
        HostNotFound,  // the name resolves nowhere
        Refused,       // no connection could be made
        TimedOut,
        Tls,         // the secure connection failed (certificate, handshake)
        TooLarge,    // the answer is larger than the caller allows
        Cancelled,   // the caller gave up on it
        HttpStatus,  // the server answered with an error status
    };

    explicit NetworkError(const QString& text, Kind kind = Kind::Other)
        : Error(text), kind_(kind) {}
    explicit NetworkError(const std::string& text, Kind kind = Kind::Other)
        : Error(text), kind_(kind) {}
    explicit NetworkError(const char* text, Kind kind = Kind::Other) : Error(text), kind_(kind) {}
    Kind kind() const { return kind_; }

  private:
    Kind kind_;
};

// Nothing arrived (or no connection was made) within the time-out.
class TimeoutError : public NetworkError {
  public:
    explicit TimeoutError(const QString& text) : NetworkError(text, Kind::TimedOut) {}
    explicit TimeoutError(const std::string& text) : NetworkError(text, Kind::TimedOut) {}
    explicit TimeoutError(const char* text) : NetworkError(text, Kind::TimedOut) {}
};

// A reply or datagram that does not follow its format.
class FormatError : public Error {
  public:
    using Error::Error;
};

// The directory answered with messages instead of a station list.
class DirectoryError : public Error {
  public:
    using Error::Error;
};

// The directory refuses the list: this address is not logged in, or the password was wrong.
class NotLoggedIn : public DirectoryError {
  public:
    using DirectoryError::DirectoryError;
};

class ProxyError : public NetworkError {
  public:
    using NetworkError::NetworkError;
};

class ProxyBadPassword : public ProxyError {
  public:
    using ProxyError::ProxyError;
};

class ProxyBusy : public ProxyError {
  public:
    using ProxyError::ProxyError;
};

// The GSM codec could not be loaded or refused its input.
class CodecError : public Error {
  public:
    using Error::Error;
};

}  // namespace core
