#include "ui/stop_signals.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>

namespace ui {

namespace {

constexpr int SIGNALS[] = {SIGINT, SIGTERM};

// The write end for the handler; -1 while no instance catches the signals.
std::atomic<int> write_fd{-1};
struct sigaction previous[std::size(SIGNALS)];

void on_signal(int) {
    // Only async-signal-safe calls here.
    const int saved = errno;
    const int fd = write_fd.load();
    if (fd >= 0) {
        const char byte = 1;
        // A full socket means a close is already due; the byte may go.
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved;
}

}  // namespace

StopSignals::StopSignals(QWidget* window, QObject* parent) : QObject(parent), window_(window) {
    if (write_fd.load() >= 0) {
        qWarning("StopSignals: another instance catches the stop signals already");
        return;
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds_) != 0) {
        qWarning("StopSignals: no socket pair (errno %d); Ctrl+C ends the program at once", errno);
        fds_[0] = fds_[1] = -1;
        return;
    }
    write_fd.store(fds_[1]);
    notifier_ = new QSocketNotifier(fds_[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &StopSignals::on_readable);

    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls in other threads carry on.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(SIGNALS); ++i)
        ::sigaction(SIGNALS[i], &action, &previous[i]);
    installed_ = true;
}

StopSignals::~StopSignals() {
    restore_handlers();
    if (fds_[0] >= 0) {
        write_fd.store(-1);
        delete notifier_;
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
}

void StopSignals::restore_handlers() {
    if (!installed_) return;
    installed_ = false;
    for (std::size_t i = 0; i < std::size(SIGNALS); ++i)
        ::sigaction(SIGNALS[i], &previous[i], nullptr);
}

void StopSignals::on_readable() {
    char bytes[16];
    while (::read(fds_[0], bytes, sizeof bytes) > 0) {
    }
    // A second signal while the shutdown hangs (or was refused) ends the process.
    restore_handlers();
    if (window_) window_->close();
}

}  // namespace ui
