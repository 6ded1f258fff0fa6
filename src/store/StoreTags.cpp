#include "store/StoreInternal.h"

#include "platform/Uuid.h"
#include "store/DisplayFilter.h"

namespace ostrel {

namespace {

// Tag names are trimmed like the search text: every space separator and tabs at both ends; line breaks stay.
QString trimmedTagName(const QString& name) {
    return Display::trimSearch(name);
}

QString findOrInsertTag(sql::Connection& c, const QString& name) {
    if (auto id = c.scalarText(QStringLiteral("SELECT id FROM tag WHERE name = ?"), {name})) return *id;
    const QString id = newUuid();
    c.execute(QStringLiteral("INSERT INTO tag (id, name) VALUES (?, ?)"), {id, name});
    return id;
}

} // namespace

void LibraryStore::addTag(QString name, QString assetId) {
    if (!ensureWritable()) return;
    const QString trimmed = trimmedTagName(name);
    if (trimmed.isEmpty()) return;
    std::optional<QString> tagId;
    try {
        tagId = db_->dbQueue().write([&](sql::Connection& c) {
            const QString id = findOrInsertTag(c, trimmed);
            c.execute(QStringLiteral("INSERT OR IGNORE INTO assetTag (assetId, tagId) VALUES (?, ?)"),
                      {assetId, id});
            return id;
        });
    } catch (const std::exception& error) {
        reportEditFailure(QStringLiteral("add the tag"), error);
    }
    loadTags();
    if (tagId && selection_ == Sel::tag(*tagId)) loadAssets();
    refreshSidecar(assetId);
}

void LibraryStore::addTagToSelection(QString name) {
    if (!ensureWritable()) return;
    const QString trimmed = trimmedTagName(name);
    const QStringList ids(selectedIDs_.begin(), selectedIDs_.end());
    if (trimmed.isEmpty() || ids.isEmpty()) return;
    QString tagId;
    try {
        tagId = db_->dbQueue().write([&](sql::Connection& c) {
            const QString id = findOrInsertTag(c, trimmed);
            sql::Statement insert =
                c.prepare(QStringLiteral("INSERT OR IGNORE INTO assetTag (assetId, tagId) VALUES (?, ?)"));
            for (const QString& asset : ids) {
                insert.reset();
                insert.bindAll({asset, id});
                insert.step();
            }
            return id;
        });
    } catch (const std::exception& error) {
        reportEditFailure(QStringLiteral("add the tag"), error);
        return;
    }
    loadTags();
    if (selection_ == Sel::tag(tagId)) loadAssets();
    for (const QString& asset : ids)
        refreshSidecar(asset);
}

void LibraryStore::removeTag(QString tagId, QString assetId) {
    if (!ensureWritable()) return;
    try {
        db_->dbQueue().write([&](sql::Connection& c) {
            c.execute(QStringLiteral("DELETE FROM assetTag WHERE assetId = ? AND tagId = ?"),
                      {assetId, tagId});
        });
    } catch (const std::exception& error) {
        reportEditFailure(QStringLiteral("remove the tag"), error);
    }
    loadTags();
    if (selection_ == Sel::tag(tagId)) loadAssets();
    refreshSidecar(assetId);
}

namespace {

QStringList taggedItems(sql::Connection& c, const QString& tagId) {
    sql::Statement s = c.prepare(QStringLiteral("SELECT assetId FROM assetTag WHERE tagId = ?"));
    s.bind(1, tagId);
    QStringList ids;
    while (s.step())
        ids.append(s.text(0));
    return ids;
}

} // namespace

void LibraryStore::renameTag(QString tagId, QString newName) {
    if (!ensureWritable()) return;
    const QString trimmed = trimmedTagName(newName);
    if (trimmed.isEmpty()) return;
    const QStringList affected =
        readCatalog([&](sql::Connection& c) { return taggedItems(c, tagId); }).value_or(QStringList{});
    std::optional<QString> mergedInto;
    try {
        mergedInto = db_->dbQueue().write([&](sql::Connection& c) -> std::optional<QString> {
            auto target = c.scalarText(QStringLiteral("SELECT id FROM tag WHERE name = ? AND id <> ?"),
                                       {trimmed, tagId});
            if (!target) {
                c.execute(QStringLiteral("UPDATE tag SET name = ? WHERE id = ?"), {trimmed, tagId});
                return std::nullopt;
            }
            c.execute(QStringLiteral("UPDATE OR IGNORE assetTag SET tagId = ? WHERE tagId = ?"),
                      {*target, tagId});
            c.execute(QStringLiteral("DELETE FROM assetTag WHERE tagId = ?"), {tagId});
            c.execute(QStringLiteral("DELETE FROM tag WHERE id = ?"), {tagId});
            return target;
        });
    } catch (const std::exception& error) {
        reportEditFailure(QStringLiteral("rename the tag"), error);
        loadTags();
        return;
    }
    if (mergedInto && selection_ == Sel::tag(tagId)) {
        loadTags();
        setSelection(Sel::tag(*mergedInto));
    } else if (!mergedInto) {
        tagRenamed(tagId, trimmed);
    } else {
        loadTags();
        if (selection_ == Sel::tag(*mergedInto)) loadAssets();
    }
    for (const QString& asset : affected)
        refreshSidecar(asset);
}

void LibraryStore::deleteTag(QString tagId) {
    if (!ensureWritable()) return;
    const QStringList affected =
        readCatalog([&](sql::Connection& c) { return taggedItems(c, tagId); }).value_or(QStringList{});
    try {
        db_->dbQueue().write([&](sql::Connection& c) {
            c.execute(QStringLiteral("DELETE FROM assetTag WHERE tagId = ?"), {tagId});
            c.execute(QStringLiteral("DELETE FROM tag WHERE id = ?"), {tagId});
        });
    } catch (const std::exception& error) {
        reportEditFailure(QStringLiteral("delete the tag"), error);
        loadTags();
        return;
    }
    if (selection_ == Sel::tag(tagId)) setSelection(Sel::all());
    loadTags();
    for (const QString& asset : affected)
        refreshSidecar(asset);
}

} // namespace ostrel
