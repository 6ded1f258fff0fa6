/*
 * Picks the collection a hot folder's file joins, and writes the rating, name, counter and tags of
 * the item made from it. HotDrain calls resolve before the import and applyMetadata once the item
 * is to stay; it reads nextSeq at the start of a pass and carries the number on itself from file
 * to file. The settings go through a single write on the database queue, so the name, the stored
 * counter and the tags succeed or fail together. Failed reads fall back to "no such collection" or
 * to number 1.
 */
#include "folders/HotDestination.h"

#include "catalog/DiskFolders.h"
#include "catalog/LibraryDatabase.h"
#include "import/ImportPass.h"
#include "import/ImportService.h"
#include "platform/Log.h"
#include "platform/Uuid.h"

#include <QFileInfo>

namespace ostrel::HotDestination {

namespace {

// A failed read counts as a missing collection, so resolve moves on to its next choice instead of
// stopping the import.
bool collectionExists(LibraryDatabase& db, const QString& id) {
    if (id.isEmpty())
        return false;
    try {
        return db.dbQueue().read([&](sql::Connection& c) {
            return c.scalarInt(QStringLiteral("SELECT COUNT(*) FROM folder WHERE id = ?"), {id}).value_or(0) > 0;
        });
    } catch (const std::exception&) {
        return false;
    }
}

QString trimmedTag(const QString& tag) {
    qsizetype from = 0;
    qsizetype to = tag.size();
    while (from < to && (tag[from] == u' ' || tag[from] == u'\t'))
        ++from;
    while (to > from && (tag[to - 1] == u' ' || tag[to - 1] == u'\t'))
        --to;
    return tag.mid(from, to - from);
}

} // namespace

std::optional<QString> resolve(LibraryDatabase& db, const QString& file, const QString& root,
                               const HotFolderConfig& cfg, QStringList& chain) {
    if (cfg.subfolderCollections) {
        // With root "/in", the file "/in/a/b/x.png" leaves "/a/b", which splits into "a" and "b".
        // A file directly in the root leaves no names and falls through to the routes below.
        QString parent = QFileInfo(file).path();
        if (parent.startsWith(root))
            parent = parent.mid(root.size());
        else
            parent.remove(root);
        const QStringList names = parent.split(u'/', Qt::SkipEmptyParts);
        if (!names.isEmpty()) {
            std::optional<QString> current;
            for (const QString& name : names) {
                // A name is looked up under the collection before it. When one can't be made, the
                // file joins the deepest one reached, or none if the first failed.
                const std::optional<QString> id = ImportPass::findOrCreateFolder(db, name, current);
                if (!id)
                    return current;
                chain.append(*id);
                current = id;
            }
            return current;
        }
    }
    const QString kind = rawValue(ImportService::kind(file));
    // A kind without a route gives an empty id, which collectionExists rejects without a query.
    const QString route = cfg.kindRoutes.value(kind);
    if (collectionExists(db, route))
        return route;
    if (cfg.destinationCollectionId && collectionExists(db, *cfg.destinationCollectionId))
        return cfg.destinationCollectionId;
    return std::nullopt;
}

QString render(const QString& pattern, qint64 seq, const QString& name, const QString& ext) {
    QString out = pattern;
    // The number goes in first, so a "{n}" that is part of the file's own name stays as it is.
    // With 7 and "cat", "{name}-{n}" gives "cat-7".
    out.replace(QStringLiteral("{n}"), QString::number(seq));
    out.replace(QStringLiteral("{name}"), name);
    out.replace(QStringLiteral("{ext}"), ext);
    return out;
}

std::optional<qint64> applyMetadata(LibraryDatabase& db, const QString& assetId, const QString& original,
                                    const QString& ext, const HotFolderConfig& cfg, qint64 seq,
                                    const std::optional<QString>& counterKey, bool* madeTags) {
    // "archive.tar.gz" gives "archive.tar". A name like ".png" has nothing before its last dot, so
    // it is used whole.
    const QString fileName = QFileInfo(original).completeBaseName().isEmpty() && QFileInfo(original).fileName().startsWith(u'.')
                                 ? QFileInfo(original).fileName()
                                 : QFileInfo(original).completeBaseName();
    try {
        bool created = false;
        const qint64 used = db.dbQueue().write([&](sql::Connection& c) -> qint64 {
            qint64 n = seq;
            c.execute(QStringLiteral("UPDATE asset SET sourcePath = '' WHERE id = ?"), {assetId});
            if (cfg.rating >= 1)
                c.execute(QStringLiteral("UPDATE asset SET rating = ? WHERE id = ?"), {cfg.rating, assetId});
            QString name;
            if (!cfg.renameTemplate.isEmpty())
                name = render(cfg.renameTemplate, n, fileName, ext);
            // The item's own row is left out, so it can't clash with itself.
            const QString taken = QStringLiteral("SELECT COUNT(*) FROM asset WHERE name = ? AND id <> ?");
            auto clashes = [&](const QString& candidate) {
                const auto count = c.scalarInt(taken, {candidate, assetId});
                return count && *count >= 1;
            };
            if (!name.isEmpty()) {
                if (cfg.renameTemplate.contains(QStringLiteral("{n}"))) {
                    if (n < 1) {
                        n = 1;
                        name = render(cfg.renameTemplate, n, fileName, ext);
                    }
                    // The number rises until the name is free: with "Shot {n}", number 4 and items
                    // named "Shot 4" and "Shot 5", the item becomes "Shot 6" and the stored
                    // counter 7.
                    while (clashes(name)) {
                        ++n;
                        name = render(cfg.renameTemplate, n, fileName, ext);
                    }
                } else if (clashes(name)) {
                    // The base stays fixed so that suffixes don't pile up: starting from 1, a
                    // taken "Cat" tries "Cat 1", then "Cat 2", not "Cat 1 2".
                    const QString base = name;
                    for (;;) {
                        const QString attempt = base + u' ' + QString::number(n);
                        ++n;
                        if (!clashes(attempt)) {
                            name = attempt;
                            break;
                        }
                    }
                }
            }
            // Without a rendered name the file's own name is written unchecked, so such items may
            // share a name.
            c.execute(QStringLiteral("UPDATE asset SET name = ? WHERE id = ?"),
                      {name.isEmpty() ? fileName : name, assetId});
            // Written together with the name, so a failed write leaves the stored counter where it
            // was.
            if (counterKey)
                c.execute(QStringLiteral("INSERT OR REPLACE INTO hotFolderCounter (inboxId, nextSeq) VALUES (?, ?)"),
                          {*counterKey, n + 1});
            for (const QString& entry : cfg.tags) {
                const QString tag = trimmedTag(entry);
                if (tag.isEmpty())
                    continue;
                // The lookup sees tags inserted earlier in this write, so a tag listed twice is
                // made once, and its second link is ignored.
                QString tagId = c.scalarText(QStringLiteral("SELECT id FROM tag WHERE name = ?"), {tag}).value_or(QString());
                if (tagId.isEmpty()) {
                    tagId = newUuid();
                    c.execute(QStringLiteral("INSERT INTO tag (id, name) VALUES (?, ?)"), {tagId, tag});
                    created = true;
                }
                c.execute(QStringLiteral("INSERT OR IGNORE INTO assetTag (assetId, tagId) VALUES (?, ?)"), {assetId, tagId});
            }
            return n;
        });
        // Reached only after the write succeeded, so a tag that was undone isn't reported. A true
        // left by an earlier file is kept.
        if (madeTags)
            *madeTags = *madeTags || created;
        return used;
    } catch (const std::exception& error) {
        logLine(QStringLiteral("hot-folder metadata for %1 not saved: %2").arg(assetId, QString::fromUtf8(error.what())));
        return std::nullopt;
    }
}

qint64 nextSeq(LibraryDatabase& db, const QString& folderId) {
    try {
        const auto value = db.dbQueue().read([&](sql::Connection& c) {
            return c.scalarInt(QStringLiteral("SELECT nextSeq FROM hotFolderCounter WHERE inboxId = ?"), {folderId});
        });
        return std::max<qint64>(1, value.value_or(1));
    } catch (const std::exception&) {
        return 1;
    }
}

} // namespace ostrel::HotDestination
