// Ending worker threads: joined when they finish in time, detached when stuck
// or when the owner stops from the thread itself.
#include "core/thread_end.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

using namespace std::chrono_literals;

// finished changes under the mutex, so a waiter testing it under the same mutex can't miss the
// change between its check and its sleep.
struct Flag {
    std::mutex mutex;
    std::condition_variable cv;
    bool finished = false;
    void set() {
        {
            std::lock_guard lock(mutex);
            finished = true;
        }
        cv.notify_all();
    }
};

TEST(ThreadEnd, JoinsDetachesOrReportsNothingStarted) {
    std::thread none;
    Flag f;
    // A default-constructed thread isn't joinable, and both forms must report that as NotStarted.
    EXPECT_EQ(core::end_thread(none), core::ThreadEnd::NotStarted);
    EXPECT_EQ(core::end_thread(none, f.mutex, f.cv, core::deadline_after(0.01),
                               [&] { return f.finished; }),
              core::ThreadEnd::NotStarted);

    // Finishes within the wait: joined.
    std::thread quick([&] { f.set(); });
    EXPECT_EQ(
        core::end_thread(quick, f.mutex, f.cv, core::deadline_after(5), [&] { return f.finished; }),
        core::ThreadEnd::Joined);
    EXPECT_FALSE(quick.joinable());

    // Stuck past the wait: detached after about the wait, not before.
    auto stuck_flag = std::make_shared<Flag>();
    // Shared ownership, copied into the lambda: the detached thread may still use both objects
    // after the test body has returned.
    auto release = std::make_shared<std::atomic<bool>>(false);
    std::thread stuck([stuck_flag, release] {
        while (!release->load()) std::this_thread::sleep_for(1ms);
        stuck_flag->set();
    });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(core::end_thread(stuck, stuck_flag->mutex, stuck_flag->cv, core::deadline_after(0.05),
                               [&] { return stuck_flag->finished; }),
              core::ThreadEnd::Detached);
    const auto waited = std::chrono::steady_clock::now() - t0;
    // The lower limit leaves 5 ms of slack under the 50 ms wait; the upper one only rules out a
    // wait that is far too long.
    EXPECT_GE(waited, 45ms);
    EXPECT_LT(waited, 2s);
    EXPECT_FALSE(stuck.joinable());
    release->store(true);
}

TEST(ThreadEnd, StoppedFromItsOwnThreadIsDetached) {
    auto holder = std::make_shared<std::thread>();
    auto result = std::make_shared<std::atomic<int>>(-1);
    auto flag = std::make_shared<Flag>();
    // Holds the thread back until the assignment to *holder is complete; otherwise it could read
    // *holder while it is being written.
    auto go = std::make_shared<std::atomic<bool>>(false);
    *holder = std::thread([holder, result, flag, go] {
        while (!go->load()) std::this_thread::sleep_for(1ms);
        // Neither form may wait for itself (that would deadlock or throw).
        std::thread& self = *holder;
        // The predicate never holds, so the result can't come from a finished worker.
        result->store(static_cast<int>(core::end_thread(
            self, flag->mutex, flag->cv, core::deadline_after(5), [] { return false; })));
        flag->set();
    });
    std::thread& t = *holder;
    go->store(true);
    {
        std::unique_lock lock(flag->mutex);
        ASSERT_TRUE(flag->cv.wait_for(lock, 5s, [&] { return flag->finished; }));
    }
    EXPECT_EQ(result->load(), static_cast<int>(core::ThreadEnd::Detached));
    EXPECT_FALSE(t.joinable());
    // Drops the test's reference only. The thread object goes with the last copy of holder,
    // perhaps on its own thread, which is allowed because it is detached by then.
    holder.reset();
}

}  // namespace
