#pragma once
// Interface languages: which catalogues exist, which one the system asks for,
// and installing one into the running application.

#include <QCoreApplication>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace ui {

// Code -> display name, in menu order. English is the source language.
inline const QList<QPair<QString, QString>> LANGUAGES = {
    {QStringLiteral("en"), QStringLiteral("English")},
    {QStringLiteral("es"), QStringLiteral("Espanol")},
};

// The folder that holds parlonet_<code>.qm.
QString translations_dir();
// "en" first, then every other code of LANGUAGES whose catalogue exists.
QStringList available_languages();
// The language part of the system locale if available, else "en".
QString system_language();
// Removes the translators the last call installed, then installs lang's (Qt's own
// qtbase_<lang> when present, and ours). False when our catalogue cannot load.
bool install_translator(QCoreApplication& app, const QString& lang);

}  // namespace ui
