/*
 * Keeps a list of image ids as a text file in the library folder, one id a line. Ids pass a safety
 * check both when they are added and when they are read back, so a damaged file yields fewer ids,
 * not unsafe ones. The reading and writing of whole string lists also removes duplicates, while
 * Lines and forEachChunk leave them in. Both forms of write end in writeBytes, where an empty list
 * means removing the file.
 */
#include "lifecycle/OrientationPending.h"

#include "catalog/IdValidation.h"
#include "catalog/LibraryFiles.h"
#include "platform/Log.h"

#include <QFile>
#include <QSet>
#include <QVariantMap>

#include <fcntl.h>
#include <unistd.h>

namespace ostrel::OrientationPending {

namespace {

// An id is at most a few dozen bytes; a file larger than this is not ours to read whole.
constexpr qint64 maxFileBytes = maxIds * 64;

// Keeps the first occurrence of each id, in order. The cap counts kept ids, so unsafe and repeated
// ones use up no room.
QStringList distinctSafe(const QStringList& ids) {
    QStringList out;
    QSet<QString> seen;
    for (const QString& id : ids) {
        if (out.size() >= maxIds) break;
        if (!IDValidation::isSafe(id) || seen.contains(id)) continue;
        seen.insert(id);
        out.append(id);
    }
    return out;
}

} // namespace

QStringList read(const QString& root) {
    // Read without following a link: the list is this library's own file.
    const QString path = root + u'/' + QLatin1String(fileName);
    // O_NOFOLLOW makes the open fail when the last part of the path is a link, so a link reads as
    // an empty list, like a missing file.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {};
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return {};
    }
    const QByteArray text = file.read(maxFileBytes);
    QStringList ids;
    for (const QByteArray& line : text.split('\n'))
        if (const QByteArray id = line.trimmed(); !id.isEmpty()) ids.append(QString::fromUtf8(id));
    return distinctSafe(ids);
}

namespace {

bool writeBytes(const QString& root, const QByteArray& bytes) {
    const std::optional<QString> failure = bytes.isEmpty() ? LibraryFiles::remove(root, QLatin1String(fileName))
                                                           : LibraryFiles::write(root, QLatin1String(fileName), bytes);
    if (failure) {
        logLine(QStringLiteral("couldn’t write %1/%2: %3").arg(root, QLatin1String(fileName), *failure));
        return false;
    }
    return true;
}

} // namespace

bool write(const QString& root, const QStringList& ids) {
    const QStringList kept = distinctSafe(ids);
    // For a and b this gives "a\nb\n". An empty list must stay without its newline, or writeBytes
    // would write a file holding one blank line instead of removing it.
    return writeBytes(root, kept.isEmpty() ? QByteArray() : kept.join(u'\n').toUtf8() + '\n');
}

void Lines::add(const QString& id) {
    if (count_ >= maxIds || !IDValidation::isSafe(id)) return;
    bytes_ += id.toUtf8();
    bytes_ += '\n';
    ++count_;
}

bool write(const QString& root, const Lines& lines) {
    return writeBytes(root, lines.bytes());
}

// With a chunk of 2, five ids arrive as 2, 2 and 1. The chunk must be positive: zero would never
// match the size below, and the whole list would arrive at the end.
void forEachChunk(const QString& root, qsizetype chunk, const std::function<bool(const QStringList&)>& each) {
    // Read without following a link: the list is this library's own file.
    const QString path = root + u'/' + QLatin1String(fileName);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return;
    }
    QStringList ids;
    qsizetype seen = 0;
    while (seen < maxIds && !file.atEnd()) {
        const QByteArray line = file.readLine(256).trimmed();
        if (line.isEmpty()) continue;
        const QString id = QString::fromUtf8(line);
        if (!IDValidation::isSafe(id)) continue;
        ids.append(id);
        ++seen;
        if (ids.size() == chunk) {
            if (!each(ids)) return;
            ids.clear();
        }
    }
    if (!ids.isEmpty()) each(ids);
}

bool add(const QString& root, const QStringList& ids) {
    if (ids.isEmpty()) return true;
    QStringList all = read(root);
    // The stored ids stay in front, so when the merged list passes the cap it is the new ones that
    // are dropped.
    all.append(ids);
    return write(root, all);
}

bool migrateFromPreferences(QSettings& prefs, const QString& key, const QString& root) {
    const QString name = QStringLiteral("orientationRepairPendingIds");
    if (!prefs.contains(name)) return true;
    const QVariant value = prefs.value(name);
    if (value.typeId() != QMetaType::QVariantMap) {
        prefs.remove(name); // malformed: it read as empty all along
        return true;
    }
    QVariantMap map = value.toMap();
    if (map.contains(key)) {
        // The file is written before the entry goes, so a failure loses nothing, and a second run
        // merges the same ids without doubling them.
        if (!add(root, map.value(key).toStringList())) return false;
        map.remove(key);
    }
    if (map.isEmpty())
        prefs.remove(name);
    else
        prefs.setValue(name, map);
    return true;
}

} // namespace ostrel::OrientationPending
