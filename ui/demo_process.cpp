/*
 * Runs one child program over three pipes and keeps its wait status once it has been reaped.
 * start() makes the pipes and spawns the child; read_line() then gathers standard output in a
 * buffer until a whole line is there, and wait() polls for the end. The stored status steers the
 * rest: once it is set, wait() returns it at once and signal() sends nothing. A descriptor of -1
 * means closed, which is how the readers know that a stream has ended.
 */
#include "ui/demo_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDeadlineTimer>
#include <QThread>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

namespace ui::demo {

namespace {

// Resetting to -1 makes a second call harmless; the old number may by then belong to another open
// file.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

ChildProcess::~ChildProcess() {
    // With these limits the destructor blocks for about 4 s at worst: 2 s after closing the input,
    // 1 s after each signal.
    if (pid_ > 0 && !status_) end(2000, 1000, 1000);
    close_fd(in_fd_);
    close_fd(out_fd_);
    close_fd(err_fd_);
}

bool ChildProcess::start(const QString& program, const QStringList& args, const QStringList& env) {
    int pipes[3][2];
    for (int made = 0; made < 3; ++made) {
        if (pipe2(pipes[made], O_CLOEXEC) == 0) continue;
        // Read before the close calls below, which may change errno. If the third pipe fails, made
        // is 2 and pairs 0 and 1 are closed.
        error_ = QString::fromLocal8Bit(std::strerror(errno));
        for (int i = 0; i < made; ++i) {
            ::close(pipes[i][0]);
            ::close(pipes[i][1]);
        }
        return false;
    }
    int(&in)[2] = pipes[0];
    int(&out)[2] = pipes[1];
    int(&err)[2] = pipes[2];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    // Nothing else of ours goes to the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    const QByteArray path = program.toLocal8Bit();
    // Owns the bytes that argv and envp point into, so it must live until posix_spawn returns.
    // With one argument and two variables argc is 2: entries 0 and 1 go to argv, 2 and 3 to envp.
    std::vector<QByteArray> storage;
    storage.push_back(path);
    for (const QString& a : args) storage.push_back(a.toLocal8Bit());
    const size_t argc = storage.size();
    for (const QString& e : env) storage.push_back(e.toLocal8Bit());
    std::vector<char*> argv, envp;
    for (size_t i = 0; i < storage.size(); ++i)
        (i < argc ? argv : envp).push_back(storage[i].data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    pid_t pid = 0;
    // The path is used as given, without a PATH search. The error comes back as the return value,
    // not in errno.
    const int rc = posix_spawn(&pid, path.constData(), &actions, nullptr, argv.data(), envp.data());
    // The parent drops the child's pipe ends whether or not the spawn worked; with its own copy of
    // out[1] open, it would never see the end of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
        error_ = QString::fromLocal8Bit(std::strerror(rc));
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        return false;
    }
    pid_ = pid;
    in_fd_ = in[1];
    out_fd_ = out[0];
    err_fd_ = err[0];
    // read_available() reads until the pipe is empty, and without O_NONBLOCK that last read would
    // block.
    fcntl(out_fd_, F_SETFL, fcntl(out_fd_, F_GETFL) | O_NONBLOCK);
    fcntl(err_fd_, F_SETFL, fcntl(err_fd_, F_GETFL) | O_NONBLOCK);
    status_.reset();
    return true;
}

bool ChildProcess::running() {
    return pid_ > 0 && !wait(0);
}

QByteArray ChildProcess::read_available(int& fd) {
    QByteArray bytes;
    while (fd >= 0) {
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            bytes.append(buffer, n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // An empty pipe (EAGAIN) leaves the descriptor open for later; end of file or a real
            // error closes it.
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) close_fd(fd);
            break;
        }
    }
    return bytes;
}

// Buffered lines are still returned after the pipe has closed. A last piece without a line end is
// not.
std::optional<QString> ChildProcess::read_line(int timeout_ms) {
    const QDeadlineTimer deadline(timeout_ms);
    for (;;) {
        const qsizetype end = out_buffer_.indexOf('\n');
        if (end >= 0) {
            const QByteArray line = out_buffer_.left(end);
            out_buffer_.remove(0, end + 1);
            return QString::fromLocal8Bit(line).trimmed();
        }
        if (out_fd_ < 0 || deadline.hasExpired()) return std::nullopt;
        pollfd p{out_fd_, POLLIN, 0};
        ::poll(&p, 1, int(qMin<qint64>(deadline.remainingTime(), 100)));
        out_buffer_ += read_available(out_fd_);
    }
}

void ChildProcess::close_input() {
    close_fd(in_fd_);
}

std::optional<int> ChildProcess::wait(int timeout_ms) {
    if (status_ || pid_ <= 0) return status_;
    const QDeadlineTimer deadline(timeout_ms);
    for (;;) {
        int st = 0;
        const pid_t r = ::waitpid(pid_, &st, WNOHANG);
        if (r == pid_ || (r < 0 && errno == ECHILD)) {
            // ECHILD means there is no child left to collect, so its real status is unknown and 0
            // is stored to end the waiting.
            status_ = r == pid_ ? st : 0;
            return status_;
        }
        if (deadline.hasExpired()) return std::nullopt;
        QThread::msleep(5);
    }
}

void ChildProcess::signal(int sig) {
    // Until it is reaped, the child keeps its process number; afterwards the system may give that
    // number to another process.
    if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

void ChildProcess::end(int quit_ms, int terminate_ms, int kill_ms) {
    close_input();
    if (wait(quit_ms)) return;
    signal(SIGTERM);
    if (wait(terminate_ms)) return;
    signal(SIGKILL);
    wait(kill_ms);
}

}  // namespace ui::demo
