#pragma once
// The window's side of the update check: the automatic check shortly after
// start-up (silent unless there is news), the manual one from the Help menu
// (always answers), one check at a time, and the short wait at close.
//
// The answers open as non-modal boxes over the window, so nothing here ever
// blocks the event loop; each box deletes itself when it closes.

#include "ui/flows/update_check.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>

class QTimer;
class QWidget;

namespace ui {

class UpdateFlow : public QObject {
    Q_OBJECT

  public:
    // How long the window waits at close for a check still running.
    static constexpr int CLOSE_WAIT_MS = 2000;
    using OpenUrl = std::function<bool(const QUrl&)>;

    // The boxes open over window (which also owns the flow when not null).
    explicit UpdateFlow(QWidget* window);
    ~UpdateFlow() override;

    // Where checks started from now on fetch from. By default the maker's site.
    void set_source(const UpdateSource& source);
    // Checks started from now on call fetch instead (until set_source), which
    // no cancel reaches.
    void set_fetch(UpdateCheck::Fetch fetch);
    // The version compared against; the program's own by default.
    void set_running_version(const QString& version) { running_version_ = version; }
    // What "Download" calls; the desktop's URL handler by default. When it
    // returns false the address is shown for the user to copy.
    void set_open_url(OpenUrl open) { open_url_ = std::move(open); }
    void set_close_wait(int ms) { close_wait_ms_ = ms; }

    // One automatic check after delay_ms (replacing any not yet due).
    void schedule(int delay_ms);
    const QTimer* schedule_timer() const { return timer_; }

    // Starts a check unless one still runs. A manual check always answers; an
    // automatic one speaks only when a newer version is out.
    void check_updates(bool manual);
    bool running() const;
    // The check thread, until it has ended and gone.
    UpdateCheck* current() const { return current_; }

    // At close: no automatic check any more, no answer shown any more, and a
    // running check is cancelled and gets up to the close wait to end; one that
    // ends in time is joined and deleted here. A check that takes longer is let
    // go and deletes itself when it ends. True when none runs afterwards.
    bool shutdown();

  signals:
    // A check's answer has been dealt with (a box opened, or nothing to say).
    void checkDone(bool manual);

  private:
    void on_found(const QString& version, const QString& url, const QString& notes);
    void on_current(bool manual);
    void on_error(bool manual, const QString& text, core::NetworkError::Kind kind);
    void show_address(const QString& url);

    QWidget* window_;
    QTimer* timer_;
    UpdateSource source_;
    UpdateCheck::Fetch fetch_;  // empty: the real fetch from source_
    QString running_version_;
    OpenUrl open_url_;
    int close_wait_ms_ = CLOSE_WAIT_MS;
    QPointer<UpdateCheck> current_;
    bool answer_pending_ = false;
    bool closed_ = false;
};

}  // namespace ui
