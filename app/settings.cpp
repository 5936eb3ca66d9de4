/*
 * Reads and writes typed values in the settings store. The readers go through text and then trim
 * and convert it, and the two text readers share one helper, differing only in the separator that
 * rejoins a split value.
 */
#include "app/settings.h"

namespace app::settings {

std::unique_ptr<QSettings> open_store() {
    return std::make_unique<QSettings>(QString::fromLatin1(ORGANISATION),
                                       QString::fromLatin1(APPLICATION));
}

bool read_flag(const QSettings& s, const QString& key, bool def) {
    // The default covers only a missing key: a present "off", or an empty value, reads as false
    // even when def is true.
    if (!s.contains(key)) return def;
    const QString v = s.value(key).toString().trimmed().toLower();
    return v == QLatin1String("1") || v == QLatin1String("true") || v == QLatin1String("yes") ||
           v == QLatin1String("on");
}

void write_flag(QSettings& s, const QString& key, bool value) {
    s.setValue(key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

int read_int(const QSettings& s, const QString& key, int def, int minimum) {
    bool ok = false;
    const int v = s.value(key).toString().trimmed().toInt(&ok);
    // The minimum applies to stored numbers only: with minimum 10 a stored "5" gives 10, while def
    // is returned unchanged.
    return ok ? qMax(v, minimum) : def;
}

namespace {

// A hand-edited INI line with an unquoted comma ("comment=Hola, mundo") comes
// back as a list, its parts trimmed.
QString read_joined(const QSettings& s, const QString& key, const QString& def,
                    QStringView separator) {
    if (!s.contains(key)) return def;
    const QVariant v = s.value(key);
    // Joined here because toString() on a list of several parts gives an empty string.
    if (v.typeId() == QMetaType::QStringList) return v.toStringList().join(separator).trimmed();
    return v.toString().trimmed();
}

}  // namespace

QString read_text(const QSettings& s, const QString& key, const QString& def) {
    // The parts lost their spaces, so "a,b" also comes back as "a, b".
    return read_joined(s, key, def, u", ");
}

QString read_number_text(const QSettings& s, const QString& key, const QString& def) {
    return read_joined(s, key, def, u",");
}

}  // namespace app::settings
