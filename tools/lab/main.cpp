// parlonet-lab: runs the simulated network parties by hand, for trying the client
// against something that answers without touching the real network.

#include "core/directory_client.h"
#include "core/errors.h"
#include "tools/lab/aprs_server.h"
#include "tools/lab/demo_network.h"
#include "tools/lab/directory_server.h"
#include "tools/lab/peer_station.h"
#include "tools/lab/proxy_server.h"

#include <pthread.h>
#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTextStream>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// Shared by all parties and built on first use. QTextStream buffers and is not thread-safe, so
// lines end in Qt::endl to show at once, and code that prints from several threads needs a lock
// around each line.
QTextStream& out() {
    static QTextStream s(stdout);
    return s;
}

QTextStream& err() {
    static QTextStream s(stderr);
    return s;
}

// Blocks SIGINT and SIGTERM in every thread started after this, so that the main
// thread alone takes them in wait_for_signal() and can stop the party cleanly.
void block_stop_signals(sigset_t& set) {
    // The caller keeps the filled set and hands it to wait_for_signal(), so the signals blocked
    // and the signals waited for are the same. Threads inherit the mask when they start, which is
    // why each party calls this before it builds its server.
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// The signals must be blocked already, or their default action would end the process before the
// party is stopped. One that arrives during start-up stays pending and is taken here at once.
int wait_for_signal(const sigset_t& set) {
    int sig = 0;
    sigwait(&set, &sig);
    return sig;
}

// Takes the value after args[i], or fails with a message.
bool take_value(const QStringList& args, qsizetype& i, QString& value) {
    // On success i is left on the value, so the caller's loop steps past it to the next option.
    // The value is taken as it stands, even if it looks like an option itself.
    if (i + 1 >= args.size()) {
        err() << "missing value after " << args[i] << Qt::endl;
        return false;
    }
    value = args[++i];
    return true;
}

// A port number after args[i], 0 (any free port) to 65535.
bool take_port(const QStringList& args, qsizetype& i, int& port) {
    QString v;
    if (!take_value(args, i, v)) return false;
    bool ok = false;
    const int p = v.toInt(&ok);
    // A value that is no number, an empty one included, fails through ok. The caller's port is
    // written only after all checks, so it keeps its default on failure.
    if (!ok || p < 0 || p > 65535) {
        err() << "bad port: " << v << Qt::endl;
        return false;
    }
    port = p;
    return true;
}

// One of the names of choices, as its value.
template <class T>
bool take_choice(const QString& v, const QHash<QString, T>& choices, T& value, const char* what) {
    // The names are matched exactly, case included. On failure value is left untouched, and what
    // says in the message which kind of name was wrong.
    if (!choices.contains(v)) {
        err() << "unknown " << what << ": " << v << Qt::endl;
        return false;
    }
    value = choices.value(v);
    return true;
}

// CALL,description,node,ip; the description may itself hold commas and is listed
// as given, suffixes included ("Madrid [2/10] [ON 14:05]").
bool parse_station(const QString& text, core::Station& s) {
    const QStringList parts = text.split(u',');
    if (parts.size() < 4) return false;
    bool ok = false;
    s.callsign = parts.first().trimmed();
    s.node = parts[parts.size() - 2].trimmed().toInt(&ok);
    s.ip = parts.last().trimmed();
    s.description = parts.mid(1, parts.size() - 3).join(u',');
    // Only the node number and the callsign are checked; the ip is passed on as text. The fields
    // of s may be partly filled when this returns false, so the caller must drop it.
    return ok && !s.callsign.isEmpty();
}

// Runs the directory server until a stop signal. Options are read completely before anything is
// opened, so a bad one returns 2 with no port bound; a server that cannot start returns 1, a
// normal end 0.
int run_directory(const QStringList& args) {
    int port = 5200;
    QString bind = QStringLiteral("127.0.0.1");
    QList<core::Station> stations;
    QHash<QString, QString> accounts;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        QString v;
        if (a == QLatin1String("--port")) {
            if (!take_port(args, i, port)) return 2;
        } else if (a == QLatin1String("--bind")) {
            if (!take_value(args, i, bind)) return 2;
        } else if (a == QLatin1String("--station")) {
            if (!take_value(args, i, v)) return 2;
            core::Station s;
            if (!parse_station(v, s)) {
                err() << "bad station (CALL,description,node,ip): " << v << Qt::endl;
                return 2;
            }
            // The option may be repeated, and the stations are listed in the order given.
            stations.append(s);
        } else if (a == QLatin1String("--account")) {
            if (!take_value(args, i, v)) return 2;
            // The first colon splits, so a password may contain colons: "DEMO1:a:b" gives the
            // password "a:b". A missing colon (-1) and an empty callsign (0) are both refused.
            const qsizetype colon = v.indexOf(u':');
            if (colon <= 0) {
                err() << "bad account (CALL:PASS)" << Qt::endl;  // never echo a password
                return 2;
            }
            accounts.insert(v.left(colon), v.mid(colon + 1));
        } else {
            err() << "unknown option: " << a << Qt::endl;
            return 2;
        }
    }

    sigset_t stop_signals;
    block_stop_signals(stop_signals);
    // Declared outside the try block so that it outlives the server, whose threads lock it in the
    // callback.
    std::mutex print_lock;
    try {
        lab::DirectoryServer server(port, bind);
        server.set_accounts(accounts);
        server.set_stations(stations);
        server.set_on_event([&](const QString& line) {
            std::lock_guard lock(print_lock);
            out() << line << Qt::endl;
        });
        {
            // The server already accepts clients at this point, so an event could otherwise be
            // printed into the middle of this line.
            std::lock_guard lock(print_lock);
            // The port is asked of the server, since --port 0 lets the system pick one.
            out() << "directory on " << bind << ':' << server.port() << ", " << stations.size()
                  << " stations, "
                  << (accounts.isEmpty() ? QStringLiteral("any login accepted")
                                         : QStringLiteral("%1 accounts").arg(accounts.size()))
                  << Qt::endl;
        }
        wait_for_signal(stop_signals);
        server.stop();
    } catch (const core::Error& e) {
        err() << "directory: " << e.message() << Qt::endl;
        return 1;
    }
    return 0;
}

// Reads a number of zero or more, fractions allowed. Unlike take_port(), it writes value before
// checking it, so callers must give up on false.
bool take_number(const QStringList& args, qsizetype& i, double& value) {
    QString v;
    if (!take_value(args, i, v)) return false;
    bool ok = false;
    value = v.toDouble(&ok);
    if (!ok || value < 0) {
        // take_value() has moved i on to the value, so the option's name is one place back.
        err() << "bad number after " << args[i - 1] << ": " << v << Qt::endl;
        return false;
    }
    return true;
}

// Runs one simulated station in the role asked for. The role supplies a complete configuration,
// and the options given on the command line are laid over it.
int run_peer(const QStringList& args) {
    QString ip = QStringLiteral("127.0.0.2");
    QString role_name = QStringLiteral("answer");
    QString call_target;
    // Left empty unless given, so that an option not used keeps the role's own value instead of
    // overwriting it with a default.
    std::optional<QString> callsign, name, info;
    std::optional<int> reject;
    std::optional<double> keep_alive, echo_gap;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        QString v;
        double number = 0;
        if (a == QLatin1String("--ip")) {
            if (!take_value(args, i, ip)) return 2;
        } else if (a == QLatin1String("--role")) {
            if (!take_value(args, i, role_name)) return 2;
        } else if (a == QLatin1String("--callsign")) {
            if (!take_value(args, i, v)) return 2;
            callsign = v;
        } else if (a == QLatin1String("--name")) {
            if (!take_value(args, i, v)) return 2;
            name = v;
        } else if (a == QLatin1String("--info")) {
            if (!take_value(args, i, v)) return 2;
            info = v;
        } else if (a == QLatin1String("--reject")) {
            if (!take_number(args, i, number)) return 2;
            // The fraction is cut off: 2.7 becomes 2.
            reject = static_cast<int>(number);
        } else if (a == QLatin1String("--keep-alive")) {
            if (!take_number(args, i, number)) return 2;
            keep_alive = number;
        } else if (a == QLatin1String("--echo-gap")) {
            if (!take_number(args, i, number)) return 2;
            echo_gap = number;
        } else if (a == QLatin1String("--call")) {
            if (!take_value(args, i, call_target)) return 2;
        } else {
            err() << "unknown option: " << a << Qt::endl;
            return 2;
        }
    }
    lab::Role role;
    if (!lab::role_from_name(role_name, role)) {
        err() << "unknown role: " << role_name << Qt::endl;
        return 2;
    }
    // The role has to be known first, as it decides the starting values that the lines below
    // replace one by one.
    lab::PeerConfig config = lab::config_for(role, ip);
    if (callsign) config.callsign = *callsign;
    if (name) config.name = *name;
    if (info) config.info = *info;
    if (reject) config.reject_calls = *reject;
    if (keep_alive) config.timing.keep_alive = *keep_alive;
    if (echo_gap) config.timing.echo_gap = *echo_gap;

    sigset_t stop_signals;
    block_stop_signals(stop_signals);
    std::mutex print_lock;
    // Set before the station is built, because the station is handed the configuration in its
    // constructor. The callback borrows print_lock, which is declared earlier and so outlives the
    // station.
    config.on_received = [&](const lab::Received& r) {
        if (r.kind == lab::Received::Kind::Voice) return;  // 12 a second while talking
        std::lock_guard lock(print_lock);
        out() << lab::describe(r) << Qt::endl;
    };
    try {
        lab::PeerStation station(config);
        station.start();
        {
            std::lock_guard lock(print_lock);
            out() << role_name << " station " << config.callsign << " on " << ip << ":"
                  << config.ctrl_port << "/" << config.audio_port << Qt::endl;
        }
        // The call goes out only after the start and the opening line, so what the other side
        // sends back is printed below that line.
        if (!call_target.isEmpty()) station.call(call_target);
        wait_for_signal(stop_signals);
        station.stop();
    } catch (const core::Error& e) {
        err() << "peer: " << e.message() << Qt::endl;
        return 1;
    }
    return 0;
}

// A proxy: the nonce and password check, a TCP channel to a directory server and
// the station ports toward the peers.
int run_proxy(const QStringList& args) {
    lab::ProxyServerConfig config;
    config.port = core::proxy::PORT;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        QString v;
        if (a == QLatin1String("--port") || a == QLatin1String("--directory-port")) {
            // The target is picked while a still names the option. take_port() moves i, but a
            // stays bound to the option's own entry.
            if (!take_port(args, i,
                           a == QLatin1String("--port") ? config.port : config.directory_port))
                return 2;
        } else if (a == QLatin1String("--bind")) {
            if (!take_value(args, i, config.bind_ip)) return 2;
        } else if (a == QLatin1String("--udp-ip")) {
            if (!take_value(args, i, config.udp_ip)) return 2;
        } else if (a == QLatin1String("--directory")) {
            if (!take_value(args, i, config.directory_host)) return 2;
        } else if (a == QLatin1String("--password")) {
            if (!take_value(args, i, config.password)) return 2;
        } else if (a == QLatin1String("--answer-closes")) {
            config.answer_closes = true;
        } else {
            err() << "unknown option: " << a << Qt::endl;
            return 2;
        }
    }
    // A directory port of 0 counts as not given, but only a named host makes it matter; then the
    // usual directory port is filled in. Without a host it stays as it is.
    if (!config.directory_host.isEmpty() && config.directory_port == 0)
        config.directory_port = core::directory::PORT;

    sigset_t stop_signals;
    block_stop_signals(stop_signals);
    try {
        lab::ProxyServer server(config);
        // Host and ports are read back from the running server, so the line shows the addresses in
        // use even where 0 was asked for. No lock is needed, as no callback prints here.
        out() << "proxy on " << server.host() << ':' << server.port() << ", station ports "
              << server.udp_ip() << ':' << server.udp_ctrl_port() << '/' << server.udp_audio_port()
              << (config.directory_host.isEmpty() ? QStringLiteral(", no directory")
                                                  : QStringLiteral(", directory %1:%2")
                                                        .arg(config.directory_host)
                                                        .arg(config.directory_port))
              << Qt::endl;
        wait_for_signal(stop_signals);
        server.stop();
    } catch (const std::exception& e) {
        err() << "proxy: " << e.what() << Qt::endl;
        return 1;
    }
    return 0;
}

// What a client sent, shown so that no control character reaches the terminal
// and no login's passcode is shown.
QString printable(const QString& line) {
    static const QRegularExpression pass(QStringLiteral("^(user\\s+\\S+\\s+pass\\s+)\\S+"),
                                         QRegularExpression::CaseInsensitiveOption);
    QString shown = line;
    // Masked before the control characters are escaped. In a login separated by tabs the pattern
    // still sees white space; after escaping it would meet "\x09" and miss the passcode. Group 1
    // is kept, so "user DEMO1 pass 12345" shows as "user DEMO1 pass *****".
    shown.replace(pass, QStringLiteral("\\1*****"));
    QString out;
    for (const QChar c : shown) {
        // Two hexadecimal digits, padded with zero: an escape character shows as "\x1b" and a line
        // feed as "\x0a".
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

// An APRS-IS server: logins with their logresp, keepalives, stations that answer
// messages, and a recorded feed. The server writes a feed to every client logged
// in, so it is started once, at the first login: a feed per login would repeat
// it to the clients already there.
int run_aprs(const QStringList& args) {
    lab::AprsServerConfig config;
    config.port = 14580;
    config.keepalive_period = 20;
    QString feed_file, login_name = QStringLiteral("bypasscode");
    double rate = 0;
    // Kept aside because the server does not exist while options are read; they are handed over,
    // in order, once it does.
    QList<QPair<QString, lab::AprsAnswer>> answers;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        QString v;
        if (a == QLatin1String("--port")) {
            if (!take_port(args, i, config.port)) return 2;
        } else if (a == QLatin1String("--bind")) {
            if (!take_value(args, i, config.bind_ip)) return 2;
        } else if (a == QLatin1String("--login")) {
            if (!take_value(args, i, v)) return 2;
            static const QHash<QString, lab::AprsLogin> modes = {
                {QStringLiteral("bypasscode"), lab::AprsLogin::ByPasscode},
                {QStringLiteral("verified"), lab::AprsLogin::Verified},
                {QStringLiteral("unverified"), lab::AprsLogin::Unverified},
                {QStringLiteral("silent"), lab::AprsLogin::Silent},
            };
            if (!take_choice(v, modes, config.login, "login mode")) return 2;
            // The name is kept only for the opening line; the server works from config.login.
            login_name = v;
        } else if (a == QLatin1String("--keepalive")) {
            if (!take_number(args, i, config.keepalive_period)) return 2;
        } else if (a == QLatin1String("--feed")) {
            if (!take_value(args, i, feed_file)) return 2;
        } else if (a == QLatin1String("--rate")) {
            if (!take_number(args, i, rate)) return 2;
        } else if (a == QLatin1String("--answer")) {
            if (!take_value(args, i, v)) return 2;
            static const QHash<QString, lab::AprsAnswer> kinds = {
                {QStringLiteral("ack"), lab::AprsAnswer::Ack},
                {QStringLiteral("rej"), lab::AprsAnswer::Reject},
                {QStringLiteral("never"), lab::AprsAnswer::Never},
                {QStringLiteral("second"), lab::AprsAnswer::AckSecond},
            };
            // The last colon splits, so what follows it must be one of the answer names and what
            // precedes it is the callsign.
            const qsizetype colon = v.lastIndexOf(u':');
            lab::AprsAnswer answer;
            if (colon <= 0 ||
                !take_choice(v.mid(colon + 1), kinds, answer, "answer (CALL:ack|rej|never|second)"))
                return 2;
            answers.append({v.left(colon), answer});
        } else {
            err() << "unknown option: " << a << Qt::endl;
            return 2;
        }
    }
    // The whole file is loaded before the server starts, so an unreadable feed ends the run with 1
    // before any port is opened.
    QStringList feed;
    if (!feed_file.isEmpty()) {
        QFile f(feed_file);
        if (!f.open(QIODevice::ReadOnly)) {
            err() << "cannot read " << feed_file << ": " << f.errorString() << Qt::endl;
            return 1;
        }
        for (const QByteArray& line : f.readAll().split('\n')) {
            // Carriage returns are removed wherever they stand, which covers files with CRLF line
            // ends. Blank lines are skipped, the one after a final line feed included:
            // "A\r\n\r\nB\n" gives two lines.
            const QString text = QString::fromUtf8(line).remove(u'\r');
            if (!text.isEmpty()) feed.append(text);
        }
    }

    sigset_t stop_signals;
    block_stop_signals(stop_signals);
    try {
        lab::AprsServer server(config);
        for (const auto& [call, answer] : answers) server.set_answer(call, answer);
        out() << "aprs on " << config.bind_ip << ':' << server.port() << ", login " << login_name
              << ", keepalive " << config.keepalive_period << " s, "
              << (feed.isEmpty()
                      ? QStringLiteral("no feed")
                      : QStringLiteral("feed of %1 lines at %2 a second")
                            .arg(feed.size())
                            .arg(rate > 0 ? QString::number(rate) : QStringLiteral("full speed")))
              << Qt::endl;
        std::atomic<bool> stop{false};
        // From here on this thread does the printing for received lines and also starts the feed,
        // so neither needs a lock or a callback. It borrows locals of this block and must be
        // joined before they go.
        std::thread watcher([&] {
            qsizetype shown = 0;
            // Starts as true when there is no feed, which turns the login check below off for
            // good.
            bool fed = feed.isEmpty();
            while (!stop.load()) {
                // Wakes early when a line beyond those shown has arrived, and otherwise after 100
                // ms, so the stop flag and the first login are noticed even while clients are
                // quiet.
                server.wait_for([&](const QList<lab::AprsReceived>& r) { return r.size() > shown; },
                                std::chrono::milliseconds(100));
                const QList<lab::AprsReceived> received = server.received();
                // shown counts the lines already printed and survives the rounds, so each line
                // appears once: with 3 shown and 5 received, entries 3 and 4 are printed.
                for (; shown < received.size(); ++shown)
                    out() << '[' << received[shown].connection << "] "
                          << printable(received[shown].line) << Qt::endl;
                if (!fed && !server.logins().isEmpty()) {
                    server.feed(feed, rate);
                    fed = true;
                }
            }
        });
        wait_for_signal(stop_signals);
        // The flag must be set before the join, or the watcher would never leave its loop. The
        // join comes before the block ends because the watcher still uses the server.
        stop.store(true);
        watcher.join();
    } catch (const core::Error& e) {
        err() << "aprs: " << e.message() << Qt::endl;
        return 1;
    }
    return 0;
}

// One row of the command table. The run function gets the arguments after the party's name and
// returns the exit status of the process.
struct Party {
    const char* name;
    const char* usage;
    int (*run)(const QStringList& args);
};

// Both main() and usage() walk this table, so a new party needs only a row here to be started by
// name and listed in the help.
const Party PARTIES[] = {
    {"directory",
     "directory [--port N] [--bind IP] [--station CALL,description,node,ip ...] "
     "[--account CALL:PASS ...]",
     run_directory},
    {"peer",
     "peer [--ip IP] [--role answer|echo|chat|conference|reject|silent|gone] [--callsign C] "
     "[--name N] [--info TEXT] [--reject N] [--keep-alive S] [--echo-gap S] [--call IP]",
     run_peer},
    {"proxy",
     "proxy [--port N] [--bind IP] [--udp-ip IP] [--directory HOST] [--directory-port N] "
     "[--password P] [--answer-closes]",
     run_proxy},
    {"aprs",
     "aprs [--port N] [--bind IP] [--login bypasscode|verified|unverified|silent] "
     "[--keepalive S] [--feed FILE] [--rate N] [--answer CALL:ack|rej|never|second ...]   "
     "(the feed starts once, at the first login, and goes to every client logged in)",
     run_aprs},
    {"demo",
     "demo [--callsign C] [--password P] [--proxy-password P] [--release VERSION] "
     "[--ignore-stdin]   (a whole network: directory, peers, proxy, proxy list; also ends "
     "when standard input does)",
     lab::run_demo},
};

// Returns 2, the status of a wrong command line, so that main() can pass it straight on. The last
// line's Qt::endl flushes the rows before it, which end in a plain line feed.
int usage() {
    err() << "usage: parlonet-lab <party> [options]\n";
    for (const Party& p : PARTIES) err() << "  " << p.usage << '\n';
    err() << "Runs until interrupted (Ctrl-C)." << Qt::endl;
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Has to exist before arguments() is asked for. Its event loop is not started here: each party
    // blocks in its own run function until it is told to stop.
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);
    // Checked first because takeFirst() needs a list that is not empty.
    if (args.isEmpty()) return usage();
    const QString name = args.takeFirst();
    for (const Party& p : PARTIES)
        if (name == QLatin1String(p.name)) return p.run(args);
    // Reached when no row has the given name; names are compared exactly, so "Peer" ends here too.
    return usage();
}
