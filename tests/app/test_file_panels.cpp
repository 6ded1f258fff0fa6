// The file panels' answers: what the dialog accepted, and for folder panels the folder typed into the
// name field even while the list's selection lags behind it (the list fills in on a thread of its own;
// on a slow disk Import Folder imported the typed folder's parent).
#include "app/FilePanels.h"
#include "support/QtPrinters.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QListView>
#include <QSignalBlocker>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

using namespace ostrel;

namespace {

QFileDialog* openDialog() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible()) return dialog;
    return nullptr;
}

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
        QFileDialog* dialog = openDialog();
        if (!dialog) return nullptr;
        dialog->setDirectory(root.path());
        auto* model = dialog->findChild<QFileSystemModel*>();
        const QString other = root.filePath(QStringLiteral("Other"));
        if (!model || !QTest::qWaitFor([&] { return model->index(other).isValid(); }, 10000)) return nullptr;
        return dialog;
    }

    // Selects `name` in the list as the field's completion would, without the field following.
    static void selectSilently(QFileDialog* dialog, const QString& path) {
        auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
        auto* model = dialog->findChild<QFileSystemModel*>();
        const QSignalBlocker blocker(list->selectionModel());
        list->selectionModel()->select(model->index(path),
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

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
    field->setText(QStringLiteral("Day 1"));
    selectSilently(dialog, root.filePath(QStringLiteral("Other")));
    ASSERT_TRUE(QMetaObject::invokeMethod(dialog, "accept"));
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
    const std::vector<Case> cases = {
        {"selected folder", QString(), root.filePath(QStringLiteral("Other")),
         root.filePath(QStringLiteral("Other"))},
        {"nothing: the folder shown", QString(), QString(), QDir::cleanPath(root.path())},
        {"typed name of no folder", QStringLiteral("Nowhere"), root.filePath(QStringLiteral("Other")),
         root.filePath(QStringLiteral("Other"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answer.reset();
        QFileDialog* dialog = openImportFolder();
        ASSERT_NE(dialog, nullptr);
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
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
    dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral("Day 1"));
    ASSERT_TRUE(QMetaObject::invokeMethod(dialog, "reject"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
    EXPECT_TRUE(answer->isEmpty());
}
