/*
 * Keeps a read-only text view of time-stamped lines. append() stamps each text from clock_, which
 * can be replaced, and adds it to the view, whose document limits its own length.
 */
#include "ui/panels/log_panel.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTextBlock>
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
    // The document itself drops blocks from the top past this limit, so append() need not count
    // lines.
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

// The clock may answer in any zone, as the moment is converted to UTC before it is formatted.
void LogPanel::append(const QString& text) {
    // Seconds are cut, not rounded: 23:59:59.9 is still 23:59:59.
    const QString line =
        clock_().toUTC().toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("  ") + text;
    append_plain_line(view_, line);
}

void LogPanel::clear() {
    view_->clear();
}

void LogPanel::retranslate() {
    clear_button_->setText(tr("Clear"));
}

}  // namespace ui
