#pragma once

#include <QString>
#include <QStringList>

namespace ostrel {

class LibraryStore;

namespace test {

// Pictures drawn here and imported into the store's library the way the program imports them: `scenes`
// unrelated pictures; the first also as an exact copy, the second also resized and recompressed as a
// JPEG. Answers the ids in import order (scenes, then the copy, then the near-copy).
QStringList importGeneratedPictures(LibraryStore& store, const QString& workDir, int scenes = 3);
// `pairs` exact pairs written straight into the catalog (no files): a long list of identical groups.
void insertExactPairs(LibraryStore& store, int pairs);

} // namespace test
} // namespace ostrel
