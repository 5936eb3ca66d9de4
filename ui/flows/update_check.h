#pragma once
// The update check's worker: one fetch of the version file off the GUI thread,
// answered by exactly one of three queued signals.

#include "app/update_check.h"
#include "app/version.h"
#include "core/errors.h"

#include <QString>
#include <QThread>
#include <functional>
#include <memory>
#include <optional>

namespace core::net {
class HttpCancel;
}

namespace ui {

// Where the version file comes from; tests point it at the lab.
struct UpdateSource {
    QString site = QString::fromLatin1(app::update::SITE);
    QString ca_file;  // empty: the system's certificate authorities
    double timeout = app::update::TIMEOUT;
    QString user_agent = QString::fromLatin1(app::USER_AGENT);
};

class UpdateCheck : public QThread {
    Q_OBJECT

  public:
    // Runs on the worker thread; may throw.
    using Fetch = std::function<std::optional<app::update::Release>()>;

    // The real fetch from source; cancel, when set, ends it early.
    static Fetch fetch_from(const UpdateSource& source,
                            std::shared_ptr<const core::net::HttpCancel> cancel = {});

    // A check of source that cancel() can end while it fetches.
    explicit UpdateCheck(const UpdateSource& source = {}, QObject* parent = nullptr);
    UpdateCheck(const UpdateSource& source, const QString& running, QObject* parent = nullptr);
    // A check of any fetch; cancel() reaches only fetches from a source.
    UpdateCheck(Fetch fetch, const QString& running, QObject* parent = nullptr);
    // Deleting a check whose thread runs is a programming error (QThread aborts);
    // one that has finished is waited for until its thread is wholly gone.
    ~UpdateCheck() override;

    QString running_version() const { return running_; }

    // From any thread: the fetch ends soon (sig_error, kind Cancelled), or does
    // not start at all.
    void cancel();

    // Waits up to ms for the thread to have wholly ended: beyond wait(), which
    // may return while Qt still tidies up on the thread, until its last act.
    // True at once for a check that was never started.
    bool wait_ended(int ms);

  signals:
    // A published version later than the running one.
    void sig_found(const QString& version, const QString& url, const QString& notes);
    // No version published, or none later than the running one.
    void sig_current();
    // The error's own text (empty when whatever failed gave none) and, for a
    // network error, its kind, for the window to put in the user's words.
    void sig_error(const QString& text, core::NetworkError::Kind kind);

  protected:
    void run() override;

  private:
    struct Exit;

    std::shared_ptr<core::net::HttpCancel> cancel_;
    Fetch fetch_;
    QString running_;
    std::shared_ptr<Exit> exit_;
};

}  // namespace ui
