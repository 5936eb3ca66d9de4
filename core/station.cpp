/*
 * Derives the user-count text and the category from an entry's fields on each call, storing
 * nothing.
 */
#include "core/station.h"

namespace core {

QString Station::users_text() const {
    if (!users) return {};
    if (!max_users) return QString::number(*users);
    return QString::number(*users) + u'/' + QString::number(*max_users);
}

QString Station::kind() const {
    // Tested before the suffixes, so "*AB-R" is a conference, not a repeater.
    if (callsign.startsWith(u'*') || callsign.endsWith(u'*')) return QStringLiteral("conference");
    if (callsign.endsWith(QLatin1String("-R"))) return QStringLiteral("repeater");
    if (callsign.endsWith(QLatin1String("-L"))) return QStringLiteral("link");
    return QStringLiteral("user");
}

}  // namespace core
