// The appearance: the store's forced scheme over the desktop's preference, the window and pane
// palettes from the user's colours, and the status bar's theme menu writing the store and its
// preferences.
#include "ShellFixture.h"

#include "shell/StatusBar.h"
#include "shell/ThemeController.h"
#include "store/StoreAppearance.h"
#include "store/StoreImports.h"
#include "store/StoreItemSelection.h"
#include "ui/CommandIds.h"

#include <QActionGroup>
#include <QApplication>
#include <QMenu>
#include <QSettings>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace ostrel;
using ostrel::test::ShellFixture;
using Scheme = ColorScheme;

namespace {

// Section titles are separators with a text; the brackets tell "[Light Background]" from an item
// that might carry the same words.
QStringList menuTexts(QMenu* menu) {
    QStringList texts;
    for (QAction* action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("[%1]").arg(action->text()) : action->text());
    return texts;
}

// Returns nullptr when no item has the text. Callers that go on to trigger() or isChecked()
// therefore need an item that the current menu really has.
QAction* item(QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions())
        if (!action->isSeparator() && action->text() == text) return action;
    return nullptr;
}

} // namespace

TEST(Theme, ForcedSchemeWinsOverTheDesktopAndRecoloursTheWindow) {
    ShellFixture f([](QSettings& prefs) {
        prefs.setValue(QStringLiteral("lightBackgroundHex"), QStringLiteral("F5EFE1"));
    });
    // Nothing has been forced yet, so this is the desktop's light preference showing through.
    EXPECT_FALSE(f.theme->dark());
    EXPECT_EQ(f.window->windowPalette().ground, colorFromHex(u"F5EFE1"));
    EXPECT_EQ(f.theme->contentPalette().ground, QColor(Qt::white)); // panes stay white in light

    f.system.setPrefersDark(true); // following the desktop
    EXPECT_TRUE(f.theme->dark());
    EXPECT_EQ(f.window->windowPalette().ground, colorFromHex(u"12151a")); // the dark ground is never replaced
    // The application palette is shared by the whole process, so the scheme reaches widgets
    // outside the main window too.
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), colorFromHex(u"12151a"));

    // The desktop still prefers dark from the step above, so a light result can only come from the
    // forced scheme.
    f.store->appearance().setForcedScheme(Scheme::light);
    EXPECT_FALSE(f.theme->dark());
    f.store->appearance().setAccentHex(QStringLiteral("F59E0B"));
    EXPECT_EQ(f.window->windowPalette().accent, colorFromHex(u"F59E0B"));
    // Clearing the forced scheme falls back to the desktop's preference, which is still dark.
    f.store->appearance().setForcedScheme(std::nullopt);
    EXPECT_TRUE(f.theme->dark());
    f.system.setPrefersDark(false);
}

// The launch's questions and panels show before any store: they take the user's accent, light
// background and forced scheme from the preferences, not the palette's own blue.
TEST(Theme, TheLaunchPaletteComesFromThePreferences) {
    // One launch: the raw preference entries to store, and the palette that must come out of them.
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> prefs;
        Palette expected;
    };
    // With no entries the defaults still apply: ground F4F6F9 and accent 6366F1 over the light
    // palette. The dark case expects an accent but no withGround(), since the light background has
    // no part in it.
    const Case cases[] = {
        {"nothing chosen",
         {},
         Palette::light().withGround(QStringLiteral("F4F6F9")).withAccent(QStringLiteral("6366F1"))},
        {"accent and background",
         {{"accentHex", "F43F5E"}, {"lightBackgroundHex", "F5EFE1"}},
         Palette::light().withGround(QStringLiteral("F5EFE1")).withAccent(QStringLiteral("F43F5E"))},
        {"dark forced",
         {{"accentHex", "14B8A6"}, {"forcedScheme", "dark"}},
         Palette::dark().withAccent(QStringLiteral("14B8A6"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A default QSettings is one store for the whole test program. Clearing it before and
        // after each case keeps an entry such as forcedScheme from leaking into the next case or a
        // later test.
        QSettings prefs;
        prefs.clear();
        for (const auto& [key, value] : c.prefs)
            prefs.setValue(QLatin1String(key), QLatin1String(value));
        EXPECT_EQ(ThemeController::launchPalette(prefs), c.expected);
        prefs.clear();
    }
}

// Every choice is checked twice, in the store's value and in the preferences or the menu, because
// the menu has to change both at once. The menu is fetched again after each change of scheme, as
// its sections depend on it.
TEST(Theme, MenuWritesTheStoreAndItsPreferences) {
    ShellFixture f;
    StatusBar& bar = *f.window->statusStrip();
    EXPECT_EQ(bar.themeSymbol(), QStringLiteral("circle.lefthalf.filled"));
    QMenu* menu = bar.themeMenu();
    // The three defaults: follow the desktop, accent 6366F1 and ground F4F6F9, the same values
    // that the reset at the end must bring back.
    EXPECT_TRUE(item(menu, QStringLiteral("System"))->isChecked());
    EXPECT_TRUE(item(menu, QStringLiteral("Indigo"))->isChecked());
    EXPECT_TRUE(item(menu, QStringLiteral("Cool White"))->isChecked());
    EXPECT_TRUE(menuTexts(menu).contains(QStringLiteral("[Light Background]")));

    item(menu, QStringLiteral("Dark"))->trigger();
    EXPECT_EQ(f.store->forcedScheme(), Scheme::dark);
    EXPECT_EQ(f.store->prefs().value(QStringLiteral("forcedScheme")).toString(), QStringLiteral("dark"));
    EXPECT_EQ(bar.themeSymbol(), QStringLiteral("moon.fill"));
    menu = bar.themeMenu(); // built again for the dark window: no light background section
    EXPECT_FALSE(menuTexts(menu).contains(QStringLiteral("[Light Background]")));
    EXPECT_EQ(item(menu, QStringLiteral("Cream")), nullptr);

    item(menu, QStringLiteral("Teal"))->trigger();
    EXPECT_EQ(f.store->accentHex(), QStringLiteral("14B8A6"));
    EXPECT_EQ(f.store->prefs().value(QStringLiteral("accentHex")).toString(), QStringLiteral("14B8A6"));

    item(menu, QStringLiteral("Light"))->trigger();
    // "Cream" exists only in the light menu. Looked up in the menu fetched while dark it would be
    // nullptr, and trigger() would be called on nothing.
    menu = bar.themeMenu();
    item(menu, QStringLiteral("Cream"))->trigger();
    EXPECT_EQ(f.store->lightBackgroundHex(), QStringLiteral("F5EFE1"));

    item(menu, QStringLiteral("System"))->trigger();
    // Following the desktop is stored as a missing key, not as a third value.
    EXPECT_FALSE(f.store->prefs().contains(QStringLiteral("forcedScheme")));

    f.store->appearance().setAccentHex(QStringLiteral("123456")); // not a preset: used, and no accent item is chosen
    menu = bar.themeMenu();
    for (const auto& preset : AppearancePrefs::accentPresets())
        EXPECT_FALSE(item(menu, preset.name)->isChecked());
    // At this point the accent is 123456 and the background is Cream, so the first two checks
    // below would fail if the reset left either one alone.
    item(menu, QStringLiteral("Reset to Defaults"))->trigger();
    EXPECT_EQ(f.store->accentHex(), QStringLiteral("6366F1"));
    EXPECT_EQ(f.store->lightBackgroundHex(), QStringLiteral("F4F6F9"));
    EXPECT_EQ(f.store->forcedScheme(), std::nullopt);
}

TEST(StatusBar, CountsTheSelectionAndDisablesRebuildWhileViewOnly) {
    ShellFixture f;
    StatusBar& bar = *f.window->statusStrip();
    f.window->show();
    EXPECT_EQ(bar.statsText(), QString());
    QSet<QString> many;
    // The ids run from "0" to "1499", enough to reach four digits, where a grouped number would
    // get a separator.
    for (int i = 0; i < 1500; ++i)
        many.insert(QString::number(i));
    f.store->itemSelection().setSelectedIDs(many);
    EXPECT_EQ(bar.statsText(), QStringLiteral("1500 selected")); // no digit grouping
    // An import adds its text in front of the selection's instead of replacing it. The busy state
    // is ended again before the button checks.
    f.store->imports().beginImportBusy();
    EXPECT_EQ(bar.statsText(), QStringLiteral("Importing… · 1500 selected"));
    f.store->imports().endImportBusy();

    EXPECT_FALSE(bar.rebuildButton()->isEnabled()); // no rebuild command yet
    int rebuilt = 0;
    // Installing the command is what turns the button on, and a click must run the installed
    // handler exactly once.
    f.window->commands().install(CommandId::rebuildIndexFromFiles, [&] { ++rebuilt; });
    EXPECT_TRUE(bar.rebuildButton()->isEnabled());
    bar.rebuildButton()->click();
    EXPECT_EQ(rebuilt, 1);
    // The command is still installed here, so the view-only reason alone turns rebuild off. Theme,
    // help and reveal stay usable.
    f.store->setViewOnlyReason(LibraryStore::ViewOnlyReason::readOnly);
    EXPECT_FALSE(bar.rebuildButton()->isEnabled());
    EXPECT_TRUE(bar.themeButton()->isEnabled());
    EXPECT_TRUE(bar.helpButton()->isEnabled());
    EXPECT_TRUE(bar.revealButton()->isEnabled());
}
