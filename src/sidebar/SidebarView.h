#pragma once

#include "sidebar/FolderDrop.h"
#include "sidebar/InlineEditController.h"
#include "sidebar/SidebarConfirmations.h"
#include "ui/Palette.h"

#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QMenu;

namespace ostrel {
class LibraryStore;
class FileManager;
} // namespace ostrel

namespace ostrel::sidebar {

class SidebarCollapse;
class SidebarModel;
class SidebarList;

// The File/Board switch at the top of the sidebar: two segments over the store's view mode. Takes
// keyboard focus; Left and Right choose a segment.
class ModeSwitch : public QWidget {
    Q_OBJECT
public:
    ModeSwitch(LibraryStore& store, QWidget* parent = nullptr);
    void setThemePalette(const Palette& palette);
    QSize sizeHint() const override { return {200, 24}; }
    // The segment under a point of the widget: 0 file, 1 board.
    int segmentAt(QPoint pos) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void choose(int segment);
    LibraryStore& store_;
    Palette palette_ = Palette::light();
};

// The one-line editor laid over a row's name while it is renamed. Return, Escape and the end of
// editing (focus moving away, the row going away) reach the controller once, whichever comes first.
class InlineEditor : public QLineEdit {
    Q_OBJECT
public:
    InlineEditor(const EditTarget& target, QWidget* parent);
    const EditTarget& target() const { return target_; }
    bool finished() const { return finished_; }
    // Delivers a commit unless something was delivered already.
    void deliverCommit();
    void deliverCancel();

signals:
    void committed(const ostrel::sidebar::EditTarget& target);
    void cancelled(const ostrel::sidebar::EditTarget& target);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    EditTarget target_;
    bool finished_ = false;
};

// The left column of the main window: the File/Board switch and one list of sections, collections,
// library rows, disk folders, smart filters and tags. Reads the store's published state and calls its
// operations; keeps only presentation state (collapse sets, inline naming, confirmations, drag
// feedback). Main thread.
class SidebarView : public QWidget {
    Q_OBJECT
public:
    SidebarView(LibraryStore& store, QWidget* parent = nullptr);
    ~SidebarView() override;

    void setThemePalette(const Palette& palette);
    const Palette& themePalette() const { return palette_; }
    // Puts in another file manager (a test's); null restores the system's.
    void setFileManager(std::shared_ptr<FileManager> fileManager);

    SidebarModel& model() const { return *model_; }
    SidebarList& list() const { return *list_; }
    ModeSwitch& modeSwitch() const { return *modeSwitch_; }
    InlineEditController& edits() const { return *edits_; }
    SidebarConfirmations& confirmations() const { return *confirmations_; }
    SidebarCollapse& collapse() const { return *collapse_; }
    // The open confirmation dialog, if any.
    QMessageBox* openConfirmation() const { return confirmationBox_; }

    // The context menu of the row at `row`, built as the row's right click shows it (the caller owns
    // it). Null for rows without a menu.
    QMenu* menuForRow(int row, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void announceSelection();
    void syncConfirmationDialog();
    void closeConfirmationDialog();
    void commitPendingEdits();

    LibraryStore& store_;
    Palette palette_;
    std::unique_ptr<SidebarCollapse> collapse_;
    SidebarModel* model_ = nullptr;
    InlineEditController* edits_ = nullptr;
    SidebarConfirmations* confirmations_ = nullptr;
    ModeSwitch* modeSwitch_ = nullptr;
    SidebarList* list_ = nullptr;
    QPointer<QMessageBox> confirmationBox_;
    std::optional<SidebarConfirmations::Kind> confirmationKind_;
    std::shared_ptr<FileManager> fileManager_;
    friend class SidebarList;
};

// The list of rows: clicks, hover, keyboard, context menus, the inline editor's placement, and the drop
// zones and feedback of drags over collection rows.
class SidebarList : public QListView {
    Q_OBJECT
public:
    SidebarList(SidebarView& view, LibraryStore& store, SidebarModel& model);

    // Presentation state read by the delegate.
    const QString& hoveredKey() const { return hoveredKey_; }
    QPoint hoverPos() const { return hoverPos_; }
    const std::optional<DropHint>& dropHint() const { return dropHint_; }
    const std::optional<QString>& dropTarget() const { return dropTarget_; }
    bool dropIsMove() const { return dropIsMove_; }
    InlineEditor* editor() const { return editor_; }
    // The row the inline editor stands over; -1 when none.
    int editorRow() const;
    const Palette& themePalette() const { return view_.palette_; }
    const LibraryStore& store() const { return store_; }
    bool viewOnly() const;

    // What a click at `pos` (viewport coordinates; none: the keyboard) on a row does.
    void activate(int row, std::optional<QPoint> pos);
    // The rectangle of the "+" that a header or a hovered collection row shows, in viewport coordinates.
    QRect addButtonRect(int row) const;
    QRect disclosureRect(int row) const;
    // Where the name of a row starts and ends (the editor's place).
    QRect nameRect(int row) const;
    // The preview drawn under the pointer while a collection is dragged.
    QPixmap dragPreview(const QString& name, const QString& colorHex) const;

    // Places, moves or removes the inline editor after a change of the edit or of the rows.
    void placeEditor();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setHovered(const QString& key, QPoint pos);
    void clearDropFeedback();
    bool updateDropFeedback(QDropEvent* event);
    QString tooltipAt(QPoint pos) const;

    SidebarView& view_;
    LibraryStore& store_;
    SidebarModel& model_;
    QString hoveredKey_;
    QPoint hoverPos_;
    std::optional<DropHint> dropHint_;
    std::optional<QString> dropTarget_;
    bool dropIsMove_ = false;
    int pressedRow_ = -1;
    bool dragStarted_ = false;
    QPointer<InlineEditor> editor_;
};

} // namespace ostrel::sidebar
