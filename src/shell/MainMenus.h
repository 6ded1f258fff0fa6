#pragma once

#include <QObject>
#include <QPointer>

class QAction;
class QMenu;

namespace ostrel {

class AppDelegate;
class LibraryStore;
class MainWindow;

// The main window's menu bar: File, Edit, View, Arrange and Help. Every item calls one operation of
// the store, of the window, of the delegate or one of the window's commands; titles, check marks and
// enabled states are recomputed whenever the store publishes a change the menus read (and whenever a
// menu opens), so a disabled item can be chosen neither with the mouse nor with its shortcut. Editing
// items are disabled while the library is view-only; items whose command no subsystem provides yet are
// disabled. Main thread.
class MainMenus : public QObject {
    Q_OBJECT
public:
    MainMenus(MainWindow& window, LibraryStore& store, AppDelegate* delegate);

    // The item with that title anywhere in the menus (sub-menus included), or null. For tests.
    QAction* action(const QString& title) const;
    QMenu* menu(const QString& title) const;
    // The title of the remove item as it reads now.
    QString removeTitle() const;

    void refresh();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildFile();
    void buildEdit();
    void buildView();
    void buildArrange();
    void buildHelp();
    void rebuildRecent();
    void find();
    void removeSelection();
    void deleteSelection();

    MainWindow& window_;
    LibraryStore& store_;
    QPointer<AppDelegate> delegate_;
    QList<QMenu*> menus_;

    QAction* importFiles_ = nullptr;
    QAction* importFolder_ = nullptr;
    QAction* capture_ = nullptr;
    QAction* captureAnywhere_ = nullptr;
    QAction* addWatched_ = nullptr;
    QAction* saveSmart_ = nullptr;
    QAction* newLibrary_ = nullptr;
    QAction* openLibrary_ = nullptr;
    QMenu* recent_ = nullptr;
    QAction* rebuild_ = nullptr;
    QAction* backUpBoards_ = nullptr;
    QAction* portable_ = nullptr;
    QAction* promptLibrary_ = nullptr;
    QAction* preview_ = nullptr;
    QAction* selectAll_ = nullptr;
    QAction* compare_ = nullptr;
    QMenu* rate_ = nullptr;
    QAction* remove_ = nullptr;
    QAction* delete_ = nullptr;
    QAction* sidebar_ = nullptr;
    QMenu* arrange_ = nullptr;
};

} // namespace ostrel
