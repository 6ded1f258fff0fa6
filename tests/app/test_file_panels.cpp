// The file panels' answers: what the dialog accepted, and for folder panels the folder typed into the
// name field even while the list's selection lags behind it (the list fills in on a thread of its own;
// on a slow disk Import Folder imported the typed folder's parent). The desktop's chooser, asked first,
// and Qt's dialog in the program's look where the desktop offers none.
#include "app/FilePanels.h"
#include "platform/FileChooserPortal.h"
#include "support/PrivateBus.h"
#include "support/QtPrinters.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace ostrel;

namespace {

// Finds the panel among the program's top-level windows. Only a visible one counts, so a closed
// dialog that still exists is not taken for the current one.
QFileDialog* openDialog() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible()) return dialog;
    return nullptr;
}

// Drives Import Folder's panel over a temporary folder that holds "Day 1" and "Other". The answer
// stays without a value until the panel's callback has run, which tells a cancelled panel's empty
// list from no answer yet.
class FolderPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        for (const char* name : {"Day 1", "Other"})
            ASSERT_TRUE(QDir(root.path()).mkpath(QString::fromLatin1(name)));
    }

    // Opens Import Folder's panel on the temporary folder, its list loaded.
    QFileDialog* openImportFolder() {
        FileChooser::Request request;
        request.folders = true;
        request.multiple = true;
        request.acceptLabel = QStringLiteral("Import");
        panels.choose(request, [this](const QStringList& paths) { answer = paths; });
        // The dialog has to be up as soon as choose() returns; if not, the null goes back to the
        // test, whose assertion then fails.
        QFileDialog* dialog = openDialog();
        if (!dialog) return nullptr;
        dialog->setDirectory(root.path());
        auto* model = dialog->findChild<QFileSystemModel*>();
        const QString other = root.filePath(QStringLiteral("Other"));
        // The model reads folders in the background, so a selection made too early might not find
        // its row. Ten seconds without "Other" count as a failure.
        if (!model || !QTest::qWaitFor([&] { return model->index(other).isValid(); }, 10000)) return nullptr;
        return dialog;
    }

    // Selects `name` in the list as the field's completion would, without the field following.
    static void selectSilently(QFileDialog* dialog, const QString& path) {
        auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
        auto* model = dialog->findChild<QFileSystemModel*>();
        // With the selection model's signals blocked until the function returns, the dialog
        // doesn't hear of the change and leaves the name field as it is.
        const QSignalBlocker blocker(list->selectionModel());
        list->selectionModel()->select(model->index(path),
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    // Declared before the panels, so the folder is removed only after they are gone.
    QTemporaryDir root;
    FilePanels panels{nullptr};
    std::optional<QStringList> answer;
};

} // namespace

TEST_F(FolderPanelTest, TheTypedFolderWinsOverALaggingSelection) {
    QFileDialog* dialog = openImportFolder();
    ASSERT_NE(dialog, nullptr);
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(field, nullptr);
    // The text goes in first because the dialog's completion can move the selection when the field
    // changes. The silent selection afterwards then surely leaves "Other" selected against the
    // typed "Day 1".
    field->setText(QStringLiteral("Day 1"));
    selectSilently(dialog, root.filePath(QStringLiteral("Other")));
    // QFileDialog declares accept() protected, so it is invoked by name as a slot.
    ASSERT_TRUE(QMetaObject::invokeMethod(dialog, "accept"));
    // Waiting lets the test hold whether the answer comes inside accept() or later from the event
    // loop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
    EXPECT_EQ(*answer, QStringList{root.filePath(QStringLiteral("Day 1"))});
}

TEST_F(FolderPanelTest, WithoutATypedFolderTheAcceptedSelectionIsTheAnswer) {
    struct Case {
        const char* name;
        QString typed;    // the name field
        QString selected; // empty: nothing selected
        QString expected;
    };
    // The selected folder answers when nothing is typed, and also when the typed name matches no
    // folder. With neither a name nor a selection, the folder on show is the answer.
    const std::vector<Case> cases = {
        {"selected folder", QString(), root.filePath(QStringLiteral("Other")),
         root.filePath(QStringLiteral("Other"))},
        {"nothing: the folder shown", QString(), QString(), QDir::cleanPath(root.path())},
        {"typed name of no folder", QStringLiteral("Nowhere"), root.filePath(QStringLiteral("Other")),
         root.filePath(QStringLiteral("Other"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without the reset, the wait below would end at once on the previous case's answer.
        answer.reset();
        QFileDialog* dialog = openImportFolder();
        ASSERT_NE(dialog, nullptr);
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        // Set even when empty, which clears any name the dialog has put there itself.
        field->setText(c.typed);
        if (!c.selected.isEmpty()) selectSilently(dialog, c.selected);
        ASSERT_TRUE(QMetaObject::invokeMethod(dialog, "accept"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
        EXPECT_EQ(*answer, QStringList{c.expected});
    }
}

TEST_F(FolderPanelTest, CancellingAnswersNothing) {
    QFileDialog* dialog = openImportFolder();
    ASSERT_NE(dialog, nullptr);
    // A valid name is typed so that a cancel wrongly treated as an acceptance would show up as
    // "Day 1" in the answer.
    dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral("Day 1"));
    ASSERT_TRUE(QMetaObject::invokeMethod(dialog, "reject"));
    // Cancelling still runs the callback: the answer must get a value, and that value is an empty
    // list.
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
    EXPECT_TRUE(answer->isEmpty());
}

namespace {

// A portal of the test's own, on a private bus, asked by the panels.
std::unique_ptr<FileChooserPortal> portalOn(const test::PrivateBus& bus) {
    FileChooserPortal::Options options;
    options.bus = bus.client();
    return std::make_unique<FileChooserPortal>(options);
}

} // namespace

TEST(FilePanels, TheDesktopsChooserIsAskedFirstAndHoldsTheWindowMeanwhile) {
    test::PrivateBus bus;
    if (!bus.ok()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
    // The 4 stands against the 2 of the next test, which is too old to choose folders.
    test::FakeFileChooserPortal desktop(bus, 4);
    desktop.uris = {QStringLiteral("file:///tmp/one.jpg"), QStringLiteral("file:///tmp/two.jpg")};
    QWidget window;
    auto* field = new QLineEdit(&window);
    window.show();
    FilePanels panels(&window, portalOn(bus));

    std::optional<QStringList> answer;
    panels.choose({.folders = false, .multiple = true, .acceptLabel = QStringLiteral("Import")},
                  [&](const QStringList& paths) { answer = paths; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
    // The desktop answers with file URIs, and the panels hand on plain local paths in the same
    // order.
    EXPECT_EQ(*answer, (QStringList{QStringLiteral("/tmp/one.jpg"), QStringLiteral("/tmp/two.jpg")}));
    EXPECT_EQ(openDialog(), nullptr) << "Qt's dialog never showed";
    // Asserted rather than expected, since the next check reads the first question.
    ASSERT_EQ(desktop.questions.size(), 1u);
    EXPECT_EQ(desktop.questions[0].options.value(QStringLiteral("accept_label")).toString(),
              QStringLiteral("Import"));

    // While the chooser is up (another program's window) the window takes no input.
    desktop.answers = false;
    answer.reset();
    panels.choose({.acceptLabel = QStringLiteral("Import")},
                  [&](const QStringList& paths) { answer = paths; });
    // Typing starts only once the second question has reached the desktop; before that, the window
    // might not be held yet. The count includes the question answered above.
    ASSERT_TRUE(QTest::qWaitFor([&] { return desktop.questions.size() == 2; }, 5000));
    QTest::keyClicks(field, QStringLiteral("typed"));
    EXPECT_TRUE(field->text().isEmpty());
    // The fake desktop leaves this question open, so a value here would mean the panels had made
    // up an answer.
    EXPECT_FALSE(answer.has_value());
}

TEST(FilePanels, QtsDialogWhereTheDesktopHasNoneInTheProgramsLook) {
    test::PrivateBus bus;
    if (!bus.ok()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
    test::FakeFileChooserPortal desktop(bus, 2); // too old to choose folders
    QWidget window;
    window.show();
    FilePanels panels(&window, portalOn(bus));
    const Palette palette = Palette::dark().withAccent(QStringLiteral("F43F5E"));
    panels.setThemePalette(palette);

    std::optional<QStringList> answer;
    panels.choose(FileChooser::relocation(QStringLiteral("Shots")),
                  [&](const QStringList& paths) { answer = paths; });
    QFileDialog* dialog = nullptr;
    // The dialog may open some time after choose() returns, so the condition looks again each time
    // and keeps the dialog that ended the wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = openDialog()) != nullptr; }, 5000));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Choose the new location of “Shots”."));
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept), QStringLiteral("Relocate"));
    // The old desktop must not even be asked for a folder, so its list of questions stays empty.
    EXPECT_TRUE(desktop.questions.empty());

    // The confirming button is filled with the user's accent, not the palette's own blue.
    QPushButton* accept = nullptr;
    for (QPushButton* button : dialog->findChildren<QPushButton*>())
        if (button->isDefault()) accept = button;
    ASSERT_NE(accept, nullptr);
    const QImage face = accept->grab().toImage();
    // Halfway across but only three pixels down, the sample meets the button's fill above the
    // label rather than the label itself.
    const QColor middle = face.pixelColor(face.width() / 2, 3);
    // Hues are degrees, and F43F5E lies near 350, so around it roughly 342 to 357 would pass. The
    // plain difference doesn't wrap round the circle: a red of hue 2 would fail.
    EXPECT_LT(std::abs(middle.hue() - palette.accent.hue()), 8) << middle.name().toStdString();
    // Saturation runs to 255, so a pale tint of the right hue is not enough.
    EXPECT_GT(middle.saturation(), 120);

    // Cancelling closes the dialog before the test's locals go, and shows that this route also
    // reports a cancel as an empty list.
    ASSERT_TRUE(QMetaObject::invokeMethod(dialog, "reject"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
    EXPECT_TRUE(answer->isEmpty());
}
