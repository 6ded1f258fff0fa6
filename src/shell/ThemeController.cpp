/*
 * Works out whether the application is dark and spreads the result. Both inputs, the store's
 * appearance and the desktop's, lead to apply(), which settles dark_, sets the application's
 * QPalette and then emits changed(). Listeners then ask for windowPalette() or contentPalette(),
 * which are computed from dark_ and the store on each call, so nothing but dark_ is cached.
 */
#include "shell/ThemeController.h"

#include "platform/SystemAppearance.h"
#include "store/LibraryStore.h"
#include "store/StoreAppearance.h"

#include <QApplication>
#include <QPalette>

namespace ostrel {

ThemeController::ThemeController(LibraryStore& store, SystemAppearance& system, QObject* parent)
    : QObject(parent), store_(store), system_(system) {
    connect(&store_, &LibraryStore::appearanceChanged, this, &ThemeController::apply);
    connect(&system_, &SystemAppearance::changed, this, &ThemeController::apply);
    // No one can be connected yet, so this first changed() goes unheard; owners read the palettes
    // themselves after construction.
    apply();
}

bool ThemeController::reduceMotion() const {
    return system_.reduceMotion();
}

Palette ThemeController::windowPalette() const {
    // The qualifier is needed: a bare windowPalette would find this member instead of the free
    // function.
    return ostrel::windowPalette(dark_, store_.lightBackgroundHex(), store_.accentHex());
}

Palette ThemeController::contentPalette() const {
    return contentSurfacePalette(dark_, store_.accentHex());
}

QPalette ThemeController::qtPalette(const Palette& p, bool dark) {
    QPalette qp;
    qp.setColor(QPalette::Window, p.ground);
    qp.setColor(QPalette::WindowText, p.ink);
    qp.setColor(QPalette::Base, dark ? p.surface : QColor(Qt::white));
    qp.setColor(QPalette::AlternateBase, p.surface2);
    qp.setColor(QPalette::Text, p.ink);
    qp.setColor(QPalette::PlaceholderText, p.faint);
    qp.setColor(QPalette::Button, dark ? p.surface2 : p.surface);
    qp.setColor(QPalette::ButtonText, p.ink);
    qp.setColor(QPalette::BrightText, readableForeground(p.hard));
    qp.setColor(QPalette::Highlight, p.accent);
    qp.setColor(QPalette::HighlightedText, readableForeground(p.accent));
    qp.setColor(QPalette::ToolTipBase, p.surface);
    qp.setColor(QPalette::ToolTipText, p.ink);
    qp.setColor(QPalette::Link, p.accent);
    qp.setColor(QPalette::Light, p.surface);
    qp.setColor(QPalette::Midlight, p.surface2);
    qp.setColor(QPalette::Mid, p.lineStrong);
    qp.setColor(QPalette::Dark, p.lineStrong);
    qp.setColor(QPalette::Shadow, dark ? QColor(0, 0, 0) : p.lineStrong);
    // setColor without a group writes all groups, so the Disabled overrides must come after the
    // plain calls or be overwritten.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        qp.setColor(QPalette::Disabled, role, p.faint);
    qp.setColor(QPalette::Disabled, QPalette::Highlight, p.lineStrong);
    return qp;
}

Palette ThemeController::launchPalette(QSettings& prefs) {
    const Appearance appearance(prefs);
    return ostrel::windowPalette(appearance.forcedScheme() == ColorScheme::dark,
                                 appearance.lightBackgroundHex(), appearance.accentHex());
}

void ThemeController::apply() {
    const auto forced = store_.forcedScheme();
    // A forced scheme wins, even light over a dark desktop. dark_ must be set before
    // windowPalette() below, which reads it.
    dark_ = forced ? *forced == ColorScheme::dark : system_.prefersDark();
    // The widget palette is skipped when the running application is not a QApplication, as in a
    // program without widgets.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        QApplication::setPalette(qtPalette(windowPalette(), dark_));
    emit changed();
}

} // namespace ostrel
