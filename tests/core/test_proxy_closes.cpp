// TCP_CLOSE blocks carry no connection number, so a close the proxy sends for
// one directory connection can reach us after we opened the next. Each case is
// a script of what we do and what the lab proxy sends, in an exact order; the
// reader can be held in a handler so that our close and the proxy's cross.
#include "core/errors.h"
#include "core/proxy_dispatcher.h"
#include "tests/support/printers.h"
#include "tests/support/proxy_fixture.h"
#include "tools/lab/proxy_server.h"

#include <gtest/gtest.h>
#include <QStringList>
#include <memory>
#include <vector>

using namespace support::proxy_fixture;

namespace {

const QString HELD = QStringLiteral("127.0.0.200");

// Steps, separated by spaces:
//   open          open_directory(): the newest tunnel
//   close         the newest tunnel closes (sends TCP_CLOSE if the connection is open)
//   <close        the proxy sends TCP_CLOSE
//   <data:X       the proxy sends TCP_DATA X
//   hold          the reader is held in a handler; what the proxy sends waits behind it
//   release       the reader goes on and deals with everything sent so far
//   sync          the reader has dealt with everything sent so far
//   read:X        the newest tunnel reads X
//   end           the newest tunnel reads the end of the stream, without waiting out its time-out
struct Script {
    const char* name;
    const char* steps;
};

void run(const Script& script) {
    SCOPED_TRACE(script.name);
    ProxyServer server(quiet());
    auto client = accepted_client(server);
    auto gate = std::make_shared<Gate>();
    client->register_peer(HELD, make_handler([gate](const QByteArray&) { gate->pass(); }),
                          nullptr);
    std::vector<std::unique_ptr<Tunnel>> tunnels;
    int opens = 0;
    const auto newest = [&]() -> Tunnel& { return *tunnels.back(); };
    for (const QString& step : QString::fromLatin1(script.steps).split(QLatin1Char(' '))) {
        SCOPED_TRACE(step.toStdString());
        const QString arg = step.section(QLatin1Char(':'), 1);
        if (step == QLatin1String("open")) {
            tunnels.push_back(client->open_directory());
            newest().set_timeout(0.5);
            // The proxy has read everything we sent before it: its answers come after.
            ASSERT_TRUE(server.wait_blocks(TCP_OPEN, ++opens, 2.0));
        } else if (step == QLatin1String("close")) {
            newest().close();
        } else if (step == QLatin1String("<close")) {
            ASSERT_TRUE(server.send_block(TCP_CLOSE, QStringLiteral("0.0.0.0")));
        } else if (step.startsWith(QLatin1String("<data:"))) {
            ASSERT_TRUE(server.send_block(TCP_DATA, QStringLiteral("0.0.0.0"), arg.toLatin1()));
        } else if (step == QLatin1String("hold")) {
            ASSERT_TRUE(server.send_block(UDP_CONTROL, HELD, "hold"));
            ASSERT_TRUE(gate->wait_arrived());
        } else if (step == QLatin1String("release")) {
            gate->open();
            sync_reader(server, *client);
        } else if (step == QLatin1String("sync")) {
            sync_reader(server, *client);
        } else if (step.startsWith(QLatin1String("read:"))) {
            EXPECT_EQ(caught([&] { EXPECT_EQ(newest().recv(100), arg.toLatin1()); }).second,
                      QString());
        } else if (step == QLatin1String("end")) {
            EXPECT_EQ(caught([&] { EXPECT_EQ(newest().recv(100), QByteArray()); }).second,
                      QString());
        } else {
            FAIL() << "unknown step";
        }
    }
    gate->open();
    EXPECT_FALSE(client->is_stopped());
}

}  // namespace

// The proxy answers our close: the answer is no end of the next connection.
TEST(ProxyCloses, AnswerToOurCloseNeverEndsTheNextConnection) {
    for (const Script& s : {
             Script{"answer after the next open", "open close open <close <data:OK2.5 read:OK2.5"},
             Script{"answer before the next open",
                    "open close <close sync open <data:@@@ read:@@@ <close end"},
             // A directory that says nothing and closes: the answer first, then the real end.
             Script{"answer, then a real bare close", "open close open <close <close end"},
             Script{"two closes of ours, both answered late",
                    "open close open close open <close <close <data:@@@ read:@@@ <close end"},
             // Our close and the proxy's, for a directory that ended the connection
             // itself, cross: the proxy's is the one close we still had coming.
             Script{"crossing, handled before the next open",
                    "open hold <close close release open <close end"},
             Script{"crossing, handled after the next open",
                    "open hold <close close open release <close end"},
             Script{"crossing, then data", "open hold <close close open release <data:OK read:OK"},
         }) {
        run(s);
    }
}

// A proxy that never answers: our close stays unanswered, and the next
// connection's own close must not be taken for the answer.
TEST(ProxyCloses, UnansweredCloseIsForgottenOnceTheNextConnectionSpeaks) {
    for (const Script& s : {
             Script{"data, then the directory closes",
                    "open close open <data:OK2.5 read:OK2.5 <close end"},
             Script{"and the connection after that closes bare",
                    "open close open <data:OK2.5 read:OK2.5 <close end close open <close end"},
             Script{"ours closed by the proxy, no close of ours",
                    "open <close end close open <close end"},
         }) {
        run(s);
    }
}
