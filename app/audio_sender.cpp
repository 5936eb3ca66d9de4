/*
 * Paces blocks from a capture callback out to a user callback on a dedicated thread. offer()
 * copies a block into a lock-free ring and wakes the thread, whose loop pops it, waits for its
 * send time and calls the current callback. Losses travel through a second ring, so that logging
 * happens on the sender thread. Everything the thread touches lives in a shared State, which lets
 * a thread that stop() gave up on finish after its TxSender is gone. The finished flag, under
 * done_mutex, decides whether start() may launch another thread.
 */
#include "app/audio_sender.h"

#include "core/debug_log.h"
#include "core/thread_end.h"

#include <semaphore.h>
#include <QString>
#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <stdexcept>

namespace app {

namespace {

// The semaphore remembers posts, so a wake() that arrives just before the wait begins still ends
// it at once.
class MonotonicClock final : public SenderClock {
  public:
    MonotonicClock() { sem_init(&wake_, 0, 0); }
    ~MonotonicClock() override { sem_destroy(&wake_); }

    double now() override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
    }

    void sleep_until(double deadline) override {
        timespec ts{};
        const double secs = std::floor(deadline);
        ts.tv_sec = static_cast<time_t>(secs);
        // The clamp keeps rounding from producing a full 1,000,000,000 ns, which the wait would
        // reject as invalid. A deadline of 12.5 gives 12 s and 500,000,000 ns.
        ts.tv_nsec = std::min(static_cast<long>((deadline - secs) * 1e9), 999'999'999L);
        // The deadline is absolute, so retrying after a signal does not lengthen the wait. A
        // timeout ends the loop as well.
        while (sem_clockwait(&wake_, CLOCK_MONOTONIC, &ts) != 0 && errno == EINTR) {
        }
        // One return covers every wake-up so far; the caller looks at what changed.
        while (sem_trywait(&wake_) == 0) {
        }
    }

    void wake() override { sem_post(&wake_); }

  private:
    sem_t wake_;
};

// Carries the running total as it was at the loss, since the counter may have moved on by the time
// the line is written.
struct LossEvent {
    TxSender::Loss why = TxSender::Loss::QueueFull;
    int total = 0;
};

}  // namespace

std::shared_ptr<SenderClock> make_monotonic_clock() {
    return std::make_shared<MonotonicClock>();
}

struct TxSender::State {
    explicit State(std::shared_ptr<SenderClock> c) : clock(std::move(c)) {}

    const std::shared_ptr<SenderClock> clock;
    SpscRing<Block, QUEUE_BLOCKS> queue;
    // Losses waiting for their debug line. A few seconds' worth: beyond that
    // the count stays right and only lines are missing.
    SpscRing<LossEvent, 64> losses;
    std::atomic<int> lost{0};
    std::atomic<bool> stopping{false};

    // Mirrors whether fn is set, so has_on_block() can answer without taking fn_mutex.
    std::atomic<bool> has_fn{false};
    std::mutex fn_mutex;
    std::shared_ptr<const BlockFn> fn;  // guarded by fn_mutex

    std::mutex done_mutex;
    std::condition_variable done_cv;
    // Starts true because no thread exists yet; start() clears it and run() sets it again on its
    // way out.
    bool finished = true;  // guarded by done_mutex
};

namespace {

// Events are popped even when logging is off, so old ones do not fill the ring and turn up later.
void report_losses(TxSender::State& st) {
    LossEvent e;
    while (st.losses.pop(e)) {
        if (core::debug_log::mode() == core::debug_log::Mode::Off) continue;
        core::debug_log::write_line(QStringLiteral("audio TX: bloque perdido (%1), total %2")
                                        .arg(QString::fromUtf8(TxSender::reason_text(e.why)))
                                        .arg(e.total));
    }
}

void deliver(TxSender::State& st, const TxSender::Block& block) {
    std::shared_ptr<const TxSender::BlockFn> fn;
    {
        // Only the pointer is copied under the lock. The callback then runs unlocked, so it may
        // call set_on_block() itself, and the copy keeps it alive if it is replaced meanwhile.
        std::lock_guard lock(st.fn_mutex);
        fn = st.fn;
    }
    if (!fn || !*fn) return;
    QByteArray bytes(TxSender::BLOCK * 2, Qt::Uninitialized);
    qToLittleEndian<std::int16_t>(block.data(), TxSender::BLOCK, bytes.data());
    // An exception that escaped the thread function would terminate the program, so unknown types
    // are swallowed too.
    try {
        (*fn)(bytes);
    } catch (const std::exception& e) {
        // A failed send loses this block only; the next one is tried as usual.
        if (core::debug_log::mode() != core::debug_log::Mode::Off)
            core::debug_log::write_line(
                QStringLiteral("audio TX: envío fallido (%1)").arg(QString::fromUtf8(e.what())));
    } catch (...) {
    }
}

// Takes the state by value: this reference keeps it alive for the whole life of the thread, even a
// detached one.
void run(std::shared_ptr<TxSender::State> st) {
    SenderClock& clock = *st->clock;
    TxSender::Block block;
    double next = 0;  // next send time; 0 while no transmission is in progress
    while (!st->stopping.load()) {
        report_losses(*st);
        const double deadline = clock.now() + TxSender::IDLE;
        bool got = st->queue.pop(block);
        // sleep_until() may return early, so the queue, the flag and the time are all checked
        // again after each return.
        while (!got && !st->stopping.load() && clock.now() < deadline) {
            clock.sleep_until(deadline);
            got = st->queue.pop(block);
        }
        if (st->stopping.load()) break;
        if (!got) {
            next = 0;  // the transmission has ended
            continue;
        }
        const double now = clock.now();
        // The first block waits two periods while others queue up behind it. Popped at 10.00, it
        // is sent at 10.16 and the next is due at 10.24.
        if (next == 0) next = now + TxSender::TX_PREFILL * TxSender::PERIOD;
        if (next > now) {
            while (!st->stopping.load() && clock.now() < next) clock.sleep_until(next);
            if (st->stopping.load()) break;
        } else if (now - next > TxSender::PERIOD) {
            // A delay of up to one period keeps the schedule: due at 10.24 but ready at 10.30, a
            // block goes at once and the next stays due at 10.32. Ready at 10.40, it is 0.16 late,
            // so the schedule restarts there and the next is due at 10.48.
            next = now;  // too far behind to catch up: start the schedule again
        }
        // Advancing from the planned time, not the actual one, keeps small wake-up delays from
        // adding up.
        next += TxSender::PERIOD;
        deliver(*st, block);
    }
    report_losses(*st);
    {
        std::lock_guard lock(st->done_mutex);
        st->finished = true;
    }
    st->done_cv.notify_all();
}

}  // namespace

TxSender::TxSender(std::shared_ptr<SenderClock> clock)
    : state_(std::make_shared<State>(clock ? std::move(clock) : make_monotonic_clock())) {}

TxSender::~TxSender() {
    stop();
}

void TxSender::set_on_block(BlockFn fn) {
    // An empty function is stored as a null holder, so has_fn and deliver() agree that there is no
    // callback.
    auto holder = fn ? std::make_shared<const BlockFn>(std::move(fn)) : nullptr;
    std::lock_guard lock(state_->fn_mutex);
    state_->has_fn.store(holder != nullptr);
    state_->fn = std::move(holder);
}

bool TxSender::has_on_block() const {
    return state_->has_fn.load(std::memory_order_relaxed);
}

// The caller must supply BLOCK samples; they are copied before this returns, so its buffer can be
// reused at once.
bool TxSender::offer(const std::int16_t* block) {
    const bool taken = state_->queue.push_with(
        [block](Block& slot) { std::memcpy(slot.data(), block, sizeof(Block)); });
    if (!taken) return false;
    state_->clock->wake();
    return true;
}

void TxSender::count_lost(Loss why) {
    const int total = state_->lost.fetch_add(1, std::memory_order_relaxed) + 1;
    // The result is ignored on purpose: with the ring full, only the debug line is lost, as the
    // counter has already moved.
    state_->losses.push(LossEvent{why, total});
}

int TxSender::lost() const {
    return state_->lost.load(std::memory_order_relaxed);
}

int TxSender::queued() const {
    return static_cast<int>(state_->queue.size());
}

void TxSender::start() {
    // A thread that has ended by itself is still joinable, so the flag tells it from a running
    // one; the join below then collects it.
    if (thread_.joinable()) {
        std::lock_guard lock(state_->done_mutex);
        if (!state_->finished) return;  // running
    }
    if (thread_.joinable()) thread_.join();
    {
        // Catches a thread that stop() detached: thread_ is no longer joinable, yet finished is
        // still false.
        std::lock_guard lock(state_->done_mutex);
        if (!state_->finished)
            throw std::logic_error("audio sender: the previous thread has not ended yet");
        state_->finished = false;
    }
    // Cleared only after the check above, since clearing it earlier could set an abandoned thread
    // sending again.
    state_->stopping.store(false);
    // Blocks left from before a stop belong to a transmission that has ended.
    // Neither side of the queue runs now.
    Block stale;
    while (state_->queue.pop(stale)) {
    }
    try {
        thread_ = std::thread(run, state_);
    } catch (...) {
        // No thread will run to set the flag, so it is restored here; otherwise running() would
        // stay true and later starts would throw.
        std::lock_guard lock(state_->done_mutex);
        state_->finished = true;
        throw;
    }
}

void TxSender::request_stop() {
    // The flag is set before the wake, so the woken thread finds it and leaves its wait.
    state_->stopping.store(true);
    state_->clock->wake();
}

bool TxSender::stop(double wait) {
    request_stop();
    // Nothing to join means the thread was never started, was already joined or was detached; only
    // the last can still be running.
    if (!thread_.joinable()) return !running();
    // Detached when stopped from within on_block (the thread ends after it
    // returns) or stuck there; it holds the state it uses.
    return core::end_thread(thread_, state_->done_mutex, state_->done_cv,
                            core::deadline_after(wait),
                            [this] { return state_->finished; }) == core::ThreadEnd::Joined;
}

bool TxSender::running() const {
    std::lock_guard lock(state_->done_mutex);
    return !state_->finished;
}

const char* TxSender::reason_text(Loss why) {
    switch (why) {
        case Loss::CaptureOverflow:
            return "overflow de captura";
        case Loss::QueueFull:
            return "cola de TX llena";
    }
    return "?";
}

}  // namespace app
