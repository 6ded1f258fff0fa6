#include "app/FilePanels.h"

#include <QDir>
#include <QFileDialog>
#include <QListView>
#include <QTreeView>

#include <memory>

namespace ostrel {

namespace {

// Calls `done` exactly once: with the dialog's answer, or with nothing when the dialog goes without
// one (closed, or destroyed with its window).
template <class Done> void openDialog(QFileDialog* dialog, Done done) {
    auto answered = std::make_shared<bool>(false);
    auto finish = [dialog, answered, done](bool accepted) {
        if (*answered) return;
        *answered = true;
        done(accepted ? dialog->selectedFiles() : QStringList());
        dialog->deleteLater();
    };
    QObject::connect(dialog, &QFileDialog::finished, dialog, [finish](int result) {
        finish(result == QDialog::Accepted);
    });
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
}

} // namespace

void FilePanels::choose(const FileChooser::Request& request, FileChooser::Chosen chosen) {
    auto* dialog = new QFileDialog(window_, request.acceptLabel);
    dialog->setLabelText(QFileDialog::Accept, request.acceptLabel);
    dialog->setDirectory(QDir::homePath());
    if (request.folders) {
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly, true);
        if (request.multiple) {
            // Choosing several folders at once needs Qt's own dialog with multi-selection views.
            dialog->setOption(QFileDialog::DontUseNativeDialog, true);
            for (auto* view : dialog->findChildren<QListView*>())
                view->setSelectionMode(QAbstractItemView::ExtendedSelection);
            for (auto* view : dialog->findChildren<QTreeView*>())
                view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        }
    } else {
        dialog->setFileMode(request.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    openDialog(dialog, [chosen](const QStringList& paths) { chosen(paths); });
}

void FilePanels::chooseFolder(const FolderPanel::Request& request, FolderPanel::Chosen chosen) {
    auto* dialog = new QFileDialog(window_, request.title);
    dialog->setLabelText(QFileDialog::Accept, request.prompt);
    dialog->setDirectory(QDir::homePath());
    if (request.save) {
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->selectFile(request.proposedName);
    } else {
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly, true);
    }
    openDialog(dialog, [chosen](const QStringList& paths) {
        if (paths.isEmpty())
            chosen(std::nullopt);
        else
            chosen(paths.first());
    });
}

} // namespace ostrel
