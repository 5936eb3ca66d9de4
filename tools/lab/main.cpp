// parlonet-lab: runs the simulated network parties by hand, for trying the client
// against something that answers without touching the real network.

#include "core/errors.h"
#include "tools/lab/directory_server.h"

#include <pthread.h>
#include <QCoreApplication>
#include <QStringList>
#include <QTextStream>
#include <csignal>
#include <cstdio>
#include <mutex>

namespace {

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
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int wait_for_signal(const sigset_t& set) {
    int sig = 0;
    sigwait(&set, &sig);
    return sig;
}

// Takes the value after args[i], or fails with a message.
bool take_value(const QStringList& args, qsizetype& i, QString& value) {
    if (i + 1 >= args.size()) {
        err() << "missing value after " << args[i] << Qt::endl;
        return false;
    }
    value = args[++i];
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
    return ok && !s.callsign.isEmpty();
}

int run_directory(const QStringList& args) {
    int port = 5200;
    QString bind = QStringLiteral("127.0.0.1");
    QList<core::Station> stations;
    QHash<QString, QString> accounts;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        QString v;
        if (a == QLatin1String("--port")) {
            if (!take_value(args, i, v)) return 2;
            bool ok = false;
            port = v.toInt(&ok);
            if (!ok || port < 0 || port > 65535) {
                err() << "bad port: " << v << Qt::endl;
                return 2;
            }
        } else if (a == QLatin1String("--bind")) {
            if (!take_value(args, i, bind)) return 2;
        } else if (a == QLatin1String("--station")) {
            if (!take_value(args, i, v)) return 2;
            core::Station s;
            if (!parse_station(v, s)) {
                err() << "bad station (CALL,description,node,ip): " << v << Qt::endl;
                return 2;
            }
            stations.append(s);
        } else if (a == QLatin1String("--account")) {
            if (!take_value(args, i, v)) return 2;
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
            std::lock_guard lock(print_lock);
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

struct Party {
    const char* name;
    const char* usage;
    int (*run)(const QStringList& args);
};

const Party PARTIES[] = {
    {"directory",
     "directory [--port N] [--bind IP] [--station CALL,description,node,ip ...] "
     "[--account CALL:PASS ...]",
     run_directory},
};

int usage() {
    err() << "usage: parlonet-lab <party> [options]\n";
    for (const Party& p : PARTIES) err() << "  " << p.usage << '\n';
    err() << "Runs until interrupted (Ctrl-C)." << Qt::endl;
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty()) return usage();
    const QString name = args.takeFirst();
    for (const Party& p : PARTIES)
        if (name == QLatin1String(p.name)) return p.run(args);
    return usage();
}
