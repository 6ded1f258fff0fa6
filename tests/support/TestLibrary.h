#pragma once

#include "catalog/Records.h"
#include "support/QtPrinters.h"

#include <QString>

#include <functional>

namespace ostrel::test {

// An item with every required field set, for tests that only care about a few of them.
Asset makeAsset(const QString& id, const QString& name = QStringLiteral("item"));

// Processes posted events until `done` holds or `timeoutMs` passes; returns whether it held.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000);

} // namespace ostrel::test
