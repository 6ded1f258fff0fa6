/*
 * Tests the parts of the board code that need no library or open board: the JSON text of strokes
 * and to-do lists, equality of commands, the signals of the bridge, and the export's zoom, naming,
 * work sharing and PNG output. Most tests walk a table of inputs with their expected results. The
 * export tests borrow helper threads from a small struct that joins them at the end of its scope.
 */
#include "boards/BoardExport.h"
#include "catalog/BoardPayloads.h"
#include "store/BoardBridge.h"
#include "store/BoardCommand.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace ostrel {
namespace {

// Builds a stroke whose points are all alike. One number per point makes points that cannot be
// used, three make points with an extra value. 0.25 is exact in binary, so a round trip through
// text can be compared for equality.
Stroke strokeOf(int points, int perPoint = 2) {
    Stroke s;
    for (int i = 0; i < points; ++i)
        s.pts.push_back(std::vector<double>(size_t(perPoint), 0.25));
    return s;
}

// Encoding and decoding are tested as a pair: too many points are cut to the limit, while a
// malformed part makes the whole stroke decode to nothing.
TEST(BoardPayloads, StrokesKeepTheirFirstFiftyThousandPointsAndRefuseWhatTheyCannotRead) {
    struct Case {
        const char* name;
        QString text;
        std::optional<size_t> points; // none: decodes to nothing
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Stroke nanWidth = strokeOf(2);
    nanWidth.width = nan;
    Stroke nanPoint = strokeOf(2);
    // JSON has no way to write infinity or NaN, so one such coordinate must spoil the whole
    // stroke.
    nanPoint.pts[1][0] = std::numeric_limits<double>::infinity();
    // The limit is tested on both sides: 50,001 points lose one and 50,000 stay as they are.
    const Case cases[] = {
        {"50,001 points", BoardPayloads::encodeStroke(strokeOf(50001)), 50000},
        {"50,000 points", BoardPayloads::encodeStroke(strokeOf(50000)), 50000},
        {"one-number points only", BoardPayloads::encodeStroke(strokeOf(3, 1)), std::nullopt},
        {"three numbers stay", BoardPayloads::encodeStroke(strokeOf(2, 3)), 2},
        {"empty point list", QStringLiteral("{\"pts\":[],\"width\":3}"), std::nullopt},
        {"empty object", QStringLiteral("{}"), std::nullopt},
        {"empty text", QString(), std::nullopt},
        {"width as text", QStringLiteral("{\"pts\":[[0,0]],\"width\":\"3\"}"), std::nullopt},
        {"null where Qt wrote a NaN", QStringLiteral("{\"pts\":[[null,0]],\"width\":3}"), std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<Stroke> decoded = BoardPayloads::decodeStroke(c.text);
        // Stops the test on a mismatch, so the size check below has both optionals filled whenever
        // it reads them.
        ASSERT_EQ(decoded.has_value(), c.points.has_value()) << c.name;
        if (decoded) EXPECT_EQ(decoded->pts.size(), *c.points) << c.name;
    }
    // A number Qt cannot write is refused before anything is written: no null sneaks into a board.
    EXPECT_EQ(BoardPayloads::encodeStroke(nanWidth), QString());
    EXPECT_EQ(BoardPayloads::encodeStroke(nanPoint), QString());
    const Stroke round = strokeOf(4);
    EXPECT_EQ(BoardPayloads::decodeStroke(BoardPayloads::encodeStroke(round)), round);
}

TEST(BoardPayloads, TodoListsKeepFiveHundredEntriesAndFailWhole) {
    std::vector<TodoItem> many;
    // One entry over the limit, with d alternating so that the entries are not all alike.
    for (int i = 0; i < 501; ++i)
        many.push_back({QString::number(i), QStringLiteral("t"), i % 2 == 0});
    const std::vector<TodoItem> decoded = BoardPayloads::decodeTodo(BoardPayloads::encodeTodo(many));
    ASSERT_EQ(decoded.size(), 500u);
    EXPECT_EQ(decoded.front(), many.front());
    // The first 500 are kept, so the last one left is many[499] and entry 500 is gone.
    EXPECT_EQ(decoded.back(), many[499]);
    // The second entry has no "d". The good first entry is lost with it: a list is read whole or
    // not at all.
    EXPECT_TRUE(BoardPayloads::decodeTodo(QStringLiteral("[{\"id\":\"a\",\"t\":\"x\",\"d\":false},{\"id\":\"b\",\"t\":\"y\"}]"))
                    .empty());
    EXPECT_TRUE(BoardPayloads::decodeTodo(QStringLiteral("{}")).empty());
    EXPECT_TRUE(BoardPayloads::decodeTodo(QString()).empty());
    // QJsonObject keeps its keys sorted, hence d, id, t whatever the order of the fields in the
    // struct.
    EXPECT_EQ(BoardPayloads::encodeTodo({{QStringLiteral("i"), QStringLiteral("First item"), false}}),
              QStringLiteral("[{\"d\":false,\"id\":\"i\",\"t\":\"First item\"}]"));
}

TEST(BoardCommands, EqualOnlyForTheSameCaseAndPayload) {
    using namespace BoardCommands;
    // A variant compares its active alternative first and its payload second, so differing in
    // either makes two commands unequal.
    const BoardCommand a = SetText{QStringLiteral("e1"), QStringLiteral("hello")};
    EXPECT_EQ(a, (BoardCommand{SetText{QStringLiteral("e1"), QStringLiteral("hello")}}));
    EXPECT_NE(a, (BoardCommand{SetText{QStringLiteral("e2"), QStringLiteral("hello")}}));
    EXPECT_NE(BoardCommand{ExportPNG{}}, BoardCommand{ExportPDF{}});
    EXPECT_EQ(BoardCommand{Add{CanvasElementKind::note}}, BoardCommand{Add{CanvasElementKind::note}});
    EXPECT_NE(BoardCommand{Align{AlignKind::left}}, BoardCommand{Align{AlignKind::right}});
    EXPECT_EQ(BoardCommand{Undo{}}, BoardCommand{Undo{}});
    EXPECT_NE(BoardCommand{Undo{}}, BoardCommand{Redo{}});
    // Fails when a command is added or removed, a reminder that code handling the commands may
    // need the same change.
    EXPECT_EQ(std::variant_size_v<BoardCommand>, 21u);
    EXPECT_EQ(alignKindFromRaw(QStringLiteral("vCenter")), AlignKind::vCenter);
    // The raw names are matched with their case: "Left" is no kind of alignment.
    EXPECT_FALSE(alignKindFromRaw(QStringLiteral("Left")));
}

TEST(BoardBridge, PostingTheSameCommandTwiceAnnouncesItTwice) {
    BoardBridge bridge;
    int announced = 0;
    QObject::connect(&bridge, &BoardBridge::commandChanged, [&] { ++announced; });
    bridge.post(BoardCommands::Fit{});
    bridge.clearCommand();
    bridge.post(BoardCommands::Fit{});
    // Two posts and the clear between them make three signals. Nothing here runs the command, so
    // the second post is still pending afterwards.
    EXPECT_EQ(announced, 3);
    EXPECT_TRUE(bridge.command().has_value());
}

// The steps run on one bridge, so each is judged against the state left by the one before it.
TEST(BoardBridge, TheElementSelectionIsACountAndTheElementWhileItIsAlone) {
    const auto element = [](const char* id, const char* text) {
        CanvasElement e;
        e.id = QString::fromLatin1(id);
        e.kind = QStringLiteral("note");
        e.text = QString::fromLatin1(text);
        return std::optional(e);
    };
    // The first three values go into the bridge or name the step; the last three are what must
    // come out.
    struct Step {
        const char* what;
        int count;
        std::optional<CanvasElement> single;
        bool announced;
        int shownCount;
        const char* shownId; // the single element published after the step, or null
    };
    // A signal is due only when the published state changes. Passing from two with an element to
    // two without one is silent, because the element had already been dropped. From 5000, a count
    // of −3 is published as 0 and announced, and the 0 after it is silent.
    const Step steps[] = {
        {"one element", 1, element("a", "Hi"), true, 1, "a"},
        {"the same again", 1, element("a", "Hi"), false, 1, "a"},
        {"its text changed", 1, element("a", "Hi yo"), true, 1, "a"},
        {"another element alone", 1, element("b", "Hi yo"), true, 1, "b"},
        {"two: the element is dropped", 2, element("b", "Hi yo"), true, 2, nullptr},
        {"other two, same count", 2, std::nullopt, false, 2, nullptr},
        {"five thousand", 5000, std::nullopt, true, 5000, nullptr},
        {"a count below zero is none", -3, element("c", ""), true, 0, nullptr},
        {"none again", 0, std::nullopt, false, 0, nullptr},
        {"one without its element", 1, std::nullopt, true, 1, nullptr},
    };
    BoardBridge bridge;
    int announced = 0;
    QObject::connect(&bridge, &BoardBridge::elementSelectionChanged, [&] { ++announced; });
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        announced = 0;
        bridge.setElementSelection(step.count, step.single);
        EXPECT_EQ(announced, step.announced ? 1 : 0);
        EXPECT_EQ(bridge.elementCount(), step.shownCount);
        // Checked with ASSERT so that the id is read below only when there is an element.
        ASSERT_EQ(bridge.singleElement().has_value(), step.shownId != nullptr);
        if (step.shownId) {
            EXPECT_EQ(bridge.singleElement()->id, QString::fromLatin1(step.shownId));
        }
    }
}

TEST(BoardExport, ZoomRulesFollowTheBoardSizeAndPixelLimits) {
    struct Case {
        double w, h, scale, png, pdf;
    };
    // The 80 is the margin of 40 on both sides. At 22000 wide the longer side is the limit: (8192
    // − 80) / 22000 ≈ 0.369. At 10000 square it is not, since 0.492 · 10000 + 80 gives just 5000 a
    // side, so the total area decides. The PDF zoom stays at 0.5 for all the large boards.
    const Case cases[] = {
        {1100, 550, 2, 2.0, 2.0},
        {22000, 500, 2, (8192.0 - 80) / 22000, 0.5},
        {10000, 10000, 2, 0.492, 0.5},
        {500, 500, 2, 2.0, 2.0},
        {1e9, 1e9, 2, 0.0001, 0.5},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(BoardExport::pngZoom(c.w, c.h, 40, c.scale), c.png, 0.001) << c.w << "×" << c.h;
        EXPECT_NEAR(BoardExport::pdfZoom(c.w, c.h), c.pdf, 1e-9) << c.w << "×" << c.h;
    }
    // The slash and the tab each become a dash, an empty name falls back to "Board", and the flag
    // picks the extension.
    EXPECT_EQ(BoardExport::proposedName(QStringLiteral("Trips/2024\tdraft"), false), QStringLiteral("Trips-2024-draft.png"));
    EXPECT_EQ(BoardExport::proposedName(QString(), true), QStringLiteral("Board.pdf"));
}

// Helper jobs on threads of the test's own, joined when it goes.
struct TestHelpers {
    // The list has no lock, so jobs must be posted from one thread at a time.
    std::vector<std::thread> threads;
    BoardExport::Helpers post() {
        // The returned function keeps a pointer to this object and must not be called after it is
        // gone.
        return [this](std::function<void()> job) { threads.emplace_back(std::move(job)); };
    }
    // Destroying a std::thread that was not joined ends the program, so the joins are required,
    // not just tidy.
    ~TestHelpers() {
        for (std::thread& t : threads)
            t.join();
    }
};

TEST(BoardExport, SharedWorkRunsEachItemOnceWithOrWithoutHelpers) {
    // With 0 an empty Helpers is passed, and the calling thread has to do all the work itself.
    for (const int helpers : {0, 3}) {
        TestHelpers threads;
        // Atomic, because several threads may count at once. Atomics cannot be moved, so the
        // vector is made at its full size.
        std::vector<std::atomic<int>> runs(1000);
        BoardExport::shareWork(1000, [&](int i) { ++runs[size_t(i)]; }, helpers ? threads.post() : BoardExport::Helpers(),
                               helpers);
        // Read as soon as shareWork returns, so it must not return while items are still running.
        for (const std::atomic<int>& r : runs)
            ASSERT_EQ(r.load(), 1) << helpers;
    }
}

TEST(BoardExport, APngCompressedInSlicesReadsBackPixelForPixel) {
    struct Case {
        QSize size;
        bool opaque;
    };
    // One slice; several slices of an opaque page (RGB); several of a translucent one (RGBA).
    for (const Case& c : {Case{{1, 1}, true}, Case{{1500, 1400}, true}, Case{{900, 1300}, false}}) {
        QImage image(c.size, QImage::Format_ARGB32);
        // The channels mix x and y in different ways, so a shifted row or slices joined in the
        // wrong order would change the pixels.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixel(x, y, qRgba((x * 7 + y) & 0xff, (y * 3) & 0xff, (x ^ y) & 0xff, c.opaque ? 255 : (x + y) & 0xff));
        TestHelpers threads;
        const QByteArray png = BoardExport::encodePng(image, threads.post(), 3);
        QImage back;
        ASSERT_TRUE(back.loadFromData(png, "PNG")) << c.size.width();
        // The source format has an alpha channel in both kinds of case, so the encoder must leave
        // it out by looking at the pixels.
        EXPECT_EQ(back.hasAlphaChannel(), !c.opaque);
        // Converted first so that both images have the same format. ARGB32 is not premultiplied,
        // so even the colour under a fully transparent pixel has to survive.
        EXPECT_EQ(back.convertToFormat(QImage::Format_ARGB32), image) << c.size.width();
    }
}

TEST(BoardExport, APageOfFractionalSizeIsOpaqueToItsLastRowAndColumn) {
    // A note 100.5 × 60.25 points: the page's last pixel row and column are only partly inside it.
    BoardScene scene;
    CanvasElement note;
    note.id = QStringLiteral("n");
    note.kind = QStringLiteral("note");
    note.x = 10, note.y = 10, note.w = 100.5, note.h = 60.25;
    scene.elements.push_back(note);
    // With antialiasing, a fill that ends inside a pixel covers it in part and would leave the
    // page's edge translucent.
    const BoardExport::ScenePainter ground = [](QPainter& p, const BoardScene&, const BoardExport::Page& page) {
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(page.page, Qt::white);
    };
    // At scale 1 both sides of the note are fractional; at 2 the width becomes 201 and the height
    // is still fractional, 120.5.
    for (const double scale : {1.0, 2.0}) {
        const std::optional<QByteArray> png = BoardExport::renderPng(scene, 1, scale, ground);
        ASSERT_TRUE(png);
        QImage back;
        ASSERT_TRUE(back.loadFromData(*png, "PNG"));
        EXPECT_FALSE(back.hasAlphaChannel()) << scale;
        // The bottom right pixel lies in both the last row and the last column, and the comparison
        // includes its alpha.
        EXPECT_EQ(back.pixelColor(back.width() - 1, back.height() - 1), QColor(Qt::white)) << scale;
    }
}

} // namespace
} // namespace ostrel
