#pragma once
// The operator's view of the current QSO: peer, state, push-to-talk with its
// three-minute limit, hang-up, the other station's information and the chat.
// It only shows and asks; the QSO flow decides.

#include "ui/panels/panel.h"

#include <QString>
#include <functional>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSplitter;
class QTextEdit;
class QTimer;

namespace ui {

class QsoPanel final : public Panel {
    Q_OBJECT

  public:
    static constexpr char OBJECT_NAME[] = "panel_qso";
    // The longest continuous transmission, in seconds.
    static constexpr int TX_LIMIT = 180;
    static constexpr int TX_TICK_MS = 200;

    // Milliseconds on a monotonic clock; tests move it by hand.
    using Clock = std::function<qint64()>;

    explicit QsoPanel(QWidget* parent = nullptr);

    QString title() const override { return tr("QSO"); }
    void retranslate() override;

    // "—" when empty.
    void set_peer(const QString& text);
    // The colour is a palette colour text; empty: the badge's own colour.
    void set_state(const QString& text, const QString& color = QString());
    void append_log(const QString& text);
    // Plain text; lines beginning with "->" are marked as the one transmitting.
    void set_info(const QString& text);
    // Empties chat and information, peer "—", PTT released.
    void clear();
    // PTT, hang-up, chat input and send together; off also releases PTT and
    // shows "Idle".
    void set_active(bool on);
    void release_ptt();
    // "Log this contact" is usable on its own terms: from the start of a QSO
    // with a known callsign until the next one, so a contact can still be
    // logged after hanging up.
    void set_log_enabled(bool on);

    void set_clock(Clock clock);

    QLabel* peer_label() const { return peer_; }
    QLabel* badge() const { return badge_; }
    QPushButton* ptt_button() const { return ptt_; }
    QLabel* timer_label() const { return timer_; }
    QPushButton* hangup_button() const { return hangup_; }
    QPushButton* log_button() const { return log_; }
    QTextEdit* info_view() const { return info_; }
    QTextEdit* log_view() const { return log_view_; }
    QLineEdit* chat_input() const { return input_; }
    QPushButton* send_button() const { return send_; }

  signals:
    // The PTT button changed state: by the user, the time limit or the window.
    void pttToggled(bool on);
    // A trimmed, non-empty chat line.
    void chatSent(const QString& text);
    void hangupRequested();
    // "Log this contact" was pressed.
    void logRequested();

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void place_log_button();
    void on_ptt(bool on);
    void on_tick();
    void show_time(qint64 ms, bool running);
    void send_chat();
    void show_idle();

    QLabel* peer_ = nullptr;
    QLabel* badge_ = nullptr;
    QPushButton* ptt_ = nullptr;
    QLabel* timer_ = nullptr;
    QPushButton* hangup_ = nullptr;
    QPushButton* log_ = nullptr;
    QHBoxLayout* buttons_ = nullptr;
    QHBoxLayout* log_row_ = nullptr;
    QSplitter* splitter_ = nullptr;
    QTextEdit* info_ = nullptr;
    QTextEdit* log_view_ = nullptr;
    QLineEdit* input_ = nullptr;
    QPushButton* send_ = nullptr;
    QTimer* tick_ = nullptr;
    Clock clock_;
    qint64 tx_start_ = 0;
    // A QSO is on (set_active); the buttons' enabled state also follows the
    // window's, so it cannot tell.
    bool active_ = false;
};

}  // namespace ui
