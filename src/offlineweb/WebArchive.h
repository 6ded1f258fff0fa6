#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <vector>

namespace ostrel {

// Saved web archives (property lists of a main resource, its subresources and subframe archives)
// read through libplist, rewritten resource by resource with the sanitiser's rules, and unpacked for
// a web view that cannot read the format itself. Nesting is measured on the raw bytes before any
// reader recurses into them, so a hostile archive cannot exhaust the stack. No state; any thread.
namespace WebArchive {

// Subframe archives below this many levels are never examined: such an archive is refused.
inline constexpr int maxArchiveLevels = 16;
// Property-list containers nested deeper than this are refused before they are parsed.
inline constexpr int maxPlistDepth = 64;

struct Rewrite {
    std::optional<QByteArray> bytes; // the rewritten archive (binary property list), or unchanged
    bool refused = false;            // unreadable as an archive, nested too deep: show the unavailable page
};

// The archive with each resource disarmed; `bytes` empty and `refused` false when nothing changed.
Rewrite sanitizedWebArchive(QByteArrayView bytes);

struct Resource {
    QString url; // the address it was saved from
    QByteArray data;
    QString mime;
    QString encoding;
};

struct Unpacked {
    Resource main;
    std::vector<Resource> subresources; // subframes' resources included, in archive order
};

// The archive's resources after the rewrite; nothing when it cannot be shown safely.
std::optional<Unpacked> unpack(QByteArrayView bytes);

// The deepest nesting of arrays and dictionaries in a binary or XML property list, counted without
// recursion; nothing when the bytes are not a readable property list or exceed `limit`.
std::optional<int> plistDepth(QByteArrayView bytes, int limit = maxPlistDepth);

} // namespace WebArchive
} // namespace ostrel
