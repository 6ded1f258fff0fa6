// The desktop's file chooser through the portal, against a portal of the test's own on a private bus:
// what each kind of question asks, how the answers come back, and every way it turns out unavailable
// (the caller then shows its own dialog).
#include "platform/FileChooserPortal.h"
#include "support/PrivateBus.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace ostrel;
using Outcome = FileChooserPortal::Outcome;

namespace {

// Each test runs its own message bus and points a FileChooserPortal at it with on(). A question
// goes out through ask(), which waits for the callback and hands back its outcome and paths as one
// value. On the far side FakeFileChooserPortal replies with the code and URIs set on it beforehand
// and records what it was asked, so a case can check the request sent as well as the answer read.
struct PortalAnswer {
    Outcome outcome;
    QStringList paths;
};

// An empty result means that no callback came before the wait ran out. That differs from
// Outcome::unavailable, which is an answer, so callers assert has_value() before they look inside.
std::optional<PortalAnswer> ask(FileChooserPortal& portal, const FileChooserPortal::Request& request) {
    std::optional<PortalAnswer> answer;
    portal.open(request, [&](Outcome outcome, const QStringList& paths) {
        answer = PortalAnswer{outcome, paths};
    });
    if (!test::waitUntil([&] { return answer.has_value(); })) return std::nullopt;
    return answer;
}

FileChooserPortal::Options on(const test::PrivateBus& bus) {
    FileChooserPortal::Options options;
    options.bus = bus.client();
    return options;
}

} // namespace

TEST(FileChooserPortal, AsksEachKindOfQuestionAndReadsTheAnswer) {
    test::PrivateBus bus;
    // A machine without the daemon skips the test, as nothing about the portal could be learned
    // there.
    if (!bus.ok()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
    // The second argument sets how new the fake is: 4 can choose folders, the 2 used in the next
    // test cannot.
    test::FakeFileChooserPortal desktop(bus, 4);
    FileChooserPortal portal(on(bus));

    // The request, code and uris go in; method, outcome and paths are what must come out.
    struct Case {
        const char* name;
        FileChooserPortal::Request request;
        uint code;
        QStringList uris;
        const char* method;
        Outcome outcome;
        QStringList paths;
    };
    const Case cases[] = {
        {"files to import",
         {.title = QStringLiteral("Import"),
          .acceptLabel = QStringLiteral("Import"),
          .multiple = true,
          .folder = QStringLiteral("/home/someone")},
         0,
         {QStringLiteral("file:///tmp/a%20b.jpg"), QStringLiteral("file:///tmp/c.png")},
         "OpenFile",
         Outcome::chosen,
         {QStringLiteral("/tmp/a b.jpg"), QStringLiteral("/tmp/c.png")}},
        {"a folder to relocate",
         {.title = QStringLiteral("Choose the new location of “Shots”."),
          .acceptLabel = QStringLiteral("Relocate"),
          .folders = true},
         0,
         {QStringLiteral("file:///media/disk/Shots/")},
         "OpenFile",
         Outcome::chosen,
         {QStringLiteral("/media/disk/Shots")}},
        {"a new library",
         {.title = QStringLiteral("New Library"),
          .acceptLabel = QStringLiteral("Create"),
          .save = true,
          .proposedName = QStringLiteral("Ostrel Library"),
          .folder = QStringLiteral("/home/someone")},
         0,
         {QStringLiteral("file:///home/someone/Ostrel%20Library")},
         "SaveFile",
         Outcome::chosen,
         {QStringLiteral("/home/someone/Ostrel Library")}},
        {"cancelled", {.title = QStringLiteral("Import")}, 1, {}, "OpenFile", Outcome::cancelled, {}},
        {"only a remote place chosen",
         {.title = QStringLiteral("Import")},
         0,
         {QStringLiteral("sftp://host/a.jpg")},
         "OpenFile",
         Outcome::cancelled,
         {}},
        {"the chooser could not be shown",
         {.title = QStringLiteral("Import")},
         2,
         {},
         "OpenFile",
         Outcome::unavailable,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One fake serves all the cases, so old questions must go before the count of exactly one
        // below can hold.
        desktop.questions.clear();
        desktop.code = c.code;
        desktop.uris = c.uris;
        const auto answer = ask(portal, c.request);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->outcome, c.outcome);
        EXPECT_EQ(answer->paths, c.paths);
        // This has to stop the test on failure, because front() on an empty list is undefined.
        ASSERT_EQ(desktop.questions.size(), 1u);
        const auto& asked = desktop.questions.front();
        EXPECT_EQ(asked.method, QLatin1String(c.method));
        EXPECT_EQ(asked.title, c.request.title);
        const QVariantMap& options = asked.options;
        // A key that is absent reads as an empty string, so cases without a label pass whether it
        // is left out or sent empty.
        EXPECT_EQ(options.value(QStringLiteral("accept_label")).toString(), c.request.acceptLabel);
        EXPECT_TRUE(options.value(QStringLiteral("modal")).toBool());
        EXPECT_EQ(options.value(QStringLiteral("directory")).toBool(), c.request.folders);
        if (c.request.save) {
            EXPECT_EQ(options.value(QStringLiteral("current_name")).toString(), c.request.proposedName);
            // A save question must not carry the key at all; reading its value would not tell
            // absent from false.
            EXPECT_FALSE(options.contains(QStringLiteral("multiple")));
        } else {
            EXPECT_EQ(options.value(QStringLiteral("multiple")).toBool(), c.request.multiple);
        }
        if (!c.request.folder.isEmpty()) {
            // The folder travels as bytes with a closing zero, which toUtf8() does not count:
            // "/home/someone" is 13 bytes and must arrive as 14.
            EXPECT_EQ(options.value(QStringLiteral("current_folder")).toByteArray(),
                      c.request.folder.toUtf8() + QByteArray(1, '\0'));
        }
    }
}

TEST(FileChooserPortal, UnavailableWithoutAPortalThatCanAnswer) {
    test::PrivateBus bus;
    if (!bus.ok()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
    // Asking for a folder is what makes the portal's age matter in the second block.
    const FileChooserPortal::Request folder{.title = QStringLiteral("Watch"), .folders = true};

    {
        SCOPED_TRACE("no portal on the bus");
        FileChooserPortal portal(on(bus));
        const auto answer = ask(portal, folder);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->outcome, Outcome::unavailable);
    }
    {
        SCOPED_TRACE("a portal too old to choose folders");
        // Lives only in this block, so the bus has no portal again afterwards.
        test::FakeFileChooserPortal desktop(bus, 2);
        FileChooserPortal portal(on(bus));
        const auto answer = ask(portal, folder);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->outcome, Outcome::unavailable);
        // The refusal has to come before any question is sent, or the user would see a dialog
        // whose answer is not used.
        EXPECT_TRUE(desktop.questions.empty()) << "nothing was shown";
    }
    {
        SCOPED_TRACE("no bus at all");
        FileChooserPortal::Options options;
        // Naming a connection that was never opened gives an unconnected object, and the callback
        // must still be called.
        options.bus = QDBusConnection(QStringLiteral("no such connection"));
        FileChooserPortal portal(options);
        const auto answer = ask(portal, folder);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->outcome, Outcome::unavailable);
    }
}
