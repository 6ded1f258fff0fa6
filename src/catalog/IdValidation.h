#pragma once

#include <QString>

namespace ostrel {

// Identifiers from catalogs and sidecars become folder and file names inside the library; a file from
// another machine must not be able to name a path outside it ("..", "a/b", NUL).
namespace IDValidation {

// 1 to 128 characters, each an ASCII letter, digit, "-" or "_" (every UUID string qualifies).
bool isSafe(const QString& id);

} // namespace IDValidation

} // namespace ostrel
