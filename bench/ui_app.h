#pragma once
// The one QApplication of bench_ui: offscreen, test-mode paths, and the theme
// applied, since the style sheet is part of every widget's cost.

#include "ui/theme/theme.h"

#include <QApplication>
#include <QStandardPaths>

inline QApplication& bench_app() {
    static int argc = 1;
    static char name[] = "bench_ui";
    static char* argv[] = {name, nullptr};
    static QApplication* a = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        QStandardPaths::setTestModeEnabled(true);
        auto* created = new QApplication(argc, argv);
        ui::theme::apply_theme(*created);
        return created;
    }();
    return *a;
}
