#pragma once
// GSM 06.10 full-rate codec: a thin adapter over libgsm, loaded at run time.
// One object holds one encoder or decoder state; use it from one thread at a time.

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <cstdint>
#include <span>

namespace core {

namespace gsm_loader {
struct Api;
}

class Gsm {
  public:
    static constexpr int FRAME_SAMPLES = 160;
    static constexpr int FRAME_BYTES = 33;

    // Loads libgsm on first use and creates one state. Throws CodecError.
    Gsm();
    ~Gsm();
    Gsm(const Gsm&) = delete;
    Gsm& operator=(const Gsm&) = delete;

    // 320 bytes of 16-bit little-endian PCM (160 samples) -> 33 bytes.
    QByteArray encode(const QByteArray& pcm);
    QByteArray encode(std::span<const std::int16_t> samples);
    // 33 bytes -> 320 bytes of 16-bit little-endian PCM. Throws CodecError.
    QByteArray decode(const QByteArray& frame);
    // Releases the state; later calls do nothing. encode/decode after close()
    // throw CodecError.
    void close();

    // The library names tried on this platform, in order.
    static QStringList library_names();

  private:
    void* live_state() const;

    const gsm_loader::Api* api_ = nullptr;  // the process-wide library, never unloaded
    void* state_ = nullptr;
};

}  // namespace core
