#pragma once
// What the APRS-IS client tests share: scaled-down timings, a recorder of the
// four callbacks with the time each came, a client wired to a lab server, the
// lines the server received, and the client's threads as the system lists them.

#include "app/aprs_client.h"
#include "tests/support/printers.h"
#include "tests/support/wait.h"
#include "tools/lab/aprs_server.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace support::aprs_fixture {

// The lab server's address, and a station that writes to the client.
inline const QString HOST = QStringLiteral("127.0.0.1");
inline const QString PEER = QStringLiteral("LU9ZZZ");

using Clock = std::chrono::steady_clock;
using support::seconds_between;
using namespace std::chrono_literals;

inline const QString CALL = QStringLiteral("N0CALL-7");
inline const QString VERSION = QStringLiteral("1.05");

// The passcode the lab accepts for CALL.
inline QString good_code() {
    return QString::number(lab::aprs_passcode(CALL));
}

// The production schedule times factor. Connecting, reading and stopping keep
// room for a slow (sanitised) build: none of them is what these tests measure.
inline app::AprsClientTimings scaled(double factor = 0.001) {
    app::AprsClientTimings t = app::AprsClientTimings{}.scaled(factor);
    t.connect_timeout = 2.0;
    t.sock_timeout = 0.05;
    t.join_timeout = 2.0;
    return t;
}

struct Event {
    Clock::time_point at;
    QString a;  // state, source or message number
    QString b;  // detail, text or kind
    QString c;  // message number of a message
};

// Everything the callbacks said, in order, with bounded waits on it.
class Recorder {
  public:
    void hook(app::AprsClient& client) {
        client.set_on_state([this](const QString& s, const QString& d) { add(states_, s, d); });
        client.set_on_message([this](const QString& src, const QString& text, const QString& no) {
            add(messages_, src, text, no);
        });
        client.set_on_ack([this](const QString& no, const QString& kind) { add(acks_, no, kind); });
        client.set_on_raw([this](const QString& line) {
            std::lock_guard lock(mutex_);
            raws_.append(line);
        });
    }

    std::vector<Event> states() const { return get(states_); }
    std::vector<Event> messages() const { return get(messages_); }
    std::vector<Event> acks() const { return get(acks_); }
    // A list of its own: a copy sharing the block would see the callback's
    // next append reallocate it under the reader.
    QStringList raws() const {
        std::lock_guard lock(mutex_);
        return QStringList(raws_.cbegin(), raws_.cend());
    }

    // "state detail" of every report, for readable failures.
    QStringList state_texts() const {
        QStringList out;
        for (const Event& e : states()) out << e.a + u'|' + e.b;
        return out;
    }

    bool has_state(const QString& state, const QString& detail) const {
        for (const Event& e : states())
            if (e.a == state && e.b == detail) return true;
        return false;
    }

    bool wait(const std::function<bool(const Recorder&)>& pred, int ms = 5000) const {
        return support::spin_until([&] { return pred(*this); }, ms);
    }

    bool wait_state(const QString& state, const QString& detail, int ms = 5000) const {
        return wait([&](const Recorder& r) { return r.has_state(state, detail); }, ms);
    }

    size_t count_states(const QString& state) const {
        size_t n = 0;
        for (const Event& e : states()) n += e.a == state;
        return n;
    }

  private:
    void add(std::vector<Event>& list, const QString& a, const QString& b,
             const QString& c = QString()) {
        std::lock_guard lock(mutex_);
        list.push_back({Clock::now(), a, b, c});
    }
    std::vector<Event> get(const std::vector<Event>& list) const {
        std::lock_guard lock(mutex_);
        return list;
    }

    mutable std::mutex mutex_;
    std::vector<Event> states_;
    std::vector<Event> messages_;
    std::vector<Event> acks_;
    QStringList raws_;
};

struct ClientOptions {
    QString call = CALL;
    QString code = good_code();
    QString filter;
    bool auto_ack = true;
    std::shared_ptr<app::MessageStore> store;
};

inline std::unique_ptr<app::AprsClient> make_client(int port, Recorder& rec,
                                                    app::AprsClientTimings timings = scaled(),
                                                    ClientOptions o = {}) {
    auto client = std::make_unique<app::AprsClient>(o.call, o.code, QStringLiteral("127.0.0.1"),
                                                    port, o.filter, VERSION, o.store, o.auto_ack,
                                                    std::move(timings));
    rec.hook(*client);
    return client;
}

// The received lines (logins included) that satisfy pred.
inline QList<lab::AprsReceived> lines_where(const lab::AprsServer& server,
                                            const std::function<bool(const QString&)>& pred) {
    QList<lab::AprsReceived> out;
    for (const lab::AprsReceived& r : server.received())
        if (pred(r.line)) out.append(r);
    return out;
}

inline QList<lab::AprsReceived> lines_equal(const lab::AprsServer& server, const QString& line) {
    return lines_where(server, [&](const QString& l) { return l == line; });
}

inline bool wait_lines(const lab::AprsServer& server,
                       const std::function<bool(const QString&)>& pred, int count, int ms = 5000) {
    return server.wait_for(
        [&](const QList<lab::AprsReceived>& all) {
            int n = 0;
            for (const lab::AprsReceived& r : all) n += pred(r.line);
            return n >= count;
        },
        std::chrono::milliseconds(ms));
}

// Seconds between consecutive entries.
inline std::vector<double> gaps(const QList<lab::AprsReceived>& lines) {
    std::vector<double> out;
    for (qsizetype i = 1; i < lines.size(); ++i)
        out.push_back(seconds_between(lines[i - 1].at, lines[i].at));
    return out;
}

// How late the server may read a line: it stamps each line when its thread gets
// to the read, which on a loaded machine can be this much after the line came.
inline constexpr double READ_SLACK = 0.02;

// Consecutive lines at least gap apart. A late read shortens one gap, so each
// may lose READ_SLACK; over the whole run only the first read's delay counts,
// so the run must span its gaps minus READ_SLACK once, and a missing limit
// still fails.
inline testing::AssertionResult spaced(const QList<lab::AprsReceived>& lines, double gap) {
    const std::vector<double> g = gaps(lines);
    for (size_t i = 0; i < g.size(); ++i) {
        if (g[i] < gap - READ_SLACK) {
            return testing::AssertionFailure() << "gap " << i << " is " << g[i] << " s";
        }
    }
    if (lines.size() < 2) return testing::AssertionSuccess();
    const double span = seconds_between(lines.first().at, lines.last().at);
    const double least = double(lines.size() - 1) * gap - READ_SLACK;
    if (span < least) {
        return testing::AssertionFailure()
               << lines.size() << " lines span " << span << " s, less than " << least << " s";
    }
    return testing::AssertionSuccess();
}

// The names of this process's threads that belong to an APRS client.
inline QStringList aprs_threads() {
    QStringList names;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly)) continue;
        const QString name = QString::fromLatin1(comm.readAll()).trimmed();
        if (name.startsWith(QLatin1String("aprs-"))) names << name;
    }
    names.sort();
    return names;
}

// The client's threads once each has named itself (a thread just started still
// carries the program's name).
inline QStringList aprs_threads_when(const std::function<bool(const QStringList&)>& pred) {
    QStringList names;
    support::spin_until([&] { return pred(names = aprs_threads()); }, 2000);
    return names;
}

// None left: a joined thread may stay listed for a moment while the system
// takes it down.
inline bool no_aprs_threads() {
    return aprs_threads_when([](const QStringList& n) { return n.isEmpty(); }).isEmpty();
}

// What our client sends: a TNC2 line from CALL.
inline QString from_us(const QString& payload) {
    return CALL + QStringLiteral(">APZTRV,TCPIP*:") + payload;
}

inline QString ack_line(const QString& to, const QString& no) {
    return from_us(u':' + to.leftJustified(9, u' ') + QStringLiteral(":ack") + no);
}

}  // namespace support::aprs_fixture
