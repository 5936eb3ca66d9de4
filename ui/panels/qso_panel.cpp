/*
 * Shows one contact: peer, state badge, push-to-talk with its timer, information text, log and
 * chat line, and passes the user's actions on as signals. The checked state of the PTT button is
 * what decides whether the panel is transmitting. A press, release_ptt, set_active(false), clear
 * and the time limit all change that state, and on_ptt then follows the toggled signal to run the
 * timer and emit pttToggled. The clock can be replaced; it has to count in milliseconds, and just
 * the difference between two readings is used.
 */
#include "ui/panels/qso_panel.h"

#include "ui/theme/palette.h"
#include "ui/theme/theme.h"

#include <QColor>
#include <QElapsedTimer>
#include <QFont>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QSplitter>
#include <QStringList>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>
#include <utility>

namespace ui {

namespace {

const QString EMPTY_PEER = QStringLiteral("\u2014");

QsoPanel::Clock default_clock() {
    // Shared ownership lets copies of the returned function read the same running timer.
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    return [timer] { return timer->elapsed(); };
}

// The information text as rich text: every outside character escaped, spaces
// kept so the columns of a conference's list stay aligned, and the talker's
// line ("->") marked.
QString info_html(const QString& text) {
    QString normal = text;
    // Pairs first, so that "\r\n" does not end up as two line breaks.
    normal.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normal.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const QStringList lines = normal.split(QLatin1Char('\n'));
    QStringList out;
    out.reserve(lines.size());
    for (const QString& line : lines) {
        // Escaping comes before the entities and the span are added; done afterwards it would turn
        // "&nbsp;" into visible text.
        QString html = line.toHtmlEscaped();
        // toHtmlEscaped leaves the apostrophe alone.
        html.replace(QLatin1Char('\''), QStringLiteral("&#39;"));
        html.replace(QLatin1Char(' '), QStringLiteral("&nbsp;"));
        // Tests the raw line, since in html the arrow already reads "-&gt;".
        if (line.trimmed().startsWith(QStringLiteral("->"))) {
            // Both values go into one arg call, so a "%1" or "%2" inside the line is not taken for
            // a placeholder.
            html = QStringLiteral("<span style=\"color:%1; font-weight:700;\">%2</span>")
                       .arg(QLatin1String(theme::TX), html);
        }
        out << html;
    }
    return QStringLiteral("<div style=\"white-space:pre; font-family:monospace;\">%1</div>")
        .arg(out.join(QStringLiteral("<br>")));
}

}  // namespace

QsoPanel::QsoPanel(QWidget* parent) : Panel(OBJECT_NAME, parent), clock_(default_clock()) {
    peer_ = new QLabel(EMPTY_PEER);
    // A label guesses the format by default and would render markup found in a peer's text.
    peer_->setTextFormat(Qt::PlainText);
    QFont peer_font = peer_->font();
    peer_font.setBold(true);
    peer_font.setPixelSize(15);
    peer_->setFont(peer_font);
    badge_ = new QLabel;
    badge_->setObjectName(QStringLiteral("badge"));
    badge_->setTextFormat(Qt::PlainText);
    auto* head = new QHBoxLayout;
    head->addWidget(peer_, 1);
    head->addWidget(badge_);

    ptt_ = new QPushButton;
    ptt_->setObjectName(QStringLiteral("ptt"));
    ptt_->setCheckable(true);
    timer_ = new QLabel(QStringLiteral("00:00"));
    timer_->setObjectName(QStringLiteral("ptt_timer"));
    timer_->setTextFormat(Qt::PlainText);
    // Kept as text because show_time compares it with "true" and "false".
    timer_->setProperty("tx", QStringLiteral("false"));
    hangup_ = new QPushButton;
    hangup_->setObjectName(QStringLiteral("hangup"));
    log_ = new QPushButton;
    log_->setObjectName(QStringLiteral("log_contact"));
    // set_active leaves this button alone; set_log_enabled controls it, so a contact can still be
    // logged after it has ended.
    log_->setEnabled(false);
    // The dock may be narrower than the buttons' texts (the QSO column of the
    // window's first arrangement is): they give way rather than widen the
    // window beyond a small screen.
    for (QPushButton* b : {ptt_, hangup_, log_}) b->setMinimumWidth(1);
    buttons_ = new QHBoxLayout;
    buttons_->addWidget(ptt_, 1);
    buttons_->addWidget(timer_);
    buttons_->addWidget(hangup_);
    buttons_->addWidget(log_);
    log_row_ = new QHBoxLayout;
    // Pushes buttons that are moved here to the right edge.
    log_row_->addStretch(1);

    info_ = new QTextEdit;
    info_->setObjectName(QStringLiteral("qso_info"));
    info_->setReadOnly(true);
    info_->setUndoRedoEnabled(false);
    info_->hide();
    log_view_ = new QTextEdit;
    log_view_->setObjectName(QStringLiteral("qso_log"));
    log_view_->setReadOnly(true);
    log_view_->setAcceptRichText(false);
    // The log keeps growing, and an undo history would grow with it.
    log_view_->setUndoRedoEnabled(false);
    splitter_ = new QSplitter(Qt::Vertical);
    splitter_->addWidget(info_);
    splitter_->addWidget(log_view_);
    // Extra height goes to the log; the information view keeps its size when the panel grows.
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    splitter_->setSizes({120, 320});

    input_ = new QLineEdit;
    send_ = new QPushButton;
    send_->setObjectName(QStringLiteral("primary"));
    auto* chat = new QHBoxLayout;
    chat->addWidget(input_, 1);
    chat->addWidget(send_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addLayout(head);
    layout->addLayout(buttons_);
    layout->addLayout(log_row_);
    layout->addWidget(splitter_, 1);
    layout->addLayout(chat);

    tick_ = new QTimer(this);
    tick_->setInterval(TX_TICK_MS);
    connect(tick_, &QTimer::timeout, this, &QsoPanel::on_tick);
    // toggled also fires when code unchecks the button, which clicked would not, so a release by
    // the time limit reaches on_ptt too.
    connect(ptt_, &QPushButton::toggled, this, &QsoPanel::on_ptt);
    connect(hangup_, &QPushButton::clicked, this, &QsoPanel::hangupRequested);
    connect(log_, &QPushButton::clicked, this, &QsoPanel::logRequested);
    connect(send_, &QPushButton::clicked, this, &QsoPanel::send_chat);
    connect(input_, &QLineEdit::returnPressed, this, &QsoPanel::send_chat);

    // Runs once all widgets exist, because it sets texts on most of them and measures the button
    // row. The set_active call after it emits no pttToggled, as PTT is still unchecked.
    retranslate();
    set_active(false);
}

void QsoPanel::retranslate() {
    // Follows the button's state, so a language change during a transmission does not bring back
    // the idle text.
    ptt_->setText(ptt_->isChecked() ? tr("TRANSMITTING") : tr("PTT"));
    ptt_->setToolTip(tr("Push to talk — or hold the space bar while no text field has the focus"));
    timer_->setToolTip(tr("Transmission time — %1 minutes maximum").arg(TX_LIMIT / 60));
    hangup_->setText(tr("Hang up"));
    log_->setText(tr("Log this contact"));
    log_->setToolTip(tr("Open a logbook entry for this QSO"));
    send_->setText(tr("Send"));
    input_->setPlaceholderText(tr("Chat message…"));
    // While active, the badge holds the text given to set_state, which cannot be translated here;
    // the caller has to set it again.
    if (!active_) show_idle();
    // Texts in another language have other widths, so the row may need a different split.
    place_log_button();
}

void QsoPanel::resizeEvent(QResizeEvent* event) {
    Panel::resizeEvent(event);
    place_log_button();
}

void QsoPanel::place_log_button() {
    // Hang-up and the logbook button stay in the row while it holds them at
    // their natural widths, else they move to a line of their own below it, so
    // that a narrow dock still shows every text. PTT counts with the wider of
    // its two texts, so that pressing it never clips "TRANSMITTING".
    const QMargins m = layout()->contentsMargins();
    // A layout can report -1 when it has no single spacing.
    const int spacing = qMax(0, buttons_->spacing());
    const QFontMetrics fm = ptt_->fontMetrics();
    const int widest =
        qMax(fm.horizontalAdvance(tr("PTT")), fm.horizontalAdvance(tr("TRANSMITTING")));
    // The size hint belongs to the current text, so the difference to the wider one is added. If
    // "PTT" takes 30, "TRANSMITTING" 100 and the hint is 50, the result is 120; once pressed, the
    // hint is 120 and nothing is added, so pressing does not move the buttons.
    const int ptt = ptt_->sizeHint().width() + qMax(0, widest - fm.horizontalAdvance(ptt_->text()));
    const int with_hangup = m.left() + m.right() + ptt + spacing + timer_->sizeHint().width() +
                            spacing + hangup_->sizeHint().width();
    const int with_log = with_hangup + spacing + log_->sizeHint().width();
    // The number of buttons that stay in the row. With with_hangup at 300 and with_log at 420, a
    // width of 350 gives 1: hang-up stays and the logbook button moves down.
    const int keep = width() >= with_log ? 2 : width() >= with_hangup ? 1 : 0;
    QWidget* const trailing[] = {hangup_, log_};
    int kept = 0;
    for (QWidget* w : trailing) kept += buttons_->indexOf(w) >= 0 ? 1 : 0;
    // Avoids taking the layouts apart on each resize step that changes nothing.
    if (kept == keep) return;
    // Both buttons are taken out before either is added again. Otherwise, going from 1 to 0,
    // hang-up would land behind the logbook button already in the lower row. Removing a widget
    // from a layout that does not hold it does nothing.
    for (int i = 0; i < 2; ++i) {
        buttons_->removeWidget(trailing[i]);
        log_row_->removeWidget(trailing[i]);
    }
    for (int i = 0; i < 2; ++i) (i < keep ? buttons_ : log_row_)->addWidget(trailing[i]);
}

void QsoPanel::set_peer(const QString& text) {
    // Blank text shows the dash; other text is shown untrimmed.
    peer_->setText(text.trimmed().isEmpty() ? EMPTY_PEER : text);
}

void QsoPanel::set_state(const QString& text, const QString& color) {
    badge_->setText(text);
    // Only a real colour reaches the style sheet; anything else keeps the
    // badge's own look.
    if (!color.isEmpty() && QColor::isValidColorName(color))
        badge_->setStyleSheet(QStringLiteral("color: %1;").arg(color));
    else
        badge_->setStyleSheet(QString());
}

void QsoPanel::append_log(const QString& text) {
    append_plain_line(log_view_, text);
}

void QsoPanel::set_info(const QString& text) {
    qsizetype first = 0;
    while (first < text.size() && text.at(first).isSpace()) ++first;
    if (first == text.size()) {
        info_->clear();
        info_->hide();
        return;
    }
    // Blank lines around the text go, but not the indent of its first line: a
    // talker's "  ->" line may come first and keeps its alignment.
    qsizetype start = first;
    // For "\n\n  -> AB\n" first is 4, and start goes back to 2, just after the line break. With
    // end at 9 the text becomes "  -> AB", its indent kept.
    while (start > 0 && text.at(start - 1) != QLatin1Char('\n') &&
           text.at(start - 1) != QLatin1Char('\r'))
        --start;
    qsizetype end = text.size();
    while (end > first && text.at(end - 1).isSpace()) --end;
    info_->setHtml(info_html(text.mid(start, end - start)));
    info_->show();
}

void QsoPanel::clear() {
    log_view_->clear();
    info_->clear();
    info_->hide();
    peer_->setText(EMPTY_PEER);
    // Clearing during a transmission ends it, with pttToggled(false) emitted. The active state and
    // the badge stay as they are.
    release_ptt();
}

void QsoPanel::set_active(bool on) {
    active_ = on;
    // active_ is already false at this point, so whoever receives pttToggled(false) finds the
    // panel inactive.
    if (!on) release_ptt();
    ptt_->setEnabled(on);
    hangup_->setEnabled(on);
    input_->setEnabled(on);
    send_->setEnabled(on);
    // Switching on leaves the badge at its idle text until set_state is called.
    if (!on) show_idle();
}

void QsoPanel::release_ptt() {
    // Does nothing when the button is already up, so it can be called repeatedly without a second
    // pttToggled. When it is down, on_ptt has run by the time this returns.
    ptt_->setChecked(false);
}

void QsoPanel::set_log_enabled(bool on) {
    log_->setEnabled(on);
}

void QsoPanel::set_clock(Clock clock) {
    // Change the clock between transmissions: tx_start_ was read from the old one and cannot be
    // compared with the new. An empty function brings back the default.
    clock_ = clock ? std::move(clock) : default_clock();
}

void QsoPanel::on_ptt(bool on) {
    ptt_->setText(on ? tr("TRANSMITTING") : tr("PTT"));
    if (on) {
        tx_start_ = clock_();
        tick_->start();
    } else {
        tick_->stop();
    }
    // Press and release both reset the display to 00:00; the length of the last transmission is
    // not kept on screen.
    show_time(0, on);
    // Emitted last, so a receiver that releases PTT at once finds the tick timer already started
    // and stops it for good.
    emit pttToggled(on);
}

void QsoPanel::on_tick() {
    const qint64 elapsed = clock_() - tx_start_;
    // TX_LIMIT is in seconds and the clock in milliseconds; a limit of 180 would end the
    // transmission at the first tick from 180000 on.
    if (elapsed >= qint64(TX_LIMIT) * 1000) {
        // This runs on_ptt(false), which stops the ticking and resets the time. Without the
        // return, show_time would mark the timer as transmitting again.
        release_ptt();
        return;
    }
    show_time(elapsed, true);
}

void QsoPanel::show_time(qint64 ms, bool running) {
    // Whole seconds, rounded down: 65400 ms gives 65 and shows "01:05". A clock that steps back
    // shows 00:00.
    const qint64 secs = qMax<qint64>(0, ms / 1000);
    timer_->setText(QStringLiteral("%1:%2")
                        .arg(secs / 60, 2, 10, QLatin1Char('0'))
                        .arg(secs % 60, 2, 10, QLatin1Char('0')));
    const QString tx = running ? QStringLiteral("true") : QStringLiteral("false");
    // Ticks repeat during a transmission, so the restyling is limited to the moments when the
    // state changes.
    if (timer_->property("tx").toString() != tx) {
        timer_->setProperty("tx", tx);
        // The style sheet reads the property only when the widget is polished.
        theme::repolish(timer_);
    }
}

void QsoPanel::send_chat() {
    const QString text = input_->text().trimmed();
    if (text.isEmpty()) return;
    // Sent trimmed. The field is emptied afterwards, and blank input never gets this far.
    emit chatSent(text);
    input_->clear();
}

void QsoPanel::show_idle() {
    set_state(tr("Idle"), QString::fromLatin1(theme::TEXT_DIM));
}

}  // namespace ui
