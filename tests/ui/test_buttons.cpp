/*
 * Checks button styles mostly by the pixels they paint. A painting test puts a button on the white
 * Panel, sends it made-up enter and leave events, grabs the host and compares one pixel with a
 * blend worked out by onWhite, with near absorbing small rounding differences. Colours and states
 * that need no painting are read from the button directly. The host widget is each placed button's
 * parent and deletes it when the Panel goes out of scope.
 */
#include "ui/ButtonStyles.h"

#include <QApplication>
#include <QEnterEvent>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace ostrel;

namespace {

// Buttons sit on a plain white panel so painted pixels can be compared with the expected blend.
struct Panel {
    std::unique_ptr<QWidget> host = std::make_unique<QWidget>();
    Panel() {
        host->setAutoFillBackground(true);
        QPalette p = host->palette();
        p.setColor(QPalette::Window, Qt::white);
        host->setPalette(p);
        host->resize(200, 60);
    }
};

// sendEvent delivers before it returns, so the hover state can be checked on the next line without
// a real pointer or an event loop.
void enter(QWidget* w) {
    QEnterEvent event(QPointF(2, 2), w->mapTo(w->window(), QPointF(2, 2)), w->mapToGlobal(QPointF(2, 2)));
    QCoreApplication::sendEvent(w, &event);
}

void leave(QWidget* w) {
    QEvent event(QEvent::Leave);
    QCoreApplication::sendEvent(w, &event);
}

// The colour painted at a point of the button, as the screen shows it on the white panel.
QColor painted(QWidget* host, QWidget* button, QPoint at) {
    // The whole host is grabbed, not just the button, so translucent fills arrive already blended
    // with the white behind them. The point is given in the button's coordinates and mapped to the
    // host's.
    const QImage image = host->grab().toImage();
    return image.pixelColor(button->mapTo(host, at));
}

// `over` laid at `alpha` on white, channel by channel.
QColor onWhite(const QColor& over, double alpha) {
    // A black channel at alpha 0.05 gives 255 * 0.95 = 242.25, rounded to 242.
    const auto mix = [alpha](int c) { return qRound(255 * (1 - alpha) + c * alpha); };
    return QColor(mix(over.red()), mix(over.green()), mix(over.blue()));
}

::testing::AssertionResult near(const QColor& a, const QColor& b, int tolerance = 2) {
    // Each channel must be within the tolerance by itself; differences are not summed.
    if (std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
        std::abs(a.blue() - b.blue()) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << a.name().toStdString() << " vs " << b.name().toStdString();
}

} // namespace

TEST(SegmentButton, HoverAndPressWashOnlyAnUnselectedSegment) {
    Panel panel;
    auto* segment = new SegmentButton(panel.host.get());
    segment->move(10, 10);
    panel.host->show();
    const QColor ink = Palette::light().ink;
    const QPoint corner(3, 12); // left of any label, inside the rounded frame

    // The resting colour is checked first, so the shades found below can only come from the state
    // changes.
    EXPECT_TRUE(near(painted(panel.host.get(), segment, corner), Qt::white));

    enter(segment);
    EXPECT_TRUE(segment->hovering());
    EXPECT_TRUE(near(painted(panel.host.get(), segment, corner), onWhite(ink, 0.05)));

    // The pointer is still over the segment here: the pressed wash is 10 % in total, not 10 % laid
    // over the 5 % of hovering.
    segment->setDown(true);
    EXPECT_TRUE(near(painted(panel.host.get(), segment, corner), onWhite(ink, 0.10)));
    segment->setDown(false);

    segment->setSelected(true);
    EXPECT_TRUE(near(painted(panel.host.get(), segment, corner), Palette::light().accent))
        << "a selected segment keeps the plain accent under the pointer";

    // Hovering has to end before the segment is deselected, or the 5 % wash would return in place
    // of plain white.
    leave(segment);
    EXPECT_FALSE(segment->hovering());
    segment->setSelected(false);
    EXPECT_TRUE(near(painted(panel.host.get(), segment, corner), Qt::white));
}

TEST(SegmentButton, TheEmptyCornerOfTheFrameStillPresses) {
    Panel panel;
    auto* segment = new SegmentButton(panel.host.get());
    segment->setSymbol(QStringLiteral("square.grid.2x2"));
    panel.host->show();
    QSignalSpy clicked(segment, &QAbstractButton::clicked);
    // The click lands one pixel in from the top left, where the rounded frame leaves the corner
    // unpainted; the hit area is the full rectangle.
    QTest::mouseClick(segment, Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_EQ(segment->size(), QSize(30, 24));
}

TEST(ButtonStyles, LabelsReadOnTheirAccent) {
    // The flag tells whether the accent is light: the amber one takes the dark label colour, the
    // indigo one white.
    for (const auto& [accent, light] : {std::pair{"F59E0B", true}, std::pair{"6366F1", false}}) {
        const Palette palette = Palette::light().withAccent(QString::fromLatin1(accent));
        const QColor expected = light ? colorFromHex(u"101216") : QColor(Qt::white);
        PrimaryToolbarButton primary;
        primary.setThemePalette(palette);
        EXPECT_EQ(primary.foregroundColor(), expected) << accent;
        SegmentButton segment;
        segment.setThemePalette(palette);
        // A segment is filled with the accent only while selected, so its label colour has to be
        // read in that state.
        segment.setSelected(true);
        EXPECT_EQ(segment.foregroundColor(), expected) << accent;
    }
}

TEST(PrimaryToolbarButton, DisabledUnderThePointerIsDimmedWithTheHoverShade) {
    Panel panel;
    auto* primary = new PrimaryToolbarButton(panel.host.get());
    primary->setText(QStringLiteral("Import"));
    primary->setSymbol(QStringLiteral("square.and.arrow.down"));
    primary->setThemePalette(Palette::light().withAccent(QStringLiteral("6366F1")));
    primary->resize(primary->sizeHint());
    primary->move(10, 10);
    primary->setEnabled(false);
    panel.host->show();
    // A disabled button still records the pointer, which is why the hover shade is part of the
    // expected colour.
    enter(primary);

    EXPECT_TRUE(primary->hovering());
    EXPECT_NEAR(primary->overlayColor().alphaF(), 0.07, 0.005);
    EXPECT_DOUBLE_EQ(primary->opacity(), 0.45);
    EXPECT_EQ(primary->height(), 30);

    // Accent darkened by 7 % black, then the whole button at 45 % over white.
    const QColor accent = colorFromHex(u"6366F1");
    // Red starts at 99: 99 * 0.93 rounds to 92, and 92 at 45 % over white gives 140.25 + 41.4, so
    // 182 is expected.
    const QColor shaded(qRound(accent.red() * 0.93), qRound(accent.green() * 0.93),
                        qRound(accent.blue() * 0.93));
    EXPECT_TRUE(near(painted(panel.host.get(), primary, QPoint(4, 15)), onWhite(shaded, 0.45), 3));
}

TEST(ToolbarIconButton, DisabledNeverShowsAWashAndTurnsFaint) {
    Panel panel;
    auto* button = new ToolbarIconButton(panel.host.get());
    button->setSymbol(QStringLiteral("sidebar.left"));
    panel.host->show();
    enter(button);
    // Seeing the wash here proves that this pixel lies inside the filled area, so the white found
    // after disabling means the wash is gone.
    EXPECT_TRUE(near(painted(panel.host.get(), button, QPoint(2, 13)), onWhite(Palette::light().ink, 0.06)));

    button->setEnabled(false);
    // Hover and press are both set on the disabled button, and neither may bring a fill back.
    button->setDown(true);
    EXPECT_EQ(button->fillColor().alpha(), 0);
    EXPECT_TRUE(near(painted(panel.host.get(), button, QPoint(2, 13)), Qt::white));
    EXPECT_EQ(button->foregroundColor(), withOpacity(Palette::light().faint, 0.60));
}
