#pragma once
// Ending a worker thread from its owner's stop(): the one idiom every loop of the
// link uses. A thread is joined when it finished in time; it is detached when
// stop() runs on that very thread (a handler that dropped the last reference) or
// when it is stuck past the wait (in a name lookup or a handler). A detached
// thread must own, through shared pointers, everything it still touches.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace core {

enum class ThreadEnd {
    NotStarted,  // nothing ran: the owner cleans up itself
    Joined,      // the thread is gone
    Detached,    // the thread may still run and cleans up after itself
};

// The moment `seconds` from now, for waits configured in seconds.
inline std::chrono::steady_clock::time_point deadline_after(double seconds) {
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
               std::chrono::duration<double>(seconds));
}

// Joins `t` unless the caller is `t` itself.
inline ThreadEnd end_thread(std::thread& t) {
    if (!t.joinable()) return ThreadEnd::NotStarted;
    if (t.get_id() == std::this_thread::get_id()) {
        t.detach();
        return ThreadEnd::Detached;
    }
    t.join();
    return ThreadEnd::Joined;
}

// Waits until `finished()` holds (checked under `mutex`, signalled through `cv`)
// or `deadline` passes, then joins or detaches `t`.
template <class Clock, class Duration, class Finished>
ThreadEnd end_thread(std::thread& t, std::mutex& mutex, std::condition_variable& cv,
                     std::chrono::time_point<Clock, Duration> deadline, Finished finished) {
    if (!t.joinable() || t.get_id() == std::this_thread::get_id()) return end_thread(t);
    bool done;
    {
        std::unique_lock lock(mutex);
        done = cv.wait_until(lock, deadline, finished);
    }
    if (done) {
        t.join();
        return ThreadEnd::Joined;
    }
    t.detach();
    return ThreadEnd::Detached;
}

}  // namespace core
