#pragma once
// A door a worker thread (a handler, a lab route, a hook) is held at until the
// test opens it; every wait is bounded.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace support {

class Gate {
  public:
    using ms = std::chrono::milliseconds;

    // Worker side: says it arrived, then waits for open(). False when the wait
    // ran out.
    bool pass(ms wait = ms(5000)) {
        std::unique_lock lock(mutex_);
        arrived_ = true;
        cv_.notify_all();
        return cv_.wait_for(lock, wait, [&] { return open_; });
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        cv_.notify_all();
    }
    bool arrived() {
        std::lock_guard lock(mutex_);
        return arrived_;
    }
    // Test side: until a worker has arrived.
    bool wait_arrived(ms wait = ms(2000)) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, wait, [&] { return arrived_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool arrived_ = false;
    bool open_ = false;
};

}  // namespace support
