#pragma once
// The window's running record of events, one line each, stamped with UTC time.
// It lives in memory only and starts empty with every run.

#include "ui/panels/panel.h"

#include <QDateTime>
#include <functional>

class QPushButton;
class QTextEdit;

namespace ui {

class LogPanel final : public Panel {
    Q_OBJECT

  public:
    static constexpr char OBJECT_NAME[] = "panel_log";
    // Paragraphs kept; the oldest go first.
    static constexpr int MAX_LINES = 500;
    using Clock = std::function<QDateTime()>;

    explicit LogPanel(QWidget* parent = nullptr);

    // Adds "HH:MM:SS  text" (UTC) as a new paragraph at the end. The text is
    // shown literally: it often comes from outside and is never read as markup.
    void append(const QString& text);
    void clear();

    QString title() const override { return tr("Log"); }
    void retranslate() override;

    QTextEdit* view() const { return view_; }
    QPushButton* clear_button() const { return clear_button_; }
    // Tests fix the time here; the default is the system clock.
    void set_clock(Clock clock) { clock_ = std::move(clock); }

  private:
    QTextEdit* view_ = nullptr;
    QPushButton* clear_button_ = nullptr;
    Clock clock_;
};

}  // namespace ui
