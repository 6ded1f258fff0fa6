#pragma once

#include <QString>

namespace ostrel {

// Removes spaces (every Unicode space separator, so no-break and ideographic spaces too) and tabs from
// both ends; line breaks stay. The one trimming rule for search text, tag names and colour values.
QString trimSpacesAndTabs(const QString& text);

} // namespace ostrel
