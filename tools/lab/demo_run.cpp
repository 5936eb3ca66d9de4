// The "demo" command of parlonet-lab: the demo network until a stop signal or
// the end of standard input.

#include "core/errors.h"
#include "tools/lab/demo_network.h"

#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <QTextStream>
#include <QtGlobal>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>

namespace lab {

namespace {

constexpr char USAGE[] =
    "usage: parlonet-lab demo [--callsign C] [--password P] [--proxy-password P] "
    "[--release VERSION] [--ignore-stdin]\n"
    "  The directory accepts the one account C/P (default DEMO1/demo); the passwords\n"
    "  may also come in PARLONET_DEMO_PASSWORD and PARLONET_DEMO_PROXY_PASSWORD.\n"
    "  Stops on Ctrl-C, SIGTERM, or when standard input ends (Ctrl-D), unless "
    "--ignore-stdin.\n";

void say(FILE* stream, const QString& line) {
    const QByteArray bytes = line.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

// Waits for a stop signal, or for the end of standard input when watch_stdin.
// Whatever arrives on standard input is read and dropped.
void wait_for_stop(int signal_fd, bool watch_stdin) {
    pollfd fds[2] = {{signal_fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    const nfds_t count = watch_stdin ? 2 : 1;
    for (;;) {
        if (poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents) return;
        if (count > 1 && fds[1].revents) {
            char buffer[256];
            const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return;
        }
    }
}

}  // namespace

int run_demo(const QStringList& args) {
    DemoOptions options;
    // Passwords may come from the environment, which other users cannot read,
    // unlike the command line.
    if (const QString p = qEnvironmentVariable(PASSWORD_ENV); !p.isEmpty()) options.password = p;
    if (const QString p = qEnvironmentVariable(PROXY_PASSWORD_ENV); !p.isEmpty())
        options.proxy_password = p;
    bool watch_stdin = true;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        QString* target = nullptr;
        if (a == QLatin1String("--callsign"))
            target = &options.callsign;
        else if (a == QLatin1String("--password"))
            target = &options.password;
        else if (a == QLatin1String("--proxy-password"))
            target = &options.proxy_password;
        else if (a == QLatin1String("--release"))
            target = &options.release;
        else if (a == QLatin1String("--ignore-stdin")) {
            watch_stdin = false;
            continue;
        } else {
            say(stderr, QStringLiteral("unknown option: %1").arg(a));
            std::fputs(USAGE, stderr);
            return 2;
        }
        if (i + 1 >= args.size()) {
            say(stderr, QStringLiteral("missing value after %1").arg(a));
            return 2;
        }
        *target = args[++i];
    }
    if (options.callsign.trimmed().isEmpty() || options.password.isEmpty()) {
        say(stderr, QStringLiteral("the demo account needs a callsign and a password"));
        return 2;
    }

    // Stop signals arrive through a descriptor; blocked before any party starts
    // a thread, so no thread of theirs takes them instead.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // A reader gone away must not end us before we clean up.
    std::signal(SIGPIPE, SIG_IGN);
    const int signal_fd = signalfd(-1, &stop_signals, SFD_CLOEXEC);
    if (signal_fd < 0) {
        say(stderr, QStringLiteral("demo: no signal descriptor"));
        return 1;
    }

    int status = 0;
    try {
        DemoNetwork network(options);
        say(stdout, network.ready_line());
        wait_for_stop(signal_fd, watch_stdin);
        network.stop();
    } catch (const core::Error& e) {
        say(stderr, QStringLiteral("demo: %1").arg(e.message()));
        status = 1;
    } catch (const std::exception& e) {
        say(stderr, QStringLiteral("demo: %1").arg(QString::fromLocal8Bit(e.what())));
        status = 1;
    }
    close(signal_fd);
    return status;
}

}  // namespace lab
