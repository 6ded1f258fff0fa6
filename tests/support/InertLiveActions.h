#pragma once

#include "store/LiveFolderActions.h"

#include <QSet>
#include <QString>
#include <QStringList>

namespace ostrel::test {

// The live folders' operations as the menus and the folder bar reach them, for galleries: nothing runs;
// the folders named here read as paused on this computer or as sitting on another drive.
class InertLiveActions : public LiveFolderActions {
public:
    QSet<QString> pausedHere;
    QSet<QString> onAnotherDrive;

    void addLiveFolder() override {}
    void requestRemoveLiveFolder(const QString&) override {}
    void relocateLiveFolder(const QString&) override {}
    void useThisDrive(const QString&) override {}
    void refreshLiveFolders() override {}
    void relinkAsset(const QString&) override {}
    void copyIntoLibrary(const QStringList&) override {}
    bool isPausedHere(const QString& folderId) const override { return pausedHere.contains(folderId); }
    bool driveChanged(const QString& folderId) const override { return onAnotherDrive.contains(folderId); }
};

} // namespace ostrel::test
