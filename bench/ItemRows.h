#pragma once

// The plain item rows that benchmarks fill a catalog with.
#include "catalog/Records.h"

#include <QDateTime>
#include <QString>

namespace ostrel::bench {

// "A000042" for 42: ids that sort as the items were made.
inline QString itemId(int i) {
    return QStringLiteral("A%1").arg(i, 6, 10, QLatin1Char('0'));
}

// Item `i`: a 1200 × 800 JPEG named "item <i>", made and imported `i` seconds after a fixed moment.
inline Asset jpegItemRow(int i) {
    const qint64 base = 1'700'000'000'000;
    Asset a;
    a.id = itemId(i);
    a.name = QStringLiteral("item %1").arg(i);
    a.ext = QStringLiteral("jpg");
    a.format = QStringLiteral("JPEG");
    a.width = 1200;
    a.height = 800;
    a.createdAt = QDateTime::fromMSecsSinceEpoch(base + i * 1000LL, Qt::UTC);
    a.importedAt = a.createdAt;
    return a;
}

} // namespace ostrel::bench
