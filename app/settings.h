#pragma once
// The settings store and the small readers every feature uses on it. Only the
// GUI thread touches the store; workers get plain values.

#include <QSettings>
#include <QString>
#include <climits>
#include <memory>

namespace app::settings {

inline constexpr char ORGANISATION[] = "ham";
inline constexpr char APPLICATION[] = "parlonet-py";

// The store in the platform's native format (on Linux ~/.config/ham/parlonet-py.conf).
std::unique_ptr<QSettings> open_store();

// True for "1", "true", "yes", "on" in any case (trimmed); def when missing.
bool read_flag(const QSettings& s, const QString& key, bool def = false);
// Flags are written "1" / "0".
void write_flag(QSettings& s, const QString& key, bool value);
// A whole number; def when missing, empty or not a number; never below minimum.
int read_int(const QSettings& s, const QString& key, int def, int minimum = INT_MIN);
// The text trimmed; def when missing.
QString read_text(const QSettings& s, const QString& key, const QString& def = QString());
// The same for a number kept as text: a hand-edited "-34,6", which the INI
// reader splits into a list, comes back as typed.
QString read_number_text(const QSettings& s, const QString& key, const QString& def = QString());

}  // namespace app::settings
