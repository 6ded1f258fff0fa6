#include "app/FilePanels.h"

#include "ui/DialogStyle.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QListView>
#include <QTreeView>

#include <memory>
#include <optional>

namespace ostrel {

namespace {

// The folder a person typed into a folder dialog's name field, resolved against the folder shown; none
// when the field is empty, names several folders or names no folder.
std::optional<QString> typedFolder(QFileDialog* dialog) {
    if (dialog->fileMode() != QFileDialog::Directory) return std::nullopt;
    const auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (!field) return std::nullopt;
    const QString text = field->text().trimmed();
    if (text.isEmpty() || text.contains(u'"')) return std::nullopt;
    const QString path = QDir::cleanPath(dialog->directory().absoluteFilePath(text));
    if (!QFileInfo(path).isDir()) return std::nullopt;
    return path;
}

// Calls `done` exactly once: with the dialog's answer, or with nothing when the dialog goes without
// one (closed, or destroyed with its window).
//
// A folder typed into the name field is the answer, whatever the list shows as selected: the list's
// model fills in on a thread of its own, and the field's completion selects what is listed so far, so
// on a slow disk the selection could still be the typed folder's parent when the dialog accepted.
// Otherwise the answer is the list the dialog validated when it accepted (filesSelected).
template <class Done> void openDialog(QFileDialog* dialog, Done done) {
    auto answered = std::make_shared<bool>(false);
    auto accepted = std::make_shared<std::optional<QStringList>>();
    QObject::connect(dialog, &QFileDialog::filesSelected, dialog,
                     [dialog, accepted](const QStringList& files) {
                         if (*accepted) return;
                         if (const auto typed = typedFolder(dialog))
                             *accepted = QStringList{*typed};
                         else
                             *accepted = files;
                     });
    auto finish = [dialog, answered, accepted, done](bool ok) {
        if (*answered) return;
        *answered = true;
        done(ok ? accepted->value_or(dialog->selectedFiles()) : QStringList());
        dialog->deleteLater();
    };
    QObject::connect(dialog, &QFileDialog::finished, dialog,
                     [finish](int result) { finish(result == QDialog::Accepted); });
    dialog->setWindowModality(Qt::WindowModal);
    // The program's dialog look in the theme the window shows (the application palette follows it).
    const bool dark = QApplication::palette().color(QPalette::Window).lightnessF() < 0.5;
    DialogStyle::apply(dialog, dark ? Palette::dark() : Palette::light());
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

void FilePanels::chooseSourceFolder(const QString& prompt, const QString& message, SourcePanels::Chosen chosen) {
    auto* dialog = new QFileDialog(window_, prompt);
    dialog->setLabelText(QFileDialog::Accept, prompt);
    // The panel's explanation shows as its title: the dialog has no message area of its own.
    if (!message.isEmpty()) dialog->setWindowTitle(message);
    dialog->setDirectory(QDir::homePath());
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    openDialog(dialog, [chosen](const QStringList& paths) {
        chosen(paths.isEmpty() ? std::nullopt : std::optional<QString>(paths.first()));
    });
}

void FilePanels::chooseSourceFile(const QString& prompt, SourcePanels::Chosen chosen) {
    auto* dialog = new QFileDialog(window_, prompt);
    dialog->setLabelText(QFileDialog::Accept, prompt);
    dialog->setDirectory(QDir::homePath());
    dialog->setFileMode(QFileDialog::ExistingFile);
    openDialog(dialog, [chosen](const QStringList& paths) {
        chosen(paths.isEmpty() ? std::nullopt : std::optional<QString>(paths.first()));
    });
}

} // namespace ostrel
