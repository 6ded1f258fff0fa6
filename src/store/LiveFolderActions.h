#pragma once

#include <QString>
#include <QStringList>

namespace ostrel {

// What the views may ask of live folders (folders whose files are shown where they lie) without linking
// the subsystem that keeps them: the sidebar, the folder bar and the item menus reach it through the
// store (`LibraryStore::liveFolderActions()`, none until the application installs it). Main thread.
class LiveFolderActions {
public:
    virtual ~LiveFolderActions() = default;
    virtual void addLiveFolder() = 0;
    virtual void requestRemoveLiveFolder(const QString& id) = 0;
    virtual void relocateLiveFolder(const QString& id) = 0;
    virtual void useThisDrive(const QString& id) = 0;
    // Passes every live folder in use here again (the files may have changed while nobody watched).
    virtual void refreshLiveFolders() = 0;
    virtual void relinkAsset(const QString& id) = 0;
    // "Copy into Library": the referenced items among `ids` become copies.
    virtual void copyIntoLibrary(const QStringList& ids) = 0;
    virtual bool isPausedHere(const QString& folderId) const = 0;
    virtual bool driveChanged(const QString& folderId) const = 0;
};

} // namespace ostrel
