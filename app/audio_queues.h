#pragma once
// The queues between the sound card's callbacks and the rest of the program.
// The callbacks run on the audio library's real-time threads, so their side of
// every queue is lock-free and never allocates: a locked or slow queue there
// is heard as a click or a gap.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace app {

// One producer, one consumer, fixed capacity, no allocation after construction.
// push() and pop() copy the element; each side must stay on one thread at a time.
template <typename T, std::size_t N>
class SpscRing {
  public:
    static constexpr std::size_t CAPACITY = N;

    // False, and nothing changes, when the ring is full.
    bool push(const T& item) {
        return push_with([&item](T& slot) { slot = item; });
    }

    // Like push(), with write(T& slot) filling the free slot in place.
    template <typename Write>
    bool push_with(Write&& write) {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        if (tail - head_.load(std::memory_order_acquire) >= N) return false;
        write(slots_[tail % N]);
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }

    // False when the ring is empty.
    bool pop(T& out) {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire)) return false;
        out = slots_[head % N];
        head_.store(head + 1, std::memory_order_release);
        return true;
    }

    // Exact when neither side is busy, a snapshot otherwise.
    std::size_t size() const {
        const std::size_t head = head_.load(std::memory_order_acquire);
        return tail_.load(std::memory_order_acquire) - head;
    }
    bool empty() const { return size() == 0; }

  private:
    std::array<T, N> slots_{};
    // Counters only grow; the slot is the counter modulo N.
    alignas(64) std::atomic<std::size_t> head_{0};
    alignas(64) std::atomic<std::size_t> tail_{0};
};

// Received audio waiting for the output callback: at most MAX_ITEMS runs of
// samples of any length. The output callback takes whole runs from the head
// until it has what it wants; the unused rest of the last run stays at the
// head (still one item) and plays next. play() and beep() may push from
// different threads: they take a mutex among themselves, which the callback
// never touches.
//
// Each run is voice (received from the peer) or a local tone. Only voice
// counts for the playout rules: the callback learns of new voice from
// voice_pushed() and gives fill() a budget of voice it may play, so voice
// pushed after it decided (or held back) waits while tones ahead still play.
class OutputQueue {
  public:
    static constexpr int MAX_ITEMS = 50;
    // Room for the samples of all items. Normal items are 160-sample frames
    // (50 of them are one second); a single push longer than this is dropped.
    static constexpr std::size_t SAMPLE_CAPACITY = std::size_t{1} << 16;

    enum class Kind : std::uint8_t { Voice, Tone };

    // What one fill() took from the queue; the rest of the request was silence.
    struct Filled {
        std::size_t samples = 0;
        std::size_t voice = 0;  // of which voice
    };

    OutputQueue();
    OutputQueue(const OutputQueue&) = delete;
    OutputQueue& operator=(const OutputQueue&) = delete;

    // Any thread. False, and the audio dropped, when MAX_ITEMS are waiting or
    // the samples would not fit. An empty run is not queued (true).
    bool push(const std::int16_t* samples, std::size_t count, Kind kind = Kind::Voice);

    static constexpr std::uint64_t ANY_VOICE = ~std::uint64_t{0};

    // Output callback only: writes exactly count samples to out, silence once
    // the queue runs dry. It plays at most voice_budget samples of voice and
    // stops at the voice beyond them, so only tones ahead of that play.
    Filled fill(std::int16_t* out, std::size_t count, std::uint64_t voice_budget = ANY_VOICE);

    // Items waiting, a partly played one included.
    int size() const;
    // Voice samples ever queued. Read it before fill(): whatever it counts is
    // then visible to that fill(), and more may be by the time fill() runs.
    std::uint64_t voice_pushed() const;

  private:
    static constexpr std::size_t LENGTH_SLOTS = 64;  // > MAX_ITEMS, a power of two
    static constexpr std::uint32_t TONE_BIT = std::uint32_t{1} << 31;  // in lengths_
    static_assert((SAMPLE_CAPACITY & (SAMPLE_CAPACITY - 1)) == 0);
    static_assert(SAMPLE_CAPACITY < TONE_BIT);

    template <typename Copy>
    bool push_with(std::size_t count, Kind kind, Copy copy);

    std::mutex producer_mutex_;
    std::size_t write_pos_ = 0;  // guarded by producer_mutex_
    std::size_t head_used_ = 0;  // consumer only: samples already played of the head item
    std::unique_ptr<std::int16_t[]> samples_;
    // Length of each item, with TONE_BIT set for tones.
    std::array<std::uint32_t, LENGTH_SLOTS> lengths_{};
    alignas(64) std::atomic<std::size_t> read_pos_{0};
    alignas(64) std::atomic<std::size_t> item_head_{0};
    alignas(64) std::atomic<std::size_t> item_tail_{0};
    alignas(64) std::atomic<std::uint64_t> voice_pushed_{0};
};

}  // namespace app
