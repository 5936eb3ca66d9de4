#pragma once
// Blocks out of the proxy's byte stream, whatever pieces the stream comes in.

#include "core/proxy_block.h"

#include <QByteArray>
#include <cstdint>
#include <functional>

namespace core::proxy {

// Reads blocks from a byte stream. read(max) returns up to max bytes, empty at
// the end of the stream, and may throw NetworkError.
class BlockReader {
  public:
    using ReadFn = std::function<QByteArray(int max_bytes)>;

    explicit BlockReader(ReadFn read, std::uint32_t max_block = MAX_BLOCK);

    // Exactly n bytes. ProxyError "el proxy cerro tras {got} de {n} bytes" when
    // the stream ends first.
    QByteArray read_exact(int n);
    // The next block. ProxyError "bloque de {size} bytes, tope {max}" for a
    // payload over the limit (nothing of it is read), or as read_exact.
    Block next();

  private:
    ReadFn read_;
    std::uint32_t max_block_;
    QByteArray buffer_;
};

}  // namespace core::proxy
