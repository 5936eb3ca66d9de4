/*
 * Builds the callbacks a session is created with and stores what arrives through them, so a test
 * can wait for a report and then inspect the history. Each callback appends to its own list
 * through one locked helper, which then wakes the waiters. Waits and accessors take that same
 * lock, so a test thread can read while other threads report. The free functions supply a test
 * tone, short session timings and a polling wait for conditions that no callback announces.
 */
#pragma once
// What the QSO tests share: scaled timings, bounded waits and a recorder of
// everything a session reports.

#include "core/qso.h"
#include "tests/support/wait.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtEndian>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace support {

// A sine of hz as 16-bit little-endian PCM at 8 kHz (one voice block by default).
inline QByteArray tone_block(double hz, int samples = 640) {
    QByteArray pcm(samples * 2, Qt::Uninitialized);
    for (int i = 0; i < samples; ++i) {
        // The phase advances by hz / 8000 of a turn per sample: at 1000 Hz a cycle takes 8
        // samples, and i = 2 gives the peak of 8000, well inside the qint16 range.
        const auto v = static_cast<qint16>(8000.0 * std::sin(2.0 * M_PI * hz * i / 8000.0));
        qToLittleEndian(v, pcm.data() + 2 * i);
    }
    return pcm;
}

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The bound of every wait; the scaled timings below finish far inside it.
constexpr auto WAIT = 5s;

// The proportions matter as well as the sizes: con_timeout spans five keep_alive periods, and tick
// is a quarter of connect_retry, the shortest of the others.
inline core::QsoTiming fast_timing() {
    core::QsoTiming t;
    t.tick = 0.005;
    t.connect_retry = 0.02;
    t.keep_alive = 0.06;
    t.con_timeout = 0.3;
    t.bye_grace = 0.3;
    t.reject_delay = 0.08;
    return t;
}

// For conditions nothing signals (a session being released, say).
inline bool poll_until(const std::function<bool()>& pred,
                       std::chrono::milliseconds timeout = WAIT) {
    const auto deadline = Clock::now() + timeout;
    // The condition is tested before the deadline, so even a zero timeout checks it once.
    while (!pred()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Everything the session reported, thread-safe and waitable.
class Recorder {
  public:
    struct Timed {
        QString value;
        Clock::time_point time;
    };

    // The lambdas hold a bare this, so the recorder must outlive every use of the callbacks.
    core::QsoCallbacks callbacks() {
        core::QsoCallbacks cb;
        cb.on_state = [this](const QString& s) {
            // The time is taken under the lock, so list order and time order agree.
            add([&] { states_.push_back({s, Clock::now()}); });
        };
        cb.on_audio = [this](const QByteArray& pcm) { add([&] { audio_.push_back(pcm); }); };
        cb.on_info = [this](const QString& t) { add([&] { infos_.push_back(t); }); };
        cb.on_chat = [this](const QString& t) { add([&] { chats_.push_back(t); }); };
        cb.on_station = [this](const QString& c, const QString& n) {
            add([&] { stations_.push_back({c, n}); });
        };
        cb.on_reject = [this](int n, int total) { add([&] { rejects_.push_back({n, total}); }); };
        return cb;
    }

    // pred may use the accessors below (the lock is recursive).
    bool wait(const std::function<bool()>& pred, std::chrono::milliseconds timeout = WAIT) {
        std::unique_lock lock(mutex_);
        // pred runs with the lock held; on timeout its final value is returned.
        return changed_.wait_for(lock, timeout, pred);
    }
    bool wait_state(const QString& s, std::chrono::milliseconds timeout = WAIT) {
        // Only the latest state counts: if "disc" follows "conn" before the waiter wakes, a wait
        // for "conn" misses it.
        return wait([&] { return !states_.empty() && states_.back().value == s; }, timeout);
    }
    bool wait_audio(size_t n) {
        return wait([&] { return audio_.size() >= n; });
    }

    QStringList states() const {
        std::lock_guard lock(mutex_);
        QStringList out;
        for (const auto& s : states_) out << s.value;
        return out;
    }
    Clock::time_point state_time(const QString& s) const {
        std::lock_guard lock(mutex_);
        for (const auto& t : states_) {
            if (t.value == s) return t.time;
        }
        // A state never reported yields the clock's epoch, not an error.
        return {};
    }
    std::vector<QByteArray> audio() const {
        std::lock_guard lock(mutex_);
        return audio_;
    }
    QStringList infos() const {
        std::lock_guard lock(mutex_);
        return infos_;
    }
    QStringList chats() const {
        std::lock_guard lock(mutex_);
        return chats_;
    }
    std::vector<std::pair<QString, QString>> stations() const {
        std::lock_guard lock(mutex_);
        return stations_;
    }
    std::vector<std::pair<int, int>> rejects() const {
        std::lock_guard lock(mutex_);
        return rejects_;
    }

  private:
    template <typename F>
    void add(F&& f) {
        {
            std::lock_guard lock(mutex_);
            f();
        }
        changed_.notify_all();
    }

    mutable std::recursive_mutex mutex_;
    // The _any variant is needed because std::condition_variable works only with std::mutex.
    std::condition_variable_any changed_;
    std::vector<Timed> states_;
    std::vector<QByteArray> audio_;
    QStringList infos_;
    QStringList chats_;
    std::vector<std::pair<QString, QString>> stations_;
    std::vector<std::pair<int, int>> rejects_;
};

}  // namespace support
