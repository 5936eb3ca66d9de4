#pragma once
// The sound card side of a QSO: microphone capture in 640-sample blocks handed
// on, evenly paced, to the block callback while push-to-talk is on; playback
// of received frames from a bounded queue, each transmission starting after a
// short playout delay so that late packets leave no gap; the levels for the
// meters; and the local end-of-reception tone. 8 kHz mono signed 16-bit throughout, on
// PortAudio streams with callbacks.

#include "app/audio_queues.h"
#include "app/audio_sender.h"
#include "core/errors.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace app {

// A stream could not be opened or started. The text (Spanish, for details)
// names the stream, the device index and PortAudio's own text; the parts are
// there for the window's message.
class AudioError : public core::Error {
  public:
    enum class Stream { Input, Output };

    AudioError(Stream stream, int device, const QString& detail);

    Stream stream() const { return stream_; }
    // The index asked for, -1 for the system default.
    int device() const { return device_; }
    // PortAudio's text, or ours where PortAudio gives none.
    const QString& detail() const { return detail_; }

  private:
    Stream stream_;
    int device_;
    QString detail_;
};

// Lets tests drive the sender on a virtual clock and compare playout delays;
// production keeps the defaults.
struct AudioOptions {
    // Received voice arrives in 80 ms packets, some of them late. The first
    // voice of a transmission waits this long before it plays, so that later
    // packets have that much slack; from then on it plays steadily.
    static constexpr double PLAYOUT_DELAY = 0.16;
    // Voice after at least this much time without any starts a new
    // transmission (the window's end-of-reception gap).
    static constexpr double TRANSMISSION_GAP = 0.6;

    std::shared_ptr<SenderClock> clock;    // empty: the monotonic clock
    double playout_delay = PLAYOUT_DELAY;  // 0: play whatever is queued at once
    // Tests only: runs in process_output() after it has decided what to play
    // and before it takes it from the queue, to place a push in that window.
    std::function<void()> before_fill;
};

class AudioIO {
  public:
    static constexpr int RATE = 8000;
    static constexpr int BLOCK = TxSender::BLOCK;  // input block, 80 ms
    static constexpr double PERIOD = TxSender::PERIOD;
    static constexpr int TX_PREFILL = TxSender::TX_PREFILL;
    static constexpr double TX_LATENCY = 0.2;  // suggested input latency, s
    static constexpr int ROGER_HZ = 1000;
    static constexpr int ROGER_MS = 120;
    static constexpr double ROGER_GAIN = 0.25;
    static constexpr int OUT_BLOCK = 160;  // one GSM frame
    static constexpr int OUT_QUEUE = OutputQueue::MAX_ITEMS;
    static constexpr int SEND_QUEUE = static_cast<int>(TxSender::QUEUE_BLOCKS);
    static constexpr double PLAYOUT_DELAY = AudioOptions::PLAYOUT_DELAY;
    static constexpr double TRANSMISSION_GAP = AudioOptions::TRANSMISSION_GAP;
    static constexpr int DEFAULT_DEVICE = -1;
    // How long stop() waits for the sender thread.
    static constexpr double STOP_WAIT = 1.0;

    // One captured block: 640 samples as 1280 bytes of signed 16-bit
    // little-endian audio. Called on the sender thread.
    using BlockFn = TxSender::BlockFn;

    // Nothing is opened yet. A device is an index into PortAudio's device list
    // (audio_devices::list()), or -1 for the system default.
    explicit AudioIO(BlockFn on_block = {}, int input_device = DEFAULT_DEVICE,
                     int output_device = DEFAULT_DEVICE, AudioOptions options = {});
    // stop().
    ~AudioIO();
    AudioIO(const AudioIO&) = delete;
    AudioIO& operator=(const AudioIO&) = delete;

    // Any time, any thread; takes effect from the next block.
    void set_on_block(BlockFn fn);

    // Opens the input stream (640-sample blocks, 0.2 s suggested latency) and
    // the output stream (160-sample blocks, the device's default high output
    // latency), starts the sender thread, then the input and the output
    // stream. On any failure throws AudioError and leaves nothing open or
    // running. Does nothing while started.
    void start();
    // Stops and closes both streams, then stops the sender thread, waiting
    // for it at most STOP_WAIT. Safe to call again.
    void stop();
    bool running() const;

    // Push-to-talk: while on, captured blocks go to the block callback.
    void set_ptt(bool on);
    bool ptt() const;

    // Queues received audio (signed 16-bit little-endian bytes, normally one
    // 160-sample frame) and sets rx_level from it. Never waits: dropped when
    // OUT_QUEUE items are waiting. Any thread. The first voice of a
    // transmission plays after the playout delay, the rest as it comes.
    void play(const QByteArray& pcm);
    // Queues the end-of-reception tone while the output stream is open;
    // dropped when the queue is full. Local only, never sent. Not voice: it
    // is never held by the playout delay and starts no transmission.
    void beep();

    // 0..1, for the meters.
    double tx_level() const;
    double rx_level() const;
    // Captured blocks lost (capture overflow or full send queue).
    int tx_lost() const;
    // Captured blocks since construction, PTT or not.
    long captured_blocks() const;
    // Items waiting in the output queue.
    int queued_output() const;
    // Output callbacks that had to pad with silence in the middle of a
    // transmission, i.e. with more of its voice still to come. The hold at
    // the start and the silence that ends a transmission do not count.
    int underruns() const;
    // Seconds of audio the output callback has been asked for since start():
    // the device's own clock, which the playout rules follow.
    double output_time() const;

    int input_device() const { return input_device_; }
    int output_device() const { return output_device_; }

    // 0 for no samples or an RMS below 1; else (dBFS + 42) / 42 clamped to
    // 0..1, so -42 dBFS and below read 0 and full scale reads 1.
    static double level(std::span<const std::int16_t> samples);
    // 960 samples of 1 kHz at a quarter of full scale, with 96-sample ramps
    // at both ends. Computed once per process.
    static const std::vector<std::int16_t>& roger_tone();

    // What the stream callbacks do, public so that tests can drive them with
    // no device. Each must only be called from its stream's callback thread,
    // or by a test while no stream runs. The output side keeps its time in
    // samples asked for, so the playout rules follow the device's own pace.
    void process_input(const std::int16_t* samples, std::size_t count, bool overflow);
    void process_output(std::int16_t* out, std::size_t count);

  private:
    struct Streams;

    void close_streams();

    const int input_device_;
    const int output_device_;
    TxSender sender_;
    OutputQueue output_;
    std::atomic<bool> ptt_{false};
    std::atomic<bool> output_open_{false};
    std::atomic<double> tx_level_{0.0};
    std::atomic<double> rx_level_{0.0};
    std::atomic<long> captured_{0};
    // Playout state, output callback only (and start(), before any callback
    // runs); times are counts of samples the callback was asked for since
    // start().
    struct Playout {
        std::uint64_t delay = 0;  // PLAYOUT_DELAY in samples
        std::uint64_t gap = 0;    // TRANSMISSION_GAP in samples
        std::uint64_t now = 0;
        std::uint64_t voice_seen = 0;    // output_.voice_pushed() at the last callback
        std::uint64_t voice_played = 0;  // voice samples taken from the queue, <= voice_seen
        std::uint64_t last_voice = 0;    // when new voice last showed up
        std::uint64_t hold_from = 0;
        bool in_transmission = false;
        bool holding = false;
        int pending_pads = 0;  // underruns if more of the transmission follows
    } playout_;
    std::atomic<int> underruns_{0};
    std::atomic<std::uint64_t> output_samples_{0};  // playout_.now, for output_time()
    std::function<void()> before_fill_;
    // The block being assembled by the input callback.
    TxSender::Block pending_{};
    std::size_t pending_count_ = 0;

    mutable std::mutex lifecycle_mutex_;  // start/stop; never taken by a callback
    std::unique_ptr<Streams> streams_;    // guarded by lifecycle_mutex_
};

}  // namespace app
