/*
 * Cuts a byte stream into blocks: next() takes a header, then as many payload bytes as it
 * announces, both through read_exact, which keeps surplus bytes in buffer_ for the following call.
 */
#include "core/proxy_reader.h"

#include "core/errors.h"

#include <QtEndian>
#include <utility>

namespace core::proxy {

BlockReader::BlockReader(ReadFn read, std::uint32_t max_block)
    : read_(std::move(read)), max_block_(max_block) {}

QByteArray BlockReader::read_exact(int n) {
    while (buffer_.size() < n) {
        // Read ahead a little so a stream of small blocks costs one call each, not two.
        const QByteArray more = read_(qMax<int>(n - buffer_.size(), 4096));
        if (more.isEmpty()) {
            throw ProxyError(
                QStringLiteral("el proxy cerro tras %1 de %2 bytes").arg(buffer_.size()).arg(n));
        }
        buffer_ += more;
    }
    QByteArray out = buffer_.left(n);
    buffer_.remove(0, n);
    return out;
}

Block BlockReader::next() {
    const QByteArray header = read_exact(HEADER_SIZE);
    const auto* h = reinterpret_cast<const uchar*>(header.constData());
    // The length follows the type byte and four address bytes, low byte first: 2C 01 00 00 is 300.
    const quint32 size = qFromLittleEndian<quint32>(h + 5);
    // Checked before the payload is requested, so read_exact never waits for or stores more than
    // the limit allows.
    if (size > max_block_) {
        throw ProxyError(QStringLiteral("bloque de %1 bytes, tope %2").arg(size).arg(max_block_));
    }
    Block block;
    block.type = h[0];
    block.address = QStringLiteral("%1.%2.%3.%4").arg(h[1]).arg(h[2]).arg(h[3]).arg(h[4]);
    if (size > 0) block.payload = read_exact(static_cast<int>(size));
    return block;
}

}  // namespace core::proxy
