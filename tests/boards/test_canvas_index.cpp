// The grid index behind the canvas's paint, hit and marquee questions, and the group write at the end
// of a drag.
#include "BoardFixture.h"

#include "boards/CanvasGrid.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <algorithm>

namespace ostrel::test {
namespace {

// What a brute-force pass finds: every rectangle meeting the question, edges included.
std::vector<int> meeting(const std::vector<QRectF>& rects, const QRectF& q) {
    std::vector<int> found;
    const QRectF n = q.normalized();
    for (int i = 0; i < int(rects.size()); ++i) {
        const QRectF r = rects[size_t(i)].normalized();
        if (r.left() <= n.right() && n.left() <= r.right() && r.top() <= n.bottom() && n.top() <= r.bottom())
            found.push_back(i);
    }
    return found;
}

TEST(CanvasGrid, AnswersHoldEveryRectangleMeetingTheQuestionOnceInOrder) {
    QRandomGenerator random(7);
    auto between = [&](double low, double high) { return low + random.bounded(high - low); };
    std::vector<QRectF> rects;
    // Small cards and notes, connectors of negative size, rectangles across cell edges, a few huge
    // frames and one of no size, from the limit at -1320 out to far coordinates.
    for (int i = 0; i < 3000; ++i) {
        const double x = between(-1320.0, 60000.0), y = between(-1320.0, 60000.0);
        const double w = between(-300.0, 600.0), h = between(-300.0, 600.0);
        rects.emplace_back(x, y, w, h);
    }
    rects.emplace_back(-1320, -1320, 20000, 20000);
    rects.emplace_back(511.5, 511.5, 1, 1);
    rects.emplace_back(1024, 1024, 0, 0);
    CanvasGrid grid;
    for (int i = 0; i < int(rects.size()); ++i)
        grid.insert(i, rects[size_t(i)]);
    std::vector<QRectF> questions = {
        {0, 0, 1400, 900},          {-5000, -5000, 200000, 200000}, {1024, 1024, 0, 0}, {512, 512, -1, -1},
        {30000, 20000, 4000, 3000}, {-1320, -1320, 1, 1},             {59000, 59000, 5000, 5000},
    };
    for (int i = 0; i < 200; ++i)
        questions.emplace_back(between(-2000.0, 60000.0), between(-2000.0, 60000.0),
                               between(0.0, 5000.0), between(0.0, 5000.0));
    for (const QRectF& q : questions) {
        const std::vector<int> answer = grid.query(q);
        EXPECT_TRUE(std::is_sorted(answer.begin(), answer.end()));
        EXPECT_EQ(std::adjacent_find(answer.begin(), answer.end()), answer.end()) << "a rectangle twice";
        for (int i : meeting(rects, q))
            EXPECT_TRUE(std::binary_search(answer.begin(), answer.end(), i))
                << "missed " << i << " for " << q.x() << "," << q.y() << " " << q.width() << "×" << q.height();
    }
    // Rectangles that lie nowhere are never answered, and an emptied grid answers nothing.
    grid.insert(int(rects.size()), QRectF(qQNaN(), 0, 10, 10));
    grid.setSize(int(rects.size()) + 1);
    const std::vector<int> all = grid.query({-1e6, -1e6, 2e6, 2e6});
    EXPECT_EQ(std::count(all.begin(), all.end(), int(rects.size())), 0);
    grid.clear();
    EXPECT_TRUE(grid.query({0, 0, 1e5, 1e5}).empty());
}

class CanvasIndexTest : public BoardTest {};

TEST_F(CanvasIndexTest, HitsAndTheMarqueeFollowWhatMovedResizedOrWasRemoved) {
    openAtZoomOne({QStringLiteral("a"), QStringLiteral("b")});
    const QString note = addElement(CanvasElementKind::note, 40, 300, 200, 120);
    const QString far = addElement(CanvasElementKind::swatch, 5000, 5000, 100, 100);
    EXPECT_EQ(model->hitAt(at({100, 350})).id, note);
    // Moved by a drag: found where it went, not where it was.
    model->selectElement(note);
    model->pushUndo();
    model->beginGroupDrag(false);
    model->applyGroupDrag(600, 0);
    EXPECT_EQ(model->hitAt(at({700, 350})).id, note);
    EXPECT_NE(model->hitAt(at({100, 350})).id, note);
    model->endGroupDrag();
    EXPECT_EQ(model->hitAt(at({700, 350})).id, note);
    // Nudged, then the far swatch taken by a marquee after the view moved to it.
    model->nudge(1, 0, true, 0);
    EXPECT_EQ(model->hitAt(at({655, 310})).id, note);
    model->setScrollOrigin(QPointF(1300 + 4800, 1300 + 4800));
    model->press(at({4990, 4990}), {});
    model->drag(at({5020, 5020}), {});
    EXPECT_EQ(model->selectedElementIDs(), QSet<QString>{far});
    model->release(at({5020, 5020}), {});
    // Removed: nothing is hit there any more.
    model->deleteElement(far);
    EXPECT_NE(model->hitAt(at({5050, 5050})).target, CanvasModel::Target::element);
    // The content box follows the moves: the scroll document still reaches the note.
    EXPECT_GE(model->contentW(), 640 + 200);
}

TEST_F(CanvasIndexTest, AToDoListDrawnTallerThanItsRowIsStillFoundFromBelowItsStoredHeight) {
    openAtZoomOne({});
    std::vector<TodoItem> items;
    for (int i = 0; i < 12; ++i)
        items.push_back({QString::number(i), QStringLiteral("entry"), false});
    // Stored 40 units tall; its twelve rows run far below that.
    const QString list = addElement(CanvasElementKind::todo, 40, 40, 220, 40, BoardPayloads::encodeTodo(items));
    const CanvasModel::TodoLayout layout = model->todoLayout(*model->element(list));
    ASSERT_GT(layout.height, 200);
    const CanvasModel::Hit hit = model->hitAt(layout.rows.back().check.center());
    EXPECT_EQ(hit.target, CanvasModel::Target::todoCheck);
    EXPECT_EQ(hit.item, QStringLiteral("11"));
}

TEST_F(CanvasIndexTest, AGroupWriteKeepsEachRowsResultAndCountsEachRefusalAndFailure) {
    openAtZoomOne({});
    const QString a = addElement(CanvasElementKind::note, 0, 0, 100, 100);
    const QString b = addElement(CanvasElementKind::note, 200, 0, 100, 100);
    const QString c = addElement(CanvasElementKind::note, 400, 0, 100, 100);
    // The catalog refuses one row: the others are written, one failure is reported.
    exec(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON canvasElement WHEN NEW.id = '%1' "
                        "BEGIN SELECT RAISE(ABORT, 'refused'); END")
             .arg(b));
    const int failures = store->boards().boardWriteFailures();
    const std::vector<bool> written =
        store->boards().setElementFrames({{a, 10, 11, 100, 100}, {b, 20, 21, 100, 100}, {c, 30, 31, 100, 100}});
    EXPECT_EQ(written, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(store->boards().boardWriteFailures(), failures + 1);
    auto place = [&](const QString& id) {
        return text(QStringLiteral("SELECT x || ',' || y FROM canvasElement WHERE id = ?"), {id});
    };
    EXPECT_EQ(place(a), QStringLiteral("10.0,11.0"));
    EXPECT_EQ(place(b), QStringLiteral("200.0,0.0"));
    EXPECT_EQ(place(c), QStringLiteral("30.0,31.0"));
    // A view-only library refuses every row, one refusal each, and writes nothing.
    exec(QStringLiteral("DROP TRIGGER refuse"));
    store->setViewOnlyReason(LibraryStore::ViewOnlyReason::readOnly);
    const int refusals = store->viewOnlyRefusals();
    EXPECT_EQ(store->boards().setElementFrames({{a, 1, 1, 1, 1}, {c, 2, 2, 2, 2}}), (std::vector<bool>{false, false}));
    EXPECT_EQ(store->viewOnlyRefusals(), refusals + 2);
    EXPECT_EQ(text(QStringLiteral("SELECT x FROM canvasElement WHERE id = ?"), {a}), QStringLiteral("10.0"));
}

} // namespace
} // namespace ostrel::test
