#include "ui/panels/log_panel.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

namespace ui {

LogPanel::LogPanel(QWidget* parent)
    : Panel(OBJECT_NAME, parent), clock_([] { return QDateTime::currentDateTimeUtc(); }) {
    view_ = new QTextEdit(this);
    view_->setObjectName(QStringLiteral("qso_log"));
    view_->setReadOnly(true);
    view_->setAcceptRichText(false);
    view_->setUndoRedoEnabled(false);
    view_->document()->setMaximumBlockCount(MAX_LINES);

    clear_button_ = new QPushButton(this);
    connect(clear_button_, &QPushButton::clicked, this, &LogPanel::clear);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(clear_button_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(view_, 1);
    layout->addLayout(buttons);

    retranslate();
}

void LogPanel::append(const QString& text) {
    // Seconds are cut, not rounded: 23:59:59.9 is still 23:59:59.
    QString line =
        clock_().toUTC().toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("  ") + text;
    // Inserted as plain text, so markup in the text stays literal; a line break
    // inside it stays within this paragraph instead of starting new log lines.
    line.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator));
    line.replace(QLatin1Char('\n'), QChar::LineSeparator);
    line.replace(QLatin1Char('\r'), QChar::LineSeparator);

    QScrollBar* bar = view_->verticalScrollBar();
    const bool at_end = bar->value() >= bar->maximum();
    QTextDocument* doc = view_->document();
    QTextCursor cursor(doc);
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    if (!doc->isEmpty()) cursor.insertBlock();
    cursor.insertText(line, QTextCharFormat());
    cursor.endEditBlock();
    if (at_end) bar->setValue(bar->maximum());
}

void LogPanel::clear() {
    view_->clear();
}

void LogPanel::retranslate() {
    clear_button_->setText(tr("Clear"));
}

}  // namespace ui
