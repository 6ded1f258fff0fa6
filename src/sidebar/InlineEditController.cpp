/*
 * Runs one inline rename at a time: beginEdit or createCollection sets the target, setEditingName
 * keeps the typed text, and commitEdit or cancelEdit ends the edit. Both endings copy what they
 * need, clear the state through finish, and only then call the store.
 */
#include "sidebar/InlineEditController.h"

#include "sidebar/SidebarCollapse.h"
#include "sidebar/SidebarRows.h"
#include "store/LibraryStore.h"
#include "store/StoreCollections.h"
#include "store/StoreSmartFilters.h"
#include "store/StoreTags.h"

namespace ostrel::sidebar {

InlineEditController::InlineEditController(LibraryStore& store, SidebarCollapse& collapse, QObject* parent)
    : QObject(parent), store_(store), collapse_(collapse) {
    // The commit notice comes before another library opens and commits a pending name there. An edit
    // still open when the library has changed belongs to a library that is gone: it ends unapplied.
    connect(&store, &LibraryStore::currentLibraryPathChanged, this, [this] {
        if (editing_) finish();
    });
}

void InlineEditController::beginEdit(const EditTarget& target, const QString& name) {
    // Asking again for the current target keeps the text typed so far.
    if (editing_ == target) return;
    if (editing_) commitEdit(std::nullopt);
    editing_ = target;
    editingName_ = name;
    editingNewCollection_ = false;
    emit editingChanged();
}

void InlineEditController::commitEdit(const std::optional<EditTarget>& expected) {
    if (!editing_) return;
    if (expected && *expected != *editing_) return;
    const EditTarget target = *editing_;
    const bool wasNew = editingNewCollection_;
    const QString name = editingName_.trimmed();
    // The edit ends before the store is called: its reloads rebuild the rows, which must no longer
    // show an editor for this target.
    finish();
    switch (target.kind) {
    case EditTarget::Kind::collection:
        // A blank name removes a collection just made, if it is still empty; an older one keeps
        // its name.
        if (name.isEmpty()) {
            if (wasNew && newCollectionIsStillEmpty(target.id)) store_.collections().deleteFolder(target.id);
        } else {
            store_.collections().renameFolder(target.id, name);
        }
        break;
    case EditTarget::Kind::smart:
        if (!name.isEmpty()) store_.smartFilterEdits().renameSmartFilter(target.id, name);
        break;
    case EditTarget::Kind::tag:
        if (!name.isEmpty()) store_.tagEdits().renameTag(target.id, name);
        break;
    }
}

void InlineEditController::cancelEdit(const std::optional<EditTarget>& expected) {
    // Unlike commitEdit, a call without an expected target does nothing.
    if (!editing_ || !expected || *expected != *editing_) return;
    const EditTarget target = *editing_;
    const bool wasNew = editingNewCollection_;
    finish();
    if (target.kind == EditTarget::Kind::collection && wasNew && newCollectionIsStillEmpty(target.id))
        store_.collections().deleteFolder(target.id);
}

bool InlineEditController::newCollectionIsStillEmpty(const QString& id) const {
    // The id list includes the collection itself, so a leaf yields exactly one entry.
    if (store_.descendantFolderIds(id) != QStringList{id}) return false;
    return !store_.collections().folderHasContent(id);
}

void InlineEditController::createCollection(const std::optional<QString>& parent) {
    // Checked first, so a refusal leaves the running edit and the collapse state as they were.
    if (!store_.ensureWritable()) return;
    if (editing_) commitEdit(std::nullopt);
    // Opens the place where the new row will appear. toggleSection flips the state, so it may run
    // only when the section is collapsed.
    if (parent)
        collapse_.expandCollection(*parent);
    else if (collapse_.sections().contains(QString::fromLatin1(collectionsTitle)))
        collapse_.toggleSection(QString::fromLatin1(collectionsTitle));
    const QString id = store_.collections().addFolder(QStringLiteral("New Collection"), parent);
    if (id.isEmpty()) return;
    editingName_ = QStringLiteral("New Collection");
    // Set directly, because beginEdit would clear this flag.
    editingNewCollection_ = true;
    editing_ = EditTarget::collection(id);
    emit editingChanged();
}

void InlineEditController::finish() {
    // editingName_ keeps its old text until the next edit overwrites it.
    editing_.reset();
    editingNewCollection_ = false;
    emit editingChanged();
}

} // namespace ostrel::sidebar
