#pragma once
// The sender thread: passes captured blocks on to the block callback on a
// steady clock. Capture arrives in bursts, and sending at that rhythm empties
// the peer's jitter buffer and cuts the sound, so a transmission starts two
// periods late and then sends one block per period.

#include "app/audio_queues.h"

#include <QByteArray>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace app {

// The sender's time and its one way of waiting. Tests replace it with a
// virtual clock, so that the pacing rule is checked exactly.
class SenderClock {
  public:
    virtual ~SenderClock() = default;
    // Seconds on a monotonic scale.
    virtual double now() = 0;
    // Returns at the deadline, or earlier once wake() has been called (since
    // the last return); may also return early for no reason.
    virtual void sleep_until(double deadline) = 0;
    // Called from the input callback: must never block.
    virtual void wake() = 0;
};

// The production clock: CLOCK_MONOTONIC, woken through a POSIX semaphore
// (sem_post never blocks and is safe on a real-time thread).
std::shared_ptr<SenderClock> make_monotonic_clock();

class TxSender {
  public:
    static constexpr int BLOCK = 640;
    static constexpr double PERIOD = 0.08;
    static constexpr int TX_PREFILL = 2;
    // A transmission has ended when no block came for this long.
    static constexpr double IDLE = 0.2;
    static constexpr std::size_t QUEUE_BLOCKS = 20;

    using Block = std::array<std::int16_t, BLOCK>;
    using BlockFn = std::function<void(const QByteArray& block)>;

    enum class Loss : std::uint8_t { CaptureOverflow, QueueFull };

    explicit TxSender(std::shared_ptr<SenderClock> clock = nullptr);
    // stop().
    ~TxSender();
    TxSender(const TxSender&) = delete;
    TxSender& operator=(const TxSender&) = delete;

    // Any thread; takes effect from the next block sent.
    void set_on_block(BlockFn fn);
    bool has_on_block() const;

    // Input callback side (one thread at a time), never waits: false when the
    // send queue is full, and the block is not taken.
    bool offer(const std::int16_t* block);
    // Input callback side: one captured block lost. Counted at once; the line
    // for PARLONET_DEBUG is written later by the sender thread.
    void count_lost(Loss why);
    int lost() const;
    int queued() const;

    // Starts the thread; does nothing while it runs. Throws std::logic_error
    // if a previous thread was abandoned by stop() and has still not ended.
    void start();
    // Sets the stop flag and waits up to `wait` seconds of real time for the
    // thread. True when it has ended; otherwise it is left to end by itself
    // (it holds everything it uses) and no further block is sent.
    bool stop(double wait = 1.0);
    // Sets the stop flag and wakes the thread; never waits. Any thread.
    void request_stop();
    bool running() const;

    static const char* reason_text(Loss why);

    struct State;

  private:
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace app
