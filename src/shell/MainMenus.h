#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <vector>

class QAction;
class QMenu;
class QWidget;

namespace ostrel {

class AppDelegate;
class CommandRegistry;
class LibraryStore;
class MainWindow;
struct MenuEntry;

// The main window's menu bar: File, Edit, View, Arrange and Help, built from the window's command
// registry. Each item runs one registered command (some with an argument: a rating, a board command, a
// recent library); its title, shortcut, check mark and enabled state are the command's, recomputed
// whenever the store publishes a change the commands read, whenever a command is installed and
// whenever a menu opens, so a disabled item can be chosen neither with the mouse nor with its shortcut.
// Items whose command no subsystem installed yet stay disabled. Installs the shell's own commands
// (WindowCommands.h) when made. Main thread.
class MainMenus : public QObject {
    Q_OBJECT
public:
    MainMenus(MainWindow& window, LibraryStore& store, AppDelegate* delegate);

    // The item with that title anywhere in the menus (sub-menus included), or null. For tests.
    QAction* action(const QString& title) const;
    // The first item that runs the command, or null.
    QAction* commandAction(const QString& id) const;
    QMenu* menu(const QString& title) const;
    // The title of the remove item as it reads now.
    QString removeTitle() const;

    void refresh();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // One item or sub-menu and the command whose state it shows.
    struct Placed {
        QAction* action;
        QString command;
        bool titled; // its own title (a star, an Arrange item) instead of the command's
    };

    void place(QMenu* menu, const MenuEntry& entry);
    void rebuildRecent();
    // A one-line or many-line text field (spin boxes and editable combo boxes edit through a line edit
    // of their own, which gets the key).
    static bool isTextField(QWidget* widget);
    // Deletes from the insertion point back to the start of its line, unless the field is read-only.
    static void deleteToLineStart(QWidget* field);

    MainWindow& window_;
    LibraryStore& store_;
    CommandRegistry& commands_;
    QList<QMenu*> menus_;
    std::vector<Placed> placed_;
    QMenu* recent_ = nullptr;
};

} // namespace ostrel
