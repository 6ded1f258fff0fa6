#pragma once

#include <QString>

namespace ostrel::sidebar {

// The message of "Delete Collection?"; `idCount` counts the collection and every nested one.
QString deleteCollectionMessage(const QString& name, qsizetype idCount);
// The message of "Delete Tag?"; the count in plain digits.
QString deleteTagMessage(const QString& name, qint64 count);

// Platform words of the sidebar's texts.
inline constexpr const char* revealTitle = "Reveal in File Manager";
inline constexpr const char* turnOnHereTitle = "Turn On for This Computer";

} // namespace ostrel::sidebar
