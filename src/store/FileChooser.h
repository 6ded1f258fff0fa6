#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace ostrel {

// The open panel the import commands and the source folders show. The shell implements it with a
// window-modal file dialog opened by open(), never exec(); tests answer at once or later. Main thread only.
class FileChooser {
public:
    struct Request {
        bool folders = false; // folders can be chosen and files can't; otherwise files only
        bool multiple = true; // several entries at once
        QString acceptLabel;  // the button that confirms ("Import")
        QString message{};    // what the panel asks, when it says more than its button (may be empty)
        bool operator==(const Request&) const = default;
    };
    // The panel that asks where a watched, hot or live folder named `folderName` went.
    static Request relocation(const QString& folderName) {
        return {.folders = true,
                .multiple = false,
                .acceptLabel = QStringLiteral("Relocate"),
                .message =
                    QStringLiteral("Choose the new location of “") + folderName + QStringLiteral("”.")};
    }
    // The chosen paths in the panel's order; empty when the panel was cancelled.
    using Chosen = std::function<void(const QStringList& paths)>;

    virtual ~FileChooser() = default;
    // Shows the panel; calls `chosen` exactly once, later or at once.
    virtual void choose(const Request& request, Chosen chosen) = 0;
};

} // namespace ostrel
