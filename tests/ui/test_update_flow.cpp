// The update check's worker thread and the window's flow around it, against
// the lab's version file over HTTPS, offscreen: which of the three answers a
// file gives, which boxes a manual and an automatic check open, one check at a
// time, and the bounded wait at close.

#include "app/update_check.h"
#include "core/errors.h"
#include "tests/support/gate.h"
#include "tests/support/gui_app.h"
#include "tests/ui/ui_test_util.h"
#include "tools/lab/version_file.h"
#include "tools/lab/web_server.h"
#include "ui/flows/update_check.h"
#include "ui/flows/update_flow.h"
#include "ui/main_window.h"

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <new>

using lab::VersionFile;
using lab::WebServer;
using support::Gate;
using ui::UpdateCheck;
using ui::UpdateFlow;

namespace {

// An upper bound and not a delay: the waits that use it return as soon as their condition holds,
// so only a failing test spends the full five seconds.
constexpr int WAIT_MS = 5000;

// Runs the event loop until done() holds or the time is up.
bool wait_until(const std::function<bool()>& done, int ms = WAIT_MS) {
    // The condition is tested before the deadline in each round, so one that already holds returns
    // true without pumping any events, even with ms at 0.
    const QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // The tests call processEvents() without a running exec(), and Qt then leaves
        // deleteLater() requests pending. Sending them by hand lets a wait on a QPointer becoming
        // null come true.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(1);
    }
    return true;
}

// Works on the whole process, not on one parent. The visibility test drops boxes that are closed
// but not yet deleted. The pointers are a snapshot, so take a new list after pumping events.
QList<QMessageBox*> open_boxes() {
    QList<QMessageBox*> out;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) out.append(box);
    }
    return out;
}

// Rejects a snapshot of the boxes, then pumps events until none is visible. TearDown calls it too,
// so a test that stopped at a failed assertion does not leave its box to be counted by the next
// one.
void close_boxes() {
    for (QMessageBox* box : open_boxes()) box->reject();
    wait_until([] { return open_boxes().isEmpty(); });
}

// Matches the exact visible text, so looking a button up also checks its wording and its
// translation. Returns null when no button has that text.
QAbstractButton* button(QMessageBox* box, const QString& text) {
    for (QAbstractButton* b : box->buttons())
        if (b->text() == text) return b;
    return nullptr;
}

// Reads the text from a child label and not from the box's property, which shows that it is really
// displayed. An empty result means that no label matched, or that the informative text itself is
// empty.
QString informative_shown(QMessageBox* box) {
    for (QLabel* label : box->findChildren<QLabel*>())
        if (label->text() == box->informativeText()) return label->text();
    return {};
}

// What a check thread said, counted on the GUI thread.
struct Answers {
    int found = 0, current = 0, error = 0;
    QString version, url, notes, text;
    // Starts with a value that can also be reported, so a kind of Other means something only
    // together with the error count.
    core::NetworkError::Kind kind = core::NetworkError::Kind::Other;

    // With the check as context object the lambdas run in the thread it lives in, so the counters
    // need no lock. They hold this, so the object must stay at its address while answers can still
    // arrive.
    explicit Answers(UpdateCheck& check) {
        QObject::connect(&check, &UpdateCheck::sig_found, &check,
                         [this](const QString& v, const QString& u, const QString& n) {
                             ++found;
                             version = v;
                             url = u;
                             notes = n;
                         });
        QObject::connect(&check, &UpdateCheck::sig_current, &check, [this] { ++current; });
        QObject::connect(&check, &UpdateCheck::sig_error, &check,
                         [this](const QString& t, core::NetworkError::Kind k) {
                             ++error;
                             text = t;
                             kind = k;
                         });
    }
    int total() const { return found + current + error; }
};

// Qt is not built for the thread sanitizer, which then cannot see the lock
// that hands a queued signal from the worker to this thread. Waiting for the
// worker's end through the check's own note orders everything the worker did
// before the answers are read here.
void ended(UpdateCheck* check) {
    // A failed ASSERT leaves only this helper and not the calling test. It still has to come
    // first, because the next line dereferences the pointer.
    ASSERT_TRUE(check);
    ASSERT_TRUE(check->wait_ended(WAIT_MS));
}

// Runs one check to its end and lets its queued answer arrive.
void run(UpdateCheck& check, Answers& answers) {
    // The order matters: wait_ended() blocks without running the event loop, so the queued answer
    // is still undelivered when it returns. Only the pumping in wait_until() brings it to the
    // counters.
    check.start();
    ended(&check);
    ASSERT_TRUE(wait_until([&] { return answers.total() > 0; }));
    QCoreApplication::processEvents();  // a second answer would be queued by now
}

// A route that holds its answer until the test opens the gate.

void serve_behind(WebServer& server, Gate& gate, const QByteArray& body) {
    // The gate is captured by reference and must outlive the requests served here, while the body
    // is copied into the handler. Once opened, the gate lets later requests through as well.
    server.route("GET", lab::VERSION_FILE_PATH, [&gate, body](const lab::WebRequest&) {
        gate.pass();
        return lab::WebReply::text(body);
    });
}

class UpdateTest : public ::testing::Test {
  protected:
    // Widgets need the application object, so it is set up before the first test of a suite. The
    // derived fixtures inherit this, so the call is repeated for each suite.
    static void SetUpTestSuite() { support::gui_app(); }
    void TearDown() override { close_boxes(); }

    // Built anew at each call, so a test can change one field of its own copy, such as the
    // time-out. The server speaks TLS, hence the CA file beside the address.
    ui::UpdateSource source() const { return {server.base_url(), server.ca_file(), 5}; }

    WebServer server{WebServer::Options{.tls = true}};
};

// ---------------------------------------------------------------------------
// The worker

TEST_F(UpdateTest, EachVersionFileGivesExactlyOneAnswer) {
    enum Kind { Found, Current, Error };
    struct Case {
        VersionFile form;
        QByteArray content;
        Kind kind;
        QString version;
    };
    // The running version is 1.05, and the number after the dot counts as a whole number: 1.10 is
    // newer since 10 > 5, 1.1 is older since 1 < 5, and 1.5 is equal. Read as decimals, 1.1 and
    // 1.5 would wrongly be news. Files without a usable version count as current; only the failed
    // connection is an error.
    const Case cases[] = {
        {VersionFile::Plain, "1.05\n", Current, {}},
        {VersionFile::Plain, "1.06\n", Found, "1.06"},
        {VersionFile::Plain, "1.10", Found, "1.10"},
        {VersionFile::Plain, "1.1\n", Current, {}},
        {VersionFile::Plain, "1.5\n", Current, {}},
        {VersionFile::Plain, "1.04\n", Current, {}},
        {VersionFile::Plain, "1.05\n2.00 is coming soon\n", Current, {}},  // first line only
        {VersionFile::Plain, "1.06\nThanks to all testers, 73!\n", Found, "1.06"},
        {VersionFile::Plain, "latest and greatest\n1.99", Current, {}},
        {VersionFile::Json, lab::version_json("1.05", "Nothing new"), Current, {}},
        {VersionFile::Json, R"({"notes": "1.99 soon", "url": "https://x.example/"})", Current, {}},
        {VersionFile::Empty, {}, Current, {}},
        {VersionFile::Broken, {}, Current, {}},
        {VersionFile::Unreachable, {}, Error, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content.toStdString());
        // The server is shared by all the cases and gets a new file in each round, while the check
        // and its counters are new, so no count carries over.
        lab::serve_version_file(server, c.form, c.content);
        UpdateCheck check(source());
        Answers answers(check);
        run(check, answers);
        // The total catches a second answer of another kind; the three lines below then pin down
        // which kind it was.
        EXPECT_EQ(answers.total(), 1);
        EXPECT_EQ(answers.found, c.kind == Found ? 1 : 0);
        EXPECT_EQ(answers.current, c.kind == Current ? 1 : 0);
        EXPECT_EQ(answers.error, c.kind == Error ? 1 : 0);
        if (c.kind == Found) {
            EXPECT_EQ(answers.version, c.version);
            // A plain file carries no address of its own, so the built-in download page must be
            // filled in.
            EXPECT_EQ(answers.url, app::update::download_page());
        }
        if (c.kind == Error) {
            EXPECT_FALSE(answers.text.isEmpty());
            EXPECT_EQ(answers.kind, core::NetworkError::Kind::Refused);  // nothing listens
        }
    }
}

// A JSON file's own address takes the place of the built-in download page, and its notes come
// through unchanged.
TEST_F(UpdateTest, WorkerSendsItsUserAgentAndPassesNotesAndUrl) {
    lab::serve_version_file(
        server, VersionFile::Json,
        lab::version_json("1.06", "Fixes the VOX", "https://mirror.example/parlonet/"));
    UpdateCheck check(source());
    Answers answers(check);
    run(check, answers);
    ASSERT_EQ(answers.found, 1);
    EXPECT_EQ(answers.version, "1.06");
    EXPECT_EQ(answers.url, "https://mirror.example/parlonet/");
    EXPECT_EQ(answers.notes, "Fixes the VOX");
    // An ASSERT, because the next line indexes the first request.
    ASSERT_EQ(server.requests().size(), 1);
    // The header carries the running version, so this text has to change together with it.
    EXPECT_EQ(server.requests()[0].header("User-Agent"), QByteArray("parlonet/1.05"));
}

TEST_F(UpdateTest, WorkerAnswersOnceWhateverTheFetchThrows) {
    // One case for each way a fetch can fail: the program's own error, which brings its text and
    // kind; a standard exception, which brings only what(); and a thrown int, which brings
    // neither. An exception that escaped the worker would end the process.
    const std::function<void()> throws[] = {
        [] { throw core::TimeoutError("tiempo agotado"); },
        [] { throw std::bad_alloc(); },
        [] { throw 42; },
    };
    // The text of what() differs between standard libraries, so it is asked for here and not
    // written out. The thrown int has to arrive as an empty text.
    const QString texts[] = {"tiempo agotado", QString::fromUtf8(std::bad_alloc().what()), ""};
    using Kind = core::NetworkError::Kind;
    const Kind kinds[] = {Kind::TimedOut, Kind::Other, Kind::Other};
    for (int i = 0; i < 3; ++i) {
        // This constructor takes the fetch itself and the running version, so no server is
        // involved. The arrays are captured by reference, which holds because run() waits for the
        // worker within the same round.
        UpdateCheck check(
            [&, i]() -> std::optional<app::update::Release> {
                throws[i]();
                return std::nullopt;
            },
            QStringLiteral("1.05"));
        Answers answers(check);
        run(check, answers);
        EXPECT_EQ(answers.total(), 1) << i;
        EXPECT_EQ(answers.error, 1) << i;
        EXPECT_EQ(answers.text, texts[i]) << i;
        EXPECT_EQ(answers.kind, kinds[i]) << i;
    }
}

// ---------------------------------------------------------------------------
// The flow and its boxes

class UpdateFlowTest : public UpdateTest {
  protected:
    void SetUp() override {
        window.resize(400, 300);
        window.show();
        flow.set_source(source());
        // Replaces the opening of a browser with a recorder. Returning true tells the flow that
        // the address was opened; returning false makes it show the address in a box.
        flow.set_open_url([this](const QUrl& url) {
            opened.append(url);
            return true;
        });
    }

    // Runs a check to its answer; the open boxes afterwards.
    QList<QMessageBox*> check(bool manual) {
        // The connection is made before the check starts, so the answer cannot be missed. The
        // lambda also checks that the manual flag comes back as it was given.
        int done = 0;
        const auto c = QObject::connect(&flow, &UpdateFlow::checkDone, [&](bool m) {
            EXPECT_EQ(m, manual);
            ++done;
        });
        flow.check_updates(manual);
        ended(flow.current());
        EXPECT_TRUE(wait_until([&] { return done > 0; }));
        // The lambda refers to this call's locals, so it must be gone before the function returns;
        // tests call check() several times on the same flow.
        QObject::disconnect(c);
        // One more round of events, so that a surplus box would be open by the time the boxes are
        // listed.
        QCoreApplication::processEvents();
        return open_boxes();
    }

    // Declared before the flow, which takes its address: members are destroyed in reverse order,
    // so the flow goes first and its window is still there.
    QWidget window;
    UpdateFlow flow{&window};
    QList<QUrl> opened;
};

TEST_F(UpdateFlowTest, NewerVersionOffersTheDownloadWithNotesAsPlainText) {
    // Notes come from outside: markup in them must show as typed, not render.
    const QString notes = QStringLiteral("<b>Fixes</b> the VOX <a href=\"file:///etc\">here</a>");
    lab::serve_version_file(server, VersionFile::Json, lab::version_json("1.06", notes));
    // A newer version is offered in both cases, unlike the up-to-date and failure answers, which
    // an automatic check keeps to itself.
    for (bool manual : {true, false}) {
        SCOPED_TRACE(manual);
        const QList<QMessageBox*> boxes = check(manual);
        ASSERT_EQ(boxes.size(), 1);
        QMessageBox* box = boxes[0];
        EXPECT_EQ(box->windowTitle(), "Update available");
        EXPECT_EQ(box->icon(), QMessageBox::Information);
        EXPECT_EQ(box->text(), "Version 1.06 is available; you have 1.05.");
        EXPECT_EQ(box->informativeText(), notes);
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        // The box's own format does not prove what its child labels use, so each label is checked
        // as well.
        for (QLabel* label : box->findChildren<QLabel*>())
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        EXPECT_EQ(informative_shown(box), notes);

        QAbstractButton* download = button(box, "Download");
        QAbstractButton* later = button(box, "Later");
        // Both pointers are dereferenced below, so a missing button has to stop the test here.
        ASSERT_TRUE(download && later);
        EXPECT_EQ(box->buttonRole(download), QMessageBox::AcceptRole);
        EXPECT_EQ(box->buttonRole(later), QMessageBox::RejectRole);
        download->click();
        ASSERT_TRUE(wait_until([] { return open_boxes().isEmpty(); }));
        ASSERT_EQ(opened.size(), 1);
        EXPECT_EQ(opened[0], QUrl(app::update::download_page()));
        // Emptied so that the count of one also holds in the next round of the loop.
        opened.clear();
    }

    // "Later" opens nothing; a version without notes shows no informative text.
    lab::serve_version_file(server, VersionFile::Plain, "1.10\n");
    const QList<QMessageBox*> boxes = check(true);
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0]->text(), "Version 1.10 is available; you have 1.05.");
    EXPECT_TRUE(boxes[0]->informativeText().isEmpty());
    button(boxes[0], "Later")->click();
    ASSERT_TRUE(wait_until([] { return open_boxes().isEmpty(); }));
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(UpdateFlowTest, DownloadWithoutABrowserShowsTheAddressToCopy) {
    flow.set_open_url([this](const QUrl& url) {
        opened.append(url);
        return false;  // no desktop handler could be started
    });
    // The characters &, < and > would show up changed if the address were escaped or rendered as
    // markup on its way to the label.
    const QString url = QStringLiteral("https://mirror.example/dl/?a=1&b=<2>");
    lab::serve_version_file(server, VersionFile::Json, lab::version_json("1.06", {}, url));
    QList<QMessageBox*> boxes = check(true);
    ASSERT_EQ(boxes.size(), 1);
    button(boxes[0], "Download")->click();
    // Waiting for just any box could be satisfied by the first one before it closes, so the
    // condition asks for a single box with the new text.
    ASSERT_TRUE(wait_until([] {
        const QList<QMessageBox*> now = open_boxes();
        return now.size() == 1 && now[0]->text().startsWith("Could not open a web browser");
    }));
    ASSERT_EQ(opened.size(), 1);
    QMessageBox* box = open_boxes()[0];
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    QLabel* address = nullptr;
    // The expected text is taken from the QUrl the flow handed over and not from the string above,
    // because QUrl may encode some characters differently.
    for (QLabel* label : box->findChildren<QLabel*>())
        if (label->text() == opened[0].toString()) address = label;
    ASSERT_TRUE(address) << "the address is not shown as it is";
    EXPECT_TRUE(address->isVisible());
    EXPECT_EQ(address->textFormat(), Qt::PlainText);
    // The address can be selected for copying but must not act as a link, since opening a browser
    // has just failed.
    EXPECT_TRUE(address->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_FALSE(address->openExternalLinks());

    // A browser that opens shows no such box.
    close_boxes();
    opened.clear();
    flow.set_open_url([this](const QUrl& u) {
        opened.append(u);
        return true;
    });
    boxes = check(true);
    ASSERT_EQ(boxes.size(), 1);
    button(boxes[0], "Download")->click();
    ASSERT_TRUE(wait_until([] { return open_boxes().isEmpty(); }));
    EXPECT_EQ(opened.size(), 1);
}

TEST_F(UpdateFlowTest, ShutdownCancelsARunningFetchAndJoinsItsThread) {
    server.route("GET", lab::VERSION_FILE_PATH, [](const lab::WebRequest&) {
        lab::WebReply r = lab::WebReply::text("1.06");
        r.delay = std::chrono::seconds(30);  // cut short when the server stops
        return r;
    });
    // A time-out far beyond the wait: only the cancel can end the fetch in time.
    ui::UpdateSource slow = source();
    slow.timeout = 60;
    flow.set_source(slow);
    flow.check_updates(true);
    // Ensures that the fetch is under way at the server. Without this the shutdown could come
    // before the request and would not test cancelling a transfer.
    ASSERT_TRUE(server.wait_for_requests(1, std::chrono::milliseconds(WAIT_MS)));
    // A QPointer turns null when its object is deleted, which is how the test sees below that the
    // check is gone.
    QPointer<UpdateCheck> running = flow.current();
    ASSERT_TRUE(running);

    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(flow.shutdown());
    // Staying below three quarters of the close wait shows that the cancel ended the fetch, and
    // not that the wait ran out.
    EXPECT_LT(clock.elapsed(), UpdateFlow::CLOSE_WAIT_MS * 3 / 4);
    EXPECT_TRUE(running.isNull()) << "the check thread was left behind";
    // An answer still queued would open its box now.
    QCoreApplication::processEvents();
    EXPECT_TRUE(open_boxes().isEmpty());
}

TEST_F(UpdateFlowTest, UpToDateAnswersOnlyTheManualCheck) {
    for (VersionFile form : {VersionFile::Plain, VersionFile::Empty}) {
        lab::serve_version_file(server, form, "1.05");
        // The automatic check comes first, while no box is open, so an empty list really means
        // that it stayed silent.
        EXPECT_TRUE(check(false).isEmpty());

        const QList<QMessageBox*> boxes = check(true);
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_EQ(boxes[0]->windowTitle(), "Check for updates");
        EXPECT_EQ(boxes[0]->icon(), QMessageBox::Information);
        EXPECT_EQ(boxes[0]->text(), "You are running the latest version (1.05).");
        // Without this the next form's automatic check would find this box and count it as its
        // own.
        close_boxes();
    }
}

TEST_F(UpdateFlowTest, FailureIsSilentWhenAutomaticAndAWarningWhenManual) {
    lab::serve_version_file(server, VersionFile::Unreachable);
    EXPECT_TRUE(check(false).isEmpty());

    const QList<QMessageBox*> boxes = check(true);
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0]->windowTitle(), "Check for updates");
    EXPECT_EQ(boxes[0]->icon(), QMessageBox::Warning);
    EXPECT_EQ(boxes[0]->textFormat(), Qt::PlainText);
    // Said in the user's words, libcurl's own text after them.
    const QString prefix = QStringLiteral("Could not check for updates: connection refused (");
    EXPECT_TRUE(boxes[0]->text().startsWith(prefix)) << boxes[0]->text().toStdString();
    EXPECT_TRUE(boxes[0]->text().endsWith(u')'));
    // The prefix already ends in an opening bracket. A bare pair of brackets would give exactly
    // prefix.size() + 1, so a greater size means there is some detail between them.
    EXPECT_GT(boxes[0]->text().size(), prefix.size() + 1);
    close_boxes();

    // An error with no text of its own still reads as a sentence.
    flow.set_fetch([]() -> std::optional<app::update::Release> { throw 1; });
    // The thrown int carries no text, so the flow has to put its own words after the colon.
    const QList<QMessageBox*> unknown = check(true);
    ASSERT_EQ(unknown.size(), 1);
    EXPECT_EQ(unknown[0]->text(), "Could not check for updates: unknown error");
}

TEST_F(UpdateFlowTest, SecondCheckWhileOneRunsDoesNothing) {
    Gate gate;
    serve_behind(server, gate, "1.06\n");
    int done = 0;
    QObject::connect(&flow, &UpdateFlow::checkDone, [&](bool) { ++done; });

    flow.check_updates(true);
    // The first check is now held at the gate, so the next two calls certainly meet a running one.
    ASSERT_TRUE(server.wait_for_requests(1, std::chrono::milliseconds(WAIT_MS)));
    UpdateCheck* first = flow.current();
    EXPECT_TRUE(flow.running());
    flow.check_updates(true);
    flow.check_updates(false);
    // The same pointer shows that the running check was neither replaced nor restarted.
    EXPECT_EQ(flow.current(), first);

    gate.open();
    ended(first);
    ASSERT_TRUE(wait_until([&] { return done > 0; }));
    // If one of the refused calls had been put off instead of dropped, its answer or request would
    // add to the counts below.
    QCoreApplication::processEvents();
    EXPECT_EQ(done, 1);
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(open_boxes().size(), 1);
    EXPECT_FALSE(flow.running());

    // Once answered, the next check runs.
    close_boxes();
    // The gate is still open, so this request is answered at once; it is the second one the server
    // sees.
    EXPECT_EQ(check(true).size(), 1);
    EXPECT_EQ(server.requests().size(), 2);
}

TEST_F(UpdateFlowTest, AutomaticCheckRunsOnceWhenItsTimeComes) {
    Gate gate;
    serve_behind(server, gate, "1.06");
    int done = 0;
    QObject::connect(&flow, &UpdateFlow::checkDone, [&](bool manual) {
        EXPECT_FALSE(manual);
        ++done;
    });
    flow.schedule(20);
    EXPECT_TRUE(flow.schedule_timer()->isActive());
    EXPECT_TRUE(flow.schedule_timer()->isSingleShot());
    // The timer can fire only while events are processed, and none have been since schedule(), so
    // this holds however slow the machine is.
    EXPECT_TRUE(server.requests().isEmpty());
    ASSERT_TRUE(wait_until([&] { return flow.current() != nullptr; }));
    // The closed gate keeps the check alive until wait_until() has seen it. An ungated one could
    // start and finish between two looks.
    gate.open();
    ended(flow.current());
    ASSERT_TRUE(wait_until([&] { return done > 0; }));
    EXPECT_EQ(open_boxes().size(), 1);  // news is shown even unasked
    EXPECT_FALSE(flow.schedule_timer()->isActive());
    EXPECT_EQ(server.requests().size(), 1);
}

// ---------------------------------------------------------------------------
// In the window

class UpdateWindowTest : public UpdateTest {
  protected:
    // The settings go to a file in a temporary directory, so the user's own are neither read nor
    // changed. The source is set before any events run, so the check scheduled by the constructor
    // cannot start with another address.
    std::unique_ptr<ui::MainWindow> make_window() {
        auto w = std::make_unique<ui::MainWindow>(std::make_unique<QSettings>(
            dir.filePath(QStringLiteral("parlonet.ini")), QSettings::IniFormat));
        // Never the maker's real site from a test.
        w->update_flow()->set_source(source());
        return w;
    }

    // Belongs to the fixture, so each test starts with an empty settings directory that outlives
    // the window the test holds.
    QTemporaryDir dir;
};

TEST_F(UpdateWindowTest, HelpMenuChecksAndStartUpSchedulesTheCheck) {
    auto w = make_window();
    // The automatic check is due 3 s after the window is built.
    const QTimer* timer = w->update_flow()->schedule_timer();
    EXPECT_TRUE(timer->isActive());
    EXPECT_TRUE(timer->isSingleShot());
    EXPECT_EQ(timer->interval(), ui::MainWindow::UPDATE_DELAY_MS);
    EXPECT_EQ(ui::MainWindow::UPDATE_DELAY_MS, 3000);

    lab::serve_version_file(server, VersionFile::Plain, "1.05");
    QAction* action = w->actions().update;
    EXPECT_TRUE(action->isEnabled());
    action->trigger();
    // trigger() runs its slots directly, so the check already exists here; its box opens only once
    // the loop below delivers the answer.
    ended(w->update_flow()->current());
    ASSERT_TRUE(wait_until([] { return !open_boxes().isEmpty(); }));
    EXPECT_EQ(open_boxes()[0]->text(), "You are running the latest version (1.05).");
    EXPECT_EQ(open_boxes()[0]->parentWidget(), w.get());
}

TEST_F(UpdateWindowTest, BoxesSpeakTheInterfaceLanguage) {
    auto w = make_window();
    w->set_language(QStringLiteral("es"));
    lab::serve_version_file(server, VersionFile::Plain, "1.06");
    w->check_updates(true);
    ended(w->update_flow()->current());
    ASSERT_TRUE(wait_until([] { return !open_boxes().isEmpty(); }));
    QMessageBox* box = open_boxes()[0];
    EXPECT_EQ(box->windowTitle(), QString::fromUtf8("Actualización disponible"));
    EXPECT_EQ(box->text(),
              QString::fromUtf8("Está disponible la versión 1.06; tiene instalada la 1.05."));
    EXPECT_TRUE(button(box, QStringLiteral("Descargar")));
    EXPECT_TRUE(button(box, QString::fromUtf8("Más tarde")));
    close_boxes();

    lab::serve_version_file(server, VersionFile::Unreachable);
    w->check_updates(true);
    ended(w->update_flow()->current());
    ASSERT_TRUE(wait_until([] { return !open_boxes().isEmpty(); }));
    EXPECT_EQ(open_boxes()[0]->windowTitle(), "Buscar actualizaciones");
    // The short reason in the interface language, then libcurl's English detail.
    const QString failed = open_boxes()[0]->text();
    const QString lead =
        QString::fromUtf8("No se pudo comprobar si hay actualizaciones: conexión rechazada");
    EXPECT_TRUE(failed.startsWith(lead)) << failed.toStdString();
    // The detail must begin exactly where the translated lead ends. A missing detail gives -1 and
    // fails the same comparison.
    const qsizetype open = failed.indexOf(QStringLiteral(" (Failed to connect to 127.0.0.1"));
    EXPECT_EQ(open, lead.size()) << failed.toStdString();
    EXPECT_TRUE(failed.endsWith(u')')) << failed.toStdString();
    close_boxes();
    // Set back because other tests in this process expect the English texts.
    w->set_language(QStringLiteral("en"));
}

TEST_F(UpdateWindowTest, CloseWaitsBoundedForARunningCheckAndShowsNoLateAnswer) {
    // A fetch stuck where no cancel reaches it (a name lookup, say).
    Gate gate, started;
    // Created after the two gates and so destroyed before them, as the fetch refers to both.
    auto w = make_window();
    w->show();
    // Two gates make the order certain: the worker opens one to say that it is inside the fetch,
    // then blocks on the other until the test lets it go. The release it returns is newer than
    // 1.05, so a late answer would have something to show.
    w->update_flow()->set_fetch([&gate, &started] {
        started.open();
        gate.pass();
        return std::optional<app::update::Release>({"1.06", app::update::download_page(), {}});
    });
    w->update_flow()->set_close_wait(100);
    w->check_updates(true);
    ASSERT_TRUE(started.pass());
    QPointer<UpdateCheck> running = w->update_flow()->current();
    ASSERT_TRUE(running);

    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(w->close());
    // The wait is set to 100 ms; the lower limit of 90 leaves room for coarse timing, and the
    // upper one shows that closing did not wait for the fetch.
    EXPECT_GE(clock.elapsed(), 90);
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_FALSE(w->update_flow()->schedule_timer()->isActive());
    EXPECT_FALSE(running.isNull());  // let go, still running

    // The check ends on its own, tidies itself away and opens nothing.
    gate.open();
    ended(running);
    // The object goes through a deferred delete, which wait_until() sends while it pumps.
    ASSERT_TRUE(wait_until([&] { return running.isNull(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(open_boxes().isEmpty());
    // After the close the flow starts no further checks, not even a manual one.
    w->check_updates(true);
    EXPECT_FALSE(w->update_flow()->running());
}

TEST_F(UpdateWindowTest, CloseCancelsARunningCheckAndJoinsItsThread) {
    server.route("GET", lab::VERSION_FILE_PATH, [](const lab::WebRequest&) {
        // Even an up-to-date answer would open a box, because the check is manual, so the empty
        // list at the end proves that nothing was delivered.
        lab::WebReply r = lab::WebReply::text("1.05\n");
        r.delay = std::chrono::seconds(30);  // cut short when the server stops
        return r;
    });
    auto w = make_window();
    ui::UpdateSource slow = source();
    slow.timeout = 60;
    w->update_flow()->set_source(slow);
    w->check_updates(true);
    ASSERT_TRUE(server.wait_for_requests(1, std::chrono::milliseconds(WAIT_MS)));
    QPointer<UpdateCheck> running = w->update_flow()->current();
    ASSERT_TRUE(running);
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(w->close());
    // The same limit as for a direct shutdown(), here reached through the window's close event.
    EXPECT_LT(clock.elapsed(), UpdateFlow::CLOSE_WAIT_MS * 3 / 4);
    EXPECT_TRUE(running.isNull()) << "the check thread was left behind";
    QCoreApplication::processEvents();
    EXPECT_TRUE(open_boxes().isEmpty());
}

}  // namespace
