/*
 * Sets up the chat panel, which so far holds nothing of its own.
 */
#include "ui/panels/aprs_chat_panel.h"

namespace ui {

AprsChatPanel::AprsChatPanel(QWidget* parent) : Panel(OBJECT_NAME, parent) {}

}  // namespace ui
