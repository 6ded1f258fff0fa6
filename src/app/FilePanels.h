#pragma once

#include "lifecycle/FolderPanel.h"
#include "sources/SourcePanels.h"
#include "store/FileChooser.h"
#include "ui/Palette.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

namespace ostrel {

class FileChooserPortal;

// The open and save panels of the import commands, the library flows and the source folders, all
// opened here. The desktop's own chooser comes first when the session offers one (the file-chooser
// portal); otherwise Qt's file dialog, which is itself the desktop's where Qt's platform theme
// provides one, else Qt's own widgets dressed in the program's faces, symbols and colours with the
// confirming button in the user's accent. Either way the panel is window-modal over the main window
// and opened without a nested event loop: the answer arrives in a callback.
class FilePanels : public FileChooser, public FolderPanel, public SourcePanels {
public:
    // One question as the panels ask it.
    struct Panel {
        enum class Mode { files, folders, newFolder };
        QString title{};
        QString acceptLabel{};
        Mode mode = Mode::files;
        bool multiple = false;
        QString proposedName{}; // a new folder's proposed name
        bool operator==(const Panel&) const = default;
    };

    // `desktop`: the desktop's chooser to ask first; none: Qt's dialog only.
    explicit FilePanels(QWidget* window, std::unique_ptr<FileChooserPortal> desktop = nullptr);
    ~FilePanels() override;
    FilePanels(const FilePanels&) = delete;
    FilePanels& operator=(const FilePanels&) = delete;

    // The window's palette (the user's accent and background, the scheme shown), for Qt's dialog.
    void setThemePalette(const Palette& palette) { palette_ = palette; }

    void choose(const FileChooser::Request& request, FileChooser::Chosen chosen) override;
    void chooseFolder(const FolderPanel::Request& request, FolderPanel::Chosen chosen) override;
    void chooseSourceFolder(const QString& prompt, const QString& message, SourcePanels::Chosen chosen) override;
    void chooseSourceFile(const QString& prompt, SourcePanels::Chosen chosen) override;

    // Shows `panel`; `done` runs exactly once with the chosen absolute paths, empty when cancelled.
    void open(const Panel& panel, std::function<void(const QStringList& paths)> done);

private:
    class InputHold;
    void openDialog(const Panel& panel, std::function<void(const QStringList& paths)> done);

    QPointer<QWidget> window_;
    std::unique_ptr<FileChooserPortal> desktop_;
    std::unique_ptr<InputHold> hold_;
    Palette palette_ = Palette::light();
};

} // namespace ostrel
