#pragma once

#include <QString>

namespace ostrel::CollectionRemoval {

// "Remove 3 items from “Trips” and its sub-collections?"
QString confirmTitle(int count, const QString& collection);

} // namespace ostrel::CollectionRemoval
