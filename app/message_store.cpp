/*
 * Holds messages in a queue in id order and drops the oldest from the front once it is full. Sent
 * and received texts share one routine that normalises the peer, stamps the time and takes the
 * next id. A later state change finds its message by number, searching from the newest end.
 */
#include "app/message_store.h"

#include "app/aprs.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace app {

namespace {

double wall_clock() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

// A negative capacity becomes 0, which stores nothing; an empty clock is replaced, so clock_ can
// always be called.
MessageStore::MessageStore(int capacity, Clock clock)
    : capacity_(std::max(capacity, 0)), clock_(clock ? std::move(clock) : Clock(wall_clock)) {}

ChatMessage MessageStore::add_tx(const QString& peer, const QString& text, const QString& msg_no) {
    return add(QStringLiteral("tx"), peer, text, msg_no,
               msg_no.isEmpty() ? QStringLiteral("sent") : QStringLiteral("pending"));
}

ChatMessage MessageStore::add_rx(const QString& peer, const QString& text, const QString& msg_no) {
    return add(QStringLiteral("rx"), peer, text, msg_no, QStringLiteral("rx"));
}

ChatMessage MessageStore::add(const QString& direction, const QString& peer, const QString& text,
                              const QString& msg_no, const QString& status) {
    ChatMessage m;
    m.direction = direction;
    m.peer = aprs::upper_case(QStringView(peer).trimmed());
    m.text = text;
    m.msg_no = msg_no;
    m.status = status;
    m.tries = 0;
    // Read before taking the lock: nothing is called while it is held.
    m.ts = clock_();

    std::lock_guard lock(mutex_);
    // An id is used up even at capacity 0, where the caller still gets a complete message.
    m.id = next_id_++;
    while (!messages_.empty() && std::ssize(messages_) >= capacity_) messages_.pop_front();
    if (capacity_ > 0) messages_.push_back(m);
    return m;
}

std::optional<ChatMessage> MessageStore::mark(const QString& msg_no, const QString& status) {
    if (msg_no.isEmpty()) return std::nullopt;
    std::lock_guard lock(mutex_);
    // Numbers wrap after 99 messages: the newest use of a number is the one meant.
    for (auto it = messages_.rbegin(); it != messages_.rend(); ++it) {
        if (it->direction != QLatin1String("tx") || it->msg_no != msg_no) continue;
        it->status = status;
        // A new message has tries 0, so the first "pending" set here makes it 1; other states
        // leave the count alone.
        if (status == QLatin1String("pending")) ++it->tries;
        return *it;
    }
    return std::nullopt;
}

QList<ChatMessage> MessageStore::all() const {
    std::lock_guard lock(mutex_);
    return QList<ChatMessage>(messages_.begin(), messages_.end());
}

void MessageStore::clear() {
    std::lock_guard lock(mutex_);
    // next_id_ keeps running, so messages added after a clear never repeat an earlier id.
    messages_.clear();
}

}  // namespace app
