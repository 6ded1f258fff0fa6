// The domains that keep their own state tell the views through the store: each change made through a
// domain fires the store's signal of the same name once, and the store's getter shows the new value.
#include "catalog/LibraryDatabase.h"
#include "store/LibraryStore.h"
#include "store/StoreAppearance.h"
#include "store/StoreCollections.h"
#include "store/StoreDeletion.h"
#include "store/StoreItemEdits.h"
#include "store/StoreLineage.h"
#include "store/StoreMemberships.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace ostrel;

namespace {

// Runs a table of rows through one parameterised test. Each row pairs a signal with a change and a
// check: the check must fail on a fresh store, then the change runs, and the signal count and the
// check are read straight afterwards. The fixture builds a new store in its own temporary
// directory for each row, so rows cannot affect each other. A separate test destroys one store and
// opens another with the same options, to see what was written to disk.
struct Relay {
    const char* name;
    // Held as a member pointer, so a renamed signal fails to compile; only signals without
    // arguments fit the type.
    void (LibraryStore::*signal)();
    std::function<void(LibraryStore&)> change;
    std::function<bool(const LibraryStore&)> shown;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Relay's namespace;
// without it a failure would print the struct's raw bytes.
void PrintTo(const Relay& relay, std::ostream* out) {
    *out << relay.name;
}

class DomainSignals : public ::testing::TestWithParam<Relay> {
protected:
    // Declared before the store, and so destroyed after it: the store closes before its directory
    // is removed.
    QTemporaryDir dir;
    std::unique_ptr<LibraryStore> store;

    void SetUp() override {
        StoreOptions options;
        options.libraryPath = dir.filePath(QStringLiteral("Library"));
        options.settingsFile = dir.filePath(QStringLiteral("prefs.ini"));
        store = std::make_unique<LibraryStore>(options);
    }
};

TEST_P(DomainSignals, AChangeThroughTheDomainIsToldOnceAndShownByTheStore) {
    const Relay& relay = GetParam();
    // Shows that the final check passes because of the change and not because of a default.
    ASSERT_FALSE(relay.shown(*store));
    int told = 0;
    // Connected after construction, so signals sent while the store starts up are not counted.
    QObject::connect(store.get(), relay.signal, store.get(), [&] { ++told; });
    relay.change(*store);
    // No event loop runs in between, so a signal sent later would count as 0 here, and a repeated
    // one as 2.
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(relay.shown(*store));
}

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Domains, DomainSignals,
    ::testing::Values(
        Relay{"accent", &LibraryStore::appearanceChanged,
              [](LibraryStore& s) { s.appearance().setAccentHex(QStringLiteral("112233")); },
              [](const LibraryStore& s) { return s.accentHex() == QStringLiteral("112233"); }},
        Relay{"canvas_background", &LibraryStore::appearanceChanged,
              [](LibraryStore& s) { s.appearance().setCanvasBackground(QStringLiteral("plain")); },
              [](const LibraryStore& s) { return s.canvasBackground() == QStringLiteral("plain"); }},
        Relay{"forced_scheme", &LibraryStore::appearanceChanged,
              [](LibraryStore& s) { s.appearance().setForcedScheme(ColorScheme::dark); },
              [](const LibraryStore& s) { return s.forcedScheme() == ColorScheme::dark; }},
        Relay{"lineage_item", &LibraryStore::lineageAssetIDChanged,
              [](LibraryStore& s) { s.lineage().setLineageAssetID(QStringLiteral("i1")); },
              [](const LibraryStore& s) { return s.lineageAssetID() == QStringLiteral("i1"); }},
        Relay{"prompt_snippet", &LibraryStore::promptSnippetsChanged,
              [](LibraryStore& s) { s.itemEdits().addSnippet(QStringLiteral("golden hour")); },
              [](const LibraryStore& s) {
                  // The size is tested first because this also runs on a fresh store, where there
                  // is no element 0 to read.
                  return s.promptSnippets().size() == 1 &&
                         s.promptSnippets()[0].text == QStringLiteral("golden hour");
              }},
        Relay{
            "remove_from_all_request", &LibraryStore::pendingRemoveAllChanged,
            [](LibraryStore& s) { s.memberships().requestRemoveFromAllCollections({QStringLiteral("i1")}); },
            [](const LibraryStore& s) {
                // The request is tested before it is dereferenced, as none is pending on the first
                // call.
                return s.pendingRemoveAll() && s.pendingRemoveAll()->ids == QStringList{QStringLiteral("i1")};
            }},
        Relay{"delete_request", &LibraryStore::pendingDeleteChanged,
              [](LibraryStore& s) { s.deletion().requestDeleteFromLibrary({QStringLiteral("i1")}); },
              [](const LibraryStore& s) {
                  return s.pendingDelete() && s.pendingDelete()->ids == QStringList{QStringLiteral("i1")};
              }},
        // Renaming a collection that a board shows as a sub-board tile relabels the tile.
        Relay{"subboard_labels", &LibraryStore::subboardLabelsRevisionChanged,
              [](LibraryStore& s) {
                  // The counter is already connected here, so adding the two collections must not
                  // fire the signal.
                  const QString board = s.collections().addFolder(QStringLiteral("Board"), std::nullopt);
                  const QString child = s.collections().addFolder(QStringLiteral("Child"), board);
                  // The tile is written straight into the catalog: it lies on the board, carries
                  // the child's old name and keeps the child's id in extra.
                  s.db()->dbQueue().write([&](sql::Connection& c) {
                      c.execute(QStringLiteral("INSERT INTO canvasElement (id, collectionId, kind, text, extra) "
                                               "VALUES ('tile', ?, 'subboard', 'Child', ?)"),
                                {board, child});
                  });
                  s.collections().renameFolder(child, QStringLiteral("Renamed"));
              },
              [](const LibraryStore& s) { return s.subboardLabelsRevision() == 1; }}),
    [](const auto& info) { return std::string(info.param.name); });

// What the appearance domain read at start-up is what the store shows, and a second store over the
// same preferences shows what the first one changed.
TEST(DomainState, AppearanceSurvivesIntoTheNextStore) {
    QTemporaryDir dir;
    StoreOptions options;
    options.libraryPath = dir.filePath(QStringLiteral("Library"));
    options.settingsFile = dir.filePath(QStringLiteral("prefs.ini"));
    {
        // The inner scope destroys the first store before the second opens, so the second can
        // learn the values only from disk.
        LibraryStore first(options);
        // With no preferences file yet this is the default, which makes "grid" below a real
        // change.
        EXPECT_EQ(first.canvasBackground(), QStringLiteral("dots"));
        first.appearance().setCanvasBackground(QStringLiteral("grid"));
        first.appearance().setLightBackgroundHex(QStringLiteral("FFFFFF"));
        first.itemEdits().addSnippet(QStringLiteral("soft light"));
    }
    LibraryStore second(options);
    EXPECT_EQ(second.canvasBackground(), QStringLiteral("grid"));
    EXPECT_EQ(second.lightBackgroundHex(), QStringLiteral("FFFFFF"));
    ASSERT_EQ(second.promptSnippets().size(), 1u);
    EXPECT_EQ(second.promptSnippets()[0].text, QStringLiteral("soft light"));
}

} // namespace
