// The hot folder settings panel offscreen on a real library: every control saves at once, typed tags
// wait for their commit, a failed save puts every control back, the banners and header follow the
// folder's state and the backlog, and Tab walks the controls in reading order.
#include "folders/FolderWatcher.h"
#include "folders/HotFolderManagement.h"
#include "folders/SourceFolders.h"
#include "folders/views/HotFolderSettingsView.h"
#include "store/OrganiseFixture.h"

#include "platform/FileManager.h"
#include "platform/Notifications.h"
#include "ui/StarRating.h"
#include "folders/BacklogOf.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace ostrel::test {
namespace {


class HotFolderSettingsViewTest : public OrganiseTest {
protected:
    QTemporaryDir disk;
    // sources, hot and panel are each built on references to the objects before them, so they are
    // created in this order and released in reverse.
    std::unique_ptr<SourceFolders> sources;
    std::unique_ptr<HotFolderManagement> hot;
    std::unique_ptr<HotFolderSettingsView> panel;
    QStringList ran; // ids given Run Now's pass
    // What the next backlog request will be answered with. Set it before open(), which triggers a
    // request and waits for its answer.
    HotFolderBacklog backlog;
    // Requests made so far. When it equals backlogAnswered nothing is in flight, which is what
    // waitForBacklog() waits for.
    int backlogAsked = 0;
    int backlogAnswered = 0;
    // Notes the paths a reveal asks for, so clicking the button opens no window and the test can
    // check what would have been shown.
    struct RecordingFiles : FileManager {
        QStringList shown;
        void showItems(const QStringList& paths) override { shown += paths; }
    };
    std::shared_ptr<RecordingFiles> files = std::make_shared<RecordingFiles>();

    void SetUp() override {
        OrganiseTest::SetUp();
        sources = std::make_unique<SourceFolders>(*store);
        hot = std::make_unique<HotFolderManagement>(*store, *sources);
        HotFolderManagement::Passes passes;
        passes.runNow = [this](const QString& id) { ran.append(id); };
        passes.requestBacklog = [this](const QString&, QPointer<QObject> receiver,
                                       std::function<void(const HotFolderBacklog&)> done) {
            ++backlogAsked;
            // Copied when the request is made, so a test that changes backlog afterwards doesn't
            // alter an answer already on its way.
            const HotFolderBacklog answer = backlog;
            // Tied to the domain, which the fixture ends: no answer outlives the test that asked.
            QTimer::singleShot(1, hot.get(), [this, receiver, done, answer] {
                // Counted before the receiver is checked. A request from a panel that open() has
                // since replaced must still count as answered, or waitForBacklog() would time out.
                ++backlogAnswered;
                if (receiver) done(answer);
            });
        };
        // Must come before a panel is opened, since opening one asks for the backlog through these
        // passes.
        hot->setPasses(passes);
    }
    void TearDown() override {
        // The panel goes first because it refers to hot, sources and the store. The store itself
        // is left to the base fixture, last.
        panel.reset();
        hot.reset();
        sources.reset();
        OrganiseTest::TearDown();
    }

    QString path(const QString& relative) const {
        // Canonical because the temporary directory may be reached through a symlink, and
        // addFolderAt() finds its row by comparing this string with the stored path.
        const QString p = FolderWatcher::canonical(disk.path()) + u'/' + relative;
        // Asking for a path also creates the directory, so calling this after a test has deleted a
        // folder brings it back.
        QDir().mkpath(p);
        return p;
    }
    // Returns the new row's id, or an empty string when no stored folder has that path.
    QString addFolderAt(const QString& relative) {
        hot->addInboxFolderAt(path(relative));
        for (const InboxFolder& f : store->inboxFolders())
            if (f.path == path(relative)) return f.id;
        return {};
    }
    HotFolderSettingsView& open(const QString& id) {
        // Replaces any panel opened earlier in the same test, so helpers such as named() look only
        // at the newest one.
        panel = std::make_unique<HotFolderSettingsView>(*store, *hot, *sources, id);
        panel->setFileManager(files);
        panel->resize(900, 1400);
        panel->show();
        QApplication::setActiveWindow(panel.get());
        // Focus events reach a widget only in the active window, and committing tags on focus loss
        // depends on them.
        EXPECT_TRUE(QTest::qWaitForWindowActive(panel.get()));
        waitForBacklog();
        return *panel;
    }
    void waitForBacklog() {
        // The assertion leaves only this helper. A timeout is recorded as a failure, but the
        // calling test carries on.
        ASSERT_TRUE(waitUntil([&] { return backlogAnswered == backlogAsked; }, 2000));
        QApplication::processEvents();
    }
    HotFolderConfig stored(const QString& id) {
        // Read from the table by SQL rather than from the panel or the store's lists, so an
        // expectation on it proves the change was saved.
        return HotFolderConfig::decode(text("SELECT config FROM inboxFolder WHERE id = ?", {id}).toUtf8()).value();
    }
    template <class W> W* named(const QString& name) {
        // Hidden widgets are passed over, so nullptr means the control isn't offered at the
        // moment. Where two share a name, as the Run Now buttons do, the first child found wins.
        for (W* w : panel->findChildren<W*>())
            if (w->accessibleName() == name && w->isVisible()) return w;
        return nullptr;
    }
    QLineEdit* tags() { return named<QLineEdit>("Tags"); }
    QLineEdit* rename() { return named<QLineEdit>("Rename"); }
    QAbstractButton* button(const QString& name) { return named<QAbstractButton>(name); }
    // The banners' texts, top to bottom, each banner's lines joined with " / ".
    QStringList banners() {
        QStringList out;
        // Found by object name with no check for visibility, so a banner that was merely hidden
        // would still be listed. Labels come before buttons whatever their place in the layout.
        for (QWidget* frame : panel->findChildren<QWidget*>("hotBanner")) {
            QStringList lines;
            for (QLabel* l : frame->findChildren<QLabel*>())
                if (!l->text().isEmpty()) lines.append(l->text());
            for (QAbstractButton* b : frame->findChildren<QAbstractButton*>())
                lines.append(b->text());
            out.append(lines.join(" / "));
        }
        return out;
    }
    void type(QLineEdit* field, const QString& text) {
        field->setFocus();
        QApplication::processEvents();
        // Selecting everything makes the typed text replace the old content. Real key clicks are
        // used because setText() would not count as an edit by the user.
        field->selectAll();
        QTest::keyClicks(field, text);
    }
};

TEST_F(HotFolderSettingsViewTest, EveryControlSavesAtOnceAndKeepsTheFolderNotStarted) {
    addFolder("C1", "Logos");
    addFolder("C2", "Photos");
    // The rows were written straight to the database, so the store has to reload before the
    // routing menus can offer them.
    store->loadFolders();
    const QString id = addFolderAt("Drop");
    open(id);
    button("Convert HEIC to JPEG")->click();
    EXPECT_TRUE(stored(id).convertHeicToJpg);
    button("Strip EXIF metadata")->click();
    EXPECT_TRUE(stored(id).stripExif);
    auto* stars = named<StarRating>("Rating");
    // The middle of the fourth star: if a cell were 20 wide, x would be 70, inside the fourth
    // cell's 60 to 80.
    const QPoint fourth(StarRating::cellSize * 3 + StarRating::cellSize / 2, StarRating::cellSize / 2);
    QTest::mouseClick(stars, Qt::LeftButton, {}, fourth);
    EXPECT_EQ(stored(id).rating, 4);
    QTest::mouseClick(stars, Qt::LeftButton, {}, fourth); // the lit star again clears the rating
    EXPECT_EQ(stored(id).rating, 0);
    type(rename(), "shot-{n}");
    EXPECT_EQ(stored(id).renameTemplate, "shot-{n}"); // saved at every keystroke
    rename()->selectAll();
    QTest::keyClick(rename(), Qt::Key_Backspace); // cleared by the user
    EXPECT_EQ(stored(id).renameTemplate, "");
    EXPECT_EQ(rename()->placeholderText(), "keep original");

    // Routing: the default destination, then a kind routed and unrouted without touching the others.
    auto pick = [&](const QString& menuName, const QString& entry) {
        // The action is triggered directly, so no menu has to pop up. A failed assertion returns
        // from this lambda only, and the test goes on with the failure recorded.
        auto* menuButton = named<QToolButton>(menuName);
        ASSERT_NE(menuButton, nullptr) << menuName.toStdString();
        for (QAction* a : menuButton->menu()->actions())
            if (a->text() == entry) {
                a->trigger();
                return;
            }
        FAIL() << "no entry " << entry.toStdString();
    };
    pick("Default destination", "Logos");
    EXPECT_EQ(stored(id).destinationCollectionId, "C1");
    EXPECT_EQ(named<QToolButton>("Default destination")->text(), "Logos");
    pick("Image", "Photos");
    pick("Video", "Logos");
    pick("Image", "—");
    // Image went to C2 and was then set to the dash, which removes its entry instead of storing an
    // empty route. Video's entry, made in between, is the only one left.
    EXPECT_EQ(stored(id).kindRoutes, (QMap<QString, QString>{{"video", "C1"}}));
    EXPECT_EQ(named<QToolButton>("Image")->text(), "—");
    // A deleted destination reads as none while the setting keeps its id.
    exec("DELETE FROM folder WHERE id = 'C1'");
    store->loadFolders();
    EXPECT_EQ(named<QToolButton>("Default destination")->text(), "Unsorted");
    EXPECT_EQ(stored(id).destinationCollectionId, "C1");

    const int asked = backlogAsked;
    button("Subfolders become collections")->click();
    EXPECT_TRUE(stored(id).subfolderCollections);
    EXPECT_GT(backlogAsked, asked); // which files count depends on it
    // None of the saves above may start the folder. Starting is left to Run Now.
    EXPECT_FALSE(stored(id).started);
}

TEST_F(HotFolderSettingsViewTest, TypedTagsWaitForReturnFocusLossHidingTheNoticeOrRunNow) {
    const QString id = addFolderAt("Drop");
    open(id);
    // Splitting at the commas gives "a", " ", "b ", "" and " c". Trimming each and dropping the
    // blank ones leaves a, b and c, and the field is then rewritten in that tidy form.
    type(tags(), "a, ,b ,, c");
    EXPECT_TRUE(stored(id).tags.isEmpty()); // typing alone saves nothing
    QTest::keyClick(tags(), Qt::Key_Return);
    EXPECT_EQ(stored(id).tags, (QStringList{"a", "b", "c"}));
    EXPECT_EQ(tags()->text(), "a, b, c");

    type(tags(), "moved, away");
    rename()->setFocus(); // clicking elsewhere commits as Return does
    QApplication::processEvents();
    EXPECT_EQ(stored(id).tags, (QStringList{"moved", "away"}));

    type(tags(), "by notice");
    // The check follows with no event loop in between, so the commit has to happen while the
    // notice is being posted.
    Notifications::postCommitPendingEdits();
    EXPECT_EQ(stored(id).tags, QStringList{"by notice"});

    type(tags(), "before run");
    // click() doesn't move the focus, so the tags can't be saved here by focus loss. The button's
    // own handling has to commit them.
    button("Run Now")->click();
    EXPECT_EQ(stored(id).tags, QStringList{"before run"});
    EXPECT_EQ(ran, QStringList{id});
    EXPECT_TRUE(stored(id).started);

    type(tags(), "on hide");
    panel->hide();
    EXPECT_EQ(stored(id).tags, QStringList{"on hide"});
}

TEST_F(HotFolderSettingsViewTest, AStoredChangeWhileTypingKeepsTheTypedText) {
    const QString id = addFolderAt("Drop");
    open(id);
    // No Return and no change of focus, so this text exists only in the field when the stored row
    // changes underneath it.
    type(tags(), "half typed");
    hot->runHotFolderNow(id); // stores started: the panel follows, the field keeps its text
    // Shows that the panel did take in the change. Without this, a panel that ignored it would
    // pass the two checks on the text.
    EXPECT_TRUE(panel->config().started);
    EXPECT_EQ(tags()->text(), "half typed");
    EXPECT_EQ(panel->tagText(), "half typed");
}

TEST_F(HotFolderSettingsViewTest, AFailedSaveSnapsEveryControlBack) {
    const QString id = addFolderAt("Drop");
    HotFolderConfig first;
    first.rating = 2;
    first.tags = {"kept"};
    // Saved before the panel opens, so the rating has a known value, 2, to fall back to.
    ASSERT_TRUE(hot->setHotFolderConfig(id, first));
    open(id);
    type(tags(), "typed, not committed");
    rename()->setFocus(); // commits (and saves) the typed tags
    QApplication::processEvents();
    // Placed after the tags were committed. The last good state is therefore the typed tags, not
    // "kept", and that is what the field must show at the end.
    failUpdatesOf("inboxFolder");
    type(rename(), "x");
    named<StarRating>("Rating")->request(5);
    button("Remove background")->click();
    // A checkable button flips itself on click, before the save is tried, so the panel has to flip
    // it back after the failure.
    EXPECT_FALSE(button("Remove background")->isChecked());
    EXPECT_EQ(named<StarRating>("Rating")->value(), 2);
    EXPECT_EQ(rename()->text(), "");
    EXPECT_EQ(tags()->text(), "typed, not committed");
    // Comparing the whole configuration also catches a setting that has no check of its own above.
    EXPECT_EQ(panel->config(), stored(id));
}

TEST_F(HotFolderSettingsViewTest, BannersFollowPauseAndBacklog) {
    struct Case {
        // When true the folder is run once before the panel opens, which stores it as started.
        bool start;
        HotFolderBacklog backlog;
        QStringList banners;
    };
    // Waiting and failed files share one banner when both exist, as with 4 and 1, while a failure
    // alone gets its own. In the last case the first list, one path, feeds the Trash banner and
    // the second, two paths, the already imported one.
    const Case cases[] = {
        {false, backlogOf(2), {"Paused. Click Run Now to start importing. / 2 files waiting to import / Run Now"}},
        {false, {}, {"Paused. Click Run Now to start importing. / Run Now"}},
        {true, {}, {}},
        {true,
         backlogOf(4, 1),
         {"4 files waiting to import / These haven’t been imported yet. Check routing, metadata and processing "
          "below, then import them. / 1 more couldn’t be imported — check permissions or disk space. It’s skipped "
          "until it changes or Ostrel restarts. / Import 4 Now"}},
        {true,
         backlogOf(0, 1, 0, {"/x/a.png"}, {"/x/b.png", "/x/c.png"}),
         {"1 file couldn’t be imported / Check permissions or disk space. It’s skipped until it changes or Ostrel "
          "restarts.",
          "1 file couldn’t be moved to the Trash. Unlock it or check permissions, then click Run Now. / Reveal in "
          "File Manager",
          "2 files already imported — delete the originals from the folder / Reveal in File Manager"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets a fresh folder, F0 to F4, so a started state can't carry over into the
        // next.
        const QString id = addFolderAt(QStringLiteral("F%1").arg(n++));
        if (c.start) hot->runHotFolderNow(id);
        backlog = c.backlog;
        open(id);
        EXPECT_EQ(banners(), c.banners);
    }
    // The list banners reveal their files.
    for (QWidget* frame : panel->findChildren<QWidget*>("hotBanner"))
        for (QAbstractButton* b : frame->findChildren<QAbstractButton*>()) b->click();
    // The panel still open is the last case's, which has both path lists: a.png from the Trash
    // banner and b.png from the already imported one.
    EXPECT_TRUE(files->shown.contains("/x/b.png") && files->shown.contains("/x/a.png"));

    // A paused folder whose files arrive is refreshed by the drop tick, not by a save.
    const int asked = backlogAsked;
    hot->noteDropTick();
    EXPECT_EQ(backlogAsked, asked + 1);
}

TEST_F(HotFolderSettingsViewTest, PausedHereShowsOnlyItsBannerAndTurningOnClearsIt) {
    // Inserted by SQL instead of added through hot, so the row looks as if it arrived from
    // elsewhere and this computer has not turned it on.
    exec("INSERT INTO inboxFolder (id, path, createdAt, config) VALUES ('F1', ?, '2024-01-01T00:00:00Z', "
         "'{\"started\":false}')",
         {path("Elsewhere")});
    store->loadInboxFolders();
    // Files are waiting, yet the banner expected below mentions no count: being paused here hides
    // the backlog.
    backlog.waiting = 3;
    open("F1");
    EXPECT_EQ(banners(), QStringList{"Paused on this computer / This folder was set up on another computer. Turn it on "
                                     "to import from it here. / Turn On for This Computer"});
    EXPECT_FALSE(button("Run Now")->isEnabled());
    button("Turn On for This Computer")->click();
    EXPECT_FALSE(sources->pausedSourceFolderIDs().contains("F1"));
    EXPECT_TRUE(button("Run Now")->isEnabled());
    // The stored configuration still says not started, so the ordinary paused banner takes over.
    // value(0) gives an empty string when there are no banners, which fails the check without
    // crashing.
    EXPECT_TRUE(banners().value(0).startsWith("Paused. Click Run Now"));
}

TEST_F(HotFolderSettingsViewTest, HeaderNamesTheFolderAndOffersRelocateOnlyWhenItIsMissing) {
    const QString id = addFolderAt("A folder with a rather long name/deeper/and deeper still/Drop");
    open(id);
    EXPECT_NE(button("Reveal in File Manager"), nullptr);
    EXPECT_EQ(button("Relocate…"), nullptr);
    button("Reveal in File Manager")->click();
    EXPECT_EQ(files->shown, QStringList{path("A folder with a rather long name/deeper/and deeper still/Drop")});
    // The path is one line with its middle elided.
    panel->resize(420, 900);
    QApplication::processEvents();
    // The label is recognised by its tooltip, which holds the full path. If no label carries it,
    // this stays false and the test fails.
    bool elided = false;
    for (QLabel* l : panel->findChildren<QLabel*>())
        if (l->toolTip() == path("A folder with a rather long name/deeper/and deeper still/Drop"))
            elided = l->text().contains(u'…') && l->text().endsWith("Drop") && l->text().startsWith("/");
    EXPECT_TRUE(elided);

    // Removes the top directory and so Drop with it. path() must not be called for Drop after
    // this, because it would create the folder again.
    QDir(path("A folder with a rather long name")).removeRecursively();
    sources->refreshMissingSourceFolders();
    // The folder is not assumed to be marked missing as soon as the refresh returns, hence the
    // wait of up to three seconds.
    ASSERT_TRUE(waitUntil([&] { return button("Relocate…") != nullptr; }, 3000));
    EXPECT_EQ(button("Reveal in File Manager"), nullptr);
    EXPECT_EQ(button("Use This Drive"), nullptr);

    button("Remove Hot Folder")->click(); // at once, no question
    EXPECT_TRUE(store->inboxFolders().empty());
}

TEST_F(HotFolderSettingsViewTest, ViewOnlyDisablesEveryControl) {
    const QString id = addFolderAt("Drop");
    open(id);
    store->setViewOnlyReason(LibraryStore::ViewOnlyReason::readOnly);
    // One control of each sort: a text field, a command button, a switch and a menu button. The
    // casts give the braced list a single element type.
    for (QWidget* w : {static_cast<QWidget*>(tags()), static_cast<QWidget*>(button("Run Now")),
                       static_cast<QWidget*>(button("Strip EXIF metadata")),
                       static_cast<QWidget*>(named<QToolButton>("Default destination"))})
        EXPECT_FALSE(w->isEnabled());
    store->setViewOnlyReason(std::nullopt);
    // Lifting the reason must bring the controls back in the same panel, without opening it again.
    EXPECT_TRUE(tags()->isEnabled());
}

TEST_F(HotFolderSettingsViewTest, TabWalksTheControlsInReadingOrder) {
    const QString id = addFolderAt("Drop");
    // A file waiting in a folder not yet started puts up the paused banner with its own Run Now,
    // which is why that name appears twice in the expected order.
    backlog.waiting = 1;
    open(id);
    button("Run Now")->setFocus();
    QApplication::processEvents();
    QStringList order;
    // Nineteen is the length of the expected list. The focused control is noted before Tab is
    // pressed, so the first entry is the button the walk starts from.
    for (int i = 0; i < 19; ++i) {
        QWidget* focus = QApplication::focusWidget();
        order.append(focus ? focus->accessibleName() : QStringLiteral("<none>"));
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    EXPECT_EQ(order, (QStringList{"Run Now", "Reveal in File Manager", "Remove Hot Folder", "Run Now",
                                  "Default destination", "Subfolders become collections", "Image", "Video", "Audio",
                                  "Font", "PDF", "SVG", "Document", "Tags", "Rating", "Rename", "Remove background",
                                  "Convert HEIC to JPEG", "Strip EXIF metadata"}));
}

} // namespace
} // namespace ostrel::test
