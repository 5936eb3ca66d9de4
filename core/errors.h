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
    using Error::Error;
};

// Nothing arrived (or no connection was made) within the time-out.
class TimeoutError : public NetworkError {
public:
    using NetworkError::NetworkError;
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
