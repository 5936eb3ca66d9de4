/*
 * Builds two pieces for form rows: a margin-free holder for widgets side by side, and a wrapped
 * label for explanations.
 */
#include "ui/dialogs/settings_form.h"

#include <QHBoxLayout>

namespace ui::settings_form {

QWidget* row(const QList<QPair<QWidget*, int>>& widgets) {
    auto* holder = new QWidget;
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    bool stretched = false;
    for (const auto& [widget, stretch] : widgets) {
        layout->addWidget(widget, stretch);
        // Stretches 0 and 0 leave this false, so an empty stretch takes the spare width; with 0
        // and 1 the second widget takes it.
        stretched = stretched || stretch > 0;
    }
    // Natural widths only: keep them together at the start of the row.
    if (!stretched) layout->addStretch(1);
    return holder;
}

QLabel* hint() {
    auto* label = new QLabel;
    label->setObjectName(QStringLiteral("hint"));
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace ui::settings_form
