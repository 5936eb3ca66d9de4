#pragma once
// Push-to-talk from the space bar: while a QSO is connected and no text field
// has the focus, holding space transmits for as long as it is held. Releasing
// the key, the window losing activation, or anything else releasing the button
// (the panel's time limit, the flow) ends it.
//
// The filter sits on the application, so the window's floating docks, which are
// windows of their own, are covered too; it acts only on this window's widgets.

#include <QObject>
#include <QPointer>
#include <functional>

class QAbstractButton;
class QKeyEvent;
class QWidget;

namespace ui {

class PttKeys : public QObject {
    Q_OBJECT

  public:
    // Watches the window (and its floating docks) for the space bar. allowed()
    // says whether transmitting is possible now (a QSO is connected).
    PttKeys(QWidget* window, QAbstractButton* ptt, std::function<bool()> allowed,
            QObject* parent = nullptr);
    ~PttKeys() override;

    // The space bar holds the button pressed.
    bool holding() const { return holding_; }

    // The widget takes typed text, so a space is meant for it.
    static bool takes_text(const QWidget* widget);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // A fresh space press on target starts push-to-talk.
    bool wants(QWidget* target, const QKeyEvent* event) const;
    bool on_key(QWidget* target, QKeyEvent* event);
    // The main window itself or one of its floating docks.
    bool is_own_window(const QWidget* top) const;
    void on_toggled(bool on);
    // Forgets the key; releases the button when the key holds it.
    void let_go();

    QPointer<QWidget> window_;
    QPointer<QAbstractButton> ptt_;
    std::function<bool()> allowed_;
    // The space went down for push-to-talk and has not come up yet; every space
    // event until then is ours, whether or not the button is still pressed.
    bool key_down_ = false;
    // This key pressed the button and nothing has released it since.
    bool holding_ = false;
};

}  // namespace ui
