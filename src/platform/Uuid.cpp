/*
 * Produces random identifiers as text from Qt's UUID generator.
 */
#include "platform/Uuid.h"

#include <QUuid>

namespace ostrel {

QString newUuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

} // namespace ostrel
