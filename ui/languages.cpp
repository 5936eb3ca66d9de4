#include "ui/languages.h"

#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QSettings>
#include <QTranslator>

namespace ui {

namespace {

// The compiled catalogues are built into the program as resources, so the
// build tree and an installed copy find them alike.
const QString BUILT_IN_DIR = QStringLiteral(":/i18n");

QString& dir_override() {
    static QString dir;
    return dir;
}

// What the last install_translator put in place, so the next one removes exactly that.
QList<QPointer<QTranslator>>& installed() {
    static QList<QPointer<QTranslator>> list;
    return list;
}

QString catalogue_path(const QString& dir, const QString& name) {
    return dir + QLatin1Char('/') + name + QStringLiteral(".qm");
}

// Loads exactly dir/name.qm: no fall-back from "es_AR" to "es" or to a bare name.
QTranslator* load_exact(QCoreApplication& app, const QString& dir, const QString& name) {
    auto* t = new QTranslator(&app);
    const QString none = QStringLiteral("");
    if (!t->load(catalogue_path(dir, name), QString(), none, none)) {
        delete t;
        return nullptr;
    }
    return t;
}

}  // namespace

QString translations_dir() {
    return dir_override().isEmpty() ? BUILT_IN_DIR : dir_override();
}

void set_translations_dir(const QString& dir) {
    dir_override() = dir;
}

QStringList available_languages() {
    QStringList codes{QStringLiteral("en")};
    const QString dir = translations_dir();
    for (const auto& [code, name] : LANGUAGES) {
        if (code == QLatin1String("en")) continue;
        if (QFileInfo(catalogue_path(dir, QStringLiteral("parlonet_") + code)).isFile())
            codes.append(code);
    }
    return codes;
}

QString language_of_locale(const QString& locale_name) {
    const QString code = locale_name.section(QLatin1Char('_'), 0, 0);
    return available_languages().contains(code) ? code : QStringLiteral("en");
}

QString system_language() {
    return language_of_locale(QLocale::system().name());
}

bool install_translator(QCoreApplication& app, const QString& lang) {
    for (const QPointer<QTranslator>& t : installed()) {
        if (!t) continue;
        QCoreApplication::removeTranslator(t);
        delete t.data();
    }
    installed().clear();

    if (lang == QLatin1String("en")) return true;

    // Qt's own texts (standard buttons, dialogs) are welcome but not required.
    if (QTranslator* qt = load_exact(app, QLibraryInfo::path(QLibraryInfo::TranslationsPath),
                                     QStringLiteral("qtbase_") + lang)) {
        QCoreApplication::installTranslator(qt);
        installed().append(qt);
    }

    QTranslator* ours = load_exact(app, translations_dir(), QStringLiteral("parlonet_") + lang);
    if (!ours) return false;
    QCoreApplication::installTranslator(ours);
    installed().append(ours);
    return true;
}

QString language_unavailable_text(const QString& code) {
    return QCoreApplication::translate("ui::languages", "Translation for '%1' is not available")
        .arg(code);
}

QString switch_language(QCoreApplication& app, QSettings& store, const QString& code) {
    if (!install_translator(app, code)) return language_unavailable_text(code);
    store.setValue(QStringLiteral("language"), code);
    return QString();
}

}  // namespace ui
