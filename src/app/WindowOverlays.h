#pragma once

#include <QObject>
#include <QPointer>

namespace ostrel {

class CompareOverlay;
class CompareTray;
class LibraryStore;
class LineageOverlay;
class MainWindow;
class ThemeController;

// What the main window lays over its panes: the compare tray at the bottom centre of the grid or the
// board (14 above the bottom edge, held back over a hot folder's settings and the duplicates screen),
// and over the whole window the compare overlay while the store's showCompare is set and the lineage
// overlay above it while lineageAssetID is set. The toast stays above both. They are made again with
// the new palette whenever the theme changes; each follows the store by itself. Main thread; a child of
// the window, whose owner deletes it before the window (its filters watch the window's widgets, which
// the window's destruction takes down).
class WindowOverlays : public QObject {
    Q_OBJECT
public:
    WindowOverlays(MainWindow& window, LibraryStore& store, ThemeController& theme);

    CompareTray* tray() const;
    CompareOverlay* compare() const;
    LineageOverlay* lineage() const;

    // Points between the tray's capsule and the bottom edge of its pane.
    static constexpr int trayBottomGap = 14;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void placeTray();
    void stack();

    MainWindow& window_;
    LibraryStore& store_;
    ThemeController& theme_;
    const QObject* detailArea_; // the filtered widgets, compared by address only
    const QObject* trayObject_ = nullptr;
    QPointer<CompareTray> tray_;
    QPointer<CompareOverlay> compare_;
    QPointer<LineageOverlay> lineage_;
};

} // namespace ostrel
