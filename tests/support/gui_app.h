#pragma once
// One QApplication for a GUI test program, on the offscreen platform unless the
// environment already chose one, with settings and paths in test mode.

#include <QApplication>

namespace support {

// Creates the application on first call; later calls return the same one.
QApplication& gui_app();

}  // namespace support
