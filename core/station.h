#pragma once
// One entry of the directory listing, as the stations panel shows it and the
// QSO flow calls it.

#include <QMetaType>
#include <QString>
#include <optional>

namespace core {

struct Station {
    QString callsign;     // as listed, trimmed; conferences carry asterisks
    QString description;  // without the status and user-count suffixes
    int node = 0;
    QString ip;                                  // dotted IPv4; empty only in placeholders
    QString status = QStringLiteral("UNKNOWN");  // "ON", "BUSY", "UNKNOWN"; "OFF" in placeholders
    std::optional<QString> time;                 // "9:05", "14:05" from the status suffix
    std::optional<int> users;                    // from the user-count suffix
    std::optional<int> max_users;                // capacity, when the suffix gives one

    // "" without users, "7" without capacity, "3/20" with it.
    QString users_text() const;
    // "conference", "repeater", "link" or "user", from the callsign (case-sensitive).
    QString kind() const;

    bool operator==(const Station&) const = default;
};

}  // namespace core

Q_DECLARE_METATYPE(core::Station)
