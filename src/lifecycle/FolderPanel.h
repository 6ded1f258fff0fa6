#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace ostrel {

// The panel that asks for a folder: choosing an existing one ("Open Library") or naming a new one
// ("New Library"). The shell implements it with a window-modal QFileDialog opened by open(), never
// exec(); tests answer at once or later. Main thread only.
class FolderPanel {
public:
    struct Request {
        QString title;        // "Open Library", "New Library"
        QString prompt;       // the confirming button: "Open", "Create"
        QString proposedName; // a save panel's proposed name; empty for an open panel
        bool save = false;    // true: name a new folder (a save panel); false: choose an existing folder
        bool canCreateFolders = true;
    };
    using Chosen = std::function<void(std::optional<QString> folder)>;

    virtual ~FolderPanel() = default;
    // Calls `chosen` exactly once, with the absolute path chosen, or nothing when cancelled.
    virtual void chooseFolder(const Request& request, Chosen chosen) = 0;
};

} // namespace ostrel
