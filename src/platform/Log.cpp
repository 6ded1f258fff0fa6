/*
 * Each line is built before the lock is taken, so concurrent callers wait only for the write and
 * flush.
 */
#include "platform/Log.h"

#include <cstdio>
#include <mutex>

namespace ostrel {

void logLine(const QString& text) {
    static std::mutex mutex;
    const QByteArray line = QByteArrayLiteral("Ostrel: ") + text.toUtf8() + '\n';
    std::lock_guard lock(mutex);
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}

} // namespace ostrel
