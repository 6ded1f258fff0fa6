#pragma once

#include "catalog/Enums.h"
#include "store/StoreStates.h"
#include "ui/Palette.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace ostrel {

class LibraryStore;

// Why the grid shows nothing, in the words of the source; the first rule that applies wins.
struct EmptyMessage {
    enum class Actions { none, clearFilters, importAndHelp };
    QString icon; // symbol name
    QString title;
    QString text;
    Actions actions = Actions::none;
    bool firstRun = false; // the help link's wording

    bool operator==(const EmptyMessage&) const = default;
};

// Files dropped on the grid or its empty state are refused while a watched or live folder is shown:
// their items come from the folder on disk.
bool sourceRefusesDrops(const std::optional<Sel>& source);

// `searchText` counts when not empty (untrimmed); `filterActive` is the active filter's isActive.
// While a rebuild from the library's files adds the items back (`rebuild`), that is what the grid says,
// whatever else applies: the library is not empty, its items are on their way.
EmptyMessage emptyMessage(const QString& searchText, bool filterActive, const std::optional<Sel>& source,
                          bool isFirstRun, const std::optional<RebuildProgress>& rebuild = std::nullopt);

// What the grid shows in place of a layout when nothing is displayed: icon, title, text and the
// actions the message offers. Follows the store; keeps no state of its own. Takes file drops with the
// grid's rule: refused on a watched or live folder, else handed on through `filesDropped`.
class EmptyStateView : public QWidget {
    Q_OBJECT
public:
    explicit EmptyStateView(LibraryStore& store, QWidget* parent = nullptr);

    void setThemePalette(const Palette& palette);
    // Reads the store again and rebuilds when the message changed; while hidden, only once it shows
    // (the message follows every search keystroke, and rebuilding restyles its labels).
    void refresh();
    void setVisible(bool visible) override;
    const EmptyMessage& message() const { return message_; }

    QLabel* titleLabel() const { return title_; }
    QLabel* textLabel() const { return text_; }
    // The action buttons now shown, top to bottom and left to right.
    QList<QPushButton*> actionButtons() const;

signals:
    void filesDropped(QList<QUrl> urls);
    void importFilesRequested();
    void addWatchFolderRequested();
    void helpRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void connectNotify(const QMetaMethod& signal) override;

private:
    void rebuild();
    void applyPalette();

    LibraryStore& store_;
    Palette palette_ = Palette::light();
    EmptyMessage message_;
    bool built_ = false;
    bool stale_ = false; // the message or palette changed while hidden
    QLabel* icon_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* text_ = nullptr;
    QWidget* actions_ = nullptr;
    QVBoxLayout* stack_ = nullptr;
};

} // namespace ostrel
