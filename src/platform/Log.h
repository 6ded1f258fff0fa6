#pragma once

#include <QString>

namespace ostrel {

// Writes one line "Ostrel: <text>" to standard error. Thread-safe; never writes to standard output.
void logLine(const QString& text);

} // namespace ostrel
