#pragma once
// The proxy tunnel's wire format: the block types, one block's header and
// payload, the pieces of directory data, and the password handshake answer.

#include <QByteArray>
#include <QList>
#include <QString>

namespace core::proxy {

inline constexpr int PORT = 8100;

// Block types.
inline constexpr int TCP_OPEN = 1;     // client -> proxy: open the directory connection
inline constexpr int TCP_DATA = 2;     // both ways: bytes of the directory connection
inline constexpr int TCP_CLOSE = 3;    // both ways: the directory connection is closed
inline constexpr int TCP_STATUS = 4;   // proxy -> client: ignored
inline constexpr int UDP_DATA = 5;     // both ways: a datagram to/from port 5198 of the address
inline constexpr int UDP_CONTROL = 6;  // both ways: a datagram to/from port 5199 of the address
inline constexpr int SYSTEM = 7;       // proxy -> client: refused, the first payload byte says why

// SYSTEM codes.
inline constexpr int BAD_PASSWORD = 1;
inline constexpr int ACCESS_DENIED = 2;  // busy with another client

inline constexpr int MAX_DATA = 5000;    // largest TCP_DATA payload we send
inline constexpr int MAX_BLOCK = 16384;  // largest payload we accept
inline constexpr int HEADER_SIZE = 9;
inline constexpr int NONCE_SIZE = 8;

// What public proxies expect; peers speak it, so it is the default whenever no
// password of the user's own is set.
inline constexpr char PROXY_DEFAULT_PASSWORD[] = "GRANTE";

struct Block {
    int type = 0;
    QString address;  // dotted IPv4
    QByteArray payload;
};

// One block: type, the address in network order, the size little-endian, the
// payload. Throws NetworkError for an address that is not dotted IPv4.
QByteArray encode(int type, const QString& address = QStringLiteral("0.0.0.0"),
                  const QByteArray& payload = {});

// data in pieces of at most size bytes; data of size bytes or fewer, even empty,
// is one piece.
QList<QByteArray> chunks(const QByteArray& data, int size = MAX_DATA);

// The handshake answer: the callsign upper-cased in ISO-8859-1, LF, and the MD5
// of the upper-cased password (UTF-8) followed by the nonce. Throws ProxyError
// for a callsign that ISO-8859-1 cannot hold or that holds a line feed: sending
// it anyway would log in as somebody else.
QByteArray auth_response(const QString& callsign, const QString& password, const QByteArray& nonce);

}  // namespace core::proxy
