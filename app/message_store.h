#pragma once
// The bounded history of APRS text messages, sent and received, with the
// delivery state of each sent one. Written from the APRS client's threads and
// the GUI thread, read by the chat panel: every operation takes the one lock
// and hands out copies only.

#include <QList>
#include <QMetaType>
#include <QString>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace app {

struct ChatMessage {
    qint64 id = 0;      // from 1, never reused
    double ts = 0;      // wall-clock seconds since the epoch
    QString direction;  // "tx" or "rx"
    QString peer;       // trimmed, upper case
    QString text;
    QString msg_no;  // empty without acknowledgement request
    QString status;  // "rx", "sent", "pending", "acked", "rejected", "failed"
    int tries = 0;   // retransmissions of a sent message
};

class MessageStore {
  public:
    static constexpr int CAPACITY = 500;
    // Wall-clock seconds; called from every writer's thread, outside the lock.
    using Clock = std::function<double()>;

    explicit MessageStore(int capacity = CAPACITY, Clock clock = {});

    ChatMessage add_tx(const QString& peer, const QString& text, const QString& msg_no = QString());
    ChatMessage add_rx(const QString& peer, const QString& text, const QString& msg_no = QString());
    // The newest sent message with that number gets the state; absent when none.
    std::optional<ChatMessage> mark(const QString& msg_no, const QString& status);
    QList<ChatMessage> all() const;
    void clear();

  private:
    ChatMessage add(const QString& direction, const QString& peer, const QString& text,
                    const QString& msg_no, const QString& status);

    const int capacity_;
    const Clock clock_;
    mutable std::mutex mutex_;
    std::deque<ChatMessage> messages_;
    qint64 next_id_ = 1;
};

}  // namespace app

Q_DECLARE_METATYPE(app::ChatMessage)
