#pragma once
// A byte-stream connection as the directory client sees it: a plain TCP
// connection or the proxy tunnel's directory channel.

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

namespace core::net {

class Connection {
public:
    virtual ~Connection() = default;
    // Read time-out in seconds (fractions allowed).
    virtual void set_timeout(double seconds) = 0;
    // Sends every byte or throws NetworkError.
    virtual void send_all(const QByteArray& data) = 0;
    // At least one byte, or empty at the end of the stream. Throws TimeoutError
    // when nothing arrives within the time-out, NetworkError on other failures.
    virtual QByteArray recv(int max_bytes) = 0;
    virtual void close() = 0;
};

using ConnectionFactory = std::function<std::unique_ptr<Connection>(const QString& host, int port)>;

}  // namespace core::net
