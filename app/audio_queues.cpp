/*
 * Moves sample runs from producers to one real-time consumer through a circular sample buffer and
 * a parallel ring of run lengths. A push copies samples, records the length, and only then
 * publishes the item by advancing the item tail; fill() walks items from the head, copies out what
 * the request and the voice budget allow, and gives the space back. Positions are counters that
 * only grow and are reduced modulo the ring size at each access. Producers share a mutex, while
 * the consumer synchronises with them through atomics alone.
 */
#include "app/audio_queues.h"

#include <QtEndian>
#include <algorithm>
#include <cstring>

namespace app {

OutputQueue::OutputQueue() : samples_(new std::int16_t[SAMPLE_CAPACITY]()) {}

template <typename Copy>
bool OutputQueue::push_with(std::size_t count, Kind kind, Copy copy) {
    if (count == 0) return true;
    std::lock_guard lock(producer_mutex_);
    const std::size_t tail = item_tail_.load(std::memory_order_relaxed);
    if (tail - item_head_.load(std::memory_order_acquire) >= MAX_ITEMS) return false;
    // Acquire: the callback has finished reading whatever space this frees.
    const std::size_t used = write_pos_ - read_pos_.load(std::memory_order_acquire);
    if (count > SAMPLE_CAPACITY - used) return false;

    // A run may wrap past the end, so it is copied in up to two pieces. With write_pos_ at 65500
    // and 160 samples, 36 go at the end and 124 at the front.
    const std::size_t start = write_pos_ % SAMPLE_CAPACITY;
    const std::size_t first = std::min(count, SAMPLE_CAPACITY - start);
    copy(samples_.get() + start, 0, first);
    if (first < count) copy(samples_.get(), first, count - first);
    write_pos_ += count;
    lengths_[tail % LENGTH_SLOTS] =
        static_cast<std::uint32_t>(count) | (kind == Kind::Tone ? TONE_BIT : 0);
    // Release: the samples and the length are in place before the item shows.
    item_tail_.store(tail + 1, std::memory_order_release);
    // After the item, so a reader that sees the count also sees the item.
    if (kind == Kind::Voice) voice_pushed_.fetch_add(count, std::memory_order_release);
    return true;
}

bool OutputQueue::push(const std::int16_t* samples, std::size_t count, Kind kind) {
    return push_with(count, kind, [samples](std::int16_t* dest, std::size_t from, std::size_t n) {
        std::memcpy(dest, samples + from, n * sizeof(std::int16_t));
    });
}

OutputQueue::Filled OutputQueue::fill(std::int16_t* out, std::size_t count,
                                      std::uint64_t voice_budget) {
    std::size_t head = item_head_.load(std::memory_order_relaxed);
    const std::size_t tail = item_tail_.load(std::memory_order_acquire);
    std::size_t read = read_pos_.load(std::memory_order_relaxed);
    Filled got;
    while (got.samples < count && head != tail) {
        const std::uint32_t entry = lengths_[head % LENGTH_SLOTS];
        const bool voice = (entry & TONE_BIT) == 0;
        // Leaving here also guarantees progress: with the budget spent, take would be 0 and the
        // loop would never advance.
        if (voice && got.voice >= voice_budget) break;
        const std::size_t left = (entry & ~TONE_BIT) - head_used_;
        std::size_t take = std::min(left, count - got.samples);
        if (voice)
            take =
                static_cast<std::size_t>(std::min<std::uint64_t>(take, voice_budget - got.voice));
        const std::size_t start = read % SAMPLE_CAPACITY;
        const std::size_t first = std::min(take, SAMPLE_CAPACITY - start);
        std::memcpy(out + got.samples, samples_.get() + start, first * sizeof(std::int16_t));
        if (first < take)
            std::memcpy(out + got.samples + first, samples_.get(),
                        (take - first) * sizeof(std::int16_t));
        read += take;
        got.samples += take;
        if (voice) got.voice += take;
        // With 160-sample items and a request for 256, the first item is used up and 96 samples
        // come from the second. head_used_ becomes 96, so the next call finds 64 left.
        if (take == left) {
            ++head;
            head_used_ = 0;
        } else {
            head_used_ += take;  // the rest of this run stays at the head
        }
    }
    // Space is released before the item count. A producer checks item_head_ first, so one that
    // sees the freed item also sees its freed samples.
    read_pos_.store(read, std::memory_order_release);
    item_head_.store(head, std::memory_order_release);
    if (got.samples < count)
        std::memset(out + got.samples, 0, (count - got.samples) * sizeof(std::int16_t));
    return got;
}

int OutputQueue::size() const {
    // Head is read before tail: a later tail is never behind that head, so the unsigned difference
    // cannot wrap below zero.
    const std::size_t head = item_head_.load(std::memory_order_acquire);
    return static_cast<int>(item_tail_.load(std::memory_order_acquire) - head);
}

std::uint64_t OutputQueue::voice_pushed() const {
    return voice_pushed_.load(std::memory_order_acquire);
}

}  // namespace app
