#include "ui/widgets/upper_case_edit.h"

#include <QLineEdit>
#include <algorithm>

namespace ui {

void keep_upper_case(QLineEdit* edit) {
    QObject::connect(edit, &QLineEdit::textChanged, edit, [edit](const QString& text) {
        const QString upper = text.toUpper();
        if (upper == text) return;
        const int cursor = edit->cursorPosition();
        // Capitals can be longer ("ß" is "SS"); the edit's limit still holds.
        edit->setText(upper.left(edit->maxLength()));
        edit->setCursorPosition(std::min(cursor, int(edit->text().size())));
    });
}

}  // namespace ui
