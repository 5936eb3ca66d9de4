// The update logic: version comparison, reading the version file in its two
// forms, and fetching it over HTTPS from the lab's web server.

#include "app/update_check.h"
#include "app/version.h"
#include "core/errors.h"
#include "core/net/http_client.h"
#include "tests/support/printers.h"
#include "tools/lab/version_file.h"
#include "tools/lab/web_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <optional>

using app::update::download_page;
using app::update::is_newer;
using app::update::Release;
using lab::VersionFile;
using lab::WebServer;
using testing::HasSubstr;

namespace app::update {
void PrintTo(const Release& r, std::ostream* os) {
    *os << "{" << r.version.toStdString() << ", " << r.url.toStdString() << ", "
        << r.notes.toStdString() << "}";
}
}  // namespace app::update

namespace {

Release release(const QString& version, const QString& notes = {}, QString url = {}) {
    return Release{version, url.isEmpty() ? download_page() : url, notes};
}

}  // namespace

TEST(UpdateCompare, DigitRunsCompareAsNumbers) {
    struct Case {
        const char* remote;
        const char* local;
        bool newer;
    };
    const Case cases[] = {
        {"1.05", "1.05", false},
        {"1.06", "1.05", true},
        {"1.10", "1.05", true},
        {"1.1", "1.05", false},  // 1.1 is 1, 1: older than 1, 5
        {"1.5", "1.05", false},  // leading zeros do not count
        {"1.04", "1.05", false},
        {"1.10", "1.9", true},
        {"1.00", "1.0", false},
        {"1.0", "1.00", false},
        {"1.05.1", "1.05", true},  // the shorter list is padded with zeros
        {"1.05.0", "1.05", false},
        {"2", "1.99", true},
        {"v1.06 beta", "1.05", true},  // everything but digits is skipped
        {"release-1-06", "1.05", true},
        {"latest", "1.05", false},
        {"", "1.05", false},
        {"0.1", "", true},
        {"0", "", false},
        // Runs longer than any machine integer still compare by value.
        {"1.123456789012345678901234567890", "1.123456789012345678901234567889", true},
        {"1.000000000000000000000000000005", "1.5", false},
        {"99999999999999999999", "100000000000000000000", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_newer(QString::fromUtf8(c.remote), QString::fromUtf8(c.local)), c.newer)
            << c.remote << " vs " << c.local;
    }
}

TEST(UpdateParse, PlainAndJsonForms) {
    const QString site = QString::fromLatin1(app::update::SITE);
    struct Case {
        QByteArray body;
        std::optional<Release> expected;
    };
    const Case cases[] = {
        // One line, whatever surrounds it; only the first line counts.
        {"1.06", release("1.06")},
        {"  1.06 \r\n", release("1.06")},
        {"1.06\nFixes the VOX.\n2.00 is coming\n", release("1.06")},
        {"1.06\r2.00", release("1.06")},
        {"\n\n  1.07  \nnext", release("1.07")},  // trimmed first, so blank lines go
        {"\xEF\xBB\xBF"
         "1.06\n",
         release("1.06")},              // a byte-order mark is no part of it
        {"latest", release("latest")},  // named, though without digits
        {"", std::nullopt},
        {" \r\n\t\n", std::nullopt},
        // JSON objects: notes kept, url offered or the download page instead.
        {R"({"version": " 1.06 ", "notes": " Fixes the VOX. "})",
         release("1.06", "Fixes the VOX.")},
        {R"({"version": "1.06", "url": " https://mirror.example/dl/ "})",
         release("1.06", {}, "https://mirror.example/dl/")},
        {R"({"version": "1.06", "url": ""})", release("1.06")},
        {R"({"version": 1.06})", release("1.06")},  // a number reads as written
        {R"({"notes": "no version here"})", std::nullopt},
        {R"({"version": ""})", std::nullopt},
        {R"({"version": null, "notes": "x"})", std::nullopt},
        {R"({"version": ["1.06"]})", std::nullopt},
        // A JSON value that is no object is read as a plain line.
        {"1.05", release("1.05")},
        {R"("1.06")", release("\"1.06\"")},
        {"[1, 6]\nnext", release("[1, 6]")},
        // Not JSON after all: the first line, bad bytes replaced.
        {QByteArray("{\"version\": \"1.") + "\xFF\xFE\n",
         release(QString::fromUtf8("{\"version\": \"1.\uFFFD\uFFFD"))},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(app::update::parse(c.body), c.expected) << c.body.toStdString();
    }
}

TEST(UpdateParse, OnlyWebPagesAreOfferedAsDownloadUrl) {
    // A remote file must not be able to make the desktop open anything else.
    for (const char* url :
         {"file:///etc/passwd", "javascript:alert(1)", "ftp://host/x", "mailto:x@example.org",
          "https://", "relative/page.html", "smb://server/share", "http://[broken"}) {
        const QByteArray body = lab::version_json("1.06", {}, QString::fromUtf8(url));
        const auto r = app::update::parse(body);
        ASSERT_TRUE(r) << url;
        EXPECT_EQ(r->url, download_page()) << url;
    }
    for (const char* url : {"https://www.tarvo.net/x", "HTTP://host.example:8080/a?b=c"}) {
        const auto r = app::update::parse(lab::version_json("1.06", {}, QString::fromUtf8(url)));
        ASSERT_TRUE(r) << url;
        EXPECT_EQ(r->url, QString::fromUtf8(url));
    }
}

TEST(UpdateDownloadPage, FolderPerSystemOnTheMakersSite) {
    const QString folder = QStringLiteral("https://www.tarvo.net/software/tarvo/");
    EXPECT_EQ(download_page(app::update::System::Linux), folder + "amd64/");
    EXPECT_EQ(download_page(app::update::System::Windows), folder + "win64/");
    EXPECT_EQ(download_page(app::update::System::Other), folder);
#if defined(Q_OS_LINUX)
    EXPECT_EQ(download_page(), folder + "amd64/");
#endif
}

class UpdateFetch : public ::testing::Test {
  protected:
    std::optional<Release> fetch(double timeout = 5) {
        return app::update::fetch(QStringLiteral("parlonet/") + app::APP_VERSION, timeout,
                                  server.base_url(), server.ca_file());
    }

    WebServer server{WebServer::Options{.tls = true}};
};

TEST_F(UpdateFetch, ReadsTheVersionFileOverHttps) {
    lab::serve_version_file(server, VersionFile::Plain, "1.06\nsecond line\n");
    EXPECT_EQ(fetch(), release("1.06"));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/software/tarvo/VERSION");
    EXPECT_EQ(requests[0].header("User-Agent"), QByteArray("parlonet/1.05"));

    lab::serve_version_file(server, VersionFile::Json,
                            lab::version_json("1.10", QStringLiteral("New: APRS chat")));
    EXPECT_EQ(fetch(), release("1.10", "New: APRS chat"));

    lab::serve_version_file(server, VersionFile::Empty);
    EXPECT_EQ(fetch(), std::nullopt);

    lab::serve_version_file(server, VersionFile::Broken);
    const auto broken = fetch();
    ASSERT_TRUE(broken);
    EXPECT_FALSE(is_newer(broken->version, app::APP_VERSION));
}

TEST_F(UpdateFetch, ServerFailuresReachTheCaller) {
    // An error page or a redirect is no version file, however it reads.
    server.route("GET", lab::VERSION_FILE_PATH,
                 [](const lab::WebRequest&) { return lab::WebReply::text("1.99\n", 404); });
    EXPECT_THAT([&] { fetch(); },
                testing::ThrowsMessage<core::NetworkError>(HasSubstr("HTTP 404")));
    server.route("GET", lab::VERSION_FILE_PATH, [](const lab::WebRequest&) {
        return lab::WebReply::redirect("https://elsewhere.example/");
    });
    EXPECT_THAT([&] { fetch(); },
                testing::ThrowsMessage<core::NetworkError>(HasSubstr("HTTP 302")));
    try {
        fetch();
        ADD_FAILURE() << "a redirect was read as the file";
    } catch (const core::NetworkError& e) {
        EXPECT_EQ(e.kind(), core::NetworkError::Kind::HttpStatus);
    }

    // Without the lab's authority the certificate is refused.
    lab::serve_version_file(server, VersionFile::Plain, "1.06");
    EXPECT_THROW(app::update::fetch("parlonet/1.05", 5, server.base_url()), core::NetworkError);

    // A silent server runs into the time-out, and only that long.
    server.set_fault({.delay = std::chrono::milliseconds(5000)});
    QElapsedTimer clock;
    clock.start();
    EXPECT_THROW(fetch(0.2), core::TimeoutError);
    EXPECT_LT(clock.elapsed(), 3000);
    server.set_fault({});

    lab::serve_version_file(server, VersionFile::Unreachable);
    EXPECT_THROW(fetch(), core::NetworkError);
}

TEST_F(UpdateFetch, AnOversizeFileIsRefusedAndACancelledCheckFetchesNothing) {
    // A version file is a few bytes; a site that sends megabytes is broken.
    lab::serve_version_file(server, VersionFile::Plain,
                            "1.06\n" + QByteArray(app::update::MAX_FILE, 'x'));
    try {
        fetch();
        ADD_FAILURE() << "an over-size file was read";
    } catch (const core::NetworkError& e) {
        EXPECT_EQ(e.kind(), core::NetworkError::Kind::TooLarge);
    }
    lab::serve_version_file(server, VersionFile::Plain,
                            "1.06\n" + QByteArray(app::update::MAX_FILE - 6, 'x'));
    EXPECT_EQ(fetch(), release("1.06"));

    server.clear_requests();
    const auto cancel = std::make_shared<core::net::HttpCancel>();
    cancel->cancel();
    try {
        app::update::fetch("parlonet/1.05", 5, server.base_url(), server.ca_file(), cancel);
        ADD_FAILURE() << "a cancelled check fetched";
    } catch (const core::NetworkError& e) {
        EXPECT_EQ(e.kind(), core::NetworkError::Kind::Cancelled);
    }
    EXPECT_TRUE(server.requests().isEmpty());
}
