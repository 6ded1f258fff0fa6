/*
 * Decides what became of a watched file whose path the catalog already knows. One part matches the
 * file on disk against the recorded versions, first by size and time, then by content hash. The
 * other picks the action for an item whose file changed. Hashing and decoding are handed in as
 * callbacks, so the order of the rules also decides how much work a file costs.
 */
#include "folders/WatchVersions.h"

#include "import/ImportService.h"

#include <QDir>
#include <QImageReader>

#include <bit>
#include <cmath>

namespace ostrel {

namespace WatchVersions {

const Row& newest(const std::vector<Row>& rows) {
    const Row* best = &rows.front();
    for (const Row& row : rows)
        if (row.importedAt > best->importedAt || (row.importedAt == best->importedAt && row.id > best->id))
            best = &row;
    return *best;
}

std::optional<Action> resolve(const std::vector<Row>& rows, double diskMTime, qint64 diskSize,
                              const std::function<QString()>& diskHash) {
    if (rows.empty())
        return std::nullopt;
    std::vector<Row> sameStamp;
    // Times may differ by up to half a second: 2048 bytes at 100.4 match a row of 2048 bytes at
    // 100.0, but not one at 99.8.
    for (const Row& row : rows)
        if (row.byteSize == diskSize && std::abs(row.mtime - diskMTime) <= 0.5)
            sameStamp.push_back(row);
    if (!sameStamp.empty())
        return Action{Action::Kind::matched, newest(sameStamp).id};
    const QString hash = diskHash();
    // Without a hash the content can't be compared, so the newest version counts as changed.
    if (hash.isEmpty())
        return Action{Action::Kind::changed, newest(rows).id};
    std::vector<Row> sameContent;
    for (const Row& row : rows)
        if (row.contentHash == hash)
            sameContent.push_back(row);
    if (!sameContent.empty())
        return Action{Action::Kind::matched, newest(sameContent).id};
    return Action{Action::Kind::changed, newest(rows).id};
}

} // namespace WatchVersions

namespace WatchChange {

namespace {

std::optional<quint64> parseHash(const QString& text) {
    if (text.isEmpty() || text.size() > 16)
        return std::nullopt;
    // Checked by hand because toULongLong would also accept forms such as a sign or a 0x prefix.
    for (QChar c : text)
        if (!std::isxdigit(c.toLatin1()) || c.unicode() > 127)
            return std::nullopt;
    bool ok = false;
    const quint64 value = text.toULongLong(&ok, 16);
    return ok ? std::optional<quint64>(value) : std::nullopt;
}

} // namespace

// 00000000000000ff (8 bits) and 0000000000ffff00 (16 bits) differ in 24 bits, so the answer is
// true. A hash that doesn't parse gives false.
bool completelyDifferent(const QString& a, const QString& b) {
    const auto x = parseHash(a);
    const auto y = parseHash(b);
    if (!x || !y)
        return false;
    auto usable = [](quint64 v) {
        const int bits = std::popcount(v);
        return bits >= 8 && bits <= 56;
    };
    return usable(*x) && usable(*y) && std::popcount(*x ^ *y) >= 24;
}

Action decide(const Inputs& in) {
    enum class Identity { undecided, same, different };
    Identity identity = Identity::undecided;
    if (in.useFileIDs && !in.rowFileID.isEmpty() && !in.diskFileID.isEmpty())
        identity = in.rowFileID == in.diskFileID ? Identity::same : Identity::different;
    // Comes before hashing: a file that shrank to nothing must not replace a copy with content.
    if (in.diskSize == 0 && in.rowByteSize > 0)
        return Action::markMissing;
    const QString hash = in.diskHash ? in.diskHash() : QString();
    if (!hash.isEmpty() && hash == in.rowContentHash)
        return Action::refreshRow;
    if (in.restricted)
        return Action::importAsNew;
    // A row marked missing needs a proven file identity to take the file back; undecided isn't
    // enough.
    if (in.rowMissing) {
        if (identity != Identity::same)
            return Action::importAsNew;
    } else if (identity == Identity::different && in.isImage && in.isImage() && in.diskAverageHash &&
               completelyDifferent(in.rowPHash, in.diskAverageHash())) {
        return Action::importAsNew;
    }
    if (in.sourceUndecodable && in.sourceUndecodable())
        return Action::markMissing;
    return Action::replaceCopy;
}

} // namespace WatchChange

bool sourceUndecodable(const QString& path, const QString& vault) {
    if (ImportService::kind(path) != AssetKind::image)
        return false;
    QImageReader reader(path);
    if (reader.canRead() && !reader.size().isEmpty())
        return false;
    // Without a readable library copy there is nothing to protect, so the answer is false.
    const QStringList originals = QDir(vault).entryList({QStringLiteral("original.*")}, QDir::Files);
    if (originals.isEmpty())
        return false;
    QImageReader copy(vault + u'/' + originals.first());
    return copy.canRead();
}

} // namespace ostrel
