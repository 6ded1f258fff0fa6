// The command registry on its own: declarations, installs, the writability gate, check marks, titles
// that follow state, and the refusals.
#include "ui/CommandRegistry.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

const QString save = QStringLiteral("save");
const QString rate = QStringLiteral("rate");
const QString toggle = QStringLiteral("toggle");

// Declares three commands that each test starts from, none of them installed. Only save sets the
// fourth field, which puts it behind the writable gate; rate leaves it out and ignores the gate.
struct Registry : CommandRegistry {
    Registry() {
        EXPECT_TRUE(declare({save, QStringLiteral("Save…"), Qt::CTRL | Qt::Key_S, true}));
        EXPECT_TRUE(declare({rate, QStringLiteral("Rate"), {}}));
        EXPECT_TRUE(declare({toggle, QStringLiteral("Show Things"), {}, false, true}));
    }
};

} // namespace

TEST(CommandRegistry, DeclaredCommandsAreDisabledUntilInstalledAndKeepTheirOrder) {
    Registry registry;
    // Declaration order, not alphabetical order, which would put rate first.
    EXPECT_EQ(registry.ids(), (QStringList{save, rate, toggle}));
    EXPECT_FALSE(registry.declare({save, QStringLiteral("Again"), {}})); // ids are unique
    EXPECT_FALSE(registry.declare({QString(), QStringLiteral("Nameless"), {}}));
    ASSERT_NE(registry.spec(save), nullptr);
    EXPECT_EQ(registry.spec(save)->shortcut, QKeySequence(Qt::CTRL | Qt::Key_S));
    // Still the first title: the refused second declaration of save changed nothing.
    EXPECT_EQ(registry.text(save), QStringLiteral("Save…"));
    // With no handler there is nothing to run, so even invoke, which skips the enabled check, has
    // to answer false.
    for (const QString& id : registry.ids()) {
        EXPECT_FALSE(registry.isInstalled(id));
        EXPECT_FALSE(registry.isEnabled(id));
        EXPECT_FALSE(registry.trigger(id));
        EXPECT_FALSE(registry.invoke(id));
    }
}

TEST(CommandRegistry, EnabledStateCombinesTheWritableGateAndTheCommandsOwn) {
    Registry registry;
    // The spy has to be connected before install, since it only counts signals sent after its
    // creation.
    QSignalSpy installed(&registry, &CommandRegistry::installed);
    bool writable = true;
    bool ready = true;
    int saved = 0;
    // Both conditions capture locals by reference. The registry must ask them again on each query,
    // so the loop below can change the state without installing again.
    registry.setWritable([&] { return writable; });
    ASSERT_TRUE(registry.install(
        save, [&] { ++saved; }, [&] { return ready; }));
    EXPECT_EQ(installed.count(), 1);
    EXPECT_EQ(installed.at(0).at(0).toString(), save);

    struct Case {
        bool writable, ready, enabled;
    };
    // Either condition alone is enough to disable the command, and trigger answers the same as
    // isEnabled.
    for (const Case& c : {Case{true, true, true}, Case{false, true, false}, Case{true, false, false}}) {
        writable = c.writable;
        ready = c.ready;
        EXPECT_EQ(registry.isEnabled(save), c.enabled) << c.writable << c.ready;
        EXPECT_EQ(registry.trigger(save), c.enabled);
    }
    // Three triggers, one run: the two refused ones never reached the handler.
    EXPECT_EQ(saved, 1);
    // invoke runs an installed command whatever its state, for callers that report the refusal.
    EXPECT_TRUE(registry.invoke(save));
    // The last case left ready false, so this second run shows invoke going past the command's own
    // condition.
    EXPECT_EQ(saved, 2);

    // A command that needs no writable library ignores the gate.
    writable = false;
    ASSERT_TRUE(registry.install(rate, [] {}));
    EXPECT_TRUE(registry.isEnabled(rate));
}

TEST(CommandRegistry, ArgumentsCheckMarksAndTitlesComeFromTheHandler) {
    Registry registry;
    std::vector<int> ratings;
    // Only the action is filled in; the empty slots do not keep the command from being triggered.
    // The second argument of trigger reaches the action as a QVariant.
    ASSERT_TRUE(registry.install(
        rate, {[&](const QVariant& value) { ratings.push_back(value.toInt()); }, {}, {}, {}}));
    registry.trigger(rate, 4);
    registry.trigger(rate, 0);
    EXPECT_EQ(ratings, (std::vector<int>{4, 0}));

    bool shown = false;
    // The check mark and title are computed from shown when asked for, so a single trigger changes
    // both and no separate update call is needed.
    ASSERT_TRUE(registry.install(
        toggle, {[&](const QVariant&) { shown = !shown; },
                 {},
                 [&] { return shown; },
                 [&] { return shown ? QStringLiteral("Hide Things") : QStringLiteral("Show Things"); }}));
    EXPECT_FALSE(registry.isChecked(toggle));
    registry.trigger(toggle);
    EXPECT_TRUE(registry.isChecked(toggle));
    EXPECT_EQ(registry.text(toggle), QStringLiteral("Hide Things"));
}

TEST(CommandRegistry, RefusesUnknownIdsSecondInstallsAndEmptyHandlers) {
    Registry registry;
    QSignalSpy installed(&registry, &CommandRegistry::installed);
    int first = 0;
    int second = 0;
    EXPECT_FALSE(registry.install(QStringLiteral("unknown"), [&] { ++first; }));
    EXPECT_FALSE(registry.isDeclared(QStringLiteral("unknown")));
    EXPECT_EQ(registry.spec(QStringLiteral("unknown")), nullptr);
    EXPECT_EQ(registry.text(QStringLiteral("unknown")), QString());
    // A handler without an action is refused and does not occupy the id, so the proper install two
    // lines further on still succeeds.
    EXPECT_FALSE(registry.install(rate, CommandHandler{}));
    EXPECT_FALSE(registry.isInstalled(rate));
    ASSERT_TRUE(registry.install(rate, [&] { ++first; }));
    // The first handler stays in place; a later install neither replaces it nor runs beside it.
    EXPECT_FALSE(registry.install(rate, [&] { ++second; }));
    registry.trigger(rate);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    // Four installs were tried and one succeeded; refused ones send no signal.
    EXPECT_EQ(installed.count(), 1);
}
