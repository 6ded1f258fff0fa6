/*
 * Edits tags in the catalog and brings the rest of the store into line. A method checks that the
 * library is writable, writes, reloads the tag list, reloads the items if the tag concerned is the
 * current source, and asks for the sidecars of the affected items to be refreshed. Names are
 * trimmed first, and one that is empty after that is ignored.
 */
#include "store/StoreTags.h"

#include "store/StoreInternal.h"

#include "catalog/TagQueries.h"
#include "store/DisplayFilter.h"

namespace ostrel {

namespace {

// Tag names are trimmed like the search text: every space separator and tabs at both ends; line breaks stay.
QString trimmedTagName(const QString& name) {
    return Display::trimSearch(name);
}

} // namespace

void Tags::addTag(QString name, QString assetId) {
    if (!s_.ensureWritable()) return;
    const QString trimmed = trimmedTagName(name);
    if (trimmed.isEmpty()) return;
    // Stays empty when the write fails; the tag list is still reloaded and the sidecar refreshed,
    // but the item list is left alone.
    std::optional<QString> tagId;
    try {
        tagId = s_.db()->dbQueue().write(
            [&](sql::Connection& c) { return TagQueries::addTag(c, trimmed, {assetId}); });
    } catch (const std::exception& error) {
        s_.reportFailure(QStringLiteral("add the tag"), error);
    }
    s_.loadTags();
    if (tagId && s_.selection() == Sel::tag(*tagId)) s_.loadAssets();
    s_.boardFiles().refreshSidecar(assetId);
}

void Tags::addTagToSelection(QString name) {
    if (!s_.ensureWritable()) return;
    const QString trimmed = trimmedTagName(name);
    // A copy of the selection, so the sidecars refreshed at the end are those of the items tagged,
    // even if the reload changes what is selected.
    const QStringList ids(s_.selectedIDs().begin(), s_.selectedIDs().end());
    if (trimmed.isEmpty() || ids.isEmpty()) return;
    QString tagId;
    try {
        tagId =
            s_.db()->dbQueue().write([&](sql::Connection& c) { return TagQueries::addTag(c, trimmed, ids); });
    } catch (const std::exception& error) {
        s_.reportFailure(QStringLiteral("add the tag"), error);
        // Unlike addTag, a failure ends here, with no reload and no sidecar work.
        return;
    }
    s_.loadTags();
    if (s_.selection() == Sel::tag(tagId)) s_.loadAssets();
    for (const QString& asset : ids)
        s_.boardFiles().refreshSidecar(asset);
}

void Tags::removeTag(QString tagId, QString assetId) {
    if (!s_.ensureWritable()) return;
    try {
        s_.db()->dbQueue().write([&](sql::Connection& c) { TagQueries::removeTag(c, tagId, assetId); });
    } catch (const std::exception& error) {
        s_.reportFailure(QStringLiteral("remove the tag"), error);
    }
    s_.loadTags();
    if (s_.selection() == Sel::tag(tagId)) s_.loadAssets();
    s_.boardFiles().refreshSidecar(assetId);
}

void Tags::renameTag(QString tagId, QString newName) {
    if (!s_.ensureWritable()) return;
    const QString trimmed = trimmedTagName(newName);
    if (trimmed.isEmpty()) return;
    // Read before the write, because after a merge the old tag can no longer tell which items had
    // it. A failed read counts as no items and doesn't stop the rename.
    const QStringList affected = s_.readCatalog([&](sql::Connection& c) {
                                       return TagQueries::taggedItems(c, tagId);
                                   }).value_or(QStringList{});
    std::optional<QString> mergedInto;
    try {
        mergedInto = s_.db()->dbQueue().write(
            [&](sql::Connection& c) { return TagQueries::renameTag(c, tagId, trimmed); });
    } catch (const std::exception& error) {
        s_.reportFailure(QStringLiteral("rename the tag"), error);
        s_.loadTags();
        return;
    }
    // The write returns the id of the tag merged into, or nothing for a plain rename. After a
    // merge, a view of the old tag moves to the surviving one, once the tag list is fresh.
    if (mergedInto && s_.selection() == Sel::tag(tagId)) {
        s_.loadTags();
        s_.setSelection(Sel::tag(*mergedInto));
    } else if (!mergedInto) {
        s_.tagRenamed(tagId, trimmed);
    } else {
        s_.loadTags();
        // The surviving tag may have gained items, so its view is read again.
        if (s_.selection() == Sel::tag(*mergedInto)) s_.loadAssets();
    }
    for (const QString& asset : affected)
        s_.boardFiles().refreshSidecar(asset);
}

void Tags::deleteTag(QString tagId) {
    if (!s_.ensureWritable()) return;
    // The items must be collected while the tag still exists; their sidecars are refreshed once it
    // is gone.
    const QStringList affected = s_.readCatalog([&](sql::Connection& c) {
                                       return TagQueries::taggedItems(c, tagId);
                                   }).value_or(QStringList{});
    try {
        s_.db()->dbQueue().write([&](sql::Connection& c) { TagQueries::deleteTag(c, tagId); });
    } catch (const std::exception& error) {
        s_.reportFailure(QStringLiteral("delete the tag"), error);
        s_.loadTags();
        return;
    }
    // Moves off the deleted tag before the list is reloaded without it. The failure path above
    // returns earlier and keeps the source.
    if (s_.selection() == Sel::tag(tagId)) s_.setSelection(Sel::all());
    s_.loadTags();
    for (const QString& asset : affected)
        s_.boardFiles().refreshSidecar(asset);
}

} // namespace ostrel
