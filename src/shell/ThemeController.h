#pragma once

#include "ui/Palette.h"

#include <QObject>

class QPalette;
class QSettings;

namespace ostrel {

class LibraryStore;
class SystemAppearance;

// Applies the appearance to the whole application: the store's forced scheme when set, else the
// desktop's preference. The effective scheme, the user's accent and light background give the main
// window's palette and the content panes' palette; the application's QPalette follows the same colours
// so menus, dialogs and fields match. Every change of the store's appearance or of the desktop's
// preference applies at once and emits changed(). Main thread.
class ThemeController : public QObject {
    Q_OBJECT
public:
    ThemeController(LibraryStore& store, SystemAppearance& system, QObject* parent = nullptr);

    bool dark() const { return dark_; }
    bool reduceMotion() const;
    // The main window's palette (bars, sidebar) and the content panes' palette.
    Palette windowPalette() const;
    Palette contentPalette() const;

    // The QPalette of widgets drawn on `palette` (the application's and the panes').
    static QPalette qtPalette(const Palette& palette, bool dark);
    // The palette of what shows before the library's store exists (the launch's questions and panels):
    // the user's accent and light background from the preferences, dark only when the user chose the
    // dark scheme (the desktop's own preference is asked later, without waiting).
    static Palette launchPalette(QSettings& prefs);

signals:
    void changed();

private:
    void apply();

    LibraryStore& store_;
    SystemAppearance& system_;
    bool dark_ = false;
};

} // namespace ostrel
