#include "ui/message_box.h"

#include <QLabel>

namespace ui {

QMessageBox* plain_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                       const QString& text, const QString& informative) {
    auto* box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(icon);
    box->setWindowTitle(title);
    box->setText(text);
    if (!informative.isEmpty()) box->setInformativeText(informative);
    // The informative label would guess rich text (and follow links) by itself.
    box->setTextFormat(Qt::PlainText);
    for (QLabel* label : box->findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
    return box;
}

}  // namespace ui
