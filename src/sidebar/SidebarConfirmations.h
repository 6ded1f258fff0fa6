#pragma once

#include "catalog/Records.h"

#include <QObject>
#include <QString>

#include <optional>

namespace ostrel {
class LibraryStore;
}

namespace ostrel::sidebar {

// The sidebar's three confirmations as state, without widgets: each is open exactly while its pending
// value is set, remembers the library it was asked in, and its confirming answer acts only while that
// library is still open. A change of the open library closes all three. Main thread.
class SidebarConfirmations : public QObject {
    Q_OBJECT
public:
    struct FolderDelete {
        Folder folder;
        qsizetype idCount = 1; // the collection and every nested one
        QString library;
    };
    struct EmptyUpdate {
        QString id;
        QString library;
    };
    struct TagDelete {
        Tag tag;
        qint64 count = 0;
        QString library;
    };
    enum class Kind { folderDelete, emptyUpdate, tagDelete };

    explicit SidebarConfirmations(LibraryStore& store, QObject* parent = nullptr);

    const std::optional<FolderDelete>& folderDelete() const { return folderDelete_; }
    const std::optional<EmptyUpdate>& emptyUpdate() const { return emptyUpdate_; }
    const std::optional<TagDelete>& tagDelete() const { return tagDelete_; }

    // A collection's "Delete": a leaf without content goes at once, anything else asks first.
    void requestDeleteFolder(const Folder& folder);
    // A smart filter's "Update from Current Filters": asks first only when it would match everything.
    void requestUpdateSmartFilter(const QString& id);
    // A tag's "Delete": asks first while items carry the tag.
    void requestDeleteTag(const Tag& tag);

    // The confirming buttons; each closes its confirmation.
    void confirm(Kind kind);
    // Any other way of closing.
    void dismiss(Kind kind);
    void dismissAll();

signals:
    void changed();

private:
    bool sameLibrary(const QString& library) const;

    LibraryStore& store_;
    std::optional<FolderDelete> folderDelete_;
    std::optional<EmptyUpdate> emptyUpdate_;
    std::optional<TagDelete> tagDelete_;
};

} // namespace ostrel::sidebar
