#pragma once
// One process-wide thread for delayed one-shot jobs (a finished QSO releasing its
// peer address after the grace period, say). Pending jobs never hold up the exit
// of the process: shutdown(), or the end of the program, drops them unrun and
// joins the thread at once.

#include <cstdint>
#include <functional>

namespace core::timer_service {

using TimerId = std::uint64_t;

// Runs fn on the timer thread after `seconds` (0 or less: as soon as possible).
// Returns an id for cancel(), or 0 when the service has already been torn down at
// the end of the program; fn is then dropped unrun. Jobs run one at a time; a job
// that throws is logged and forgotten.
TimerId schedule(double seconds, std::function<void()> fn);

// Drops a pending job unrun. False when it already ran, is running or is unknown.
bool cancel(TimerId id);

// Drops every pending job unrun (outside the service's lock, so a job's captures
// may do real work as they go) and joins the thread, after letting a running job
// finish. A later schedule() starts the thread again.
void shutdown();

// Jobs scheduled and neither run nor dropped yet.
int pending();

}  // namespace core::timer_service
