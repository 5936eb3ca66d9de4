#pragma once
// The process entry and what happens before the main window exists: the choice
// between client and theme diagnostics, the windowing platform, the application's
// names, theme and icon, and the interface language.

#include <QLocale>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <optional>

class QApplication;
class QCoreApplication;
class QSettings;

namespace ui::startup {

inline constexpr char DIAG_THEME_SWITCH[] = "--diag-theme";

// True when one of the arguments after the program name is exactly "--diag-theme".
bool wants_diagnostics(const QStringList& args);

// The value QT_QPA_PLATFORM should get in this environment, or nothing to leave
// Qt's choice alone: "xcb" in a Wayland session with an X server at hand (so the
// saved positions of floating panels can be restored), unless the user already
// chose a platform.
std::optional<QString> choose_platform(const QProcessEnvironment& env);
// Applies choose_platform to this process; call before the QApplication exists.
void apply_platform_choice();

// Names the application (APP_NAME, organisation "ham"), applies the theme and
// sets the window icon.
void prepare_application(QApplication& app);

// The stored "language", else the language of system_locale; installs it, falling
// back to "en" when its catalogue cannot be loaded. Returns the language in force;
// the store is only read.
QString install_language(QCoreApplication& app, const QSettings& store,
                         const QString& system_locale = QLocale::system().name());
// install_language, then stores the language in force.
QString settle_language(QCoreApplication& app, QSettings& store,
                        const QString& system_locale = QLocale::system().name());

// Platform, application, theme, language, main window, and SIGINT/SIGTERM closing
// that window (ui/stop_signals.h); returns the event loop's status. With "--demo"
// the window runs on the demo network instead (ui/demo.h).
int gui_start(int argc, char** argv);
// The process entry: returns the exit status.
int entry(int argc, char** argv);

}  // namespace ui::startup
