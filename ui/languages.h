#pragma once
// Interface languages: which catalogues exist, which one the system asks for,
// and installing one into the running application.

#include <QCoreApplication>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

class QSettings;

namespace ui {

// Code -> display name, in menu order. English is the source language.
inline const QList<QPair<QString, QString>> LANGUAGES = {
    {QStringLiteral("en"), QStringLiteral("English")},
    {QStringLiteral("es"), QStringLiteral("Espanol")},
};

// The folder that holds parlonet_<code>.qm: the catalogues built into the program
// (":/i18n") unless set_translations_dir chose another.
QString translations_dir();
// Points translations_dir() at another folder (tests); an empty path restores the
// built-in catalogues.
void set_translations_dir(const QString& dir);
// "en" first, then every other code of LANGUAGES whose catalogue exists.
QStringList available_languages();
// The language part of the system locale if available, else "en".
QString system_language();
// The same for a given locale name: "es_AR" -> "es" when Spanish is available.
QString language_of_locale(const QString& locale_name);
// Removes the translators the last call installed, then installs lang's (Qt's own
// qtbase_<lang> when present, and ours). False when our catalogue cannot load.
bool install_translator(QCoreApplication& app, const QString& lang);

// The status-line text for a language whose catalogue cannot be installed.
QString language_unavailable_text(const QString& code);
// The run-time switch: installs code and stores it under "language". Returns an
// empty text on success, else language_unavailable_text(code) and leaves the
// stored language alone (the interface is then in English).
QString switch_language(QCoreApplication& app, QSettings& store, const QString& code);

}  // namespace ui
