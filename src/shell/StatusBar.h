#pragma once

#include "ui/Palette.h"

#include <QWidget>

#include <functional>

class QLabel;
class QMenu;
class QToolButton;

namespace ostrel {

class LibraryStore;
class BusySpinner;

// The 26-point strip along the bottom of the main window: "Reveal Library" on the left, the busy state
// (importing, updating the library) and the selected count in the middle, and on the right the rebuild
// button, the theme menu (appearance, accent, light background, reset) and the help button. Reads the
// store; the theme menu writes the store's appearance, which applies at once. No control has a
// shortcut.
class StatusBar : public QWidget {
    Q_OBJECT
public:
    StatusBar(LibraryStore& store, QWidget* parent = nullptr);

    // `dark`: the window's effective appearance; the light-background section shows only while light.
    void setThemePalette(const Palette& palette, bool dark);
    // While another library is being opened (until it is painted) the bar shows "Updating library…".
    void setSwitchingLibrary(bool switching);
    bool switchingLibrary() const { return switchingLibrary_; }
    // The rebuild command; none keeps the button disabled.
    void setRebuildAction(std::function<void()> rebuild);

    QToolButton* revealButton() const { return reveal_; }
    QToolButton* rebuildButton() const { return rebuild_; }
    QToolButton* themeButton() const { return theme_; }
    QToolButton* helpButton() const { return help_; }
    // The theme menu as it is built for the current state (rebuilt each time it opens).
    QMenu* themeMenu();
    QString statsText() const;
    // The symbol the theme button shows for the store's forced scheme.
    QString themeSymbol() const;

signals:
    void revealRequested();
    void helpRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refreshStats();
    void refreshControls();
    void buildThemeMenu();
    void applyPalette();

    LibraryStore& store_;
    Palette palette_ = Palette::light();
    bool dark_ = false;
    bool switchingLibrary_ = false;
    std::function<void()> rebuildAction_;
    QToolButton* reveal_ = nullptr;
    BusySpinner* spinner_ = nullptr;
    QLabel* busy_ = nullptr;
    QWidget* dot_ = nullptr;
    QLabel* selected_ = nullptr;
    QToolButton* rebuild_ = nullptr;
    QToolButton* theme_ = nullptr;
    QToolButton* help_ = nullptr;
    QMenu* menu_ = nullptr;
};

} // namespace ostrel
