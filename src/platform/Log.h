#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <mutex>

namespace ostrel {

// Writes one line "Ostrel: <text>" to standard error. Thread-safe; never writes to standard output.
// Defined here so that libraries which link no platform service (the UI kit) log the same way.
inline void logLine(const QString& text) {
    static std::mutex mutex;
    const QByteArray line = QByteArrayLiteral("Ostrel: ") + text.toUtf8() + '\n';
    std::lock_guard lock(mutex);
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}

} // namespace ostrel
