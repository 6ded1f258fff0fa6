#pragma once

#include <QString>

namespace ostrel {

class LibraryStore;

// Tags of items: add, remove, rename (merging into a tag of that name) and delete. Owned by the store
// and reached through `LibraryStore::tags()`; main thread only.
class Tags {
public:
    explicit Tags(LibraryStore& store) : s_(store) {}
    Tags(const Tags&) = delete;
    Tags& operator=(const Tags&) = delete;

    void addTag(QString name, QString assetId);
    void addTagToSelection(QString name);
    void removeTag(QString tagId, QString assetId);
    void renameTag(QString tagId, QString newName);
    void deleteTag(QString tagId);

private:
    LibraryStore& s_;
};

} // namespace ostrel
