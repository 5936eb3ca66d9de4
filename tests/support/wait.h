#pragma once
// Bounded waits for the window tests and benchmarks: one runs the GUI thread's
// events while it waits, the other deliberately does not, so that queued
// signals stay queued meanwhile.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace support {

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
