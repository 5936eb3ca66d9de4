/*
 * Runs an APRS-IS connection on four threads and gives callers a thin object to control it.
 * Connection data, callbacks, settings and pending messages live in a shared State, while a
 * separate Run tracks one set of threads. Both are held by shared pointers, so a thread that
 * outlasts the client still has valid data. Senders build or accept a line and queue it in State
 * rather than writing to a socket themselves. A client can be started once: after stop() it stays
 * stopped.
 */
#include "app/aprs_client.h"

#include "app/aprs_client_state.h"
#include "core/thread_end.h"

#include <algorithm>
#include <utility>

namespace app {

// Works on a copy and leaves the original alone. A new time field needs its own line here, or it
// will keep its unscaled value.
AprsClientTimings AprsClientTimings::scaled(double factor) const {
    AprsClientTimings t = *this;
    t.sock_timeout *= factor;
    t.connect_timeout *= factor;
    t.keepalive_period *= factor;
    for (double& b : t.backoff) b *= factor;
    t.tx_min_gap *= factor;
    t.ack_retry_period *= factor;
    t.beacon_min_gap *= factor;
    t.retry_check *= factor;
    t.join_timeout *= factor;
    return t;
}

namespace aprs_client_detail {
namespace {

// A thread that fails in an unforeseen way (out of memory) still says it ended.
template <class Body>
void guarded(Body body, const std::shared_ptr<State>& s, const std::shared_ptr<Run>& run,
             ThreadIndex index) {
    // An exception that left a thread function would terminate the process. Both handlers mark the
    // thread as done, which is what stop() waits for.
    try {
        body(s, run);
    } catch (const std::exception& e) {
        log_warning(QStringLiteral("APRS: ") + error_text(e));
        s->thread_done(*run, index);
    } catch (...) {
        s->thread_done(*run, index);
    }
}

}  // namespace
}  // namespace aprs_client_detail

using namespace aprs_client_detail;

// Cleans the settings once, with the filter treated as in set_filter so that its comparison with
// the stored one works. No thread runs before start().
AprsClient::AprsClient(const QString& callsign, const QString& code, const QString& host, int port,
                       const QString& filter, const QString& version,
                       std::shared_ptr<MessageStore> store, bool auto_ack,
                       AprsClientTimings timings)
    : s_(std::make_shared<State>(callsign.trimmed().toUpper(), code.trimmed(), host.trimmed(), port,
                                 aprs::controls_to_spaces(filter).trimmed(), version.trimmed(),
                                 std::move(store), auto_ack, std::move(timings))) {}

AprsClient::~AprsClient() {
    // Destroying a std::thread that is still joinable terminates the process, so the threads must
    // be dealt with first.
    stop();
}

// The callback is kept in State, not in this object, because that is what the threads hold.
void AprsClient::set_on_state(StateFn fn) {
    s_->change_callbacks([&](Callbacks& c) { c.on_state = std::move(fn); });
}
void AprsClient::set_on_message(MessageFn fn) {
    s_->change_callbacks([&](Callbacks& c) { c.on_message = std::move(fn); });
}
void AprsClient::set_on_ack(AckFn fn) {
    s_->change_callbacks([&](Callbacks& c) { c.on_ack = std::move(fn); });
}
void AprsClient::set_on_raw(RawFn fn) {
    s_->change_callbacks([&](Callbacks& c) { c.on_raw = std::move(fn); });
}

void AprsClient::start() {
    // A unique_lock, because the configuration failure below has to release it early.
    std::unique_lock life(life_mutex_);
    // Once stopped, for good: a start() that crossed stop() would otherwise run
    // threads whose state the "disconnected" of stop() then hides.
    if (stopped_ || !threads_.empty()) return;
    if (s_->call.isEmpty() || s_->host.isEmpty()) {
        // Reported outside the lock: the callback may stop or start the client.
        life.unlock();
        s_->report_state(nullptr, FAILED, QStringLiteral("config"));
        log_warning(QStringLiteral("APRS: falta indicativo o servidor - no se conecta"));
        return;
    }
    auto run = std::make_shared<Run>();
    using Body = void (*)(const std::shared_ptr<State>&, const std::shared_ptr<Run>&);
    // The position in this array becomes the ThreadIndex and the slot stop() checks in run->done,
    // so the order must match that enumeration.
    const Body bodies[THREADS] = {conn_main, tx_main, ka_main, retry_main};
    try {
        for (int i = 0; i < THREADS; ++i) {
            // std::thread copies both shared pointers, giving each thread its own share of State
            // and Run.
            threads_.emplace_back(guarded<Body>, bodies[i], s_, run, static_cast<ThreadIndex>(i));
        }
    } catch (...) {
        // If a thread cannot be created, those already running are told to stop before being
        // joined, or join would wait for threads that have no reason to end. Clearing the list
        // lets a later start() try again.
        s_->stop_run(*run);
        for (std::thread& t : threads_) t.join();
        threads_.clear();
        throw;
    }
    run_ = std::move(run);
}

void AprsClient::stop() {
    std::vector<std::thread> threads;
    std::shared_ptr<Run> run;
    {
        std::lock_guard life(life_mutex_);
        stopped_ = true;
        // Threads and run are taken out under the lock but waited for outside it, so a callback
        // that calls start() or stop() meanwhile does not block on life_mutex_. A second stop()
        // finds no run and only reports the state.
        threads.swap(threads_);
        run = std::move(run_);
    }
    if (run) {
        // All threads are told to stop before the first wait, so they can finish side by side. The
        // deadline is taken anew for each one, so the waits can add up.
        s_->stop_run(*run);
        for (size_t i = 0; i < threads.size(); ++i) {
            // One still busy past the time-out (a callback that does not
            // return) is left behind: it holds what it needs, finds its run
            // stopped when it returns, and ends by itself without a word.
            core::end_thread(threads[i], s_->mu, s_->cv, core::deadline_after(s_->t.join_timeout),
                             [&] { return run->done[i]; });
        }
    }
    s_->report_state(nullptr, DISCONNECTED, QString(), false);
}

bool AprsClient::is_connected() const {
    return s_->connected();
}
bool AprsClient::is_verified() const {
    return s_->verified.load();
}

QString AprsClient::state() const {
    // Returns a copy made under the lock. state() and detail() lock separately, so two calls in a
    // row may straddle a change.
    std::lock_guard lock(s_->state_mutex);
    return s_->state;
}

QString AprsClient::detail() const {
    std::lock_guard lock(s_->state_mutex);
    return s_->detail;
}

QString AprsClient::filter() const {
    return s_->current_filter();
}

std::shared_ptr<MessageStore> AprsClient::store() const {
    return s_->store;
}

// The line is queued exactly as given; only an empty one is ignored.
void AprsClient::send_raw(const QString& line) {
    if (line.isEmpty()) return;
    s_->enqueue(line);
}

void AprsClient::set_filter(const QString& line) {
    // As the login line has it: a line end inside would merge two terms on the wire.
    const QString filter = aprs::controls_to_spaces(line).trimmed();
    // A blank filter changes nothing; it does not bring back the default.
    if (filter.isEmpty()) return;
    {
        std::lock_guard lock(s_->filter_mutex);
        // An unchanged filter is not sent again. The lock covers only the comparison and the
        // store, and is released before queueing.
        if (filter == s_->filter) return;
        s_->filter = filter;
    }
    s_->enqueue(QStringLiteral("#filter ") + filter);
}

// force skips only the minimum gap; an empty line or an unverified connection still refuses the
// beacon.
bool AprsClient::send_position(const QString& line, bool force) {
    if (line.trimmed().isEmpty()) {
        log_warning(QStringLiteral("APRS baliza: falta posicion o passcode"));
        return false;
    }
    if (!s_->verified.load()) {
        log_warning(QStringLiteral("APRS baliza: conexion no verificada - no se envia"));
        return false;
    }
    {
        // The check and the new time stamp share one lock, so two callers at once cannot both pass
        // the gap. A forced beacon restarts the gap as well.
        std::lock_guard lock(s_->msg_mutex);
        const double now = s_->now();
        if (!force && now - s_->last_beacon < s_->t.beacon_min_gap) {
            log_info(QStringLiteral("APRS baliza omitida: %1 s desde la anterior")
                         .arg(now - s_->last_beacon, 0, 'f', 0));
            return false;
        }
        s_->last_beacon = now;
    }
    s_->enqueue(line);
    return true;
}

bool AprsClient::send_position(const AprsSettings& settings, bool force) {
    // Settings that yield no payload become an empty line, which the other overload reports and
    // refuses.
    return send_position(aprs_settings::build_position_payload(settings).value_or(QString()),
                         force);
}

// Returns the message number, which is empty both for an unconfirmed message and when the cleaned
// addressee or text is empty and nothing is sent.
QString AprsClient::send_message(const QString& addressee, const QString& text, bool confirmed) {
    const QString dest = aprs::clean_dest(addressee);
    const QString body = aprs::sanitize_text(text);
    if (dest.isEmpty() || body.isEmpty()) return QString();
    const QString msg_no = confirmed ? s_->next_msg_no() : QString();
    const QString line = aprs::tnc2(s_->call, aprs::message_payload(dest, body, msg_no));
    if (!msg_no.isEmpty()) {
        std::lock_guard lock(s_->msg_mutex);
        // The entry is made before the line is queued, so an ack cannot arrive ahead of it. It
        // holds the complete line, number included.
        s_->pending[msg_no] = Pending{dest, line, s_->now(), 1};
    }
    s_->store->add_tx(dest, body, msg_no);
    s_->enqueue(line);
    return msg_no;
}

}  // namespace app
