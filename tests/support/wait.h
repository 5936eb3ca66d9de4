#pragma once
// Bounded waits for the window tests and benchmarks: one runs the GUI thread's
// events while it waits, the other deliberately does not, so that queued
// signals stay queued meanwhile.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <chrono>

namespace support {

// Seconds from a to b, with fractions.
inline double seconds_between(std::chrono::steady_clock::time_point a,
                              std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Processes events until pred holds or ms pass.
template <class Pred>
bool wait_until(Pred pred, int ms = 5000) {
    const QDeadlineTimer deadline(ms);
    while (!pred()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

// Waits until pred holds or ms pass without running any event.
template <class Pred>
bool spin_until(Pred pred, int ms = 5000) {
    const QDeadlineTimer deadline(ms);
    while (!pred()) {
        if (deadline.hasExpired()) return false;
        QThread::msleep(1);
    }
    return true;
}

}  // namespace support
