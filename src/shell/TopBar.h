#pragma once

#include "catalog/Enums.h"
#include "ui/Palette.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QSlider;

namespace ostrel {

class LibraryStore;
class PrimaryToolbarButton;
class SegmentButton;
class ToolbarIconButton;

// The search field of the top bar: a rounded, surface-filled box whose border turns accent while the
// text field has focus, a magnifier, the text field bound to the store's search text and a clear
// button shown while there is text.
class SearchField : public QWidget {
    Q_OBJECT
public:
    SearchField(LibraryStore& store, QWidget* parent);
    void setThemePalette(const Palette& palette);
    QLineEdit* lineEdit() const { return edit_; }
    QWidget* clearButton() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyPalette();
    void syncFromStore();

    LibraryStore& store_;
    Palette palette_ = Palette::light();
    QLabel* icon_ = nullptr;
    QLineEdit* edit_ = nullptr;
    ToolbarIconButton* clear_ = nullptr;
};

// The 52-point strip along the top of the main window: the sidebar toggle, the two-line title, the
// search field, the thumbnail-size slider, the layout switch and the Import button. Reads the store;
// the window's presentation state (sidebar shown, layout, thumbnail size, grid controls) is set by
// the window, and the bar reports the user's choices through its signals. No control has a shortcut.
class TopBar : public QWidget {
    Q_OBJECT
public:
    TopBar(LibraryStore& store, QWidget* parent = nullptr);

    void setThemePalette(const Palette& palette);
    void setSidebarShown(bool shown);
    void setShowGridControls(bool show);
    void setLayoutMode(LayoutMode layout);
    void setThumbSize(double size);
    void setImportEnabled(bool enabled);

    static constexpr int titleMaxWidth = 170;
    static constexpr int titleGapWithSidebar = 126;
    static constexpr double minThumbSize = 110;
    static constexpr double maxThumbSize = 300;

    // For tests and the window.
    QString titleText() const;
    QString countText() const;
    SearchField* searchField() const { return search_; }
    QSlider* sizeSlider() const { return slider_; }
    QWidget* sizeGroup() const { return sizeGroup_; }
    QWidget* layoutSwitch() const { return switchBox_; }
    SegmentButton* segment(LayoutMode mode) const;
    ToolbarIconButton* sidebarToggle() const { return toggle_; }
    PrimaryToolbarButton* importButton() const { return import_; }

signals:
    void sidebarToggleRequested();
    void layoutChosen(LayoutMode layout);
    void thumbSizeChosen(double size);
    void importRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refreshTitle();
    void refreshControls();
    void applyPalette();

    LibraryStore& store_;
    Palette palette_ = Palette::light();
    bool sidebarShown_ = true;
    bool showGridControls_ = true;
    LayoutMode layout_ = LayoutMode::grid;

    ToolbarIconButton* toggle_ = nullptr;
    QWidget* gap_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* count_ = nullptr;
    QWidget* titleBlock_ = nullptr;
    QWidget* searchBox_ = nullptr;
    SearchField* search_ = nullptr;
    QWidget* switchBox_ = nullptr;
    QWidget* sizeGroup_ = nullptr;
    QLabel* sizeIcon_ = nullptr;
    QSlider* slider_ = nullptr;
    QWidget* switch_ = nullptr;
    SegmentButton* segments_[3] = {};
    PrimaryToolbarButton* import_ = nullptr;
};

} // namespace ostrel
