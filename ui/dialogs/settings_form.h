#pragma once
// Building blocks of the preferences pages: every page is a two-column form whose
// rows may hold several widgets side by side, with explanatory "hint" labels.

#include <QLabel>
#include <QList>
#include <QPair>
#include <QWidget>

namespace ui::settings_form {

// One form field made of several widgets in a row; a stretch of 1 gives that
// widget the spare width, 0 keeps its natural width.
QWidget* row(const QList<QPair<QWidget*, int>>& widgets);

// An explanatory label: object name "hint" (the style sheet mutes it), word-wrapped,
// plain text unless the caller switches it to rich text for a link of its own.
QLabel* hint();

}  // namespace ui::settings_form
