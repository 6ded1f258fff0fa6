#pragma once

// A generated library that looks like a real person's: names in mixed scripts, nested collections
// (each item's first one also on its row, as imports record it, and a few stale such links), skewed
// tags, generated images with prompts and variation chains, palettes, camera data, a spread of
// kinds and formats, some missing and some referenced items. Rows only: item files are not written.

#include <QString>

#include <cstdint>
#include <optional>

namespace ostrel::bench {

struct RealisticLibraryOptions {
    int itemCount = 10000;
    std::uint64_t seed = 20261216;
    // Makes an empty folder per item under "assets", so that sidecar rewrites have somewhere to write
    // (the rewrite never creates one).
    bool itemFolders = false;
    // Also a thumbnail in each item folder ("thumbnail.png", 600 pixels on the longer side, as the
    // import writes them): hard links to a few dozen generated photo-like pictures of several shapes,
    // so a million items cost a million folders but few files' bytes. Implies `itemFolders`.
    bool thumbnails = false;
    int collectionCount = 300;
    int tagCount = 500;
    // Levels of collections, the top level counted as 1.
    int maxCollectionDepth = 4;
    int topLevelCollections = 12;
    // A watched folder and a live folder over two of the years the items' source paths name (the
    // folders themselves do not exist), so Unsorted leaves their items out as it does in a real library.
    bool diskFolders = true;
};

// What the benchmarks need to know about the made library; counts are direct (rows in the catalog).
struct RealisticLibrary {
    QString root;
    int itemCount = 0;
    int collectionCount = 0;
    int tagCount = 0;
    int memberships = 0;
    int taggings = 0;
    QString busiestTagId; // the tag on the most items
    int busiestTagItems = 0;
    QString midTagId; // a tag on about 5 % of the items
    int midTagItems = 0;
    QString midCollectionId; // a collection holding about 5 % of the items directly
    int midCollectionItems = 0;
    QString smallCollectionId; // a collection with few direct members
    int smallCollectionItems = 0;
};

// Creates the library in `root` (a folder that does not exist yet) through a library session and the
// catalog records, in batched write transactions. Same options, same library. Main thread; throws what
// opening or writing the catalog throws.
RealisticLibrary makeRealisticLibrary(const QString& root, const RealisticLibraryOptions& options);

// A library of `items` made earlier, named by OSTREL_BENCH_LIBRARY_<items> (e.g. the one startup keeps
// in OSTREL_BENCH_HOME), so that a long run need not make a million items again; its counts and
// benchmark targets are read back from its catalog. With `thumbnails`, only one made with them
// (OSTREL_BENCH_THUMBNAILS=1) is taken. Nothing when none is named.
std::optional<RealisticLibrary> existingLibrary(int items, bool thumbnails = false);

} // namespace ostrel::bench
