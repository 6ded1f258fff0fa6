#include "ui/Palette.h"

#include <gtest/gtest.h>

#include <optional>

using namespace ostrel;

namespace {

struct HexCase {
    const char* text;
    int r, g, b;
};

::testing::AssertionResult isRgb(const QColor& colour, int r, int g, int b) {
    if (colour.red() == r && colour.green() == g && colour.blue() == b && colour.alpha() == 255)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << colour.name(QColor::HexArgb).toStdString();
}

} // namespace

TEST(ColorFromHex, ReadsTheWayTheThemeTextsAreWritten) {
    const HexCase cases[] = {
        {"6366F1", 0x63, 0x66, 0xF1},
        {"#6366f1", 0x63, 0x66, 0xF1},    // "#" and letter case make no difference
        {"##6366F1##", 0x63, 0x66, 0xF1}, // "#" signs at both ends are dropped
        {"0x6366F1", 0x63, 0x66, 0xF1},   // "0x" prefix
        {"0X6366F1", 0x63, 0x66, 0xF1},
        {"  6366F1", 0x63, 0x66, 0xF1}, // leading white space is skipped
        {"", 0, 0, 0},                  // empty: black
        {"###", 0, 0, 0},               // only "#": black
        {"#zz0000", 0, 0, 0},           // first character not a digit: black
        {"12ab-xyz", 0, 0x12, 0xAB},    // stops at the first non-digit
        {"12xyz", 0, 0, 0x12},          // two digits then letters: blue 18
        {"FFF", 0, 0x0F, 0xFF},         // a short text is a small number
        {"AB6366F1", 0x63, 0x66, 0xF1}, // seven to sixteen digits keep the last six
        {"0123456789ABCDEF", 0xAB, 0xCD, 0xEF},
        {"11112222333344445", 0xFF, 0xFF, 0xFF}, // more than sixteen digits saturate: white
        {"#63#66F1", 0, 0, 0x63},                // "#" in the middle stops the reading
        {"0x", 0, 0, 0},                         // a prefix with no digit after it reads as 0
        {"-6366F1", 0, 0, 0},                    // no sign is read
        {"FF0000CC", 0x00, 0x00, 0xCC},          // no alpha is ever read: the last six digits
    };
    for (const HexCase& c : cases)
        EXPECT_TRUE(isRgb(colorFromHex(QString::fromUtf8(c.text)), c.r, c.g, c.b))
            << "text \"" << c.text << '"';
}

TEST(ReadableForeground, WhiteOnMidTonesNearBlackOnLightFills) {
    const QColor white(Qt::white);
    const QColor nearBlack = colorFromHex(u"101216");
    const std::pair<const char*, QColor> cases[] = {
        {"6366F1", white},                            // L ≈ 0.185
        {"4285F4", white},                            // L ≈ 0.245
        {"000000", white},     {"14B8A6", nearBlack}, // L ≈ 0.37
        {"F59E0B", nearBlack}, {"6db2dc", nearBlack}, // the dark set's accent
        {"FFFFFF", nearBlack}, {"F4F6F9", nearBlack},
    };
    for (const auto& [hex, expected] : cases)
        EXPECT_EQ(readableForeground(colorFromHex(QString::fromLatin1(hex))), expected) << hex;
    EXPECT_EQ(readableForeground(QColor()), nearBlack) << "an invalid colour counts as white";
}

TEST(Palette, FixedSetsHoldTheirColours) {
    EXPECT_EQ(Palette::light().ground, QColor(Qt::white));
    EXPECT_EQ(Palette::light().surface, QColor(Qt::white));
    EXPECT_EQ(Palette::light().accent, colorFromHex(u"4285F4"));
    EXPECT_EQ(Palette::light().hard, colorFromHex(u"b0485a"));
    EXPECT_EQ(Palette::dark().ground, colorFromHex(u"12151a"));
    EXPECT_EQ(Palette::dark().accent, colorFromHex(u"6db2dc"));
    EXPECT_EQ(Palette::dark().lineStrong, colorFromHex(u"3a424d"));
}

TEST(Palette, WithGroundAndWithAccentReplaceOnlyTheirColour) {
    const Palette& light = Palette::light();
    for (const std::optional<QString>& unchanged :
         {std::optional<QString>(), std::optional<QString>(QString())}) {
        EXPECT_EQ(light.withAccent(unchanged), light);
        EXPECT_EQ(light.withGround(unchanged), light);
    }

    Palette expected = light;
    expected.accent = colorFromHex(u"F43F5E");
    EXPECT_EQ(light.withAccent(QStringLiteral("F43F5E")), expected);

    expected = light;
    expected.ground = QColor(Qt::black);
    EXPECT_EQ(light.withGround(QStringLiteral("not a colour")), expected) << "unreadable text is black";
}

TEST(Palette, WindowRootsAndContentPanesChooseTheirGround) {
    const std::optional<QString> cream = QStringLiteral("F5EFE1");
    const std::optional<QString> indigo = QStringLiteral("6366F1");

    const Palette lightWindow = windowPalette(false, cream, indigo);
    EXPECT_EQ(lightWindow.ground, colorFromHex(u"F5EFE1"));
    EXPECT_EQ(lightWindow.accent, colorFromHex(u"6366F1"));

    const Palette darkWindow = windowPalette(true, cream, indigo);
    EXPECT_EQ(darkWindow.ground, colorFromHex(u"12151a")) << "the dark ground is never replaced";
    EXPECT_EQ(darkWindow.accent, colorFromHex(u"6366F1"));

    const Palette lightPane = contentSurfacePalette(false, indigo);
    EXPECT_EQ(lightPane.ground, QColor(Qt::white)) << "panes stay white under a tinted light background";
    EXPECT_EQ(lightPane.accent, colorFromHex(u"6366F1"));
    EXPECT_EQ(contentSurfacePalette(true, indigo).ground, colorFromHex(u"12151a"));
}
