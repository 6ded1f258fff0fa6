#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace ostrel {

// The open panels of live folders ("Add", "Relocate", "Relink"). The shell implements them with
// window-modal file dialogs opened by open(), never exec(); tests answer at once or later. Main thread.
class SourcePanels {
public:
    using Chosen = std::function<void(std::optional<QString> path)>;
    virtual ~SourcePanels() = default;
    // A folder; `prompt` is the confirming button, `message` the panel's explanation (may be empty).
    virtual void chooseSourceFolder(const QString& prompt, const QString& message, Chosen chosen) = 0;
    // One file.
    virtual void chooseSourceFile(const QString& prompt, Chosen chosen) = 0;
};

} // namespace ostrel
