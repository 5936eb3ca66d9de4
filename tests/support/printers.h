#pragma once
// How gtest prints the program's records in failure messages.

#include "core/station.h"

#include <QByteArray>
#include <QString>

#include <ostream>

namespace core {
void PrintTo(const Station& s, std::ostream* os);
}  // namespace core

// Readable QString and QByteArray values in failure messages.
void PrintTo(const QString& s, std::ostream* os);
void PrintTo(const QByteArray& b, std::ostream* os);
