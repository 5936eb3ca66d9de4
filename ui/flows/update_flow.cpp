#include "ui/flows/update_flow.h"

#include "app/version.h"
#include "ui/message_box.h"
#include "ui/network_error_text.h"

#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

namespace ui {

UpdateFlow::UpdateFlow(QWidget* window)
    : QObject(window),
      window_(window),
      timer_(new QTimer(this)),
      running_version_(QString::fromLatin1(app::APP_VERSION)),
      open_url_([](const QUrl& url) { return QDesktopServices::openUrl(url); }) {
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, [this] { check_updates(false); });
}

UpdateFlow::~UpdateFlow() {
    shutdown();
}

void UpdateFlow::set_source(const UpdateSource& source) {
    source_ = source;
    fetch_ = nullptr;
}

void UpdateFlow::set_fetch(UpdateCheck::Fetch fetch) {
    fetch_ = std::move(fetch);
}

void UpdateFlow::schedule(int delay_ms) {
    if (closed_) return;
    timer_->start(delay_ms);
}

bool UpdateFlow::running() const {
    // Until its answer is seen to, a check counts as running even when its
    // thread has just ended: the answer is still on its way.
    return current_ && (answer_pending_ || current_->isRunning());
}

void UpdateFlow::check_updates(bool manual) {
    if (closed_ || running()) return;
    auto* check = fetch_ ? new UpdateCheck(fetch_, running_version_)
                         : new UpdateCheck(source_, running_version_);
    // No parent: a check let go at close must not die with the window.
    connect(check, &QThread::finished, check, &QObject::deleteLater);
    connect(check, &UpdateCheck::sig_found, this,
            [this, manual](const QString& version, const QString& url, const QString& notes) {
                answer_pending_ = false;
                if (closed_) return;
                on_found(version, url, notes);
                emit checkDone(manual);
            });
    connect(check, &UpdateCheck::sig_current, this, [this, manual] {
        answer_pending_ = false;
        if (closed_) return;
        on_current(manual);
        emit checkDone(manual);
    });
    connect(check, &UpdateCheck::sig_error, this,
            [this, manual](const QString& text, core::NetworkError::Kind kind) {
                answer_pending_ = false;
                if (closed_) return;
                on_error(manual, text, kind);
                emit checkDone(manual);
            });
    current_ = check;
    answer_pending_ = true;
    check->start();
}

bool UpdateFlow::shutdown() {
    closed_ = true;
    timer_->stop();
    if (!current_) return true;
    UpdateCheck* check = current_;
    disconnect(check, nullptr, this, nullptr);
    current_ = nullptr;
    answer_pending_ = false;
    // Left to itself the fetch would go on inside libcurl while the process
    // exits; cancelled, it ends at libcurl's next look, well inside the wait.
    check->cancel();
    if (!check->wait(QDeadlineTimer(close_wait_ms_))) return false;
    // Gone now rather than at a deferred delete the ending event loop may
    // never run (the destructor waits out the thread's last moments).
    delete check;
    return true;
}

void UpdateFlow::on_found(const QString& version, const QString& url, const QString& notes) {
    QMessageBox* box = plain_box(
        window_, QMessageBox::Information, tr("Update available"),
        tr("Version %1 is available; you have %2.").arg(version, running_version_), notes);
    QPushButton* download = box->addButton(tr("Download"), QMessageBox::AcceptRole);
    box->addButton(tr("Later"), QMessageBox::RejectRole);
    box->setDefaultButton(download);
    connect(box, &QMessageBox::buttonClicked, this, [this, download, url](QAbstractButton* b) {
        if (b == download && open_url_ && !open_url_(QUrl(url))) show_address(url);
    });
    box->open();
}

void UpdateFlow::on_current(bool manual) {
    if (!manual) return;
    plain_box(window_, QMessageBox::Information, tr("Check for updates"),
              tr("You are running the latest version (%1).").arg(running_version_))
        ->open();
}

void UpdateFlow::show_address(const QString& url) {
    // Without a browser the user still gets the address, to copy by hand.
    QMessageBox* box = plain_box(
        window_, QMessageBox::Information, tr("Update available"),
        tr("Could not open a web browser. The new version can be downloaded from this address:"),
        url);
    for (QLabel* label : box->findChildren<QLabel*>()) {
        if (label->text() != url) continue;
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setOpenExternalLinks(false);
    }
    box->open();
}

void UpdateFlow::on_error(bool manual, const QString& text, core::NetworkError::Kind kind) {
    if (!manual) return;
    plain_box(window_, QMessageBox::Warning, tr("Check for updates"),
              tr("Could not check for updates: %1").arg(network_error_text(kind, text)))
        ->open();
}

}  // namespace ui
