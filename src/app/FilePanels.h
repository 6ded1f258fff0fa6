#pragma once

#include "lifecycle/FolderPanel.h"
#include "sources/SourcePanels.h"
#include "store/FileChooser.h"

#include <QPointer>
#include <QWidget>

namespace ostrel {

// The open and save panels of the import commands and the library flows: window-modal file dialogs
// over the main window, opened with open() so no operation waits in a nested event loop.
class FilePanels : public FileChooser, public FolderPanel, public SourcePanels {
public:
    explicit FilePanels(QWidget* window) : window_(window) {}

    void choose(const FileChooser::Request& request, FileChooser::Chosen chosen) override;
    void chooseFolder(const FolderPanel::Request& request, FolderPanel::Chosen chosen) override;
    void chooseSourceFolder(const QString& prompt, const QString& message, SourcePanels::Chosen chosen) override;
    void chooseSourceFile(const QString& prompt, SourcePanels::Chosen chosen) override;

private:
    QPointer<QWidget> window_;
};

} // namespace ostrel
