/*
 * Turns values into one-line text for failure messages; optional station fields that are unset
 * print as "-".
 */
#include "tests/support/printers.h"

#include <string>

namespace core {

void PrintTo(const Station& s, std::ostream* os) {
    *os << '{' << s.callsign.toStdString() << " '" << s.description.toStdString() << "' " << s.node
        << ' ' << s.ip.toStdString() << ' ' << s.status.toStdString() << ' '
        << (s.time ? s.time->toStdString() : "-") << ' '
        << (s.users ? std::to_string(*s.users) : "-") << '/'
        << (s.max_users ? std::to_string(*s.max_users) : "-") << '}';
}

}  // namespace core

void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

// Hex with a space between bytes, so unprintable data stays readable: the bytes 0x01 0xff print as
// 01 ff.
void PrintTo(const QByteArray& b, std::ostream* os) { *os << b.toHex(' ').toStdString(); }
