// The directory keepalive against the lab's directory responder over loopback,
// in shared mode (through a real Dispatcher) and standalone, plus the
// responder's own PING/PROBE behaviour.
//
// The responder listens on 127.0.0.3 at the same port number as the
// dispatcher's control socket on 127.0.0.1, so send_ctrl reaches it without
// either side binding 5199.

#include "core/dispatcher.h"
#include "core/errors.h"
#include "core/keepalive.h"
#include "core/net/socket.h"
#include "core/rtcp.h"
#include "tools/lab/directory_udp.h"

#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

using namespace std::chrono_literals;
using core::Keepalive;
using core::KeepaliveOptions;
using core::net::Datagram;
using core::net::UdpSocket;
using lab::DirectoryUdp;
namespace rtcp = core::rtcp;

namespace {

const QString LOCAL = QStringLiteral("127.0.0.1");
// A different loopback address from the dispatcher's, so both can bind the same port number and a
// datagram's sender can be told by its IP. STRANGER gives a third identity that belongs to neither
// side.
const QString SERVER = QStringLiteral("127.0.0.3");
const QString STRANGER = QStringLiteral("127.0.0.5");
constexpr auto WAIT = 3s;       // upper bound of every wait for something expected
constexpr auto QUIET = 150ms;   // how long "nothing happens" is watched
constexpr auto PROMPT = 500ms;  // what counts as "at once"
constexpr double LONG = 60.0;   // an interval or reply wait no test lives to see

// Polls every 2 ms. The condition is tested before the deadline, so it is tried at least once and
// again after the last sleep. It runs on the calling thread and must do its own locking for data
// that other threads write.
template <typename Pred>
bool wait_until(Pred pred, std::chrono::milliseconds timeout = WAIT) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// The socket takes its time-out in seconds, so 150 ms is passed as 0.15. When nothing arrives in
// time the result is empty, which tests use to check for silence.
std::optional<Datagram> receive(UdpSocket& s, std::chrono::milliseconds timeout = WAIT) {
    s.set_recv_timeout(std::chrono::duration<double>(timeout).count());
    return s.recv_from(4096);
}

// A PING reply with freely chosen phone bytes and no token, so that a test can hand the keepalive
// a reply without going through the responder.
QByteArray reply_with_phone(const QByteArray& phone) {
    return DirectoryUdp::build_reply(phone, QStringLiteral("PING"), std::nullopt, false);
}

bool has_item(const rtcp::Items& items, int type, const QByteArray& value) {
    return items.contains(rtcp::Item{type, value});
}

// Every on_nat_port call, from whatever thread.
class PortLog {
  public:
    // The function keeps a pointer to this log, so the log must outlive the keepalive that calls
    // it. The tests declare the log first, which makes it the last of the two to be destroyed.
    Keepalive::NatPortFn fn() {
        return [this](int port) {
            std::lock_guard lock(mutex_);
            ports_.push_back(port);
            cv_.notify_all();
        };
    }
    // Returns a copy made under the lock, so a test can compare it while the keepalive's thread
    // goes on adding ports.
    std::vector<int> ports() const {
        std::lock_guard lock(mutex_);
        return ports_;
    }
    // Returns once at least count calls have been made, or false at the time-out. It does not
    // notice extra calls, so tests compare ports() afterwards.
    bool wait_for(size_t count, std::chrono::milliseconds timeout = WAIT) const {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return ports_.size() >= count; });
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::vector<int> ports_;
};

// The directory responder and a started dispatcher whose control port has the
// responder's port number.
struct SharedRig {
    std::unique_ptr<DirectoryUdp> server;
    std::shared_ptr<core::Dispatcher> disp;
    // Guards incoming, which the dispatcher's callback fills while the test reads it.
    std::mutex mutex;
    std::vector<std::pair<QString, QByteArray>> incoming;

    SharedRig() {
        // The responder binds first and gets a port from the system; the dispatcher then tries the
        // same number on the other address. If that number is taken there, the next round starts
        // over with a new responder, up to 20 times.
        for (int attempt = 0; attempt < 20 && !disp; ++attempt) {
            server = std::make_unique<DirectoryUdp>(SERVER, 0);
            try {
                disp = std::make_shared<core::Dispatcher>(LOCAL, server->port(), 0);
            } catch (const core::NetworkError&) {
                server.reset();  // that port number is taken on 127.0.0.1; try another
            }
        }
        if (!disp) throw std::runtime_error("no common port for responder and dispatcher");
        // Set before start(), so that no datagram can arrive while the callback is missing.
        disp->set_on_incoming([this](const QString& ip, const QByteArray& data) {
            std::lock_guard lock(mutex);
            incoming.emplace_back(ip, data);
        });
        disp->start();
    }
    // Stops the dispatcher before the members go. They are destroyed in reverse order, so incoming
    // and the mutex would otherwise vanish while a callback could still use them.
    ~SharedRig() { disp->stop(); }

    size_t incoming_count() {
        std::lock_guard lock(mutex);
        return incoming.size();
    }
    // The callsign is given in lower case on purpose: the tests expect it upper-cased in the PING.
    std::unique_ptr<Keepalive> keepalive(PortLog& log, double interval, int rtp_port = 5198) {
        return std::make_unique<Keepalive>(QStringLiteral("ea4abc"), SERVER, rtp_port, interval,
                                           log.fn(), disp);
    }
    int pings() const {
        int n = 0;
        for (const auto& r : server->received()) n += r.command == QLatin1String("PING");
        return n;
    }
    // Waits until `more` PINGs beyond those seen so far have reached the responder.
    bool wait_more_pings(int more) {
        // Counts from now: with 3 PINGs seen and 4 wanted it waits for 7. As an interval passes
        // between PINGs, the replies to the earlier ones have had time to be handled, which gives
        // "nothing changed" checks their weight.
        const int target = pings() + more;
        return wait_until([&] { return pings() >= target; });
    }
};

// A transport that records what the keepalive asks of it and lets the test play
// the receive thread.
class FakeTransport : public core::Transport {
  public:
    void register_peer(const QString& ip, core::Handler on_ctrl, core::Handler on_audio) override {
        std::lock_guard lock(mutex_);
        ++registers;
        ctrl_[ip] = std::move(on_ctrl);
        // Stays true once an audio handler has been given, even if a later registration has none,
        // so a test can check the whole run at its end.
        audio_registered = audio_registered || on_audio != nullptr;
        // Kept beyond unregister_peer, so that a test can play a receive thread that had already
        // fetched the handler.
        last_handler = ctrl_[ip];
    }
    void unregister_peer(const QString& ip, const core::Handler& on_ctrl) override {
        std::lock_guard lock(mutex_);
        ++unregisters;
        unregistered_with_handler = unregistered_with_handler || on_ctrl != nullptr;
        // Without a handler the entry goes whatever it holds. With one, it goes if it is still
        // that same handler, so a late unregister does not remove a successor's entry.
        if (!on_ctrl || ctrl_[ip] == on_ctrl) ctrl_.erase(ip);
    }
    void send_ctrl(const QString& ip, const QByteArray& data) override {
        std::lock_guard lock(mutex_);
        // Recorded before the failure is thrown, so sent_count() counts attempts, including those
        // that fail.
        sent.emplace_back(ip, data);
        if (fail_sends) throw core::NetworkError("[Errno 101] Network is unreachable");
    }
    void send_audio(const QString&, const QByteArray&, int) override {}
    void start() override {}
    void stop() override {}
    void set_on_incoming(core::IncomingFn) override {}

    // Hands data to the control handler registered for ip, as a receive loop would.
    bool deliver(const QString& ip, const QByteArray& data) {
        core::Handler h;
        {
            std::lock_guard lock(mutex_);
            auto it = ctrl_.find(ip);
            if (it == ctrl_.end() || !it->second) return false;
            h = it->second;
        }
        (*h)(data);
        return true;
    }
    bool has_entry(const QString& ip) {
        std::lock_guard lock(mutex_);
        return ctrl_.count(ip) != 0;
    }
    size_t sent_count() {
        std::lock_guard lock(mutex_);
        return sent.size();
    }

    // Open to the tests, since one of them takes the lock itself to read last_handler.
    std::mutex mutex_;
    std::map<QString, core::Handler> ctrl_;
    std::vector<std::pair<QString, QByteArray>> sent;
    core::Handler last_handler;
    int registers = 0;
    int unregisters = 0;
    bool audio_registered = false;
    bool unregistered_with_handler = false;
    bool fail_sends = false;
};

}  // namespace

// ---- shared mode over a real dispatcher -------------------------------------

TEST(KeepaliveShared, LearnsPortOnceThenOnlyOnChange) {
    SharedRig rig;
    PortLog log;
    // 5300 differs from the helper's default, so the PING below shows that the port passed in is
    // the one announced. At 20 ms the later waits for more PINGs stay short.
    auto ka = rig.keepalive(log, 0.02, 5300);
    EXPECT_FALSE(ka->nat_port());
    ka->start();

    // The PING as built for the upper-cased callsign and the announced RTP port,
    // from the dispatcher's control socket.
    auto first = rig.server->wait_for([](auto& r) { return r.command == "PING"; }, WAIT);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->data, rtcp::ping(QStringLiteral("EA4ABC"), 5300));
    EXPECT_EQ(first->ip, LOCAL);
    // Nothing translates addresses on loopback, so the source port seen by the responder, and
    // returned in its reply, is the control port itself.
    const int port = rig.disp->ctrl_port();
    EXPECT_EQ(first->port, port);

    ASSERT_TRUE(log.wait_for(1));
    EXPECT_EQ(log.ports(), std::vector<int>{port});
    EXPECT_EQ(ka->nat_port(), port);

    // Further replies with the same port: nothing.
    ASSERT_TRUE(rig.wait_more_pings(4));
    // The wait above covers several replies with the known port; a callback for each reply would
    // have made this list longer.
    EXPECT_EQ(log.ports(), std::vector<int>{port});

    // The NAT maps us elsewhere, and later back: each change is reported once.
    rig.server->set_phone_port(40000);
    ASSERT_TRUE(log.wait_for(2));
    ASSERT_TRUE(rig.wait_more_pings(4));
    EXPECT_EQ(log.ports(), (std::vector<int>{port, 40000}));
    EXPECT_EQ(ka->nat_port(), 40000);

    // A server that pads the number is still understood.
    rig.server->set_phone(QByteArray(" 40001\r\n"));
    ASSERT_TRUE(log.wait_for(3));
    // Spaces and the line end around the digits are ignored, so " 40001\r\n" counts as 40001.
    EXPECT_EQ(log.ports(), (std::vector<int>{port, 40000, 40001}));

    // Back to answering with the real source port. That port was reported once before, but it
    // differs from the last one, 40001, so it is reported again: the comparison is with the latest
    // value and not with all earlier ones.
    rig.server->set_phone(std::nullopt);
    ASSERT_TRUE(log.wait_for(4));
    EXPECT_EQ(log.ports(), (std::vector<int>{port, 40000, 40001, port}));
    EXPECT_EQ(ka->nat_port(), port);
}

TEST(KeepaliveShared, RepliesWithoutUsablePortChangeNothing) {
    SharedRig rig;
    // Empty, no digits at all, and digits with a letter between them. A parser that stops at the
    // first bad character would take "51x9" for port 51.
    for (const QByteArray& phone : {QByteArray(""), QByteArray("abc"), QByteArray("51x9")}) {
        SCOPED_TRACE(phone.toStdString());
        // Set before the start, because the round before left the responder sending a proper port,
        // and one such reply would already be reported.
        rig.server->set_phone(phone);
        PortLog log;
        auto ka = rig.keepalive(log, 0.02);
        ka->start();
        ASSERT_TRUE(rig.wait_more_pings(4));
        EXPECT_TRUE(log.ports().empty());
        EXPECT_FALSE(ka->nat_port());

        // The replies were being read: a proper one is taken at once.
        rig.server->set_phone(std::nullopt);
        ASSERT_TRUE(log.wait_for(1));
        EXPECT_EQ(log.ports(), std::vector<int>{rig.disp->ctrl_port()});
        ka.reset();  // its unregister must not hit the next round's entry
    }
}

TEST(KeepaliveShared, StopOrDestroyDuringIntervalIsPromptAndFreesServerAddress) {
    // Both ways to end must wake a thread that is in the middle of a 60 s wait, so each gets a
    // round with a fresh rig.
    for (const bool destroy_only : {false, true}) {
        SCOPED_TRACE(destroy_only ? "destroyed" : "stopped");
        SharedRig rig;
        PortLog log;
        auto ka = rig.keepalive(log, LONG);
        ka->start();
        // The first PING leaves at once, although the interval is a minute.
        ASSERT_TRUE(log.wait_for(1));

        // While running, datagrams from the server's address go to the keepalive.
        UdpSocket from_server(SERVER, 0);
        from_server.send_to(LOCAL, rig.disp->ctrl_port(), reply_with_phone("1234"));
        ASSERT_TRUE(log.wait_for(2));
        EXPECT_EQ(log.ports().back(), 1234);
        // The callback for unknown senders stayed silent, so both replies went to the registered
        // handler alone.
        EXPECT_EQ(rig.incoming_count(), 0u);

        const auto t0 = std::chrono::steady_clock::now();
        if (destroy_only) {
            ka.reset();
        } else {
            ka->stop();
            // The test does not count on the thread being finished when stop() returns, so it
            // polls running() for a limited time.
            ASSERT_TRUE(wait_until([&] { return !ka->running(); }, PROMPT));
        }
        EXPECT_LT(std::chrono::steady_clock::now() - t0, PROMPT);

        // No entry left: the server's datagrams are now strangers' calls.
        from_server.send_to(LOCAL, rig.disp->ctrl_port(), reply_with_phone("4321"));
        ASSERT_TRUE(wait_until([&] { return rig.incoming_count() == 1; }));
        {
            std::lock_guard lock(rig.mutex);
            EXPECT_EQ(rig.incoming[0].first, SERVER);
        }
        // The two ports are the real one and 1234. The 4321 sent after the end went to the
        // callback for strangers instead.
        EXPECT_EQ(log.ports().size(), 2u);
        // The first PING went out at the start and the next was a minute away; stopping did not
        // send another.
        EXPECT_EQ(rig.pings(), 1);
    }
}

// ---- shared mode against a recording transport ------------------------------

TEST(KeepaliveFake, RegistersControlHandlerOnlyAndUnregistersWithoutNamingIt) {
    auto fake = std::make_shared<FakeTransport>();
    {
        // Built and destroyed without start(), with no callback. The constructor must take the
        // callsign without touching the transport.
        Keepalive ka(QStringLiteral("n0call"), SERVER, 5198, LONG, {}, fake);
        EXPECT_EQ(ka.callsign(), QStringLiteral("N0CALL"));
    }
    EXPECT_EQ(fake->registers, 0);  // never started: nothing at all
    EXPECT_EQ(fake->sent_count(), 0u);

    PortLog log;
    auto ka =
        std::make_unique<Keepalive>(QStringLiteral("n0call"), SERVER, 5198, LONG, log.fn(), fake);
    ka->start();
    ASSERT_TRUE(wait_until([&] { return fake->sent_count() == 1; }));
    EXPECT_TRUE(fake->has_entry(SERVER));
    // The keepalive needs no audio from the server, so it registers none.
    EXPECT_FALSE(fake->audio_registered);
    // The expected PING is built without a port and still matches 5198, so that is the default
    // port of rtcp::ping.
    EXPECT_EQ(fake->sent[0], std::make_pair(SERVER, rtcp::ping(QStringLiteral("N0CALL"))));
    ka.reset();
    EXPECT_FALSE(fake->has_entry(SERVER));
    EXPECT_EQ(fake->unregisters, 1);
    // The entry is removed by address alone, with a null handler, which in the transport clears
    // whatever is registered there. This is why an old keepalive must be gone before the next one
    // registers for the same address.
    EXPECT_FALSE(fake->unregistered_with_handler);
    EXPECT_EQ(fake->sent_count(), 1u);
}

TEST(KeepaliveFake, SendErrorEndsQuietly) {
    auto fake = std::make_shared<FakeTransport>();
    fake->fail_sends = true;
    PortLog log;
    // With an interval of 1 ms a keepalive that retried would soon have sent more than one PING.
    Keepalive ka(QStringLiteral("n0call"), SERVER, 5198, 0.001, log.fn(), fake);
    ka.start();
    ASSERT_TRUE(wait_until([&] { return !ka.running(); }));
    EXPECT_EQ(fake->sent_count(), 1u);  // no retries for this connection
    // Nobody called stop(): after the failed send the thread gives the server's address back by
    // itself.
    EXPECT_FALSE(fake->has_entry(SERVER));
    EXPECT_TRUE(log.ports().empty());
}

TEST(KeepaliveFake, HandlerCalledAfterDestructionIsHarmless) {
    auto fake = std::make_shared<FakeTransport>();
    PortLog log;
    auto ka =
        std::make_unique<Keepalive>(QStringLiteral("n0call"), SERVER, 5198, LONG, log.fn(), fake);
    ka->start();
    ASSERT_TRUE(wait_until([&] { return fake->sent_count() == 1; }));
    // A receive thread that looked the handler up just before the unregister.
    core::Handler late;
    {
        std::lock_guard lock(fake->mutex_);
        late = fake->last_handler;
    }
    ASSERT_TRUE(late);
    (*late)(reply_with_phone("5199"));
    // Shows that the fetched handler is the working one, so that its silence after the destruction
    // means something.
    EXPECT_EQ(log.ports(), std::vector<int>{5199});

    // The handler outlives its keepalive here. The second call must find out that the owner is
    // gone and return without using it or the callback.
    ka.reset();
    (*late)(reply_with_phone("6000"));
    EXPECT_EQ(log.ports(), std::vector<int>{5199});
}

TEST(KeepaliveFake, FailingOrSelfDestroyingCallbackIsContained) {
    auto fake = std::make_shared<FakeTransport>();
    // Declared before the callback that refers to it, because that callback later empties this
    // very pointer.
    std::unique_ptr<Keepalive> ka;
    std::vector<int> seen;
    ka = std::make_unique<Keepalive>(
        QStringLiteral("n0call"), SERVER, 5198, LONG,
        [&](int port) {
            seen.push_back(port);
            if (port == 1) throw std::runtime_error("window gone");
            // Runs inside the handler, so the destructor must not wait for the callback in
            // progress: it would wait for itself.
            if (port == 2) ka.reset();  // the owner drops the keepalive from its callback
        },
        fake);
    ka->start();
    ASSERT_TRUE(wait_until([&] { return fake->sent_count() == 1; }));

    // A throwing callback must not escape into the receive loop; the port still counts.
    EXPECT_NO_THROW(fake->deliver(SERVER, reply_with_phone("1")));
    // The new port is stored although the callback threw, so a failing listener does not make the
    // keepalive report it as unknown.
    EXPECT_EQ(ka->nat_port(), 1);

    // A true result means that the handler returned normally to its caller, even though its
    // keepalive was destroyed during the call.
    EXPECT_TRUE(fake->deliver(SERVER, reply_with_phone("2")));
    EXPECT_FALSE(ka);
    EXPECT_FALSE(fake->has_entry(SERVER));
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

// ---- set-up failures ---------------------------------------------------------

TEST(Keepalive, SetupFailureEndsQuietly) {
    // Holds its port for the whole test, so that the last case fails when it tries to bind the
    // same one.
    UdpSocket taken(LOCAL, 0);
    DirectoryUdp server(SERVER, 0);
    struct Case {
        const char* name;
        QString host;
        bool shared;
        int local_port;
    };
    // The first three fail on the server's name, in both modes, and the last on its own socket.
    // Each must end the thread without a registration, a PING or a callback.
    const Case cases[] = {
        {"empty name, shared", QString(), true, 0},
        {"blank name, shared", QStringLiteral("   "), true, 0},
        {"blank name, standalone", QStringLiteral("   "), false, 0},
        {"own port taken, standalone", SERVER, false, taken.local_port()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto fake = std::make_shared<FakeTransport>();
        PortLog log;
        KeepaliveOptions opt;
        opt.bind_ip = LOCAL;
        // 0 lets the system choose; the last row passes a port in use instead.
        opt.local_port = c.local_port;
        opt.server_port = server.port();
        // A null transport selects standalone mode, where the keepalive opens its own socket. The
        // short interval would let a repeated attempt show up quickly.
        Keepalive ka(QStringLiteral("n0call"), c.host, 5198, 0.01, log.fn(),
                     c.shared ? fake : nullptr, opt);
        ka.start();
        EXPECT_TRUE(wait_until([&] { return !ka.running(); }));
        EXPECT_EQ(fake->registers, 0);
        EXPECT_EQ(fake->sent_count(), 0u);
        EXPECT_TRUE(log.ports().empty());
        EXPECT_FALSE(ka.nat_port());
    }
    // One watch after the loop covers all rows, as the responder lives through the whole test. It
    // is needed for the standalone rows, which do not send through the fake.
    EXPECT_FALSE(server.wait_for_count(1, QUIET));
}

// ---- standalone mode -------------------------------------------------------

namespace {
// Keeps both ends on loopback, with a local port chosen by the system and the responder's port as
// destination. reply_timeout is in seconds: tests that need the reply wait to last pass LONG.
KeepaliveOptions standalone_options(const DirectoryUdp& server, double reply_timeout) {
    KeepaliveOptions opt;
    opt.bind_ip = LOCAL;
    opt.local_port = 0;
    opt.server_port = server.port();
    opt.reply_timeout = reply_timeout;
    return opt;
}
}  // namespace

TEST(KeepaliveStandalone, LearnsPortFromOwnSocket) {
    DirectoryUdp server(SERVER, 0);
    PortLog log;
    Keepalive ka(QStringLiteral("ea4abc"), SERVER, 5300, 0.02, log.fn(), nullptr,
                 standalone_options(server, 1.0));
    ka.start();
    auto first = server.wait_for([](auto& r) { return r.command == "PING"; }, WAIT);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->data, rtcp::ping(QStringLiteral("EA4ABC"), 5300));
    ASSERT_TRUE(log.wait_for(1));
    // The keepalive's own port is not known beforehand, so the source port in the responder's log
    // serves as the expected value.
    EXPECT_EQ(log.ports(), std::vector<int>{first->port});

    server.set_phone_port(40000);
    ASSERT_TRUE(log.wait_for(2));
    const int seen = server.received_count();
    // Three more PINGs after the change give a repeated report the time to appear.
    ASSERT_TRUE(server.wait_for_count(seen + 3, WAIT));
    EXPECT_EQ(log.ports(), (std::vector<int>{first->port, 40000}));
    EXPECT_EQ(ka.nat_port(), 40000);
}

TEST(KeepaliveStandalone, TakesRepliesOnlyFromTheServer) {
    DirectoryUdp server(SERVER, 0);
    // The responder keeps quiet so that the replies sent by hand below are the only ones. With
    // LONG for the reply wait as well, the keepalive is still listening when they arrive.
    server.set_mode(DirectoryUdp::Mode::Silent);
    PortLog log;
    Keepalive ka(QStringLiteral("n0call"), SERVER, 5198, LONG, log.fn(), nullptr,
                 standalone_options(server, LONG));
    ka.start();
    auto ping = server.wait_for([](auto&) { return true; }, WAIT);
    ASSERT_TRUE(ping);

    UdpSocket stranger(STRANGER, 0);
    stranger.send_to(LOCAL, ping->port, reply_with_phone("1111"));
    // The reply is well formed and differs in its sender alone, so the address must be what rules
    // it out.
    EXPECT_FALSE(log.wait_for(1, QUIET));

    UdpSocket from_server(SERVER, 0);  // the server's address, another source port
    from_server.send_to(LOCAL, ping->port, reply_with_phone("2222"));
    ASSERT_TRUE(log.wait_for(1));
    // No second PING falls due within the test, so the wait for a reply went on after the
    // stranger's datagram instead of ending with it. The list also shows that 1111 was not taken
    // late.
    EXPECT_EQ(log.ports(), std::vector<int>{2222});
}

TEST(KeepaliveStandalone, StopIsPromptAndReleasesSocket) {
    // Stopped while waiting for a reply that never comes, and while waiting out
    // the interval after one came.
    for (const bool answered : {false, true}) {
        SCOPED_TRACE(answered ? "interval" : "reply wait");
        DirectoryUdp server(SERVER, 0);
        if (!answered) server.set_mode(DirectoryUdp::Mode::Silent);
        PortLog log;
        Keepalive ka(QStringLiteral("n0call"), SERVER, 5198, LONG, log.fn(), nullptr,
                     standalone_options(server, LONG));
        ka.start();
        auto ping = server.wait_for([](auto&) { return true; }, WAIT);
        ASSERT_TRUE(ping);
        // A logged port means that the reply has been handled, so stop() now meets the 60 s
        // interval and not the reply wait.
        if (answered) {
            ASSERT_TRUE(log.wait_for(1));
        }

        const auto t0 = std::chrono::steady_clock::now();
        ka.stop();
        ASSERT_TRUE(wait_until([&] { return !ka.running(); }, PROMPT));
        EXPECT_LT(std::chrono::steady_clock::now() - t0, PROMPT);
        // Binding the same port again fails while the old socket is open, so this shows that the
        // thread has closed it by the time running() is false.
        EXPECT_NO_THROW({ UdpSocket rebound(LOCAL, ping->port); });
        EXPECT_EQ(server.received_count(), 1);
    }
}

TEST(KeepaliveStandalone, CallbackMayDestroyKeepaliveOnItsOwnThread) {
    DirectoryUdp server(SERVER, 0);
    std::unique_ptr<Keepalive> ka;
    std::atomic<bool> destroyed{false};
    std::mutex gate;  // keeps the callback off ka until the test has started it
    // In standalone mode the callback runs on the keepalive's own thread. Destroying the object
    // there means that the destructor cannot join the thread, since a thread cannot wait for
    // itself.
    ka = std::make_unique<Keepalive>(
        QStringLiteral("n0call"), SERVER, 5198, LONG,
        [&](int) {
            {
                // The test holds the gate during start(), so the callback cannot destroy the
                // object while start() is still working on it.
                std::lock_guard lock(gate);
                ka.reset();
            }
            // Set after the gate is released: once the test sees true it may return and destroy
            // the gate, which must not be locked at that moment.
            destroyed = true;  // the last thing touching the test's stack
        },
        nullptr, standalone_options(server, 1.0));
    {
        std::lock_guard lock(gate);
        ka->start();
    }
    EXPECT_TRUE(wait_until([&] { return destroyed.load(); }));
}

// ---- the lab responder itself -------------------------------------------------

TEST(DirectoryUdp, AnswersPingWithSourcePortOrTheSetPhone) {
    DirectoryUdp server(SERVER, 0);
    UdpSocket client(LOCAL, 0);
    const QByteArray ping = rtcp::ping(QStringLiteral("EA4ABC"));

    struct Case {
        std::optional<QByteArray> phone;
        std::optional<int> expected;
    };
    // In order: the source port as seen by the responder, a fixed number in its place, and text
    // that is no port, which the client must read as "no port".
    const Case cases[] = {
        {std::nullopt, client.local_port()},
        {QByteArray("40000"), 40000},
        {QByteArray("abc"), std::nullopt},
    };
    for (const Case& c : cases) {
        server.set_phone(c.phone);
        client.send_to(SERVER, server.port(), ping);
        auto reply = receive(client);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->ip, SERVER);
        EXPECT_EQ(reply->port, server.port());
        EXPECT_EQ(rtcp::parse_ping_response(reply->data), c.expected);
        const auto items = rtcp::parse(reply->data);
        EXPECT_TRUE(has_item(items, rtcp::LOC, "PING"));
        // A token belongs to a PROBE, so a PING reply must not look like an answer to one.
        EXPECT_FALSE(rtcp::probe_token(reply->data));
    }

    // One log entry for each round. The first is checked in full below, including that its items
    // are what parsing the raw bytes gives.
    ASSERT_EQ(server.received_count(), 3);
    const auto r = server.received().front();
    EXPECT_EQ(r.ip, LOCAL);
    EXPECT_EQ(r.port, client.local_port());
    EXPECT_EQ(r.data, ping);
    EXPECT_EQ(r.items, rtcp::parse(ping));
    EXPECT_EQ(r.command, QStringLiteral("PING"));
    EXPECT_FALSE(r.token);
}

TEST(DirectoryUdp, ProbeEchoesTokenAndSendsTwoUnsolicitedDatagrams) {
    DirectoryUdp server(SERVER, 0);
    UdpSocket client(LOCAL, 0);     // the client's control socket
    UdpSocket audio(LOCAL, 0);      // the RTP port the PROBE announces
    UdpSocket ctrl_hit(LOCAL, 0);   // stands in for 5199
    UdpSocket audio_hit(LOCAL, 0);  // the override of the announced port
    const QString token = QStringLiteral("a1b2c3d4");

    // ASSERT_TRUE returns from the function it stands in, so this lambda has to return nothing,
    // and a failure leaves the lambda but not the test.
    auto check_hit = [&](UdpSocket& s) {
        auto d = receive(s);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->ip, SERVER);
        EXPECT_EQ(d->port, server.hit_source_port());
        // The datagram comes from a port that the client never sent to. A NAT or firewall that
        // admits replies alone would drop it, so its arrival shows that the port is open to
        // others.
        EXPECT_NE(d->port, server.port());
        EXPECT_EQ(rtcp::probe_token(d->data), token);
        // It carries no port, so it cannot be mistaken for a PING reply.
        EXPECT_FALSE(rtcp::parse_ping_response(d->data));
    };

    // The audio datagram goes to the announced RTP port.
    server.set_hit_ports(ctrl_hit.local_port(), std::nullopt);
    client.send_to(SERVER, server.port(),
                   rtcp::probe(QStringLiteral("EA4ABC"), token, audio.local_port()));
    auto reply = receive(client);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->port, server.port());
    EXPECT_EQ(rtcp::parse_ping_response(reply->data), client.local_port());
    EXPECT_EQ(rtcp::probe_token(reply->data), token);
    // "WAIT" marks a rate-limited answer; without it the two datagrams may be expected.
    EXPECT_FALSE(has_item(rtcp::parse(reply->data), rtcp::NOTE, "WAIT"));
    check_hit(ctrl_hit);
    check_hit(audio);

    // Both destinations overridden.
    server.set_hit_ports(ctrl_hit.local_port(), audio_hit.local_port());
    client.send_to(SERVER, server.port(),
                   rtcp::probe(QStringLiteral("EA4ABC"), token, audio.local_port()));
    ASSERT_TRUE(receive(client));
    check_hit(ctrl_hit);
    check_hit(audio_hit);
    // The first round's datagram was read by check_hit(audio), so this socket would now hold a new
    // one if the override were sent in addition to the announced port.
    EXPECT_FALSE(receive(audio, QUIET));

    const auto logged = server.received();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].command, QStringLiteral("PROBE"));
    EXPECT_EQ(logged[0].token, token);
}

TEST(DirectoryUdp, ModesThatHoldBackAnswers) {
    struct Case {
        const char* name;
        DirectoryUdp::Mode mode;
        bool ping_answered;
        bool probe_answered;
    };
    const Case cases[] = {
        {"throttled", DirectoryUdp::Mode::Throttled, true, true},
        {"ping only", DirectoryUdp::Mode::PingOnly, true, false},
        {"silent", DirectoryUdp::Mode::Silent, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DirectoryUdp server(SERVER, 0);
        server.set_mode(c.mode);
        UdpSocket client(LOCAL, 0);
        UdpSocket hits(LOCAL, 0);
        // Both destinations lead to one socket, so a single check for silence covers the two
        // datagrams.
        server.set_hit_ports(hits.local_port(), hits.local_port());

        client.send_to(SERVER, server.port(), rtcp::ping(QStringLiteral("N0CALL")));
        // An expected answer may take up to WAIT; an answer that should not come is watched for
        // briefly, as this time is always spent in full.
        auto ping_reply = receive(client, c.ping_answered ? WAIT : QUIET);
        EXPECT_EQ(ping_reply.has_value(), c.ping_answered);

        client.send_to(SERVER, server.port(),
                       rtcp::probe(QStringLiteral("N0CALL"), QStringLiteral("00ff00ff")));
        auto probe_reply = receive(client, c.probe_answered ? WAIT : QUIET);
        EXPECT_EQ(probe_reply.has_value(), c.probe_answered);
        if (probe_reply) {
            // Rate limited: the answer says so and nothing unsolicited follows.
            EXPECT_EQ(rtcp::probe_token(probe_reply->data), QStringLiteral("00ff00ff"));
            EXPECT_EQ(rtcp::parse_ping_response(probe_reply->data), client.local_port());
            EXPECT_TRUE(has_item(rtcp::parse(probe_reply->data), rtcp::NOTE, "WAIT"));
        }
        EXPECT_FALSE(receive(hits, QUIET));
        EXPECT_EQ(server.received_count(), 2);  // logged whatever the mode
    }
}

TEST(DirectoryUdp, IgnoresGarbageAndStopsPromptly) {
    auto server = std::make_unique<DirectoryUdp>(SERVER, 0);
    UdpSocket client(LOCAL, 0);
    const QByteArray ping = rtcp::ping(QStringLiteral("N0CALL"));
    // Plain text, an empty datagram and a PING cut to 20 bytes. None may get an answer or end the
    // responder's loop.
    for (const QByteArray& junk : {QByteArray("hello"), QByteArray(), ping.left(20)})
        client.send_to(SERVER, server->port(), junk);
    EXPECT_FALSE(receive(client, QUIET));
    client.send_to(SERVER, server->port(), ping);
    ASSERT_TRUE(receive(client));
    // Three pieces of junk and one PING: unreadable datagrams are logged too, with an empty
    // command.
    ASSERT_TRUE(server->wait_for_count(4, WAIT));
    EXPECT_EQ(server->received()[0].command, QString());

    const auto t0 = std::chrono::steady_clock::now();
    server.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 300ms);  // woken, not timed out
}
