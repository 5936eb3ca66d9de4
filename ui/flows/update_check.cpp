#include "ui/flows/update_check.h"

#include "core/net/http_client.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace ui {

// QThread's own clean-up still runs on the thread after finished() (and after
// wait() may already have returned), through Qt's own locks, which the thread
// sanitizer cannot see. This note is written at the very end of the thread,
// by a thread-local destructor, and read under a lock it does see, so that
// deleting the object afterwards is ordered after everything the thread did.
struct UpdateCheck::Exit {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool gone = false;

    void mark(bool Exit::*flag) {
        {
            std::lock_guard lock(mutex);
            this->*flag = true;
        }
        changed.notify_all();
    }
    bool wait_gone(std::chrono::milliseconds limit, bool started) {
        std::unique_lock lock(mutex);
        if (!started && !entered) return true;
        return changed.wait_for(lock, limit, [this] { return gone; });
    }

    struct Mark {
        std::shared_ptr<Exit> exit;
        ~Mark() {
            if (exit) exit->mark(&Exit::gone);
        }
    };
};

UpdateCheck::Fetch UpdateCheck::fetch_from(const UpdateSource& source,
                                           std::shared_ptr<const core::net::HttpCancel> cancel) {
    return [source, cancel] {
        return app::update::fetch(source.user_agent, source.timeout, source.site, source.ca_file,
                                  cancel);
    };
}

UpdateCheck::UpdateCheck(const UpdateSource& source, QObject* parent)
    : UpdateCheck(source, QString::fromLatin1(app::APP_VERSION), parent) {}

UpdateCheck::UpdateCheck(const UpdateSource& source, const QString& running, QObject* parent)
    : UpdateCheck(Fetch(), running, parent) {
    fetch_ = fetch_from(source, cancel_);
}

UpdateCheck::UpdateCheck(Fetch fetch, const QString& running, QObject* parent)
    : QThread(parent),
      cancel_(std::make_shared<core::net::HttpCancel>()),
      fetch_(std::move(fetch)),
      running_(running),
      exit_(std::make_shared<Exit>()) {}

UpdateCheck::~UpdateCheck() {
    // A running thread would make QThread abort anyway; a finished one is
    // given the moments it still needs.
    if (!isRunning()) wait_ended(2000);
}

void UpdateCheck::cancel() {
    cancel_->cancel();
}

bool UpdateCheck::wait_ended(int ms) {
    // isRunning() holds from start() until Qt's clean-up on the thread, so a
    // check that was started and is not yet gone is waited for.
    return exit_->wait_gone(std::chrono::milliseconds(ms), isRunning());
}

void UpdateCheck::run() {
    thread_local Exit::Mark mark;
    mark.exit = exit_;
    exit_->mark(&Exit::entered);

    enum { Found, Current, Failed } outcome = Failed;
    app::update::Release release;
    QString error;
    core::NetworkError::Kind kind = core::NetworkError::Kind::Other;
    // Whatever goes wrong, the window hears exactly once how it ended.
    try {
        if (!fetch_) throw std::logic_error("no version source");
        const std::optional<app::update::Release> published = fetch_();
        if (published && app::update::is_newer(published->version, running_)) {
            release = *published;
            outcome = Found;
        } else {
            outcome = Current;
        }
    } catch (const core::NetworkError& e) {
        error = e.message();
        kind = e.kind();
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    } catch (...) {
    }
    switch (outcome) {
        case Found:
            emit sig_found(release.version, release.url, release.notes);
            break;
        case Current:
            emit sig_current();
            break;
        case Failed:
            emit sig_error(error, kind);
            break;
    }
}

}  // namespace ui
