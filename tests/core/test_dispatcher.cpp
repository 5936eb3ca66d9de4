// The dispatcher over real loopback UDP. The dispatcher binds 127.0.0.1 on
// free ports; peers are plain sockets on 127.0.0.2.. so that routing by source
// address can be seen.
#include "core/debug_log.h"
#include "core/dispatcher.h"
#include "core/errors.h"
#include "core/net/socket.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QRegularExpression>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <iostream>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

using namespace core;
using namespace std::chrono;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

namespace {

const QString HOST = QStringLiteral("127.0.0.1");
const QString IP_A = QStringLiteral("127.0.0.2");
const QString IP_B = QStringLiteral("127.0.0.3");
const QString IP_C = QStringLiteral("127.0.0.4");
const QString IP_D = QStringLiteral("127.0.0.5");
constexpr auto WAIT = 2s;  // upper bound for anything that should arrive

struct Item {
    QString ip;  // only for on_incoming
    QByteArray data;
};

// Collects what a dispatcher thread hands over; every wait is bounded.
class Inbox {
  public:
    void push(const QString& ip, const QByteArray& data) {
        // Notify under the lock: once a waiter has the item, this call is done
        // with the inbox.
        std::lock_guard lock(m_);
        items_.push_back({ip, data});
        cv_.notify_all();
    }
    // Takes the oldest item, waiting if there is none yet. The predicate covers both an item that
    // arrived before the call and a wake-up without one; after the time-out the result is empty.
    std::optional<Item> next(milliseconds timeout = WAIT) {
        std::unique_lock lock(m_);
        if (!cv_.wait_for(lock, timeout, [&] { return !items_.empty(); })) return std::nullopt;
        Item item = items_.front();
        items_.pop_front();
        return item;
    }
    QByteArray next_data() {
        auto item = next();
        return item ? item->data : QByteArray("<nothing>");
    }
    // Looks at this moment only and does not wait. It proves that nothing came only after a later
    // datagram on the same socket has been seen to arrive.
    bool empty() {
        std::lock_guard lock(m_);
        return items_.empty();
    }
    // Each call makes a new Handler with an identity of its own, even for the same inbox. A test
    // that wants to unregister by handler must keep the one it registered.
    Handler handler() {
        return make_handler([this](const QByteArray& d) { push(QString(), d); });
    }
    // The function keeps a bare pointer to this inbox, so the inbox must outlive every dispatcher
    // that holds it.
    IncomingFn incoming() {
        return [this](const QString& ip, const QByteArray& d) { push(ip, d); };
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Item> items_;
};

struct Peer {
    // Port 0 takes any free port. The receive time-out keeps a test from hanging when an expected
    // datagram does not come.
    explicit Peer(const QString& ip, int port = 0) : socket(ip, port) {
        socket.set_recv_timeout(duration<double>(WAIT).count());
    }
    void ctrl(const Dispatcher& d, const QByteArray& data) {
        // The port is read from the dispatcher at the time of the call, so d must still exist.
        // StopAndDestroyFromInsideAHandler sends through the socket directly for that reason.
        socket.send_to(HOST, d.ctrl_port(), data);
    }
    void audio(const Dispatcher& d, const QByteArray& data) {
        socket.send_to(HOST, d.audio_port(), data);
    }
    net::UdpSocket socket;
};

// True once (ip, port) can be bound again, polling for at most WAIT.
bool port_frees_up(const QString& ip, int port) {
    const auto deadline = steady_clock::now() + WAIT;
    while (steady_clock::now() < deadline) {
        try {
            // A successful bind is the proof. The probe is destroyed on return, so the port is
            // free again for the caller.
            net::UdpSocket probe(ip, port);
            return true;
        } catch (const NetworkError&) {
            std::this_thread::sleep_for(5ms);
        }
    }
    return false;
}

class DispatcherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The log mode is shared by the whole process, so the value found is kept and put back in
        // TearDown().
        saved_mode_ = debug_log::mode();
        debug_log::set_mode(debug_log::Mode::Off);  // whatever PARLONET_DEBUG says
        // With port 0 for both sockets the system picks free ones, and tests read them back
        // through ctrl_port() and audio_port().
        d = std::make_unique<Dispatcher>(HOST, 0, 0);
    }
    void TearDown() override {
        // The dispatcher goes before the mode is restored, so its shutdown does not run under the
        // restored setting.
        d.reset();
        debug_log::set_mode(saved_mode_);
    }

    // Inboxes handed to handlers; members declared before d, so they outlive it.
    Inbox& inbox() { return inboxes_.emplace_back(); }

  private:
    // A list keeps references valid while it grows, and handlers hold pointers to these inboxes. A
    // vector would have to move its elements, which the mutex inside does not allow.
    std::list<Inbox> inboxes_;
    debug_log::Mode saved_mode_ = debug_log::Mode::Off;

  protected:
    // Declared before d as well: members are destroyed in reverse order, so the dispatcher is gone
    // before this inbox is.
    Inbox incoming;
    std::unique_ptr<Dispatcher> d;
};

TEST_F(DispatcherTest, RoutesBySourceAddressOnly) {
    Inbox& keepalive = inbox();
    Inbox& qso_ctrl = inbox();
    Inbox& qso_audio = inbox();
    Inbox& audio_only = inbox();
    d->register_peer(IP_A, keepalive.handler(), nullptr);  // the directory server
    d->register_peer(IP_B, qso_ctrl.handler(), qso_audio.handler());
    d->register_peer(IP_D, nullptr, audio_only.handler());
    d->set_on_incoming(incoming.incoming());
    d->start();

    Peer a(IP_A), a2(IP_A), b(IP_B), c(IP_C), dd(IP_D);
    a.ctrl(*d, "ping");
    EXPECT_EQ(keepalive.next_data(), "ping");
    // Two sockets on one address show that the source port plays no part in finding the handler.
    a2.ctrl(*d, "other port");  // same address, other source port: same handler
    EXPECT_EQ(keepalive.next_data(), "other port");

    b.ctrl(*d, "sdes");
    b.audio(*d, "voice");
    EXPECT_EQ(qso_ctrl.next_data(), "sdes");
    EXPECT_EQ(qso_audio.next_data(), "voice");

    c.ctrl(*d, "call me");  // nobody registered: an incoming call
    auto call = incoming.next();
    ASSERT_TRUE(call);
    EXPECT_EQ(call->ip, IP_C);
    EXPECT_EQ(call->data, "call me");

    dd.ctrl(*d, "no ctrl handler");  // registered, but only for audio
    // An entry without a control handler is treated for control data like no entry at all, so the
    // datagram counts as an incoming call.
    call = incoming.next();
    ASSERT_TRUE(call);
    EXPECT_EQ(call->ip, IP_D);
    EXPECT_EQ(call->data, "no ctrl handler");

    // Audio from an unknown address, or one without an audio handler, is dropped;
    // the marker behind them on the same socket shows they were seen and passed over.
    c.audio(*d, "stray");
    a.audio(*d, "stray too");
    b.audio(*d, "marker");
    EXPECT_EQ(qso_audio.next_data(), "marker");
    // Every control datagram sent above was already waited for and taken, so anything left in
    // these inboxes would be a stray delivered to the wrong place.
    EXPECT_TRUE(incoming.empty());
    EXPECT_TRUE(keepalive.empty());
    EXPECT_TRUE(qso_ctrl.empty());
    EXPECT_TRUE(audio_only.empty());
}

TEST_F(DispatcherTest, RegisterReplacesWholeEntryAndUnregisterChecksIdentity) {
    Inbox& first_ctrl = inbox();
    Inbox& first_audio = inbox();
    Inbox& second_ctrl = inbox();
    Inbox& marker = inbox();
    // Kept in variables because unregister_peer() compares the handler object itself, not what it
    // does.
    const Handler h1 = first_ctrl.handler();
    const Handler h2 = second_ctrl.handler();
    d->register_peer(IP_A, h1, first_audio.handler());
    // Registering does not merge with the earlier entry: the null audio handler removes
    // first_audio as well.
    d->register_peer(IP_A, h2, nullptr);  // replaces both, audio with nothing
    d->register_peer(IP_B, nullptr, marker.handler());
    d->set_on_incoming(incoming.incoming());
    d->start();

    Peer a(IP_A), b(IP_B);
    a.ctrl(*d, "to second");
    a.audio(*d, "dropped");
    // Sent behind "dropped" on the same audio socket, so once this arrives the earlier datagram
    // has been dealt with.
    b.audio(*d, "marker");
    EXPECT_EQ(second_ctrl.next_data(), "to second");
    EXPECT_EQ(marker.next_data(), "marker");
    EXPECT_TRUE(first_ctrl.empty());
    EXPECT_TRUE(first_audio.empty());

    // A late unregister with the replaced handler must not cut off the new one,
    // nor must one with a handler that merely does the same thing.
    d->unregister_peer(IP_A, h1);
    // This call makes a fresh Handler around the same inbox, so it does the same work but is a
    // different object and removes nothing.
    d->unregister_peer(IP_A, second_ctrl.handler());
    a.ctrl(*d, "still second");
    EXPECT_EQ(second_ctrl.next_data(), "still second");

    d->unregister_peer(IP_A, h2);  // the very handler: removed
    a.ctrl(*d, "now incoming");
    auto item = incoming.next();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->data, "now incoming");

    d->register_peer(IP_A, h1, nullptr);
    d->unregister_peer(IP_A);  // without a handler: whatever is there
    d->unregister_peer(IP_C);  // nothing there: nothing happens
    a.ctrl(*d, "incoming again");
    item = incoming.next();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->data, "incoming again");
    EXPECT_TRUE(first_ctrl.empty());

    // An entry without a control handler is not removed by a handler-bound unregister.
    d->register_peer(IP_B, nullptr, marker.handler());
    // The entry's control handler is null and h1 is not, so they do not match and the audio
    // handler stays in place.
    d->unregister_peer(IP_B, h1);
    b.audio(*d, "kept");
    EXPECT_EQ(marker.next_data(), "kept");

    // A handler around an empty function counts as none, but keeps its identity.
    const Handler empty = make_handler(HandlerFn());
    // The handler object exists but holds no function, so the control datagram falls through to
    // on_incoming.
    d->register_peer(IP_C, empty, nullptr);
    Peer c(IP_C);
    c.ctrl(*d, "empty");
    item = incoming.next();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->data, "empty");
    d->register_peer(IP_C, empty, marker.handler());
    // Here the empty handler does match by identity, and the whole entry goes, including its
    // working audio handler.
    d->unregister_peer(IP_C, empty);
    c.audio(*d, "gone");
    b.audio(*d, "marker 2");
    // Both audio datagrams would land in this same inbox. Had the entry for IP_C survived, "gone"
    // would be the first item instead.
    EXPECT_EQ(marker.next_data(), "marker 2");
}

TEST_F(DispatcherTest, SendsFromTheRightSocketToTheRightPort) {
    // Peers listen on the dispatcher's own port numbers at another address.
    Peer ctrl_peer(IP_A, d->ctrl_port());
    // The same port number can be bound twice because the address differs: the dispatcher holds it
    // on HOST, the peer on IP_A.
    Peer audio_peer(IP_A, d->audio_port());
    Peer other(IP_A);

    // Without a port argument the datagram goes to the peer's port with the dispatcher's own
    // control port number. The dispatcher is not started in this test, so sending does not depend
    // on the receive loops.
    d->send_ctrl(IP_A, "ctrl");
    auto got = ctrl_peer.socket.recv_from(4096);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->data, "ctrl");
    EXPECT_EQ(got->port, d->ctrl_port());  // sent from the control socket

    d->send_audio(IP_A, "audio");
    got = audio_peer.socket.recv_from(4096);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->data, "audio");
    EXPECT_EQ(got->port, d->audio_port());

    // The first SDES of a call goes from the audio socket to the peer's control port.
    d->send_audio(IP_A, "sdes", other.socket.local_port());
    got = other.socket.recv_from(4096);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->data, "sdes");
    // The third argument changes the destination port only; the datagram still leaves from the
    // audio socket.
    EXPECT_EQ(got->port, d->audio_port());

    EXPECT_THROW(d->send_ctrl(QStringLiteral("not an address"), "x"), NetworkError);
    // It looks like an address, but 256 is too large for an octet, so this must fail just like
    // plain text.
    EXPECT_THROW(d->send_audio(QStringLiteral("127.0.0.256"), "x"), NetworkError);

    d->stop();
    // Stopping closes the sockets even though start() was not called, and later sends report this
    // as an error instead of being lost silently.
    EXPECT_THROW(d->send_ctrl(IP_A, "late"), NetworkError);
    EXPECT_THROW(d->send_audio(IP_A, "late"), NetworkError);
}

TEST_F(DispatcherTest, FailingHandlersDoNotEndTheLoops) {
    Inbox& ctrl = inbox();
    Inbox& audio = inbox();
    // Atomic because the control and the audio loop call their handlers from different threads.
    std::atomic<int> ctrl_calls{0}, audio_calls{0}, incoming_calls{0};
    d->register_peer(IP_A, make_handler([&](const QByteArray& data) {
                         // The first call throws before it reaches push(), so the inbox stays
                         // empty until a second datagram has been delivered. That happens only if
                         // the loop survived.
                         if (ctrl_calls++ == 0) throw std::runtime_error("boom\nsecond line");
                         ctrl.push(QString(), data);
                     }),
                     make_handler([&](const QByteArray& data) {
                         if (audio_calls++ == 0) throw FormatError("bad voice");
                         audio.push(QString(), data);
                     }));
    d->set_on_incoming([&](const QString& ip, const QByteArray& data) {
        if (incoming_calls++ == 0) throw 42;  // not even a std::exception
        incoming.push(ip, data);
    });
    d->start();

    ::testing::internal::CaptureStderr();
    Peer a(IP_A), c(IP_C);
    for (const char* data : {"first", "second"}) {
        a.ctrl(*d, data);
        a.audio(*d, data);
        c.ctrl(*d, data);
    }
    // A loop finishes with the first datagram before it takes the second. Waiting for "second" in
    // all three places therefore ensures that the failures have been written before the capture
    // ends.
    const QByteArray got_ctrl = ctrl.next_data();
    const QByteArray got_audio = audio.next_data();
    const auto got_incoming = incoming.next();
    const QString err = QString::fromStdString(::testing::internal::GetCapturedStderr());

    EXPECT_EQ(got_ctrl, "second");
    EXPECT_EQ(got_audio, "second");
    ASSERT_TRUE(got_incoming);
    EXPECT_EQ(got_incoming->data, "second");
    EXPECT_THAT(err.toStdString(),
                HasSubstr("ctrl handler for 127.0.0.2 failed: boom second line\n"));
    // The debug log is off in this fixture, so these failure lines do not depend on its mode.
    EXPECT_THAT(err.toStdString(), HasSubstr("audio handler for 127.0.0.2 failed: bad voice\n"));
    EXPECT_THAT(err.toStdString(),
                HasSubstr("ctrl on_incoming for 127.0.0.4 failed: unknown exception\n"));
    // Three failures, three lines: the line break inside "boom\nsecond line" must have become a
    // space, or there would be a fourth.
    EXPECT_EQ(err.count(QLatin1Char('\n')), 3) << err.toStdString();
}

TEST_F(DispatcherTest, HandlersMayCallBackIntoTheDispatcher) {
    // Bound to the dispatcher's control port number, since send_ctrl() uses that as the
    // destination when no port is given.
    Peer a(IP_A, d->ctrl_port());  // receives what send_ctrl sends to IP_A
    Peer b(IP_B);
    Inbox& b_ctrl = inbox();
    // Declared before it is assigned so that the lambda can refer to the handler it is stored in.
    // The capture is by reference, and the variable is filled before start().
    Handler self;
    self = make_handler([&](const QByteArray& data) {
        // These three calls come from the control loop's own thread. They would block forever if
        // the dispatcher held a plain mutex on its table while calling a handler.
        d->send_ctrl(IP_A, "echo " + data);
        d->register_peer(IP_B, b_ctrl.handler(), nullptr);
        d->unregister_peer(IP_A, self);
    });
    d->register_peer(IP_A, self, nullptr);
    d->set_on_incoming(incoming.incoming());
    d->start();

    a.ctrl(*d, "hello");
    auto echo = a.socket.recv_from(4096);
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->data, "echo hello");

    // The echo may arrive while the handler is still running. One loop takes the control datagrams
    // in turn, though, so "after" is looked up only when the handler has finished changing the
    // table.
    a.ctrl(*d, "after");  // the handler took itself out
    auto item = incoming.next();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->data, "after");
    b.ctrl(*d, "for b");  // and put B in
    EXPECT_EQ(b_ctrl.next_data(), "for b");

    // on_incoming may replace itself.
    Inbox& second = inbox();
    d->set_on_incoming([&](const QString& ip, const QByteArray& data) {
        // The function being run is replaced here but still uses its captures on the next line, so
        // the dispatcher has to keep it alive until the call returns.
        d->set_on_incoming(second.incoming());
        incoming.push(ip, data);
    });
    Peer c(IP_C);
    c.ctrl(*d, "one");
    c.ctrl(*d, "two");
    EXPECT_EQ(incoming.next_data(), "one");
    // "two" goes to the replacement, although both datagrams may already have been waiting when
    // the first was handled.
    EXPECT_EQ(second.next_data(), "two");
}

TEST_F(DispatcherTest, StopAndDestroyFromInsideAHandler) {
    const int ctrl_port = d->ctrl_port();
    const int audio_port = d->audio_port();
    Inbox& done = inbox();
    d->register_peer(IP_A, make_handler([&](const QByteArray&) {
                         const auto t0 = steady_clock::now();
                         d->stop();  // on its own thread: neither join nor wait for itself
                         d->stop();
                         const auto took = duration_cast<milliseconds>(steady_clock::now() - t0);
                         // The handler can still reach the inbox after stop(), and the elapsed
                         // time travels to the test as text in the datagram field.
                         done.push(QString(), QByteArray::number(took.count()));
                     }),
                     nullptr);
    d->start();
    Peer a(IP_A);
    a.ctrl(*d, "hang up");
    auto item = done.next();
    ASSERT_TRUE(item);
    // The handler's thread cannot join itself, so both calls must return quickly instead of
    // waiting for the running handler to end.
    EXPECT_LT(item->data.toInt(), 500);
    // The dispatcher still exists, but both loops are out and closed their sockets.
    EXPECT_TRUE(port_frees_up(HOST, ctrl_port));
    EXPECT_TRUE(port_frees_up(HOST, audio_port));
    EXPECT_THROW(d->send_ctrl(IP_A, "late"), NetworkError);

    // The owner may even let go of it from inside a handler.
    d = std::make_unique<Dispatcher>(HOST, 0, 0);
    // Read in advance, because d will be null by the time the port is checked.
    const int second_port = d->ctrl_port();
    d->register_peer(IP_A, make_handler([&](const QByteArray&) {
                         d.reset();
                         // This runs after the dispatcher is destroyed and still reads the
                         // lambda's capture, so the loop must hold the handler for the length of
                         // the call.
                         done.push(QString(), "destroyed");
                     }),
                     nullptr);
    d->start();
    a.socket.send_to(HOST, second_port, "bye");  // not through d: the handler resets it
    // Waiting here keeps the test thread away from d while the handler resets the same pointer on
    // another thread.
    EXPECT_EQ(done.next_data(), "destroyed");
    EXPECT_TRUE(port_frees_up(HOST, second_port));
}

TEST_F(DispatcherTest, StopIsPromptWithoutTraffic) {
    d->start();
    // Without the pause stop() might arrive before the loops have reached their receive, and
    // waking a blocked receive would go untested.
    std::this_thread::sleep_for(20ms);  // let both loops block in their receive
    const auto t0 = steady_clock::now();
    d->stop();
    const auto took = steady_clock::now() - t0;
    std::cout << "[ measured ] stop() of an idle dispatcher: "
              << duration_cast<microseconds>(took).count() << " us\n";
    EXPECT_LT(took, 500ms);

    d->stop();   // again: harmless
    d->start();  // a stopped dispatcher does not come back
    const int ctrl_port = d->ctrl_port();
    // Binding works only if the second start() did not open the socket again. The temporary socket
    // is destroyed at once and leaves the port free.
    EXPECT_NO_THROW(net::UdpSocket(HOST, ctrl_port));
    EXPECT_NO_THROW(net::UdpSocket(HOST, d->audio_port()));

    // Never started: destruction frees the ports too.
    auto unused = std::make_unique<Dispatcher>(HOST, 0, 0);
    // The port is already known before start(), because the constructor binds the sockets.
    const int p = unused->ctrl_port();
    unused.reset();
    EXPECT_NO_THROW(net::UdpSocket(HOST, p));
}

TEST_F(DispatcherTest, StuckHandlerIsLeftBehindSafely) {
    DispatcherTiming timing;
    // How long stop() waits for a busy loop. It is kept far below the handler's 5 s so that giving
    // up can be told from waiting it out.
    timing.stop_wait = 50ms;
    d = std::make_unique<Dispatcher>(HOST, 0, 0, timing);
    const int ctrl_port = d->ctrl_port();
    const int audio_port = d->audio_port();

    // Owned by the handler: the thread left behind may touch it after this test
    // has moved on.
    struct Gate {
        // The mutex guards both flags: the handler sets entered and waits for release, the test
        // does the reverse.
        std::mutex m;
        std::condition_variable cv;
        bool entered = false, release = false;
    };
    auto gate = std::make_shared<Gate>();
    auto handler = make_handler([gate](const QByteArray&) {
        std::unique_lock lock(gate->m);
        gate->entered = true;
        gate->cv.notify_all();
        // Waiting unlocks the mutex, which lets the test take it. The 5 s limit ends the thread
        // even if the test returns early and release is not set.
        gate->cv.wait_for(lock, 5s, [&] { return gate->release; });
    });
    d->register_peer(IP_A, handler, nullptr);
    d->start();
    Peer a(IP_A);
    a.ctrl(*d, "block");
    {
        std::unique_lock lock(gate->m);
        // stop() is meant to meet a handler that is already running, so the test goes on only once
        // the handler has reported itself inside.
        ASSERT_TRUE(gate->cv.wait_for(lock, WAIT, [&] { return gate->entered; }));
    }

    const auto t0 = steady_clock::now();
    d->stop();
    EXPECT_LT(steady_clock::now() - t0, 1s);
    EXPECT_NO_THROW(net::UdpSocket(HOST, audio_port));  // that loop was free
    d.reset();                                          // gone while its thread is still busy
    // With the table and this variable gone, the thread that is still running must itself keep the
    // handler and, through its capture, the gate alive.
    handler.reset();

    {
        std::lock_guard lock(gate->m);
        // Set and notified under the lock, so the waiting handler cannot check the flag and fall
        // asleep between the two.
        gate->release = true;
        gate->cv.notify_all();
    }
    gate.reset();
    // The thread left behind closes its socket on the way out.
    EXPECT_TRUE(port_frees_up(HOST, ctrl_port));
}

TEST_F(DispatcherTest, PortsInUse) {
    try {
        Dispatcher second(HOST, d->ctrl_port(), d->audio_port());
        FAIL() << "second dispatcher on the same ports";
    } catch (const NetworkError& e) {
        // The message has to carry the system's own text for the error, so that a user can see
        // that the port is taken.
        EXPECT_THAT(e.what(), HasSubstr(std::strerror(EADDRINUSE)));
    }

    // Only the audio port taken: the control port, bound first, is let go again.
    int free_ctrl;
    {
        // The probe finds a free port and gives it up at the end of the block, so the next
        // constructor can bind it.
        net::UdpSocket probe(HOST, 0);
        free_ctrl = probe.local_port();
    }
    // When a constructor throws, the object's destructor does not run. The control socket bound a
    // moment earlier must be released by the member or local that owns it, and the bind below
    // shows that it was.
    EXPECT_THROW(Dispatcher(HOST, free_ctrl, d->audio_port()), NetworkError);
    EXPECT_NO_THROW(net::UdpSocket(HOST, free_ctrl));
}

TEST_F(DispatcherTest, TableChangesRaceFreeWithTraffic) {
    Inbox& sink = inbox();
    std::atomic<bool> run{true};
    d->set_on_incoming([&](const QString&, const QByteArray&) {});
    d->start();
    // One thread changes the table while the other causes lookups and sends. The expectations are
    // loose by design; the value lies in running the accesses side by side, above all under a
    // thread checker.
    std::thread churn([&] {
        const Handler h = make_handler([](const QByteArray&) {});
        for (int i = 0; run && i < 2000; ++i) {
            // Odd rounds register both handlers, even ones the control handler alone, so lookups
            // meet entries of both shapes.
            d->register_peer(IP_A, h, i % 2 ? h : nullptr);
            if (i % 3 == 0) d->unregister_peer(IP_A, h);
            if (i % 5 == 0) d->unregister_peer(IP_A);
            // Even rounds install a working function and odd ones an empty one, so a loop may find
            // no on_incoming at all.
            if (i % 7 == 0) d->set_on_incoming(i % 2 ? IncomingFn() : incoming.incoming());
        }
    });
    Peer a(IP_A);
    for (int i = 0; i < 300; ++i) {
        a.ctrl(*d, "x");
        a.audio(*d, "y");
        d->send_ctrl(IP_B, "z");
    }
    run = false;
    // The other thread must be finished first: a late unregister_peer(IP_A) from it could remove
    // the entry made next.
    churn.join();
    // Whatever came before may have gone anywhere, or overflowed the socket
    // buffer; once the table is quiet, a datagram must reach its handler.
    d->register_peer(IP_A, sink.handler(), nullptr);
    bool delivered = false;
    const auto deadline = steady_clock::now() + WAIT;
    // UDP may drop a datagram when the buffer is full, so "last" is sent again until it arrives or
    // the time is up. Each round empties the inbox and waits up to 20 ms for more.
    while (!delivered && steady_clock::now() < deadline) {
        a.ctrl(*d, "last");
        while (auto item = sink.next(20ms)) delivered = delivered || item->data == "last";
    }
    EXPECT_TRUE(delivered);
    d->stop();
}

TEST_F(DispatcherTest, SendsRacingStopGoOutOrFail) {
    d->start();
    // Listens where send_ctrl() sends by default, and its port also serves as the explicit
    // destination for send_audio().
    Peer sink(IP_B, d->ctrl_port());
    std::atomic<bool> failed{false}, sending{false};
    std::thread sender([&] {
        const auto deadline = steady_clock::now() + WAIT;
        while (steady_clock::now() < deadline) {
            try {
                d->send_ctrl(IP_B, "x");
                d->send_audio(IP_B, "y", sink.socket.local_port());
                // Set only after both sends have succeeded, so the main thread stops the
                // dispatcher while the sender is really at work.
                sending = true;
            } catch (const NetworkError&) {
                // NetworkError is the one accepted way to fail. Any other exception would leave
                // the thread function and end the whole process.
                failed = true;
                return;
            }
        }
    });
    const auto deadline = steady_clock::now() + WAIT;
    while (!sending && !failed && steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_TRUE(sending);
    d->stop();
    // The sender uses d until it sees the failure, so it must have ended before the fixture
    // destroys the dispatcher.
    sender.join();
    EXPECT_TRUE(failed);
}

// ---- debug log ------------------------------------------------------------

TEST(DebugLog, LineFormat) {
    // Single-digit parts throughout, to check the zero padding: 9, 5, 3 and 7 become 09:05:03.007.
    const QTime t(9, 5, 3, 7);
    struct Case {
        bool sent;
        const char16_t* key;
        const char* ip;
        int port;
        QByteArray data;
        QStringView note;
        const char* line;
    };
    QByteArray forty(40, 'A');
    // The odd byte sits at index 39, past the 32 bytes that are shown. The expected line therefore
    // has only the letter A but still gives the full size, 40B.
    forty[39] = '\xff';
    // Five digits are one more than the size column holds, so the column grows: "   3B" and
    // "4096B" are aligned, "12345B" is one wider.
    const QByteArray big(12345, 'z');
    // clang-format off
    const Case cases[] = {
        {true, u"ctrl", "10.0.0.1", 5199, "abc", {},
         "09:05:03.007 >>> ctrl  10.0.0.1:5199    3B b'abc' "},
        {false, u"audio", "127.0.0.2", 40001, "", debug_log::NOTE_DROPPED,
         "09:05:03.007 <<< audio 127.0.0.2:40001    0B b'' -> DESCARTADO (nadie registrado para esa IP)"},
        {false, u"ctrl", "1.2.3.4", 5199, QByteArray(4096, '.'), debug_log::NOTE_HANDLER,
         "09:05:03.007 <<< ctrl  1.2.3.4:5199 4096B b'................................' -> handler"},
        {false, u"ctrl", "1.2.3.4", 1, QByteArray("\x80\x01\x00\x0a", 4), debug_log::NOTE_INCOMING,
         "09:05:03.007 <<< ctrl  1.2.3.4:1    4B b'\\x80\\x01\\x00\\n' -> entrante"},
        {true, u"audio", "1.2.3.4", 5198, forty, {},
         "09:05:03.007 >>> audio 1.2.3.4:5198   40B b'AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA' "},
        {true, u"audio", "1.2.3.4", 5198, big, {},
         "09:05:03.007 >>> audio 1.2.3.4:5198 12345B b'zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz' "},
    };
    // clang-format on
    for (const Case& c : cases) {
        // The key is padded to five characters, so "ctrl" is followed by two spaces and "audio" by
        // one. An empty note still leaves the space after the closing quote.
        EXPECT_EQ(debug_log::format_line(t, c.sent, QStringView(c.key), QString::fromLatin1(c.ip),
                                         c.port, c.data, c.note),
                  QString::fromLatin1(c.line));
    }
    // Thirteen characters are the time stamp and the space behind it. Other tests in this file cut
    // lines at the same place.
    EXPECT_EQ(debug_log::format_line(QTime(23, 59, 59, 999), true, u"ctrl", "1.1.1.1", 1, "", {})
                  .left(13),
              QStringLiteral("23:59:59.999 "));
}

TEST(DebugLog, ByteQuoting) {
    // The cut applies to raw bytes before they are quoted. In the last case 31 letters and one
    // line feed make up the 32, so the feed appears complete as \n and the second one is left out.
    const struct {
        QByteArray data;
        const char* quoted;
    } cases[] = {
        {"", "b''"},
        {"plain text ~!", "b'plain text ~!'"},
        {"back\\slash", "b'back\\\\slash'"},
        {"\t\n\r", "b'\\t\\n\\r'"},
        {QByteArray("\x00\x1f\x7f\x80\xab\xff", 6), "b'\\x00\\x1f\\x7f\\x80\\xab\\xff'"},
        {"it's \"quoted\"", "b'it's \"quoted\"'"},  // always single quotes, nothing escaped
        {QByteArray(31, 'x') + "\n\n", "b'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\\n'"},  // cut at 32 bytes
    };
    for (const auto& c : cases)
        EXPECT_EQ(debug_log::quote_bytes(c.data), QString::fromLatin1(c.quoted)) << c.quoted;
}

TEST(DebugLog, ModesAndVoice) {
    using debug_log::Mode;
    EXPECT_EQ(debug_log::mode_from_value(""), Mode::Off);
    EXPECT_EQ(debug_log::mode_from_value("1"), Mode::On);
    EXPECT_EQ(debug_log::mode_from_value("0"), Mode::On);  // any non-empty value
    EXPECT_EQ(debug_log::mode_from_value("ALL"), Mode::On);
    EXPECT_EQ(debug_log::mode_from_value("all"), Mode::All);

    // The lengths are given explicitly because the data contains a zero byte, at which a plain
    // literal would end.
    const QByteArray voice("\xc0\x03\x00\x01", 4);
    const QByteArray almost("\xc0\x02\x00\x01", 4);
    // One byte that begins like voice: the size has to be checked before the second byte is read.
    const QByteArray lone("\xc0", 1);
    EXPECT_TRUE(debug_log::is_voice(voice));
    EXPECT_FALSE(debug_log::is_voice(almost));
    EXPECT_FALSE(debug_log::is_voice(lone));

    // This test has no fixture to restore the mode, so it saves the value here and sets it back at
    // the end.
    const Mode saved = debug_log::mode();
    debug_log::set_mode(Mode::Off);
    EXPECT_FALSE(debug_log::wants(almost));
    debug_log::set_mode(Mode::On);
    EXPECT_TRUE(debug_log::wants(almost));
    // Plain On leaves out voice packets and logs the rest; All is needed to see both.
    EXPECT_FALSE(debug_log::wants(voice));
    debug_log::set_mode(Mode::All);
    EXPECT_TRUE(debug_log::wants(voice));
    debug_log::set_mode(saved);
}

// The lines a running dispatcher writes, time stamp aside.
TEST_F(DispatcherTest, WritesDebugLines) {
    Inbox& handled = inbox();
    // Control and audio share one inbox here, so handled.next() waits for whichever of the two was
    // sent last.
    d->register_peer(IP_A, handled.handler(), handled.handler());
    d->set_on_incoming(incoming.incoming());
    d->start();
    Peer a(IP_A), c(IP_C), sink(IP_B, d->ctrl_port());
    const QByteArray voice("\xc0\x03voice", 7);
    const QString a_port = QString::number(a.socket.local_port());
    const QString c_port = QString::number(c.socket.local_port());

    debug_log::set_mode(debug_log::Mode::On);
    ::testing::internal::CaptureStderr();
    a.ctrl(*d, "hi\n");
    // Control and audio are received by separate loops. Waiting for each control delivery before
    // the next send keeps the order of the log lines fixed.
    handled.next();
    c.ctrl(*d, "call");
    incoming.next();
    a.audio(*d, voice);  // voice: not in this mode
    c.audio(*d, "stray");
    a.audio(*d, "marker");
    // Two items are due: the voice packet, delivered although it is not logged, and then the
    // marker. Once the marker is here, the stray before it has been handled as well.
    handled.next();
    handled.next();
    d->send_ctrl(IP_B, "out");
    QStringList lines = QString::fromStdString(::testing::internal::GetCapturedStderr())
                            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);

    // A sent line shows the destination port, which for send_ctrl() is the dispatcher's own
    // control port number.
    const QString cp = QString::number(d->ctrl_port());
    const QStringList want = {
        "<<< ctrl  127.0.0.2:" + a_port + "    3B b'hi\\n' -> handler",
        "<<< ctrl  127.0.0.4:" + c_port + "    4B b'call' -> entrante",
        "<<< audio 127.0.0.4:" + c_port +
            "    5B b'stray' -> DESCARTADO (nadie registrado para esa IP)",
        "<<< audio 127.0.0.2:" + a_port + "    6B b'marker' -> handler",
        ">>> ctrl  127.0.0.3:" + cp + "    3B b'out' ",
    };
    // Stops the test on a wrong count, because the loop below indexes both lists together.
    ASSERT_EQ(lines.size(), want.size()) << lines.join('\n').toStdString();
    const QRegularExpression stamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d $"));
    for (int i = 0; i < want.size(); ++i) {
        EXPECT_TRUE(stamp.match(lines[i].left(13)).hasMatch()) << lines[i].toStdString();
        // Skips the 13 characters of the time stamp, which differ from run to run and are checked
        // by pattern above.
        EXPECT_EQ(lines[i].mid(13), want[i]);
    }

    debug_log::set_mode(debug_log::Mode::All);
    ::testing::internal::CaptureStderr();
    a.audio(*d, voice);
    handled.next();
    d->send_audio(IP_B, voice, sink.socket.local_port());
    lines = QString::fromStdString(::testing::internal::GetCapturedStderr())
                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lines[0].mid(13),
              "<<< audio 127.0.0.2:" + a_port + "    7B b'\\xc0\\x03voice' -> handler");
    // The destination given was the sink's port, and the sink is bound to the control port number,
    // so cp is right even for an audio line.
    EXPECT_EQ(lines[1].mid(13), ">>> audio 127.0.0.3:" + cp + "    7B b'\\xc0\\x03voice' ");
}

// A send that fails still leaves its line, marked with the reason, and the
// error still reaches the caller.
TEST_F(DispatcherTest, FailedSendsAreLoggedAndStillThrow) {
    d->start();
    // Both port numbers are read before the stop and appear in the lines as destinations, even
    // where the address cannot be parsed.
    const QString cp = QString::number(d->ctrl_port());
    const QString ap = QString::number(d->audio_port());
    const QByteArray huge(70000, 'x');  // past what one UDP datagram can carry
    // The log quotes 32 bytes at most, so this is all that shows of the 70000.
    const QString x32(32, QLatin1Char('x'));

    debug_log::set_mode(debug_log::Mode::On);
    ::testing::internal::CaptureStderr();
    QString oversized_error, bad_address_error, closed_error;
    try {
        d->send_ctrl(IP_B, huge);
    } catch (const NetworkError& e) {
        // The text of the exception is kept to check that the log line gives exactly the same
        // reason the caller receives.
        oversized_error = e.message();
    }
    try {
        d->send_audio(QStringLiteral("not.an.ip"), "abc");
    } catch (const NetworkError& e) {
        bad_address_error = e.message();
    }
    d->stop();
    try {
        d->send_ctrl(IP_B, "late");
    } catch (const NetworkError& e) {
        closed_error = e.message();
    }
    const QStringList lines = QString::fromStdString(::testing::internal::GetCapturedStderr())
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);

    // A send that did not throw would leave its string empty. Stopping here points at that
    // directly, instead of at a log line without a reason.
    ASSERT_FALSE(oversized_error.isEmpty());
    ASSERT_FALSE(bad_address_error.isEmpty());
    ASSERT_FALSE(closed_error.isEmpty());
    const QStringList want = {
        ">>> ctrl  127.0.0.3:" + cp + " 70000B b'" + x32 + "' (failed: " + oversized_error + ")",
        ">>> audio not.an.ip:" + ap + "    3B b'abc' (failed: " + bad_address_error + ")",
        ">>> ctrl  127.0.0.3:" + cp + "    4B b'late' (failed: " + closed_error + ")",
    };
    ASSERT_EQ(lines.size(), want.size()) << lines.join('\n').toStdString();
    for (int i = 0; i < want.size(); ++i) EXPECT_EQ(lines[i].mid(13), want[i]);
}

}  // namespace
