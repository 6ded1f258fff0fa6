#include "store/StoreInternal.h"

#include "store/NameOrder.h"

#include "catalog/RecordRows.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace ostrel {

// The watched, hot and live folder subsystems own these services. What lives here is what the loading
// of the library state needs of them: the folder lists and the roots their items are recorded under.
// Watching, passes and the per-computer state come with those subsystems.

namespace {

QString folderName(const QString& path) {
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(u'/'))
        trimmed.chop(1);
    return trimmed.section(u'/', -1);
}

template <class Folder> std::vector<Folder> sortedByFolderName(std::vector<Folder> folders) {
    // Rows come ordered by path, so a stable sort leaves equal names in path order.
    std::stable_sort(folders.begin(), folders.end(), [](const Folder& a, const Folder& b) {
        const QString na = folderName(a.path);
        const QString nb = folderName(b.path);
        if (na == nb) return false;
        return NameOrder::compare(na, nb) < 0;
    });
    return folders;
}

} // namespace

void LibraryStore::loadWatchFolders() {
    auto rows = readCatalog([](sql::Connection& c) {
        return fetchAll<WatchFolder>(c, QStringLiteral("SELECT * FROM watchFolder ORDER BY path"));
    });
    watchFolders_ = sortedByFolderName(rows ? std::move(*rows) : std::vector<WatchFolder>{});
    noteDiskFolderRoots();
    emit diskFoldersChanged();
}

void LibraryStore::loadInboxFolders() {
    auto rows = readCatalog([](sql::Connection& c) {
        return fetchAll<InboxFolder>(c, QStringLiteral("SELECT * FROM inboxFolder ORDER BY path"));
    });
    inboxFolders_ = sortedByFolderName(rows ? std::move(*rows) : std::vector<InboxFolder>{});
    emit diskFoldersChanged();
}

void LibraryStore::loadLiveFolders() {
    auto rows = readCatalog([](sql::Connection& c) {
        return fetchAll<LiveFolder>(c, QStringLiteral("SELECT * FROM liveFolder ORDER BY path"));
    });
    liveFolders_ = sortedByFolderName(rows ? std::move(*rows) : std::vector<LiveFolder>{});
    noteDiskFolderRoots();
    emit diskFoldersChanged();
}

QString LibraryStore::sourceRootForRows(QString path) {
    const QString real = QFileInfo(path).canonicalFilePath();
    if (!real.isEmpty()) {
        registeredCanonicalCache_.insert(path, real);
        return real;
    }
    if (auto it = registeredCanonicalCache_.constFind(path); it != registeredCanonicalCache_.constEnd())
        return *it;
    const QVariantMap remembered = prefs_->value(QStringLiteral("sourceRootCanonicalByPath")).toMap();
    if (auto it = remembered.constFind(path); it != remembered.constEnd() && !it->toString().isEmpty())
        return it->toString();
    // The real path of the nearest existing ancestor, followed by the components below it.
    QString ancestor = QDir::cleanPath(path);
    QStringList below;
    while (!ancestor.isEmpty() && ancestor != QLatin1String("/")) {
        const QString resolved = QFileInfo(ancestor).canonicalFilePath();
        if (!resolved.isEmpty()) {
            QString out = resolved;
            for (auto it = below.crbegin(); it != below.crend(); ++it)
                out += u'/' + *it;
            return out;
        }
        below.append(ancestor.section(u'/', -1));
        ancestor = ancestor.section(u'/', 0, -2);
    }
    return QDir::cleanPath(path);
}

std::pair<QString, std::vector<sql::Value>> notWatchedClause(LibraryStore& store) {
    QStringList roots;
    for (const WatchFolder& folder : store.watchFolders())
        roots.append(store.sourceRootForRows(folder.path));
    for (const LiveFolder& folder : store.liveFolders())
        roots.append(store.sourceRootForRows(folder.path));
    if (roots.isEmpty()) return {};
    QStringList tests;
    std::vector<sql::Value> args;
    for (QString root : roots) {
        if (!root.endsWith(u'/')) root += u'/';
        tests.append(QStringLiteral("substr(sourcePath, 1, length(?)) = ?"));
        args.emplace_back(root);
        args.emplace_back(root);
    }
    return {QStringLiteral(" AND NOT (") + tests.join(QStringLiteral(" OR ")) + QStringLiteral(")"),
            std::move(args)};
}

} // namespace ostrel
