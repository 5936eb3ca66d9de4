#include "app/audio_queues.h"

#include <QtEndian>
#include <algorithm>
#include <cstring>

namespace app {

OutputQueue::OutputQueue() : samples_(new std::int16_t[SAMPLE_CAPACITY]()) {}

template <typename Copy>
bool OutputQueue::push_with(std::size_t count, Copy copy) {
    if (count == 0) return true;
    std::lock_guard lock(producer_mutex_);
    const std::size_t tail = item_tail_.load(std::memory_order_relaxed);
    if (tail - item_head_.load(std::memory_order_acquire) >= MAX_ITEMS) return false;
    // Acquire: the callback has finished reading whatever space this frees.
    const std::size_t used = write_pos_ - read_pos_.load(std::memory_order_acquire);
    if (count > SAMPLE_CAPACITY - used) return false;

    const std::size_t start = write_pos_ % SAMPLE_CAPACITY;
    const std::size_t first = std::min(count, SAMPLE_CAPACITY - start);
    copy(samples_.get() + start, 0, first);
    if (first < count) copy(samples_.get(), first, count - first);
    write_pos_ += count;
    lengths_[tail % LENGTH_SLOTS] = static_cast<std::uint32_t>(count);
    // Release: the samples and the length are in place before the item shows.
    item_tail_.store(tail + 1, std::memory_order_release);
    return true;
}

bool OutputQueue::push(const std::int16_t* samples, std::size_t count) {
    return push_with(count, [samples](std::int16_t* dest, std::size_t from, std::size_t n) {
        std::memcpy(dest, samples + from, n * sizeof(std::int16_t));
    });
}

bool OutputQueue::push_le(const char* bytes, std::size_t count) {
    return push_with(count, [bytes](std::int16_t* dest, std::size_t from, std::size_t n) {
        qFromLittleEndian<std::int16_t>(bytes + 2 * from, static_cast<qsizetype>(n), dest);
    });
}

void OutputQueue::fill(std::int16_t* out, std::size_t count) {
    std::size_t head = item_head_.load(std::memory_order_relaxed);
    const std::size_t tail = item_tail_.load(std::memory_order_acquire);
    std::size_t read = read_pos_.load(std::memory_order_relaxed);
    std::size_t got = 0;
    while (got < count && head != tail) {
        const std::size_t left = lengths_[head % LENGTH_SLOTS] - head_used_;
        const std::size_t take = std::min(left, count - got);
        const std::size_t start = read % SAMPLE_CAPACITY;
        const std::size_t first = std::min(take, SAMPLE_CAPACITY - start);
        std::memcpy(out + got, samples_.get() + start, first * sizeof(std::int16_t));
        if (first < take)
            std::memcpy(out + got + first, samples_.get(), (take - first) * sizeof(std::int16_t));
        read += take;
        got += take;
        if (take == left) {
            ++head;
            head_used_ = 0;
        } else {
            head_used_ += take;  // the rest of this run stays at the head
        }
    }
    read_pos_.store(read, std::memory_order_release);
    item_head_.store(head, std::memory_order_release);
    if (got < count) std::memset(out + got, 0, (count - got) * sizeof(std::int16_t));
}

int OutputQueue::size() const {
    const std::size_t head = item_head_.load(std::memory_order_acquire);
    return static_cast<int>(item_tail_.load(std::memory_order_acquire) - head);
}

}  // namespace app
