#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <vector>

// What a watched folder's file at a recorded path is: which recorded version it matches, and what to
// do with an item whose file changed. Pure apart from the hashing and decoding they are handed.
namespace ostrel {

namespace WatchVersions {

struct Row {
    QString id;
    double mtime = 0;
    qint64 byteSize = 0;
    QString contentHash;
    double importedAt = 0;
    bool operator==(const Row&) const = default;
};

struct Action {
    enum class Kind { matched, changed };
    Kind kind;
    QString id;
    bool operator==(const Action&) const = default;
};

// The newest of the rows: the greatest importedAt, then the greatest id. The rows must not be empty.
const Row& newest(const std::vector<Row>& rows);
// `diskHash` is called at most once, and only when no row matches by size and time.
std::optional<Action> resolve(const std::vector<Row>& rows, double diskMTime, qint64 diskSize,
                              const std::function<QString()>& diskHash);

} // namespace WatchVersions

namespace WatchChange {

enum class Action { refreshRow, replaceCopy, importAsNew, markMissing };

// True when two perceptual hashes (16 hex digits) each have 8 to 56 bits set and differ in 24 or more.
bool completelyDifferent(const QString& a, const QString& b);

// Everything the decision for one changed item needs; the functions are asked only when a rule needs them.
struct Inputs {
    bool useFileIDs = false;
    QString rowFileID;
    QString diskFileID;
    qint64 rowByteSize = 0;
    qint64 diskSize = 0;
    QString rowContentHash;
    QString rowPHash;
    bool rowMissing = false;
    bool restricted = false;
    std::function<QString()> diskHash;
    std::function<bool()> isImage;
    std::function<QString()> diskAverageHash;
    // The new file is an image that does not decode while the library copy does.
    std::function<bool()> sourceUndecodable;
};
Action decide(const Inputs& in);

} // namespace WatchChange

// Whether `path` is an image that does not decode while the item's library copy in `vault` does (a
// half-written or damaged file must not replace a good copy).
bool sourceUndecodable(const QString& path, const QString& vault);

} // namespace ostrel
