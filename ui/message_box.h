#pragma once
// The window's message boxes: they close themselves away and never read the
// texts they show (server replies, versions, errors) as markup.

#include <QMessageBox>
#include <QString>

class QWidget;

namespace ui {

// A box over parent, deleted when closed, with every label plain text. Show it
// with open() (the event loop goes on) or exec(). informative may be empty.
QMessageBox* plain_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                       const QString& text, const QString& informative = QString());

}  // namespace ui
