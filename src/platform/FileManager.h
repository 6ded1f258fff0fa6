#pragma once

#include <QStringList>

#include <memory>

namespace ostrel {

// The desktop's file manager, asked to show files with them selected: org.freedesktop.FileManager1
// ShowItems on the session bus, else the folder of the first file opened the desktop's usual way.
// Virtual so a test can record what would be shown. Main thread.
class FileManager {
public:
    virtual ~FileManager() = default;

    // Opens or brings forward one file-manager window with the files at `paths` selected.
    virtual void showItems(const QStringList& paths);

    static std::shared_ptr<FileManager> system();
};

} // namespace ostrel
