#include "app/FilePanels.h"

#include "platform/FileChooserPortal.h"
#include "ui/DialogStyle.h"
#include "ui/Icons.h"

#include <QAbstractFileIconProvider>
#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHash>
#include <QLineEdit>
#include <QListView>
#include <QMimeDatabase>
#include <QToolButton>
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

// The program's symbols for the places and files Qt's dialog lists, in the dialog's text colour. The
// dialog's file model asks from a thread of its own, so every icon is made beforehand, on the main
// thread, and the entries are told apart by name only (reading files would be slow, too).
class PanelIcons : public QAbstractFileIconProvider {
public:
    explicit PanelIcons(const QColor& color) {
        for (const char* name : {"externaldrive", "trash", "folder", "doc", "photo", "play.fill", "waveform",
                                 "textformat", "cube", "doc.richtext", "doc.text"})
            icons_.insert(QLatin1String(name), Icons::icon(QLatin1String(name), color, 16));
    }

    QIcon icon(IconType type) const override {
        switch (type) {
        case Computer:
        case Drive:
        case Network:
            return symbol("externaldrive");
        case Trashcan:
            return symbol("trash");
        case Desktop:
        case Folder:
            return symbol("folder");
        case File:
            break;
        }
        return symbol("doc");
    }

    QIcon icon(const QFileInfo& info) const override {
        if (info.isRoot()) return symbol("externaldrive");
        if (info.isDir()) return symbol("folder");
        const QString mime = QMimeDatabase().mimeTypeForFile(info, QMimeDatabase::MatchExtension).name();
        const QString family = mime.section(u'/', 0, 0);
        if (family == QLatin1String("image")) return symbol("photo");
        if (family == QLatin1String("video")) return symbol("play.fill");
        if (family == QLatin1String("audio")) return symbol("waveform");
        if (family == QLatin1String("font")) return symbol("textformat");
        if (family == QLatin1String("model")) return symbol("cube");
        if (mime == QLatin1String("application/pdf")) return symbol("doc.richtext");
        if (family == QLatin1String("text")) return symbol("doc.text");
        return symbol("doc");
    }

private:
    QIcon symbol(const char* name) const { return icons_.value(QLatin1String(name)); }

    QHash<QString, QIcon> icons_; // read-only once made
};

struct IconKeeper : QObject {
    IconKeeper(const QColor& color, QObject* parent) : QObject(parent), icons(color) {}
    PanelIcons icons;
};

// Qt's own dialog in the program's look, once its widgets exist: the program's symbols on its tool
// buttons and for the entries it lists. Nothing to do where the platform theme showed the desktop's
// dialog instead (its widgets are never made).
void dressWidgets(QFileDialog* dialog, const Palette& palette) {
    if (!dialog->findChild<QListView*>(QStringLiteral("listView"))) return;
    const QColor ink = withOpacity(palette.ink, 0.8);
    // Kept by a child made after the dialog's file model, so it goes after the model and its thread.
    auto* keeper = new IconKeeper(ink, dialog);
    dialog->setIconProvider(&keeper->icons);
    const std::pair<const char*, const char*> buttons[] = {
        {"backButton", "chevron.left"},        {"forwardButton", "chevron.right"},
        {"toParentButton", "chevron.up"},      {"newFolderButton", "folder.badge.plus"},
        {"listModeButton", "square.grid.2x2"}, {"detailModeButton", "list.bullet"},
    };
    for (const auto& [name, symbol] : buttons)
        if (auto* button = dialog->findChild<QToolButton*>(QLatin1String(name)))
            button->setIcon(Icons::icon(QLatin1String(symbol), ink, 16, withOpacity(palette.ink, 0.3)));
}

// Calls `done` exactly once with the dialog's answer, or with nothing when it is cancelled.
//
// A folder typed into the name field is the answer, whatever the list shows as selected: the list's
// model fills in on a thread of its own, and the field's completion selects what is listed so far, so
// on a slow disk the selection could still be the typed folder's parent when the dialog accepted.
// Otherwise the answer is the list the dialog validated when it accepted (filesSelected).
void showDialog(QFileDialog* dialog, const Palette& palette, std::function<void(const QStringList&)> done) {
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
    // Faces, colours and the confirming button in the accent, as every dialog of the program.
    DialogStyle::apply(dialog, palette);
    dialog->open();
    dressWidgets(dialog, palette);
}

} // namespace

// While the desktop's chooser is up the program takes no input, as it would under a window-modal
// dialog of its own: the chooser is another program's window, so nothing of ours would otherwise stop
// a second import or a library switch from starting under it.
class FilePanels::InputHold : public QObject {
public:
    InputHold() { qApp->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Shortcut:
            return true; // menu items and shortcuts of any object
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::Drop:
        case QEvent::TouchBegin:
            return watched->isWidgetType();
        default:
            return false;
        }
    }
};

FilePanels::FilePanels(QWidget* window, std::unique_ptr<FileChooserPortal> desktop)
    : window_(window), desktop_(std::move(desktop)) {}

FilePanels::~FilePanels() = default;

void FilePanels::choose(const FileChooser::Request& request, FileChooser::Chosen chosen) {
    Panel panel;
    panel.title = request.message.isEmpty() ? request.acceptLabel : request.message;
    panel.acceptLabel = request.acceptLabel;
    panel.mode = request.folders ? Panel::Mode::folders : Panel::Mode::files;
    panel.multiple = request.multiple;
    open(panel, [chosen](const QStringList& paths) { chosen(paths); });
}

void FilePanels::chooseFolder(const FolderPanel::Request& request, FolderPanel::Chosen chosen) {
    Panel panel;
    panel.title = request.title;
    panel.acceptLabel = request.prompt;
    panel.mode = request.save ? Panel::Mode::newFolder : Panel::Mode::folders;
    panel.proposedName = request.proposedName;
    open(panel, [chosen](const QStringList& paths) {
        chosen(paths.isEmpty() ? std::nullopt : std::optional<QString>(paths.first()));
    });
}

void FilePanels::chooseSourceFolder(const QString& prompt, const QString& message, SourcePanels::Chosen chosen) {
    Panel panel;
    panel.title = message.isEmpty() ? prompt : message;
    panel.acceptLabel = prompt;
    panel.mode = Panel::Mode::folders;
    open(panel, [chosen](const QStringList& paths) {
        chosen(paths.isEmpty() ? std::nullopt : std::optional<QString>(paths.first()));
    });
}

void FilePanels::chooseSourceFile(const QString& prompt, SourcePanels::Chosen chosen) {
    Panel panel;
    panel.title = prompt;
    panel.acceptLabel = prompt;
    panel.mode = Panel::Mode::files;
    open(panel, [chosen](const QStringList& paths) {
        chosen(paths.isEmpty() ? std::nullopt : std::optional<QString>(paths.first()));
    });
}

void FilePanels::open(const Panel& panel, std::function<void(const QStringList&)> done) {
    if (!desktop_ || desktop_->isOpen()) {
        openDialog(panel, std::move(done));
        return;
    }
    FileChooserPortal::Request request;
    request.title = panel.title;
    request.acceptLabel = panel.acceptLabel;
    request.folders = panel.mode == Panel::Mode::folders;
    request.multiple = panel.multiple;
    request.save = panel.mode == Panel::Mode::newFolder;
    request.proposedName = panel.proposedName;
    request.folder = QDir::homePath();
    if (window_) request.parentWindow = FileChooserPortal::windowHandle(window_->window()->windowHandle());
    hold_ = std::make_unique<InputHold>();
    desktop_->open(request, [this, panel, done = std::move(done)](FileChooserPortal::Outcome outcome,
                                                                  const QStringList& paths) {
        hold_.reset();
        if (outcome == FileChooserPortal::Outcome::unavailable)
            openDialog(panel, done);
        else
            done(paths);
    });
}

void FilePanels::openDialog(const Panel& panel, std::function<void(const QStringList&)> done) {
    auto* dialog = new QFileDialog(window_, panel.title);
    dialog->setLabelText(QFileDialog::Accept, panel.acceptLabel);
    dialog->setDirectory(QDir::homePath());
    switch (panel.mode) {
    case Panel::Mode::newFolder:
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->selectFile(panel.proposedName);
        break;
    case Panel::Mode::folders:
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly, true);
        if (panel.multiple) {
            // Choosing several folders at once needs Qt's own dialog with multi-selection views.
            dialog->setOption(QFileDialog::DontUseNativeDialog, true);
            for (auto* view : dialog->findChildren<QListView*>())
                view->setSelectionMode(QAbstractItemView::ExtendedSelection);
            for (auto* view : dialog->findChildren<QTreeView*>())
                view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        }
        break;
    case Panel::Mode::files:
        dialog->setFileMode(panel.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        break;
    }
    showDialog(dialog, palette_, std::move(done));
}

} // namespace ostrel
