/*
 * Builds the bytes sent to the proxy: whole blocks, payload pieces and the handshake answer.
 * Nothing here keeps state or touches the network.
 */
#include "core/proxy_block.h"

#include "core/errors.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <QCryptographicHash>
#include <QtEndian>
#include <cstring>

namespace core::proxy {

QByteArray encode(int type, const QString& address, const QByteArray& payload) {
    in_addr addr{};
    if (inet_pton(AF_INET, address.toLatin1().constData(), &addr) != 1) {
        throw NetworkError(QStringLiteral("direccion IPv4 invalida: '%1'").arg(address));
    }
    QByteArray block(HEADER_SIZE, Qt::Uninitialized);
    block[0] = static_cast<char>(type);
    std::memcpy(block.data() + 1, &addr.s_addr, 4);  // already in network order
    qToLittleEndian<quint32>(static_cast<quint32>(payload.size()), block.data() + 5);
    block += payload;
    return block;
}

QList<QByteArray> chunks(const QByteArray& data, int size) {
    // A size below 1 would divide by zero or never advance.
    size = qMax(1, size);
    if (data.size() <= size) return {data};
    QList<QByteArray> out;
    // Rounds up: 12000 bytes at 5000 make 3 pieces, the last of 2000.
    out.reserve((data.size() + size - 1) / size);
    for (qsizetype at = 0; at < data.size(); at += size) out.append(data.mid(at, size));
    return out;
}

QByteArray auth_response(const QString& callsign, const QString& password,
                         const QByteArray& nonce) {
    // Checked after upper-casing, which can leave Latin-1: U+00FF becomes U+0178. toLatin1 would
    // silently replace such a character.
    const QString upper = callsign.toUpper();
    for (const QChar c : upper) {
        if (c.unicode() > 0xFF) {
            throw ProxyError(
                QStringLiteral("el indicativo '%1' no se puede escribir en ISO-8859-1").arg(upper));
        }
        if (c == QLatin1Char('\n')) {
            throw ProxyError(QStringLiteral("el indicativo lleva un salto de linea"));
        }
    }
    QCryptographicHash md5(QCryptographicHash::Md5);
    md5.addData(password.toUpper().toUtf8());
    md5.addData(nonce);
    QByteArray answer = upper.toLatin1();
    answer += '\n';
    // The raw 16-byte digest, not hex text.
    answer += md5.result();
    return answer;
}

}  // namespace core::proxy
