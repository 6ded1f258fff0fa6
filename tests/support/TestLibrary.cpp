/*
 * Builds an Asset with constant dimensions, format and UTC timestamps, so two calls differ only in
 * the id and name passed.
 */
#include "support/TestLibrary.h"

namespace ostrel::test {

Asset makeAsset(const QString& id, const QString& name) {
    Asset a;
    a.id = id;
    a.name = name;
    a.ext = QStringLiteral("png");
    a.format = QStringLiteral("PNG");
    a.width = 640;
    a.height = 480;
    a.byteSize = 1234;
    a.createdAt = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);
    a.importedAt = a.createdAt;
    return a;
}

} // namespace ostrel::test
