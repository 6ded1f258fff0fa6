#include "store/StoreTags.h"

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

void Tags::addTag(QString name, QString assetId) {
    if (!s_.ensureWritable()) return;
    const QString trimmed = trimmedTagName(name);
    if (trimmed.isEmpty()) return;
    std::optional<QString> tagId;
    try {
        tagId = s_.db_->dbQueue().write([&](sql::Connection& c) {
            const QString id = findOrInsertTag(c, trimmed);
            c.execute(QStringLiteral("INSERT OR IGNORE INTO assetTag (assetId, tagId) VALUES (?, ?)"),
                      {assetId, id});
            return id;
        });
    } catch (const std::exception& error) {
        s_.reportEditFailure(QStringLiteral("add the tag"), error);
    }
    s_.loadTags();
    if (tagId && s_.selection_ == Sel::tag(*tagId)) s_.loadAssets();
    s_.boardFiles().refreshSidecar(assetId);
}

void Tags::addTagToSelection(QString name) {
    if (!s_.ensureWritable()) return;
    const QString trimmed = trimmedTagName(name);
    const QStringList ids(s_.selectedIDs_.begin(), s_.selectedIDs_.end());
    if (trimmed.isEmpty() || ids.isEmpty()) return;
    QString tagId;
    try {
        tagId = s_.db_->dbQueue().write([&](sql::Connection& c) {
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
        s_.reportEditFailure(QStringLiteral("add the tag"), error);
        return;
    }
    s_.loadTags();
    if (s_.selection_ == Sel::tag(tagId)) s_.loadAssets();
    for (const QString& asset : ids)
        s_.boardFiles().refreshSidecar(asset);
}

void Tags::removeTag(QString tagId, QString assetId) {
    if (!s_.ensureWritable()) return;
    try {
        s_.db_->dbQueue().write([&](sql::Connection& c) {
            c.execute(QStringLiteral("DELETE FROM assetTag WHERE assetId = ? AND tagId = ?"),
                      {assetId, tagId});
        });
    } catch (const std::exception& error) {
        s_.reportEditFailure(QStringLiteral("remove the tag"), error);
    }
    s_.loadTags();
    if (s_.selection_ == Sel::tag(tagId)) s_.loadAssets();
    s_.boardFiles().refreshSidecar(assetId);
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

void Tags::renameTag(QString tagId, QString newName) {
    if (!s_.ensureWritable()) return;
    const QString trimmed = trimmedTagName(newName);
    if (trimmed.isEmpty()) return;
    const QStringList affected =
        s_.readCatalog([&](sql::Connection& c) { return taggedItems(c, tagId); }).value_or(QStringList{});
    std::optional<QString> mergedInto;
    try {
        mergedInto = s_.db_->dbQueue().write([&](sql::Connection& c) -> std::optional<QString> {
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
        s_.reportEditFailure(QStringLiteral("rename the tag"), error);
        s_.loadTags();
        return;
    }
    if (mergedInto && s_.selection_ == Sel::tag(tagId)) {
        s_.setSelection(Sel::tag(*mergedInto));
        s_.loadTags();
    } else {
        s_.loadTags();
        if (mergedInto && s_.selection_ == Sel::tag(*mergedInto)) s_.loadAssets();
    }
    for (const QString& asset : affected)
        s_.boardFiles().refreshSidecar(asset);
}

void Tags::deleteTag(QString tagId) {
    if (!s_.ensureWritable()) return;
    const QStringList affected =
        s_.readCatalog([&](sql::Connection& c) { return taggedItems(c, tagId); }).value_or(QStringList{});
    try {
        s_.db_->dbQueue().write([&](sql::Connection& c) {
            c.execute(QStringLiteral("DELETE FROM assetTag WHERE tagId = ?"), {tagId});
            c.execute(QStringLiteral("DELETE FROM tag WHERE id = ?"), {tagId});
        });
    } catch (const std::exception& error) {
        s_.reportEditFailure(QStringLiteral("delete the tag"), error);
        s_.loadTags();
        return;
    }
    if (s_.selection_ == Sel::tag(tagId)) s_.setSelection(Sel::all());
    s_.loadTags();
    for (const QString& asset : affected)
        s_.boardFiles().refreshSidecar(asset);
}

} // namespace ostrel
