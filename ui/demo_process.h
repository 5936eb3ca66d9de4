#pragma once
// A child program with pipes on its standard input, output and error, started
// with posix_spawn. Not QProcess: the way Qt starts children here leaves the
// thread sanitizer with a wrong picture of the parent's locks, and the demo's
// tests run proxy tunnels beside the child.
//
// Every wait is bounded. The destructor ends a child still running (input
// closed, then SIGTERM, then SIGKILL) and reaps it.

#include <sys/types.h>
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace ui::demo {

class ChildProcess {
  public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts program with args and the environment env ("NAME=value" each). False
    // with error() set when it cannot be started.
    bool start(const QString& program, const QStringList& args, const QStringList& env);
    QString error() const { return error_; }
    pid_t pid() const { return pid_; }
    bool running();

    // The next line of standard output without its line end, waiting up to
    // timeout_ms; nothing at the end of the output or the time-out.
    std::optional<QString> read_line(int timeout_ms);
    // What standard output or error holds now, without waiting; empty at their end.
    QByteArray read_available_output() { return read_available(out_fd_); }
    QByteArray read_available_errors() { return read_available(err_fd_); }
    int output_fd() const { return out_fd_; }
    int error_fd() const { return err_fd_; }

    // Ends the child's standard input.
    void close_input();
    // Waits up to timeout_ms for the child to end; its wait status, or nothing.
    std::optional<int> wait(int timeout_ms);
    // The wait status once ended.
    void signal(int sig);
    // Input closed, then SIGTERM, then SIGKILL, waiting the given times between.
    void end(int quit_ms, int terminate_ms, int kill_ms);

  private:
    QByteArray read_available(int& fd);

    pid_t pid_ = 0;
    int in_fd_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    QByteArray out_buffer_;
    std::optional<int> status_;
    QString error_;
};

}  // namespace ui::demo
