#pragma once

#include "catalog/Records.h"
#include "support/QtPrinters.h"
#include "support/WaitUntil.h"

#include <QString>

#include <functional>

namespace ostrel::test {

// An item with every required field set, for tests that only care about a few of them.
Asset makeAsset(const QString& id, const QString& name = QStringLiteral("item"));


} // namespace ostrel::test
