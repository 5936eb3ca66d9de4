#pragma once
// How gtest prints the program's records in failure messages.

#include "core/station.h"

#include <ostream>

namespace core {
void PrintTo(const Station& s, std::ostream* os);
}  // namespace core
