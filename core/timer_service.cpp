/*
 * Runs delayed one-shot jobs on a background thread that the first schedule() starts. A job sits
 * in a map ordered by due time and then id, so run() takes the front entry; a second map from id
 * to due time lets cancel() rebuild that key without a search. One mutex guards both maps and the
 * thread's state, and it is released while a job runs, so a job may call back into the service.
 * The free functions check g_gone before they touch the static instance.
 */
#include "core/timer_service.h"

#include <QtGlobal>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

namespace core::timer_service {

namespace {

using Clock = std::chrono::steady_clock;
using Key = std::pair<Clock::time_point, TimerId>;
using Queue = std::map<Key, std::function<void()>>;

// Set once the service object is gone at the end of the program; trivially
// destructible, so it can be read at any point of static destruction.
std::atomic<bool> g_gone{false};

class Service {
  public:
    ~Service() {
        {
            std::lock_guard lock(mutex_);
            // Set before shutdown(), so that a dropped job whose captures call schedule() while
            // they are destroyed gets 0 instead of starting a new thread on the dying object.
            final_ = true;
        }
        shutdown();
        g_gone.store(true);
    }

    TimerId schedule(double seconds, std::function<void()> fn) {
        // Negative values and NaN fail the comparison too, and so mean no delay.
        const auto delay = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(seconds > 0 ? seconds : 0.0));
        std::unique_lock lock(mutex_);
        if (final_) return 0;
        const TimerId id = ++next_id_;
        const Key key{Clock::now() + delay, id};
        queue_.emplace(key, std::move(fn));
        index_.emplace(id, key.first);
        if (!thread_.joinable()) {
            // The thread keeps the number current at its start. shutdown() raises the counter to
            // end that thread, even if another schedule() starts a successor before the join is
            // over.
            const int generation = generation_;
            thread_ = std::thread([this, generation] { run(generation); });
        }
        lock.unlock();
        wake_.notify_all();
        return id;
    }

    bool cancel(TimerId id) {
        Queue::node_type dropped;  // destroyed after the lock is released
        std::lock_guard lock(mutex_);
        const auto found = index_.find(id);
        if (found == index_.end()) return false;
        dropped = queue_.extract(Key{found->second, id});
        index_.erase(found);
        return true;
    }

    void shutdown() {
        std::thread finished;
        Queue dropped;
        {
            std::lock_guard lock(mutex_);
            dropped.swap(queue_);
            index_.clear();
            // From inside a job the thread cannot join itself; dropping the
            // pending jobs is all that can be done there.
            if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
                ++generation_;
                finished = std::move(thread_);
            }
        }
        wake_.notify_all();
        if (finished.joinable()) finished.join();
        dropped.clear();
    }

    int pending() {
        std::lock_guard lock(mutex_);
        return static_cast<int>(queue_.size());
    }

  private:
    void run(int generation) {
        std::unique_lock lock(mutex_);
        while (generation == generation_) {
            if (queue_.empty()) {
                // A wake-up proves nothing by itself: the loop starts over and looks again at the
                // generation and the front entry, which covers spurious wake-ups and a new job due
                // sooner.
                wake_.wait(lock);
                continue;
            }
            const auto next = queue_.begin();
            if (Clock::now() < next->first.first) {
                wake_.wait_until(lock, next->first.first);
                continue;
            }
            // Taken out of both maps before unlocking, so cancel() on a running job finds nothing
            // and returns false.
            std::function<void()> job = std::move(next->second);
            index_.erase(next->first.second);
            queue_.erase(next);
            lock.unlock();
            try {
                job();
            } catch (const std::exception& e) {
                qWarning("timer job failed: %s", e.what());
            } catch (...) {
                qWarning("timer job failed");
            }
            job = nullptr;  // its captures go here, outside the lock
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    Queue queue_;
    std::unordered_map<TimerId, Clock::time_point> index_;
    TimerId next_id_ = 0;
    int generation_ = 0;
    bool final_ = false;
    std::thread thread_;
};

Service& service() {
    static Service instance;
    return instance;
}

}  // namespace

TimerId schedule(double seconds, std::function<void()> fn) {
    if (g_gone.load()) return 0;
    return service().schedule(seconds, std::move(fn));
}

bool cancel(TimerId id) {
    if (g_gone.load()) return false;
    return service().cancel(id);
}

void shutdown() {
    if (!g_gone.load()) service().shutdown();
}

int pending() {
    return g_gone.load() ? 0 : service().pending();
}

}  // namespace core::timer_service
