#pragma once

#include <QString>

namespace ostrel {

// A fresh random UUID as 36 upper-case hexadecimal characters in groups 8-4-4-4-12.
QString newUuid();

} // namespace ostrel
