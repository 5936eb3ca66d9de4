// The tunnel's own end is told to its owner once; the owner's stop() is not.
#include "tests/support/proxy_fixture.h"

#include <atomic>

namespace {

using namespace support::proxy_fixture;

TEST(ProxyEnded, ToldOnceWhenTheProxyEndsItNeverAfterStop) {
    struct Row {
        const char* what;
        std::function<void(ProxyServer&, ProxyDispatcher&)> end;
        int told;
    };
    const Row rows[] = {
        {"proxy drops the client", [](ProxyServer& s, ProxyDispatcher&) { s.drop_client(); }, 1},
        {"refusal after acceptance",
         [](ProxyServer& s, ProxyDispatcher&) {
             s.send_block(SYSTEM, QStringLiteral("0.0.0.0"), QByteArray(1, ACCESS_DENIED));
         },
         1},
        {"owner stops", [](ProxyServer&, ProxyDispatcher& c) { c.stop(); }, 0},
    };
    for (const Row& row : rows) {
        ProxyServer server(quiet());
        auto client = accepted_client(server);
        Inbox told;
        client->set_on_ended([&] { told.add(QStringLiteral("ended")); });
        row.end(server, *client);
        if (row.told) {
            ASSERT_TRUE(told.wait_count(1)) << row.what;
        } else {
            // The reader is gone once stop() returns: nothing can still come.
            EXPECT_TRUE(client->is_stopped());
        }
        client->stop();  // after the end: no second note
        EXPECT_EQ(told.items().size(), row.told) << row.what;
    }
}

TEST(ProxyEnded, SetAfterTheEndIsToldAtOnce) {
    ProxyServer server(quiet());
    auto client = accepted_client(server);
    ASSERT_TRUE(server.drop_client());
    // The reader ends right after the close; wait until it says so.
    for (int i = 0; i < 2000 && !client->is_stopped(); ++i)
        std::this_thread::sleep_for(milliseconds(1));
    ASSERT_TRUE(client->is_stopped());
    std::atomic<int> told{0};
    // A reader still finishing may tell it itself; either way exactly once.
    client->set_on_ended([&] { ++told; });
    for (int i = 0; i < 2000 && told.load() == 0; ++i) std::this_thread::sleep_for(milliseconds(1));
    client->stop();
    EXPECT_EQ(told.load(), 1);
}

}  // namespace
