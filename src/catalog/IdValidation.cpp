/*
 * Tests ids character by character against an allow list, so dots, slashes, NUL and accented
 * letters fail without being named one by one.
 */
#include "catalog/IdValidation.h"

namespace ostrel::IDValidation {

bool isSafe(const QString& id) {
    if (id.isEmpty() || id.size() > 128) return false;
    for (const QChar c : id) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                        u == '-' || u == '_';
        if (!ok) return false;
    }
    return true;
}

} // namespace ostrel::IDValidation
