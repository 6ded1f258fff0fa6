// The program's style where the stock Fusion drawing failed on the dark ground (check boxes outlined in
// near-black, separators in the shadow colour), section titles on the menu's top edge, focus rings left
// behind by the mouse, and the placement of auxiliary windows.
#include "ui/FocusRing.h"
#include "ui/Palette.h"
#include "ui/ProgramStyle.h"
#include "ui/WindowPlacement.h"

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyleOptionButton>
#include <QStyleOptionMenuItem>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>

using namespace ostrel;

namespace {

// The roles a menu or a field is drawn with in each scheme, as the theme fills them.
QPalette menuPalette(bool dark) {
    const Palette& p = dark ? Palette::dark() : Palette::light();
    QPalette qp;
    for (const auto& [role, color] : {std::pair{QPalette::Window, p.surface}, {QPalette::WindowText, p.ink},
                                      {QPalette::Base, dark ? p.surface : QColor(Qt::white)},
                                      {QPalette::Text, p.ink}, {QPalette::Highlight, p.accent},
                                      {QPalette::HighlightedText, readableForeground(p.accent)}})
        qp.setColor(role, color);
    return qp;
}

// The largest difference in lightness (0…255) between any pixel of `image` and `ground`.
int strongestContrast(const QImage& image, const QColor& ground) {
    int strongest = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            strongest =
                std::max(strongest, std::abs(QColor(image.pixel(x, y)).lightness() - ground.lightness()));
    return strongest;
}

QImage canvas(QSize size, const QColor& ground) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(ground);
    return image;
}

} // namespace

TEST(ProgramStyle, CheckBoxesStandOutOnBothGrounds) {
    ProgramStyle style;
    struct Case {
        const char* name;
        bool dark;
        QStyle::State state;
        QPalette::ColorRole ground; // what the box is drawn on
    };
    const Case cases[] = {
        {"light, off", false, QStyle::State_Enabled | QStyle::State_Off, QPalette::Window},
        {"dark, off", true, QStyle::State_Enabled | QStyle::State_Off, QPalette::Window},
        {"dark, on", true, QStyle::State_Enabled | QStyle::State_On, QPalette::Window},
        {"dark, off, highlighted menu row", true,
         QStyle::State_Enabled | QStyle::State_Off | QStyle::State_Selected, QPalette::Highlight},
        {"dark, on, highlighted menu row", true,
         QStyle::State_Enabled | QStyle::State_On | QStyle::State_Selected, QPalette::Highlight},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto element : {QStyle::PE_IndicatorCheckBox, QStyle::PE_IndicatorRadioButton}) {
            QStyleOptionButton box;
            box.palette = menuPalette(c.dark);
            box.state = c.state;
            box.rect = QRect(0, 0, 14, 14);
            const QColor ground = box.palette.color(c.ground);
            QImage image = canvas(box.rect.size(), ground);
            QPainter painter(&image);
            style.drawPrimitive(element, &box, &painter);
            painter.end();
            // Stock Fusion outlined an empty box on the dark ground in #0E1014: 12 levels apart.
            EXPECT_GE(strongestContrast(image, ground), 70) << element;
        }
    }
}

TEST(ProgramStyle, MenuSeparatorsAndSectionTitles) {
    ProgramStyle style;
    QFont font;
    font.setPointSizeF(10);
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QStyleOptionMenuItem item;
        item.palette = menuPalette(dark);
        item.state = QStyle::State_Enabled;
        item.menuItemType = QStyleOptionMenuItem::Separator;
        item.font = font;
        item.fontMetrics = QFontMetrics(font);

        // A plain separator: a line that shows on the menu's ground.
        const QSize line = style.sizeFromContents(QStyle::CT_MenuItem, &item, QSize(2, 2));
        item.rect = QRect(QPoint(), QSize(160, line.height()));
        const QColor ground = item.palette.color(QPalette::Window);
        QImage image = canvas(item.rect.size(), ground);
        QPainter painter(&image);
        style.drawControl(QStyle::CE_MenuItem, &item, &painter);
        painter.end();
        EXPECT_GE(strongestContrast(image, ground), 25);

        // A section title: room above its text, so the menu's first one leaves its top edge.
        item.text = QStringLiteral("Accent");
        const QSize section = style.sizeFromContents(QStyle::CT_MenuItem, &item, QSize(2, 2));
        EXPECT_GE(section.height(), QFontMetrics(font).height() + 8);
        item.rect = QRect(QPoint(), QSize(160, section.height()));
        image = canvas(item.rect.size(), ground);
        painter.begin(&image);
        style.drawControl(QStyle::CE_MenuItem, &item, &painter);
        painter.end();
        int firstInk = -1;
        for (int y = 0; y < image.height() && firstInk < 0; ++y)
            for (int x = 0; x < image.width(); ++x)
                if (std::abs(QColor(image.pixel(x, y)).lightness() - ground.lightness()) > 40) {
                    firstInk = y;
                    break;
                }
        EXPECT_GE(firstInk, 6) << "the title's first drawn row";
    }
}

// Qt marks a window as in keyboard use when focus moves by Tab and never unmarks it; the program's
// style unmarks it at the next mouse press, so a ring drawn for the focus goes with the mouse.
TEST(FocusRing, ShowsForTheKeyboardOnly) {
    QApplication::setStyle(new ProgramStyle);

    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* first = new QPushButton(QStringLiteral("First"));
    auto* second = new QPushButton(QStringLiteral("Second"));
    auto* plain = new QWidget; // takes no focus: a click on it leaves the focus where it was
    plain->setMinimumSize(40, 40);
    column->addWidget(first);
    column->addWidget(second);
    column->addWidget(plain);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    QTest::mouseClick(first, Qt::LeftButton);
    EXPECT_TRUE(first->hasFocus());
    EXPECT_FALSE(FocusRing::shows(first)) << "a click shows no ring";

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_TRUE(second->hasFocus());
    EXPECT_TRUE(FocusRing::shows(second)) << "Tab shows the ring";

    QTest::mouseClick(plain, Qt::LeftButton);
    EXPECT_TRUE(second->hasFocus());
    EXPECT_FALSE(FocusRing::shows(second)) << "the mouse takes the ring away, focus stays";

    QApplication::setStyle(QStringLiteral("Fusion"));
}

TEST(WindowPlacement, CentredOverItsWindowAndKeptOnScreen) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget main;
    main.setGeometry(screen.left() + 100, screen.top() + 80, 400, 300);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));

    QWidget help;
    help.resize(200, 100);
    placeCentredOver(&help, &main);
    EXPECT_EQ(QRect(help.pos(), help.size()).center(), main.frameGeometry().center());

    // Larger than the space left of the anchor's centre: moved inside the screen.
    QWidget wide;
    wide.resize(screen.width() - 50, 100);
    placeCentredOver(&wide, &main);
    EXPECT_EQ(wide.pos().x(), screen.left());

    // No window to go over: the middle of the screen.
    QWidget alone;
    alone.resize(200, 100);
    placeCentredOver(&alone, nullptr);
    EXPECT_EQ(QRect(alone.pos(), alone.size()).center(), screen.center());
}
