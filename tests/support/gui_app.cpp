/*
 * Creates the application once, after setting the platform it reads while being constructed.
 */
#include "tests/support/gui_app.h"

#include <QStandardPaths>

namespace support {

QApplication& gui_app() {
    // QApplication keeps references to argc and argv, so they must live as long as it does.
    static int argc = 1;
    static char name[] = "parlonet-test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        QStandardPaths::setTestModeEnabled(true);
        return new QApplication(argc, argv);
    }();
    return *app;
}

}  // namespace support
