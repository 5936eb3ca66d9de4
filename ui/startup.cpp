/*
 * Brings the process from its arguments to the running event loop. entry checks the arguments and
 * hands over to gui_start, which fixes the windowing platform, creates the application, then
 * settles the language before the main window is built. That order matters: Qt reads the platform
 * variable while QApplication is constructed, and the window's texts need the translator.
 */
#include "ui/startup.h"

#include <QApplication>
#include <QSettings>

#include "app/settings.h"
#include "app/version.h"
#include "ui/demo.h"
#include "ui/languages.h"
#include "ui/main_window.h"
#include "ui/stop_signals.h"
#include "ui/theme/theme.h"

namespace ui::startup {

bool wants_diagnostics(const QStringList& args) {
    // The search starts at 1 to skip the program name; indexOf gives -1 if the switch is absent.
    return args.indexOf(QLatin1String(DIAG_THEME_SWITCH), 1) >= 0;
}

// With XDG_SESSION_TYPE=wayland and DISPLAY=:0 the answer is "xcb"; without DISPLAY it is nothing.
// A variable set to an empty string counts as unset.
std::optional<QString> choose_platform(const QProcessEnvironment& env) {
    auto non_empty = [&env](const char* name) { return !env.value(QLatin1String(name)).isEmpty(); };
    if (non_empty("QT_QPA_PLATFORM")) return std::nullopt;
    const bool wayland =
        env.value(QStringLiteral("XDG_SESSION_TYPE")) == QLatin1String("wayland") ||
        non_empty("WAYLAND_DISPLAY");
    if (wayland && non_empty("DISPLAY")) return QStringLiteral("xcb");
    return std::nullopt;
}

void apply_platform_choice() {
    if (const auto platform = choose_platform(QProcessEnvironment::systemEnvironment()))
        qputenv("QT_QPA_PLATFORM", platform->toLocal8Bit());
}

void prepare_application(QApplication& app) {
    QCoreApplication::setApplicationName(QString::fromUtf8(app::APP_NAME));
    QCoreApplication::setOrganizationName(QString::fromLatin1(app::settings::ORGANISATION));
    ui::theme::apply_theme(app);
    QApplication::setWindowIcon(ui::theme::icon(QStringLiteral("app.svg")));
}

QString install_language(QCoreApplication& app, const QSettings& store,
                         const QString& system_locale) {
    QString lang = app::settings::read_text(store, QStringLiteral("language"));
    if (lang.isEmpty()) lang = language_of_locale(system_locale);
    if (!install_translator(app, lang)) {
        // The returned code is then "en", whatever the second attempt reports.
        lang = QStringLiteral("en");
        install_translator(app, lang);
    }
    return lang;
}

QString settle_language(QCoreApplication& app, QSettings& store, const QString& system_locale) {
    const QString lang = install_language(app, store, system_locale);
    // Stored at every start, so a missing catalogue is not tried again next time.
    store.setValue(QStringLiteral("language"), lang);
    return lang;
}

int gui_start(int argc, char** argv) {
    apply_platform_choice();
    QApplication app(argc, argv);
    prepare_application(app);
    // The demo network brings its own profile: the user's store is only read.
    if (demo::wants_demo(QCoreApplication::arguments())) return demo::run(app);
    {
        // The block lets go of this store before the window is built.
        const auto store = app::settings::open_store();
        settle_language(app, *store);
    }
    MainWindow window;
    window.show();
    // Ctrl+C and TERM close the window the normal way, saving the layout.
    const StopSignals stop(&window);
    return QApplication::exec();
}

int entry(int argc, char** argv) {
    QStringList args;
    // No QApplication exists yet, so the arguments are decoded by hand.
    for (int i = 0; i < argc; ++i) args.append(QString::fromLocal8Bit(argv[i]));
    if (wants_diagnostics(args)) {
        // The theme diagnostics are not part of this build yet.
        qInfo("%s: the theme diagnostics are not available in this build; starting the client",
              DIAG_THEME_SWITCH);
    }
    return gui_start(argc, argv);
}

}  // namespace ui::startup
