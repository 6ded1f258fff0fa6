#pragma once

#include <QString>

#include <optional>

namespace ostrel {

// What live folders ask of the file system a folder lies on beyond the source folders' probes
// (drive identity, persistent identities: folders/). Each call reads the disk; keep them off the
// GUI thread for folders on network or FUSE mounts.
namespace SourceProbes {

// Whether names ignore letter case there: the path with its last lettered component's case swapped
// names the same file. Nothing when the path has no letters or cannot be read.
std::optional<bool> caseInsensitive(const QString& path);

} // namespace SourceProbes
} // namespace ostrel
