// The duplicates screen offscreen, on a library of generated pictures imported as the program imports
// them: its states, the scan and its Cancel, the slider, the picks, both removals, and the keyboard path.
#include "duplicates/Duplicates.h"
#include "duplicates/views/DuplicatesView.h"
#include "duplicates/views/PlainButton.h"
#include "platform/Trash.h"
#include "store/AlertPresenter.h"
#include "store/LibraryStore.h"
#include "store/StoreDeletion.h"
#include "store/StoreImports.h"
#include "support/TestLibrary.h"
#include "views/DuplicatesLibrary.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

using namespace ostrel;

namespace {

// Takes the place of the dialog. Asking stores the question and its callback and returns at once,
// so a test can read the wording before it decides on a button. Questions stay on record after
// they are answered; callbacks do not.
class RecordingAlerts : public AlertPresenter {
public:
    std::vector<Question> asked;
    std::vector<Answered> waiting;
    void ask(const Question& question, Answered answered) override {
        asked.push_back(question);
        waiting.push_back(std::move(answered));
    }
    void answer(int button) {
        ASSERT_FALSE(waiting.empty());
        // Answers go to the oldest open question. The callback is taken out of the list before it
        // runs, so it may ask another question without disturbing the entry being called.
        Answered next = std::move(waiting.front());
        waiting.erase(waiting.begin());
        next({button, {}});
    }
};

// Moves files into a folder of the test's own directory, so removals never reach the desktop's
// Trash.
class BinTrash : public Trash {
public:
    QString bin;
    QStringList moved;
    std::function<void()> beforeMove; // runs on the merging thread
    bool volumeHasTrash(const QString&) override { return true; }
    void moveToTrash(const QString& path) override {
        if (beforeMove) beforeMove();
        QDir().mkpath(bin);
        // A failed rename throws before the name is recorded, so the list holds only files that
        // really moved.
        if (!QDir().rename(path, bin + u'/' + QFileInfo(path).fileName())) throw TrashError(QStringLiteral("rename"));
        moved.append(QFileInfo(path).fileName());
    }
};

// Gives each test its own library, settings file and bin in a temporary directory. The view is not
// created here, so a test can fill the library or replace the print maker before it calls
// openScreen.
class DuplicatesViewTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::unique_ptr<LibraryStore> store;
    Duplicates* dups = nullptr;
    std::unique_ptr<DuplicatesView> view;
    RecordingAlerts alerts;
    std::shared_ptr<BinTrash> trash = std::make_shared<BinTrash>();

    void SetUp() override {
        StoreOptions options;
        options.libraryPath = dir.filePath(QStringLiteral("Library"));
        options.settingsFile = dir.filePath(QStringLiteral("prefs.ini"));
        // Short delays keep the waits brief, while a long toast time keeps toasts from expiring in
        // the middle of a test.
        options.refreshDelayMs = 10;
        options.toastDurationMs = 60000;
        store = std::make_unique<LibraryStore>(options);
        trash->bin = dir.filePath(QStringLiteral("bin"));
        // Must come before any removal, which would otherwise not go through the recording bin.
        store->deletion().setTrash(trash);
        dups = &Duplicates::install(*store);
        dups->setDebounceDelays(20, 20);
    }
    void TearDown() override {
        // The view was built on references to the store and the duplicates object, so it has to go
        // before the store does.
        view.reset();
        store.reset();
    }

    void openScreen() {
        store->setSelection(Sel::duplicates());
        view = std::make_unique<DuplicatesView>(*store, *dups);
        // Set before any button is pressed, so that each question reaches the recorder instead of
        // waiting for a person.
        view->setAlertPresenter(&alerts);
        view->resize(900, 700);
        view->show();
        // Keyboard focus belongs to the active window; without this focusWidget() could be null
        // and key presses would have no target.
        QApplication::setActiveWindow(view.get());
    }
    // Waits until clustering, scanning and merging are all idle, and answers false after 15
    // seconds. Being idle says nothing about the outcome, so tests waiting for a particular result
    // poll for that first.
    bool settled() {
        return test::waitUntil([&] { return !dups->isClustering() && !dups->scanRunning() && !dups->isMerging(); }, 15000);
    }
    QAbstractButton* button(QWidget* in, const QString& text) {
        for (QAbstractButton* b : in->findChildren<QAbstractButton*>())
            if (b->text() == text && b->isVisible()) return b;
        return nullptr;
    }
    int assetCount() const { return int(store->allCount()); }
};

} // namespace

TEST_F(DuplicatesViewTest, EmptyComputingGroupsScanSliderAndRemoval) {
    openScreen();
    EXPECT_EQ(view->title()->text(), "Duplicates");
    settled();
    EXPECT_EQ(view->content(), DuplicatesView::Content::empty);
    EXPECT_FALSE(view->removeAllButton()->isEnabled());

    const QStringList ids = test::importGeneratedPictures(*store, dir.filePath(QStringLiteral("pictures")));
    // Three scenes, the exact copy of the first and the reduced copy of the second.
    ASSERT_EQ(ids.size(), 5);
    dups->refreshDuplicateClusters();
    // Checked before events are processed again: the screen has to show the computing state as
    // soon as the refresh is requested.
    EXPECT_EQ(view->content(), DuplicatesView::Content::computing);
    ASSERT_TRUE(settled());
    EXPECT_EQ(view->content(), DuplicatesView::Content::groups);
    EXPECT_EQ(view->title()->text(), "1 group · 2 items");
    ASSERT_TRUE(view->cardAt(0));
    EXPECT_TRUE(button(view->cardAt(0), QStringLiteral("Remove 1 other")));

    // "Find Similar Images" scans every picture, then Match moves off Exact.
    ASSERT_EQ(view->scanButton()->text(), "Find Similar Images");
    view->scanButton()->click();
    EXPECT_TRUE(view->progressLabel()->isVisible());
    EXPECT_TRUE(view->progressLabel()->text().startsWith("Scanning 0/5"));
    EXPECT_FALSE(view->scanButton()->isVisible());
    // The threshold leaves zero only after the scan has run, so this wait also covers the scan
    // itself.
    ASSERT_TRUE(test::waitUntil([&] { return dups->similarityThreshold() > 0; }, 15000));
    settled();
    EXPECT_EQ(view->matchSlider()->value(), 100);

    // Looser matching brings in the resized and recompressed copy, by keyboard.
    view->matchSlider()->setFocus();
    // Eight key presses move the slider from 100 to 300, which is 25 for each.
    for (int i = 0; i < 8; ++i)
        QTest::keyClick(view->matchSlider(), Qt::Key_Right);
    EXPECT_EQ(view->matchSlider()->value(), 300);
    ASSERT_TRUE(test::waitUntil([&] { return dups->duplicateClusters().size() == 2; }, 15000));
    settled();
    // Scene 1 with its copy and scene 2 with its reduced version make four items; the third scene
    // matches nothing and isn't counted.
    EXPECT_EQ(view->title()->text(), "2 groups · 4 items");
    bool similar = false;
    for (const DuplicateGroup& g : dups->duplicateClusters())
        similar |= g.kind == DuplicateGroup::Kind::similar;
    EXPECT_TRUE(similar);

    // Remove All Extras asks first, naming the similar copy, then merges into the kept copies.
    view->removeAllButton()->click();
    ASSERT_EQ(alerts.asked.size(), 1u);
    EXPECT_EQ(alerts.asked[0].message, "Remove Duplicates?");
    EXPECT_TRUE(alerts.asked[0].informative.startsWith(
        "Remove 2 copies from 2 groups? 1 of them is only similar and may be a different image"));
    // Return in the question presses Cancel: removing is never the default.
    EXPECT_EQ(alerts.asked[0].destructive, 0);
    // Button 0 is the destructive one, so this confirms the removal. Each group loses one copy,
    // which leaves 5 - 2 = 3 assets.
    alerts.answer(0);
    ASSERT_TRUE(settled());
    EXPECT_EQ(assetCount(), 3);
    EXPECT_EQ(trash->moved.size(), 2);
    ASSERT_TRUE(test::waitUntil([&] { return view->content() == DuplicatesView::Content::empty; }));
}

TEST_F(DuplicatesViewTest, WhileRemovingTheScreenShowsHowFarItGotAndTakesNoNewChoices) {
    test::importGeneratedPictures(*store, dir.filePath(QStringLiteral("pictures")), 1);
    openScreen();
    ASSERT_TRUE(settled());
    ASSERT_TRUE(view->cardAt(0));
    // The first removal waits, so the screen is seen while the plan runs.
    std::promise<void> go;
    // The hook is stored in a std::function, which needs a copyable callable, and a plain future
    // can only be moved. Should an assertion leave the test early, destroying the promise also
    // makes the future ready, so the merging thread isn't left waiting.
    std::shared_future<void> going = go.get_future().share();
    trash->beforeMove = [going] { going.wait(); };
    view->removeAllButton()->click();
    alerts.answer(0);
    ASSERT_TRUE(dups->isMerging());
    EXPECT_TRUE(view->progressLabel()->isVisible());
    EXPECT_EQ(view->progressLabel()->text(), "Removing 0/1 group");
    EXPECT_FALSE(view->removeAllButton()->isEnabled());
    EXPECT_FALSE(view->matchSlider()->isEnabled());
    EXPECT_FALSE(view->scanButton()->isEnabled());
    // A control may be either hidden or disabled while the plan runs; only one that is both
    // visible and enabled could take a new choice.
    for (QAbstractButton* b : view->cardAt(0)->findChildren<QAbstractButton*>())
        EXPECT_FALSE(b->isVisible() && b->isEnabled()) << b->text().toStdString();
    // Nothing can settle before this, because the merging thread is held inside the hook.
    go.set_value();
    ASSERT_TRUE(settled());
    // The hook is cleared only once merging has ended, since the merging thread reads it.
    trash->beforeMove = nullptr;
    EXPECT_FALSE(view->progressLabel()->isVisible());
    EXPECT_TRUE(view->matchSlider()->isEnabled());
}

TEST_F(DuplicatesViewTest, KeyboardReachesEveryControlAndActs) {
    test::importGeneratedPictures(*store, dir.filePath(QStringLiteral("pictures")), 1);
    openScreen();
    ASSERT_TRUE(settled());
    ASSERT_TRUE(view->cardAt(0));
    // Copied, because the removal changes the groups while the ids are still needed for the last
    // checks. The first member is the store's keeper, the second the copy.
    const std::vector<Asset> members = dups->duplicateClusters().front().members;
    ASSERT_EQ(members.size(), 2u);

    view->removeAllButton()->setFocus();
    std::vector<QWidget*> stops{QApplication::focusWidget()};
    for (int i = 0; i < 6; ++i) {
        // Each Tab goes to whichever widget has the focus at that moment, so the list records the
        // real order of stops.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        stops.push_back(QApplication::focusWidget());
    }
    EXPECT_EQ(stops[0], view->removeAllButton());
    EXPECT_EQ(stops[1], view->matchSlider());
    EXPECT_EQ(stops[2], view->scanButton());
    QWidget* card = view->cardAt(0);
    EXPECT_EQ(stops[3], button(card, QStringLiteral("Remove 1 other")));
    // Then the second member's check button and its "Keep This" (the keeper has neither).
    EXPECT_TRUE(card->isAncestorOf(stops[4]));
    EXPECT_EQ(qobject_cast<QAbstractButton*>(stops[5])->text(), "Keep This");

    // Space on the check spares the copy: nothing left to remove.
    QTest::keyClick(stops[4], Qt::Key_Space);
    // Sparing the only extra empties the plan, which is why Remove All Extras is disabled while
    // the card still shows its count of 0.
    EXPECT_TRUE(view->picks().keepExtra.contains(members[1].id));
    EXPECT_FALSE(view->removeAllButton()->isEnabled());
    EXPECT_TRUE(button(card, QStringLiteral("Remove 0 others")));
    // Return on "Keep This" makes it the keeper; the former keeper is now the one to remove.
    QTest::keyClick(stops[5], Qt::Key_Return);
    // The same button pointers are used after the picks have changed, so the card has to keep its
    // buttons and only update them.
    EXPECT_EQ(DuplicateScreen::keeper(dups->duplicateClusters().front(), view->picks()), members[1].id);
    // Looked up again by its text, which has gone from 0 others back to 1 now that the former
    // keeper is an extra.
    QAbstractButton* remove = button(view->cardAt(0), QStringLiteral("Remove 1 other"));
    ASSERT_TRUE(remove);
    remove->setFocus();
    QTest::keyClick(remove, Qt::Key_Enter);
    ASSERT_EQ(alerts.asked.size(), 1u);
    EXPECT_EQ(alerts.asked[0].message, "Remove Copies?");
    EXPECT_TRUE(alerts.asked[0].informative.startsWith("Remove 1 copy from this group? Their tags"));
    alerts.answer(0);
    settled();
    // The moved item is named by the asset's id, and it is the former keeper that went, not the
    // copy chosen by keyboard.
    EXPECT_EQ(trash->moved, QStringList{members[0].id});
    EXPECT_TRUE(store->findAsset(members[1].id));
}

TEST_F(DuplicatesViewTest, CancelStopsTheScan) {
    test::importGeneratedPictures(*store, dir.filePath(QStringLiteral("pictures")), 6);
    // Both are atomic because the print maker runs off the test's thread, which watches the count
    // and later sets the release.
    std::atomic<bool> release = false;
    std::atomic<int> calls = 0;
    dups->setPrintMaker([&](const QString&) -> std::optional<QByteArray> {
        // The second call spins until released, so Cancel is certain to arrive while a scan is
        // under way.
        if (++calls == 2)
            while (!release)
                std::this_thread::yield();
        return std::nullopt; // no print: an empty marker, since the thumbnail exists
    });
    openScreen();
    settled();
    view->scanButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return calls == 2; }));
    ASSERT_TRUE(view->cancelButton()->isVisible());
    view->cancelButton()->click();
    // Released only after the click. The other way round, the scan could start on a third picture
    // before it saw the cancellation.
    release = true;
    ASSERT_TRUE(test::waitUntil([&] { return !dups->scanRunning(); }));
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(view->scanButton()->isVisible());
    // Six scenes and two derived copies make 8 pictures. The two handled before the cancellation
    // no longer count as new, which leaves 6.
    ASSERT_TRUE(test::waitUntil([&] { return view->scanButton()->text() == "Scan 6 New Images"; }));
}

TEST_F(DuplicatesViewTest, ThousandsOfGroupsKeepOnlyCardsNearTheView) {
    test::insertExactPairs(*store, 2000);
    openScreen();
    ASSERT_TRUE(settled());
    EXPECT_EQ(view->title()->text(), "2000 groups · 4000 items");
    // Cards exist only around the visible part, so their number must not grow with the 2000
    // groups.
    EXPECT_LT(view->realisedCards(), 20);
    view->scrollToGroup(1500);
    // Lets the view act on the new scroll position before the cards are looked up; a group out of
    // view has no card and gives null.
    QApplication::processEvents();
    EXPECT_TRUE(view->cardAt(1500));
    EXPECT_FALSE(view->cardAt(0));
    EXPECT_LT(view->realisedCards(), 20);
}

TEST_F(DuplicatesViewTest, OverTheLimitShowsTheNoteAndNoScan) {
    // 3001 pairs are 6002 items, just over the limit of 6000.
    test::insertExactPairs(*store, 3001);
    // The limit concerns visual matching, so matching is moved off exact before the screen opens.
    dups->setSimilarityThreshold(0.5);
    openScreen();
    ASSERT_TRUE(settled());
    ASSERT_TRUE(test::waitUntil([&] { return dups->visualDedupOverCap(); }));
    EXPECT_TRUE(view->limitNote()->isVisible());
    // Formatted with the current locale, so the check holds whatever thousands separator is in
    // use.
    EXPECT_TRUE(view->limitNote()->text().contains(QLocale().toString(6000)));
    EXPECT_FALSE(view->scanButton()->isVisible());
}

// A button focused by a click draws no focus ring (a hidden Scan button hands its focus on this way);
// one reached with the keyboard does.
TEST(PlainButtonFocus, TheRingShowsOnlyForKeyboardFocus) {
    QWidget window;
    window.resize(200, 80);
    // The buttons are children of the window, which deletes them when it goes out of scope. Their
    // order of creation is also the Tab order used below.
    auto* first = new duplicates_views::PlainButton(&window);
    auto* button = new duplicates_views::PlainButton(&window);
    first->setGeometry(10, 10, 80, 30);
    button->setGeometry(100, 10, 80, 30);
    button->setLook({}, 0, QStringLiteral("Remove All Extras"), QApplication::font(), Qt::black);
    button->setFocusRingColor(Qt::red);
    window.show();
    window.activateWindow();
    // hasFocus() is true only within the active window, so the focus checks can't start earlier.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    first->setFocus(Qt::MouseFocusReason);
    // The reference picture, taken while the other button has the focus. An equal picture later
    // means no ring was drawn, a different one that it was.
    const QImage unfocused = button->grab().toImage();

    button->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(button->hasFocus());
    EXPECT_EQ(button->grab().toImage(), unfocused);

    // Takes the focus away first, so that the Tab press really hands it to the button with a
    // keyboard reason.
    first->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(first, Qt::Key_Tab);
    ASSERT_TRUE(button->hasFocus());
    EXPECT_NE(button->grab().toImage(), unfocused);
}
