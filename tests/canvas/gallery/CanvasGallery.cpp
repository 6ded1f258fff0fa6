// Renders the board canvas's states into a folder (scripts/screenshots passes docs/screenshots): the
// empty board, every kind of card and element, a selection with its handles and a snap guide, the
// marquee, a note being edited, a pen stroke and the card menu, light and dark.
#include "CanvasWidgetFixture.h"

#include "catalog/BoardPayloads.h"
#include "support/WidgetTestMain.h"
#include "store/StoreCollections.h"

#include <QDir>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// Destination folder for every shot. main's callback fills it and the tests only read it, so it
// has to be set before the first test runs.
QString outDir;

// Adds the steps a shot is built from. A test opens a board with showBoard first, because fill()
// writes to boardId, then themes the host, fills the board and saves.
class CanvasGallery : public CanvasWidgetTest {
protected:
    // Grabs the widget as it stands, without showing it on a screen. The name "kinds-dark" becomes
    // canvas-kinds-dark.png in outDir. A failure is printed and returned, not asserted, so later
    // shots can still be taken.
    bool save(QWidget& widget, const QString& name) {
        const QString path = QDir(outDir).filePath(QStringLiteral("canvas-") + name + QStringLiteral(".png"));
        const bool ok = widget.grab().save(path);
        std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
        return ok;
    }
    void fill() {
        Boards& boards = store->boards();
        boards.addElement(boardId, CanvasElementKind::frame, 20, 250, 420, 260, QStringLiteral("Palette"), {}, {});
        const char* colours[] = {"C8553D", "F28F3B", "FFD5C2", "588B8B"};
        // Swatches start at x 40, 136, 232 and 328. Each is 84 wide, which leaves gaps of 12 and
        // ends the row at 412, inside the frame's 20 to 440.
        for (int i = 0; i < 4; ++i)
            boards.addElement(boardId, CanvasElementKind::swatch, 40 + 96 * i, 300, 84, 110, {},
                              QString::fromLatin1(colours[i]), {});
        boards.addElement(boardId, CanvasElementKind::note, 640, 40, 220, 130,
                          QStringLiteral("Warmer light in the second row; keep the harbour at dusk."), {}, {});
        // The negative width makes the connector run leftwards: from (640, 170) to x 500, y 230.
        boards.addElement(boardId, CanvasElementKind::connector, 640, 170, -140, 60, {}, {}, {});
        boards.addElement(boardId, CanvasElementKind::link, 640, 220, 260, 56, QStringLiteral("https://example.org/harbour"),
                          {}, {});
        boards.addElement(boardId, CanvasElementKind::todo, 470, 300, 220, 150, QStringLiteral("Shot list"), {},
                          BoardPayloads::encodeTodo({{QStringLiteral("t1"), QStringLiteral("Pier at dawn"), true},
                                                     {QStringLiteral("t2"), QStringLiteral("Boats in fog"), false},
                                                     {QStringLiteral("t3"), QString(), false}}));
        store->collections();
        // The folder has to exist before its element, since its id is the payload that ties the
        // sub-board card to it.
        const QString child = store->collections().addFolder(QStringLiteral("Details"), boardId);
        boards.addElement(boardId, CanvasElementKind::subboard, 720, 300, 200, 140, QStringLiteral("Details"), {},
                          child);
        Stroke stroke;
        // Points are fractions of the element's box. The 41 points trace one sine wave between
        // 0.05 and 0.95 of the height; point 10 is (0.25, 0.95).
        for (int i = 0; i <= 40; ++i)
            stroke.pts.push_back({i / 40.0, 0.5 + 0.45 * std::sin(i / 40.0 * 6.283)});
        boards.addElement(boardId, CanvasElementKind::drawing, 40, 540, 360, 80, {}, {}, BoardPayloads::encodeStroke(stroke));
        // The elements went in through the store, so the canvas model has to read the board again
        // before they can be drawn.
        canvasModel().reload();
    }
    void theme(bool dark) {
        const Palette palette = dark ? Palette::dark() : Palette::light();
        host->setThemePalette(palette);
        host->setAutoFillBackground(true);
    }
};

// The parameter is the theme: false is light, true is dark.
class CanvasGalleryShots : public CanvasGallery, public ::testing::WithParamInterface<bool> {};

TEST_P(CanvasGalleryShots, EmptyBoard) {
    const bool dark = GetParam();
    showBoard({});
    theme(dark);
    QApplication::processEvents();
    EXPECT_TRUE(save(*host, QStringLiteral("empty") + (dark ? QStringLiteral("-dark") : QStringLiteral("-light"))));
}

// One board passes through all the states in turn, so each step undoes or ends what it began
// before the next starts.
TEST_P(CanvasGalleryShots, Board) {
    bool ok = true;
    {
        const bool dark = GetParam();
        const QString suffix = dark ? QStringLiteral("-dark") : QStringLiteral("-light");
        showBoard({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
        theme(dark);
        fill();
        canvasModel().setScrollOrigin(QPointF(1340, 1340));
        QTest::qWait(50);
        ok &= save(*host, QStringLiteral("kinds") + suffix);

        // A selection mid-drag: the handles and a snap guide.
        const QString second = cardIdAt(230);
        click(at({300, 100}));
        mouse(QEvent::MouseButtonPress, at({300, 100}), Qt::LeftButton);
        // The first move is long enough to get the drag going. The second stops at the offset (4,
        // 103), and the shot is taken there, before the release ends the drag.
        mouse(QEvent::MouseMove, at({300, 100}) + QPoint(60, 120), Qt::LeftButton);
        mouse(QEvent::MouseMove, at({300, 100}) + QPoint(4, 103), Qt::LeftButton);
        ok &= save(*host, QStringLiteral("snap") + suffix);
        mouse(QEvent::MouseButtonRelease, at({300, 100}) + QPoint(4, 103), Qt::NoButton);
        // Puts the dragged selection back, so the later shots show the layout that fill() made.
        canvasModel().undo();
        Q_UNUSED(second);

        // The marquee mid-drag.
        mouse(QEvent::MouseButtonPress, at({960, 20}), Qt::LeftButton);
        mouse(QEvent::MouseMove, at({600, 200}), Qt::LeftButton);
        // The marquee now spans x 500 to 960 and y 20 to 280, dragged from its top right corner.
        mouse(QEvent::MouseMove, at({500, 280}), Qt::LeftButton);
        ok &= save(*host, QStringLiteral("marquee") + suffix);
        mouse(QEvent::MouseButtonRelease, at({500, 280}), Qt::NoButton);

        // A note being edited.
        doubleClick(at({700, 80}));
        if (auto* editor = qobject_cast<QPlainTextEdit*>(view().editor())) {
            editor->moveCursor(QTextCursor::End);
            QTest::keyClicks(editor, QStringLiteral(" Add the lighthouse."));
        }
        ok &= save(*host, QStringLiteral("editing") + suffix);
        click(at({960, 560}));

        // A pen stroke being drawn.
        store->boards().bridge().post(BoardCommands::ToggleDraw{});
        mouse(QEvent::MouseButtonPress, at({480, 470}), Qt::LeftButton);
        // Thirty moves of 14 take the pen from x 480 to 900, where the button is released.
        for (int i = 1; i <= 30; ++i)
            mouse(QEvent::MouseMove, at({480 + 14.0 * i, 470 + 40 * std::sin(i / 5.0)}), Qt::LeftButton);
        ok &= save(*host, QStringLiteral("pen") + suffix);
        mouse(QEvent::MouseButtonRelease, at({900, 470}), Qt::NoButton);
        store->boards().bridge().post(BoardCommands::ToggleDraw{});

        // The card menu beside the board.
        QMenu menu;
        view().fillCardMenu(menu, cardIdAt(40));
        // The menu is never opened, so it has to be given its size here before it is grabbed.
        menu.adjustSize();
        QImage shot = host->grab().toImage();
        {
            // The inner scope ends the painter before the image is saved.
            QPainter p(&shot);
            p.drawPixmap(at({140, 140}), menu.grab());
        }
        const QString path = QDir(outDir).filePath(QStringLiteral("canvas-card-menu") + suffix + QStringLiteral(".png"));
        ok &= shot.save(path);
        std::printf("wrote %s\n", qPrintable(path));
    }
    EXPECT_TRUE(ok);
}

INSTANTIATE_TEST_SUITE_P(LightAndDark, CanvasGalleryShots, ::testing::Values(false, true));

} // namespace
} // namespace ostrel::test

int main(int argc, char** argv) {
    return ostrel::test::runWidgetTests(argc, argv, [](int left, char** args) {
        ostrel::test::outDir = left > 1 ? QString::fromLocal8Bit(args[1]) : QStringLiteral(".");
        // Saving an image does not create folders, so the whole path is made first; an existing
        // folder is fine.
        QDir().mkpath(ostrel::test::outDir);
    });
}
