/*
 * Follows a ThumbView through its loading, image and failed states as it is shown, hidden and
 * given new sources. A view asks its ThumbCache for the picture when shown, so the tests read both
 * the view's state and the cache's decode count and entries. Held files keep a decode open until
 * released, which fixes the order of events where a view is hidden in the middle of a load. State
 * changes that depend on a decode need a running event loop, supplied by settles or processEvents.
 */
#include "ui/ThumbView.h"

#include "ThumbFixtures.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::test;

namespace {

using State = ThumbView::State;

class ThumbViewTest : public ::testing::Test {
protected:
    QString file(const QString& name) const { return dir.filePath(name); }
    // The view gets a plain pointer to the fixture's cache. Views held as locals in a test body
    // are destroyed before the fixture, so the cache outlives them.
    std::unique_ptr<ThumbView> view(const QString& path, const QString& version = {}) {
        auto v = std::make_unique<ThumbView>(path, ThumbContentMode::fill, version, nullptr, &cache);
        v->resize(120, 90);
        return v;
    }
    static bool settles(const ThumbView& v, State state) {
        return QTest::qWaitFor([&] { return v.state() == state; }, 10000);
    }
    // Declared before the cache, so it is destroyed after it: the files stay in place until the
    // cache has gone.
    QTemporaryDir dir;
    ThumbCache cache{{}, 2};
};

} // namespace

TEST_F(ThumbViewTest, SpinnerThenImageAndASecondViewSharesTheEntry) {
    ASSERT_TRUE(writePng(file("a.png"), 300, 200));
    auto first = view(file("a.png"), "h1");
    EXPECT_EQ(first->state(), State::loading);
    first->show();
    EXPECT_EQ(first->state(), State::loading); // the decode never runs inside show()
    ASSERT_TRUE(settles(*first, State::image));
    EXPECT_EQ(first->image().size(), QSize(300, 200));

    auto second = view(file("a.png"), "h1");
    second->show();
    EXPECT_EQ(second->state(), State::image); // straight from the cache
    EXPECT_EQ(cache.decodesStarted(), 1);
    // The painted picture fills the frame (fill crops, it does not band).
    const QImage shot = second->grab().toImage();
    // Filling 120 by 90 from 300 by 200 scales by 0.45 to 135 by 90 and crops the sides. Fitting
    // would scale by 0.4 to 120 by 80 and leave a band of 5 rows at the top, where this pixel
    // lies.
    EXPECT_EQ(shot.pixelColor(2, 2).rgb(), QColor(200, 120, 40).rgb());
}

TEST_F(ThumbViewTest, MissingFileFailsAndIsReadAgainWhenShownNext) {
    auto v = view(file("late.png"));
    v->show();
    ASSERT_TRUE(settles(*v, State::failed));
    EXPECT_EQ(cache.count(), 0);
    ASSERT_TRUE(writePng(file("late.png"), 50, 50));
    v->hide();
    v->show();
    EXPECT_EQ(v->state(), State::loading); // each load clears the failure mark
    ASSERT_TRUE(settles(*v, State::image));
}

TEST_F(ThumbViewTest, NewVersionKeepsThePictureNewPathClearsIt) {
    ASSERT_TRUE(writePng(file("a.png"), 40, 40, Qt::red));
    auto v = view(file("a.png"), "h1");
    v->show();
    ASSERT_TRUE(settles(*v, State::image));
    // Attached only after the first picture has settled, so it counts nothing from the initial
    // load.
    QSignalSpy states(v.get(), &ThumbView::stateChanged);

    ASSERT_TRUE(writePng(file("a.png"), 60, 60, Qt::green));
    v->setSource(file("a.png"), "h2");
    EXPECT_EQ(v->state(), State::image); // no spinner flash
    // The state stays at image during the reload, so settles would return at once; the new width
    // is what shows that the reload arrived.
    ASSERT_TRUE(QTest::qWaitFor([&] { return v->image().width() == 60; }, 10000));
    EXPECT_EQ(states.count(), 0);

    // A failed reload of the same file leaves the picture showing.
    QFile::remove(file("a.png"));
    v->setSource(file("a.png"), "h3");
    ASSERT_TRUE(cache.waitForIdle(10000));
    // The cache being idle does not mean the view has heard of the failure; its delivery still
    // needs the event loop.
    QCoreApplication::processEvents();
    EXPECT_EQ(v->state(), State::image);

    ASSERT_TRUE(writePng(file("b.png"), 10, 10));
    v->setSource(file("b.png"), "h1");
    EXPECT_EQ(v->state(), State::loading);
    ASSERT_TRUE(settles(*v, State::image));
    EXPECT_EQ(v->image().width(), 10);
}

TEST_F(ThumbViewTest, HiddenWhileDecodingChangesNothingButFillsTheCache) {
    HeldFile held(file("a.png"));
    ASSERT_TRUE(held.ok());
    auto v = view(file("a.png"));
    QSignalSpy states(v.get(), &ThumbView::stateChanged);
    v->show();
    // Hiding before the decode starts would skip the read, as another test here shows, so this
    // waits until it is under way.
    ASSERT_TRUE(QTest::qWaitFor([&] { return cache.decodesStarted() == 1; }, 10000));
    v->hide();
    held.release(pngBytes(80, 80));
    ASSERT_TRUE(cache.waitForIdle(10000));
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(v->state(), State::loading);
    EXPECT_EQ(states.count(), 0);
    EXPECT_TRUE(cache.image(ThumbCache::key(file("a.png"), {})));
    v->show();
    // No events run between show and this check, so the picture can only come from the cache entry
    // filled while the view was hidden.
    EXPECT_EQ(v->state(), State::image);
}

TEST_F(ThumbViewTest, HiddenBeforeTheDecodeStartsSkipsTheRead) {
    HeldFile held(file("held.png"));
    ASSERT_TRUE(held.ok());
    // A separate cache with one thread replaces the fixture's two, so that a single held file is
    // enough to block the queue.
    ThumbCache single({}, 1);
    auto blocker =
        std::make_unique<ThumbView>(file("held.png"), ThumbContentMode::fit, QString(), nullptr, &single);
    blocker->show(); // occupies the only decode thread
    ASSERT_TRUE(QTest::qWaitFor([&] { return single.decodesStarted() == 1; }, 10000));
    ASSERT_TRUE(writePng(file("a.png"), 80, 80));
    auto v = std::make_unique<ThumbView>(file("a.png"), ThumbContentMode::fit, QString(), nullptr, &single);
    v->show();
    v->hide(); // scrolled away while its read still waits in the queue
    held.release(pngBytes(10, 10));
    ASSERT_TRUE(single.waitForIdle(10000));
    // The one decode is the blocker's. Waiting for idle first rules out a read of the second file
    // that is merely late.
    EXPECT_EQ(single.decodesStarted(), 1);
    EXPECT_FALSE(single.image(ThumbCache::key(file("a.png"), {})));
}

TEST_F(ThumbViewTest, LibrarySwitchMakesTheSameKeyReadTheFileAnew) {
    ASSERT_TRUE(writePng(file("a.png"), 20, 20, Qt::red));
    auto v = view(file("a.png"), "h");
    v->show();
    ASSERT_TRUE(settles(*v, State::image));
    v.reset();
    cache.removeAll();
    ASSERT_TRUE(writePng(file("a.png"), 30, 30, Qt::blue));
    auto again = view(file("a.png"), "h");
    again->show();
    // Path and version are the same as before, so a surviving entry would show as image here
    // straight away.
    EXPECT_EQ(again->state(), State::loading);
    ASSERT_TRUE(settles(*again, State::image));
    EXPECT_EQ(again->image().width(), 30);
}
