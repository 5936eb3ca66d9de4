#pragma once
// SIGINT (Ctrl+C in the terminal) and SIGTERM (the session ending) close the main
// window the way Quit does, so the layout is saved and the link shut down, rather
// than ending the process on the spot.
//
// The handler only writes a byte to a socket pair; a socket notifier reads it in
// the event loop and closes the window there. After the first signal the previous
// handlers are back, so a second Ctrl+C ends a shutdown that hangs.

#include <QObject>
#include <QPointer>
#include <QWidget>

class QSocketNotifier;

namespace ui {

class StopSignals : public QObject {
    Q_OBJECT

  public:
    // Catches the two signals from now on, for window. One instance at a time.
    explicit StopSignals(QWidget* window, QObject* parent = nullptr);
    // Puts the previous handlers back if no signal came.
    ~StopSignals() override;

    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

  private:
    void on_readable();
    void restore_handlers();

    QPointer<QWidget> window_;
    int fds_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
    bool installed_ = false;
};

}  // namespace ui
