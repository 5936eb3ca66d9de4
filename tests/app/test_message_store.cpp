// The APRS message history: numbering, the bounded queue, delivery states and
// the lock shared by the client's threads and the GUI thread.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QSet>
#include <atomic>
#include <thread>
#include <vector>

#include "app/message_store.h"
#include "tests/support/printers.h"

namespace {

using app::ChatMessage;
using app::MessageStore;

// A clock that moves one second per reading, so every entry has its own time.
MessageStore::Clock stepping_clock(double start = 1000.5) {
    // The counter lives behind a shared pointer, so copies of the returned lambda go on stepping
    // the same time. The post-increment hands out the value before the step: with the default
    // start the first reading is 1000.5 and the third 1002.5.
    auto t = std::make_shared<double>(start);
    return [t] { return (*t)++; };
}

// Keeps the order of the list, so comparing the result checks which messages are held and also
// their order.
QList<qint64> ids(const QList<ChatMessage>& messages) {
    QList<qint64> out;
    for (const auto& m : messages) out.append(m.id);
    return out;
}

TEST(MessageStore, AddingFillsEveryField) {
    MessageStore store(MessageStore::CAPACITY, stepping_clock());

    // A message given a number starts as "pending", because an answer can refer to it. The peer is
    // trimmed and put in upper case, while the spaces inside and around the text must survive.
    const ChatMessage pending = store.add_tx(QStringLiteral(" lu1abc-9 "),
                                             QStringLiteral("  hola  {x} "), QStringLiteral("07"));
    EXPECT_EQ(pending.id, 1);
    EXPECT_DOUBLE_EQ(pending.ts, 1000.5);
    EXPECT_EQ(pending.direction, "tx");
    EXPECT_EQ(pending.peer, "LU1ABC-9");
    EXPECT_EQ(pending.text, "  hola  {x} ");  // the text is kept as given
    EXPECT_EQ(pending.msg_no, "07");
    EXPECT_EQ(pending.status, "pending");
    // The first transmission is not counted as a try; the count rises when the message is later
    // marked "pending" again.
    EXPECT_EQ(pending.tries, 0);

    // Without a number there is nothing an acknowledgement could name, so the message goes
    // straight to "sent" instead of waiting.
    const ChatMessage plain = store.add_tx(QStringLiteral("ea4xyz"), QStringLiteral("sin acuse"));
    EXPECT_EQ(plain.id, 2);
    EXPECT_EQ(plain.status, "sent");
    EXPECT_TRUE(plain.msg_no.isEmpty());

    const ChatMessage received =
        store.add_rx(QStringLiteral("\tw1aw\n"), QStringLiteral("hi"), QStringLiteral("3"));
    EXPECT_EQ(received.id, 3);
    // Two seconds after the first entry: every add reads the clock exactly once, so the third one
    // gets 1000.5 + 2.
    EXPECT_DOUBLE_EQ(received.ts, 1002.5);
    EXPECT_EQ(received.direction, "rx");
    EXPECT_EQ(received.peer, "W1AW");
    EXPECT_EQ(received.status, "rx");
    // Upper case one for one, as the parser and the addressee field have it, so a
    // conversation never splits over a "ß".
    EXPECT_EQ(MessageStore().add_rx(QStringLiteral("straße"), QStringLiteral("x")).peer,
              QStringLiteral("STRAßE"));
    EXPECT_EQ(received.msg_no, "3");

    const auto all = store.all();
    // An assertion that ends the test here, since the lines below index into the list.
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(ids(all), (QList<qint64>{1, 2, 3}));
    EXPECT_EQ(all[0].peer, "LU1ABC-9");
    EXPECT_EQ(all[2].peer, "W1AW");
}

TEST(MessageStore, DefaultClockIsWallClockInSeconds) {
    MessageStore store;
    // The stamp must fall between two readings of the system clock taken around the add. The 10 ms
    // margin allows for the clocks rounding differently.
    const double before = QDateTime::currentMSecsSinceEpoch() / 1000.0;
    const double ts = store.add_rx(QStringLiteral("W1AW"), QStringLiteral("x")).ts;
    const double after = QDateTime::currentMSecsSinceEpoch() / 1000.0;
    EXPECT_GE(ts, before - 0.01);
    EXPECT_LE(ts, after + 0.01);
}

TEST(MessageStore, FullStoreDropsTheOldestAndKeepsCounting) {
    MessageStore store;
    // One message more than fits. With ids 1 to 501 and a front id of 2, 500 entries remain, so
    // this loop has to change along with CAPACITY.
    for (int i = 1; i <= 501; ++i)
        store.add_rx(QStringLiteral("W1AW"), QStringLiteral("m%1").arg(i));

    const auto all = store.all();
    ASSERT_EQ(all.size(), MessageStore::CAPACITY);
    EXPECT_EQ(all.front().id, 2);
    EXPECT_EQ(all.front().text, "m2");
    EXPECT_EQ(all.back().id, 501);
    EXPECT_EQ(all.back().text, "m501");
    // Adding to the full store takes the next id and pushes out one more from the old end, so the
    // front moves from 2 to 3.
    EXPECT_EQ(store.add_tx(QStringLiteral("W1AW"), QStringLiteral("next")).id, 502);
    EXPECT_EQ(store.all().front().id, 3);
}

TEST(MessageStore, EmptyNumberMarksNothing) {
    MessageStore store;
    // A message sent without acknowledgement has an empty number too: it must
    // not be the one an empty number finds.
    store.add_tx(QStringLiteral("W1AW"), QStringLiteral("sin acuse"));
    store.add_tx(QStringLiteral("W1AW"), QStringLiteral("con acuse"), QStringLiteral("1"));

    // A number that finds nothing gives an empty optional, and the list read afterwards shows that
    // neither entry was touched.
    EXPECT_FALSE(store.mark(QString(), QStringLiteral("acked")).has_value());
    const auto all = store.all();
    EXPECT_EQ(all[0].status, "sent");
    EXPECT_EQ(all[1].status, "pending");
}

TEST(MessageStore, MarkChangesOnlyTheNewestSentMessageWithThatNumber) {
    MessageStore store;
    const auto older =
        store.add_tx(QStringLiteral("W1AW"), QStringLiteral("old"), QStringLiteral("5"));
    store.add_tx(QStringLiteral("EA4XYZ"), QStringLiteral("other"), QStringLiteral("6"));
    const auto newer =
        store.add_tx(QStringLiteral("W1AW"), QStringLiteral("new"), QStringLiteral("5"));
    // A received message with the same number, newer than both sent ones.
    const auto received =
        store.add_rx(QStringLiteral("W1AW"), QStringLiteral("in"), QStringLiteral("5"));

    // The entries are now older, other, newer, received. The search has to pass over the received
    // one at index 3 and stop at index 2, before it reaches the older "5" at index 0.
    const auto marked = store.mark(QStringLiteral("5"), QStringLiteral("acked"));
    ASSERT_TRUE(marked.has_value());
    EXPECT_EQ(marked->id, newer.id);
    EXPECT_EQ(marked->status, "acked");
    EXPECT_EQ(marked->text, "new");

    const auto all = store.all();
    EXPECT_EQ(all[0].id, older.id);
    EXPECT_EQ(all[0].status, "pending");
    EXPECT_EQ(all[1].status, "pending");
    EXPECT_EQ(all[3].id, received.id);
    EXPECT_EQ(all[3].status, "rx");

    // Numbers match exactly: "05" is not "5".
    EXPECT_FALSE(store.mark(QStringLiteral("05"), QStringLiteral("acked")).has_value());
}

// In APRS the sender picks the message number, so a received number can equal one of ours by
// chance and must not be taken for it.
TEST(MessageStore, ReceivedMessagesAreNeverMarked) {
    MessageStore store;
    store.add_rx(QStringLiteral("W1AW"), QStringLiteral("in"), QStringLiteral("9"));
    EXPECT_FALSE(store.mark(QStringLiteral("9"), QStringLiteral("acked")).has_value());
    EXPECT_EQ(store.all()[0].status, "rx");
}

TEST(MessageStore, RetransmissionsCountTriesAndLateAnswersStillCount) {
    MessageStore store;
    store.add_tx(QStringLiteral("W1AW"), QStringLiteral("hola"), QStringLiteral("12"));

    // Marking as "pending" is how a retransmission is recorded: the status stays the same and
    // tries goes up by one. The other states leave the count alone, so it is still 2 after
    // "failed" and "acked".
    EXPECT_EQ(store.mark(QStringLiteral("12"), QStringLiteral("pending"))->tries, 1);
    EXPECT_EQ(store.mark(QStringLiteral("12"), QStringLiteral("pending"))->tries, 2);
    EXPECT_EQ(store.mark(QStringLiteral("12"), QStringLiteral("failed"))->tries, 2);
    // An acknowledgement after the retries ran out still counts.
    const auto acked = store.mark(QStringLiteral("12"), QStringLiteral("acked"));
    EXPECT_EQ(acked->status, "acked");
    EXPECT_EQ(acked->tries, 2);
    // Read again from the store, because mark() returns a copy and that alone would not show that
    // the held entry changed.
    EXPECT_EQ(store.all()[0].status, "acked");
    EXPECT_EQ(store.all()[0].tries, 2);
}

TEST(MessageStore, ClearKeepsTheNumbering) {
    MessageStore store;
    store.add_tx(QStringLiteral("W1AW"), QStringLiteral("a"), QStringLiteral("1"));
    store.add_rx(QStringLiteral("W1AW"), QStringLiteral("b"));
    store.clear();

    EXPECT_TRUE(store.all().isEmpty());
    EXPECT_FALSE(store.mark(QStringLiteral("1"), QStringLiteral("acked")).has_value());
    // Ids 1 and 2 were used before the clear, so the next is 3. An id remembered from before the
    // clear can therefore not come to mean a different message.
    EXPECT_EQ(store.add_rx(QStringLiteral("W1AW"), QStringLiteral("c")).id, 3);
    EXPECT_EQ(ids(store.all()), (QList<qint64>{3}));
}

TEST(MessageStore, HandsOutCopiesOnly) {
    MessageStore store;
    ChatMessage added =
        store.add_tx(QStringLiteral("W1AW"), QStringLiteral("a"), QStringLiteral("1"));
    // These edits touch the caller's copy; the text is still "a" in the store at the end of the
    // test.
    added.status = QStringLiteral("acked");
    added.text = QStringLiteral("changed");

    const auto snapshot = store.all();
    store.mark(QStringLiteral("1"), QStringLiteral("rejected"));

    EXPECT_EQ(snapshot[0].status, "pending");  // taken before the mark
    EXPECT_EQ(snapshot[0].text, "a");
    EXPECT_EQ(store.all()[0].status, "rejected");
    EXPECT_EQ(store.all()[0].text, "a");
}

// The client's connection and retry threads write while the GUI thread adds
// and reads. A small capacity keeps the oldest end moving under the readers.
TEST(MessageStore, ConcurrentWritersMarkersAndReaders) {
    // The writers add 900 messages in all, so 860 of them are pushed out while the other threads
    // read and mark.
    constexpr int CAPACITY = 40;
    constexpr int WRITERS = 3;
    constexpr int PER_WRITER = 300;
    MessageStore store(CAPACITY);

    // Markers and reader run until this reaches zero, which keeps them busy for as long as
    // anything is being added.
    std::atomic<int> writers_left{WRITERS};
    // Holds the threads back until all have been created; otherwise the first writer could be done
    // before the last thread starts.
    std::atomic<bool> go{false};
    auto wait_for_go = [&go] {
        while (!go.load()) std::this_thread::yield();
    };
    // The threads just count what went wrong, and the main thread checks the totals once they are
    // joined.
    std::atomic<int> bad_snapshots{0};
    std::atomic<int> bad_marks{0};

    // Each record tells who wrote it, so a torn or mixed record shows.
    auto consistent = [](const ChatMessage& m) {
        // The text is peer, index and number joined by colons: "W0AW:7:8" must sit in a record
        // with peer W0AW and number 8.
        const QString who = m.text.section(QLatin1Char(':'), 0, 0);
        const QString no = m.text.section(QLatin1Char(':'), 2, 2);
        if (m.peer != who || m.msg_no != no) return false;
        if (m.direction == QLatin1String("rx"))
            return m.status == QLatin1String("rx") && m.tries == 0;
        // "sent" is left out on purpose: every message sent in this test has a number, so it
        // starts as "pending" and then takes the states the markers set.
        static const QSet<QString> states{QStringLiteral("pending"), QStringLiteral("acked"),
                                          QStringLiteral("failed")};
        return m.direction == QLatin1String("tx") && states.contains(m.status);
    };

    std::vector<std::thread> threads;
    for (int w = 0; w < WRITERS; ++w) {
        // The writer's index is captured by value because the loop goes on changing it. The rest
        // is captured by reference, which holds because the threads are joined before those locals
        // go away.
        threads.emplace_back([&, w] {
            wait_for_go();
            // In upper case here but passed to the store in lower case, so the consistency check
            // also covers the store's own conversion.
            const QString peer = QStringLiteral("W%1AW").arg(w);
            for (int i = 0; i < PER_WRITER; ++i) {
                // Runs from 1 to 99 and starts again: index 98 gives 99 and index 99 gives 1. All
                // writers share these numbers, so the markers meet duplicates.
                const QString no = QString::number(i % 99 + 1);
                const QString text =
                    peer + QLatin1Char(':') + QString::number(i) + QLatin1Char(':') + no;
                if (i % 4 == 3)
                    store.add_rx(peer.toLower(), text, no);
                else
                    store.add_tx(peer.toLower(), text, no);
            }
            writers_left.fetch_sub(1);
        });
    }
    // Retry thread and connection thread: retransmissions, failures, answers.
    const QString states[] = {QStringLiteral("pending"), QStringLiteral("failed"),
                              QStringLiteral("acked")};
    // The offset k makes the two threads ask for different states in the same round: in round 0
    // one sets "pending" and the other "failed".
    for (int k = 0; k < 2; ++k) {
        threads.emplace_back([&, k] {
            wait_for_go();
            int n = 0;
            // The body runs before the test, so there is at least one round even if the writers
            // have already finished.
            do {
                const QString no = QString::number(n % 99 + 1);
                const QString& state = states[(n + k) % 3];
                // Finding nothing is normal here, as the number may not have been added yet or may
                // have been pushed out. The result is a copy, so its fields can be checked while
                // the other threads go on changing the store.
                if (const auto m = store.mark(no, state)) {
                    if (m->direction != QLatin1String("tx") || m->msg_no != no ||
                        m->status != state)
                        bad_marks.fetch_add(1);
                }
                ++n;
            } while (writers_left.load() > 0);
        });
    }
    // The chat panel's reads.
    threads.emplace_back([&] {
        wait_for_go();
        do {
            const auto all = store.all();
            bool ok = all.size() <= CAPACITY;
            // Stops at the first bad entry. Ids must rise strictly, which a duplicate or a
            // misplaced entry would break.
            for (int i = 0; ok && i < all.size(); ++i)
                ok = consistent(all[i]) && (i == 0 || all[i].id > all[i - 1].id);
            if (!ok) bad_snapshots.fetch_add(1);
        } while (writers_left.load() > 0);
    });
    go.store(true);
    for (auto& t : threads) t.join();

    EXPECT_EQ(bad_snapshots.load(), 0);
    EXPECT_EQ(bad_marks.load(), 0);

    const auto all = store.all();
    ASSERT_EQ(all.size(), CAPACITY);
    // Every add got its own number: the newest is the total count.
    EXPECT_EQ(all.back().id, WRITERS * PER_WRITER);
    // With the writers done, the last 40 entries must be ids 861 to 900 without a gap.
    for (int i = 0; i < all.size(); ++i) {
        EXPECT_TRUE(consistent(all[i])) << all[i].text.toStdString();
        if (i > 0) {
            EXPECT_EQ(all[i].id, all[i - 1].id + 1);
        }
    }
    EXPECT_EQ(store.add_rx(QStringLiteral("W1AW"), QStringLiteral("last")).id,
              WRITERS * PER_WRITER + 1);
}

}  // namespace
