// The sender thread's pacing, run on a virtual clock so that every send time
// is checked exactly, and its stop behaviour on the real monotonic clock.

#include "app/audio_sender.h"
#include "core/debug_log.h"

#include <gtest/gtest.h>
#include <QtEndian>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using app::SenderClock;
using app::TxSender;
namespace debug_log = core::debug_log;

namespace {

constexpr double T0 = 1000.0;  // virtual time of the first capture in each case
constexpr auto WAIT = 5s;      // bound of every real wait

TxSender::Block numbered_block(int n) {
    TxSender::Block b{};
    b.fill(static_cast<std::int16_t>(n));
    return b;
}

int block_number(const QByteArray& bytes) {
    return qFromLittleEndian<std::int16_t>(bytes.constData());
}

// Virtual time that moves only when the sender sleeps: each sleep jumps to the
// next scheduled event (a captured block arriving) or to its deadline,
// whichever comes first. Once the schedule is done and the sender sleeps past
// `end`, the run is over and the sender is asked to stop.
class VirtualClock : public SenderClock {
  public:
    VirtualClock(double start, double end) : now_(start), end_(end) {}

    void attach(TxSender* sender) { sender_ = sender; }
    void at(double t, std::function<void()> action) {
        auto pos = std::upper_bound(events_.begin(), events_.end(), t,
                                    [](double v, const Event& e) { return v < e.t; });
        events_.insert(pos, Event{t, std::move(action)});
    }
    // Called from on_block: the call itself takes this long.
    void advance(double seconds) {
        std::lock_guard lock(mutex_);
        now_ += seconds;
    }

    double now() override {
        std::lock_guard lock(mutex_);
        return now_;
    }

    void sleep_until(double deadline) override {
        std::function<void()> action;
        {
            std::lock_guard lock(mutex_);
            if (++sleeps_ > 100000) deadline = end_;  // a runaway loop ends the run too
            if (!events_.empty() && events_.front().t <= deadline) {
                now_ = std::max(now_, events_.front().t);
                action = std::move(events_.front().action);
                events_.pop_front();
            } else {
                now_ = std::max(now_, deadline);
                if (events_.empty() && now_ >= end_ && !done_) {
                    done_ = true;
                    sender_->request_stop();
                    cv_.notify_all();
                }
            }
        }
        if (action) action();
    }

    void wake() override {}

    bool wait_done() {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, WAIT, [this] { return done_; });
    }

  private:
    struct Event {
        double t;
        std::function<void()> action;
    };
    std::mutex mutex_;
    std::condition_variable cv_;
    double now_;
    const double end_;
    std::deque<Event> events_;
    TxSender* sender_ = nullptr;
    long sleeps_ = 0;
    bool done_ = false;
};

struct Send {
    double at;  // seconds after T0
    int block;
};

// Runs one schedule: block n arrives at T0 + arrivals[n]; the on_block call for
// block n takes slow[n] seconds (if listed). Returns what was sent, when.
std::vector<Send> run_schedule(const std::vector<double>& arrivals,
                               const std::vector<std::pair<int, double>>& slow = {},
                               std::function<void(int)> on_each = {}) {
    auto clock = std::make_shared<VirtualClock>(T0 - 1.0, T0 + arrivals.back() + 2.0);
    TxSender sender(clock);
    clock->attach(&sender);
    std::vector<Send> sends;  // written on the sender thread, read after it ended
    sender.set_on_block([&](const QByteArray& bytes) {
        EXPECT_EQ(bytes.size(), 1280);
        const int n = block_number(bytes);
        sends.push_back(Send{clock->now() - T0, n});
        for (const auto& [which, secs] : slow)
            if (which == n) clock->advance(secs);
        if (on_each) on_each(n);
    });
    for (size_t i = 0; i < arrivals.size(); ++i) {
        clock->at(T0 + arrivals[i], [&sender, i] {
            const auto b = numbered_block(static_cast<int>(i));
            EXPECT_TRUE(sender.offer(b.data()));
        });
    }
    sender.start();
    EXPECT_TRUE(clock->wait_done());
    EXPECT_TRUE(sender.stop());
    return sends;
}

struct PacingCase {
    const char* name;
    std::vector<double> arrivals;
    std::vector<std::pair<int, double>> slow;
    std::vector<double> expected;  // send times after T0, blocks in order
};

void PrintTo(const PacingCase& c, std::ostream* os) {
    *os << c.name;
}

class Pacing : public ::testing::TestWithParam<PacingCase> {};

TEST_P(Pacing, SendsOnSchedule) {
    const PacingCase& c = GetParam();
    const std::vector<Send> sends = run_schedule(c.arrivals, c.slow);
    ASSERT_EQ(sends.size(), c.expected.size());
    for (size_t i = 0; i < sends.size(); ++i) {
        EXPECT_EQ(sends[i].block, static_cast<int>(i));
        EXPECT_NEAR(sends[i].at, c.expected[i], 1e-9) << "block " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    VirtualClock, Pacing,
    ::testing::Values(
        // Capture in a burst after silence: two periods of prefill, then one per period.
        PacingCase{"burst_of_three_after_silence", {0, 0, 0}, {}, {0.16, 0.24, 0.32}},
        PacingCase{
            "steady_capture", {0, 0.08, 0.16, 0.24, 0.32}, {}, {0.16, 0.24, 0.32, 0.40, 0.48}},
        // 0.2 s without a block ends the transmission: the next waits 160 ms again.
        PacingCase{"silence_of_0_2_s_starts_again_with_prefill", {0, 0.37}, {}, {0.16, 0.53}},
        // A shorter gap keeps the schedule; a block under one period late goes at once.
        PacingCase{"short_gap_catches_up_at_once", {0, 0.30}, {}, {0.16, 0.30}},
        // More than one period late: sent at once and the schedule restarts from now.
        PacingCase{"late_block_restarts_schedule", {0, 0.35, 0.35}, {}, {0.16, 0.35, 0.43}},
        // A slow send (the callback itself) under one period: the next goes at
        // once and the original schedule goes on.
        PacingCase{"slow_send_under_one_period_catches_up",
                   {0, 0, 0, 0, 0},
                   {{1, 0.13}},
                   {0.16, 0.24, 0.37, 0.40, 0.48}},
        // Over one period: the schedule restarts from the moment it is noticed.
        PacingCase{"slow_send_over_one_period_restarts",
                   {0, 0, 0, 0, 0},
                   {{1, 0.25}},
                   {0.16, 0.24, 0.49, 0.57, 0.65}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TxSender, FailingCallbackIsIgnoredAndTheNextBlockIsTried) {
    std::vector<int> tried;
    const auto sends = run_schedule({0, 0, 0}, {}, [&](int n) {
        tried.push_back(n);
        if (n == 0) throw std::runtime_error("send failed");
    });
    ASSERT_EQ(sends.size(), 3u);
    EXPECT_NEAR(sends[1].at, 0.24, 1e-9);
    EXPECT_NEAR(sends[2].at, 0.32, 1e-9);
    EXPECT_EQ(tried, (std::vector<int>{0, 1, 2}));
}

TEST(TxSender, SendQueueHoldsTwentyBlocks) {
    TxSender sender;  // not started: nothing drains the queue
    const auto b = numbered_block(1);
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(sender.offer(b.data())) << i;
    EXPECT_FALSE(sender.offer(b.data()));
    EXPECT_EQ(sender.queued(), 20);
}

class DebugLine : public ::testing::Test {
  protected:
    void SetUp() override { saved_ = debug_log::mode(); }
    void TearDown() override { debug_log::set_mode(saved_); }

    // Two losses counted before the thread runs; returns what it wrote.
    std::string run_with_losses() {
        auto clock = std::make_shared<VirtualClock>(T0, T0 + 0.5);
        TxSender sender(clock);
        clock->attach(&sender);
        sender.count_lost(TxSender::Loss::QueueFull);
        sender.count_lost(TxSender::Loss::CaptureOverflow);
        EXPECT_EQ(sender.lost(), 2);
        ::testing::internal::CaptureStderr();
        sender.start();
        EXPECT_TRUE(clock->wait_done());
        sender.stop();
        return ::testing::internal::GetCapturedStderr();
    }

    debug_log::Mode saved_ = debug_log::Mode::Off;
};

TEST_F(DebugLine, LostBlocksAreReportedFromTheSenderThread) {
    debug_log::set_mode(debug_log::Mode::On);
    EXPECT_EQ(run_with_losses(),
              "audio TX: bloque perdido (cola de TX llena), total 1\n"
              "audio TX: bloque perdido (overflow de captura), total 2\n");
}

TEST_F(DebugLine, NothingWithoutDebug) {
    debug_log::set_mode(debug_log::Mode::Off);
    EXPECT_EQ(run_with_losses(), "");
}

// The real clock from here on: only how quickly the thread stops.

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

TEST(TxSender, StopEndsTheWaitForBlocksAtOnce) {
    TxSender sender;
    sender.start();
    std::this_thread::sleep_for(20ms);  // well inside its 0.2 s wait
    const auto t = std::chrono::steady_clock::now();
    EXPECT_TRUE(sender.stop());
    EXPECT_LT(seconds_since(t), 0.1);
    EXPECT_FALSE(sender.running());
}

TEST(TxSender, StopEndsThePrefillSleepWithoutSending) {
    TxSender sender;
    std::atomic<int> sent{0};
    sender.set_on_block([&](const QByteArray&) { ++sent; });
    sender.start();
    const auto b = numbered_block(0);
    ASSERT_TRUE(sender.offer(b.data()));
    std::this_thread::sleep_for(30ms);  // the block is due 160 ms after it came
    const auto t = std::chrono::steady_clock::now();
    EXPECT_TRUE(sender.stop());
    EXPECT_LT(seconds_since(t), 0.1);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(sent.load(), 0);
}

TEST(TxSender, StopGivesUpOnAStuckCallbackWithinItsBound) {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, release = false;
    std::atomic<int> calls{0};
    TxSender sender;
    sender.set_on_block([&](const QByteArray&) {
        ++calls;
        std::unique_lock lock(m);
        entered = true;
        cv.notify_all();
        cv.wait_for(lock, WAIT, [&] { return release; });
    });
    sender.start();
    const auto b = numbered_block(0);
    ASSERT_TRUE(sender.offer(b.data()));
    ASSERT_TRUE(sender.offer(b.data()));
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, WAIT, [&] { return entered; }));
    }
    const auto t = std::chrono::steady_clock::now();
    EXPECT_FALSE(sender.stop(0.05));
    EXPECT_LT(seconds_since(t), 0.5);
    EXPECT_TRUE(sender.running());
    // The abandoned thread still runs: a second one must not compete for the queue.
    EXPECT_THROW(sender.start(), std::logic_error);
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    const auto deadline = std::chrono::steady_clock::now() + WAIT;
    while (sender.running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(sender.running());
    EXPECT_EQ(calls.load(), 1);  // the second block is not sent after stop
}

}  // namespace
