// Widget-free tables of the filter bar: chip texts, menu choices, and the cleaners of typed text.
#include "filters/FilterChips.h"

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::FilterChips;

// Compares functions that need no store and no window with fixed expected values. One group turns
// the fields of a filter into chip and menu texts, one keeps the lists and sets of chosen values,
// and one turns typed text into a hex colour, a whole number or a ratio. The cleaners answer
// nullopt for text they cannot use, and the tables pin down where that edge lies. The tests share
// no state and may run in any order.
TEST(FilterChipTexts, ChipsReadTheFilter) {
    EXPECT_EQ(shapeText(Shape::any), QStringLiteral("Shape"));
    EXPECT_EQ(shapeIcon(Shape::any), QStringLiteral("square.on.square.dashed"));
    EXPECT_EQ(shapeText(Shape::landscape), QStringLiteral("Landscape"));
    EXPECT_EQ(formatText({}), QStringLiteral("Format"));
    EXPECT_EQ(formatText({QStringLiteral("jpeg")}), QStringLiteral("jpeg"));
    EXPECT_EQ(formatText({"A", "B", "C"}), QStringLiteral("3 formats"));
    // A file without an extension has the empty format: named, never a blank chip or menu row.
    EXPECT_EQ(formatText({QString()}), QStringLiteral("No Extension"));
    EXPECT_EQ(formatLabel(QString()), QStringLiteral("No Extension"));
    EXPECT_EQ(formatLabel(QStringLiteral("png")), QStringLiteral("png"));
    EXPECT_EQ(ratingText(0), QStringLiteral("Rating"));
    EXPECT_EQ(ratingText(3), QStringLiteral("3★+"));
    EXPECT_EQ(ratingEntry(3), QStringLiteral("★★★ & up"));
    EXPECT_EQ(sizeText(SizeClass::any), QStringLiteral("Resolution"));
    EXPECT_EQ(sizeText(SizeClass::medium), QStringLiteral("Medium"));
    EXPECT_EQ(sizeEntry(SizeClass::medium), QStringLiteral("Medium (800–2000px)"));
    EXPECT_EQ(dateText(DateRange::any), QStringLiteral("Date Added"));
    EXPECT_EQ(dateText(DateRange::month), QStringLiteral("Past Month"));
    // An absent set and an empty one read the same: both give the title. One value shows itself,
    // and two are counted with a plural "s".
    EXPECT_EQ(setText(std::nullopt, QStringLiteral("Model"), QStringLiteral("model")),
              QStringLiteral("Model"));
    EXPECT_EQ(setText(QSet<QString>{}, QStringLiteral("Model"), QStringLiteral("model")),
              QStringLiteral("Model"));
    EXPECT_EQ(setText(QSet<QString>{"sdxl"}, QStringLiteral("Model"), QStringLiteral("model")),
              QStringLiteral("sdxl"));
    EXPECT_EQ(setText(QSet<QString>{"a", "b"}, QStringLiteral("Tool"), QStringLiteral("tool")),
              QStringLiteral("2 tools"));
}

// Text and active state are checked apart because "Dimensions" is the answer in two situations:
// nothing that narrows is set, as with a tolerance alone, or something is set that has no short
// text of its own.
TEST(FilterChipTexts, DimensionsChip) {
    struct Case {
        std::function<void(AssetFilter&)> set;
        const char* text;
        bool active;
    };
    // 1.777 is close enough to 16/9 (1.7778) to get the name of the preset, while 1.85 is near
    // none and shows as a number. A long edge together with a ratio falls back to the title, but
    // the chip stays active.
    const Case cases[] = {
        {[](AssetFilter& f) { f.aspectTolerance = 0.1; }, "Dimensions", false},
        {[](AssetFilter& f) { f.aspectRatio = 1.777; }, "16:9", true},
        {[](AssetFilter& f) { f.aspectRatio = 1.85; }, "1.85", true},
        {[](AssetFilter& f) { f.minLongEdge = 3840; }, "Long edge ≥ 3840", true},
        {[](AssetFilter& f) {
             f.minLongEdge = 3840;
             f.aspectRatio = 1.5;
         },
         "Dimensions", true},
        {[](AssetFilter& f) { f.maxHeight = 10; }, "Dimensions", true},
    };
    for (const Case& c : cases) {
        // A fresh filter for each row, so no setting carries over from the row before.
        AssetFilter f;
        c.set(f);
        EXPECT_EQ(dimensionsText(f), QString::fromUtf8(c.text));
        EXPECT_EQ(dimensionsActive(f), c.active) << c.text;
    }
}

TEST(FilterChipChoices, SelectedValuesMissingFromTheLibraryStayListedAfterTheOthers) {
    const QStringList available{"PNG", "JPEG"};
    EXPECT_EQ(choices(available, std::nullopt), available);
    EXPECT_EQ(choices(available, QSet<QString>{"PNG"}), available);
    // The available values keep their own order. BMP and TIFF are missing there and follow in
    // sorted order, since a QSet has no order to rely on.
    EXPECT_EQ(choices(available, QSet<QString>{"TIFF", "PNG", "BMP"}),
              (QStringList{"PNG", "JPEG", "BMP", "TIFF"}));
    // For an optional set, taking out the last value gives nullopt, so "no restriction" has one
    // form. The plain set in the last check becomes empty instead.
    EXPECT_EQ(toggled(std::optional<QSet<QString>>(QSet<QString>{"a"}), QStringLiteral("a"), false),
              std::nullopt);
    EXPECT_EQ(toggled(std::optional<QSet<QString>>(), QStringLiteral("a"), true), (QSet<QString>{"a"}));
    EXPECT_EQ(toggled(QSet<QString>{"a"}, QStringLiteral("a"), false), QSet<QString>{});
}

TEST(FilterChipCleaners, HexField) {
    struct Case {
        const char* input;
        std::optional<QString> hex;
    };
    // Blanks and # signs are stripped from both ends, and exactly six hex digits must remain. A
    // blank in the middle is not removed, and "+12345" fails although it has six characters,
    // because a sign is no hex digit.
    const Case cases[] = {
        {"#e23b3b ", QStringLiteral("E23B3B")},
        {"##1a2b3c", QStringLiteral("1A2B3C")},
        {" # #abcdef# ", QStringLiteral("ABCDEF")},
        {"1a 2b3c", std::nullopt},
        {"E23B3", std::nullopt},
        {"GG0000", std::nullopt},
        {"+12345", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cleanHex(QString::fromUtf8(c.input)), c.hex) << c.input;
    // Each character is a valid digit here, so the length alone has to rule it out.
    EXPECT_EQ(cleanHex(QString(5'000'000, u'A')), std::nullopt);
    EXPECT_EQ(hexFromColor(QColor::fromRgbF(1, 0, 0)), QStringLiteral("FF0000"));
    // Channels are rounded to the nearest byte: 0.5 × 255 = 127.5 gives 128, hex 80, and 0.2 × 255
    // = 51 gives hex 33.
    EXPECT_EQ(hexFromColor(QColor::fromRgbF(0.5f, 0.2f, 1.0f)), QStringLiteral("8033FF"));
    // An invalid colour still yields a usable text, a middle grey.
    EXPECT_EQ(hexFromColor(QColor()), QStringLiteral("808080"));
    EXPECT_EQ(presetColors().size(), 12u);
}

TEST(FilterChipCleaners, WholeNumberBounds) {
    struct Case {
        QString input;
        std::optional<qint64> bound;
    };
    // Everything but ASCII digits is dropped, the minus sign included, so "-50" reads as 50. The
    // largest qint64 still fits and one more gives nullopt instead of wrapping round. Leading
    // zeros do not count towards overflow, so the thirty characters ending in 42 give 42.
    const Case cases[] = {
        {QStringLiteral("1,920 px"), 1920},
        {QStringLiteral("-50"), 50},
        {QStringLiteral("abc"), std::nullopt},
        {QString(), std::nullopt},
        {QStringLiteral("9223372036854775807"), std::numeric_limits<qint64>::max()},
        {QStringLiteral("9223372036854775808"), std::nullopt},
        {QStringLiteral("12345678901234567890"), std::nullopt},
        {QStringLiteral("000000000000000000000000000042"), 42},
        {QStringLiteral("١٢"), std::nullopt}, // other digits than ASCII are dropped
    };
    for (const Case& c : cases)
        EXPECT_EQ(boundFromText(c.input), c.bound) << c.input.toStdString();
    EXPECT_EQ(boundFromText(QString(3'000'000, u'7')), std::nullopt);
}

TEST(FilterChipCleaners, RatioBoxesAndPresets) {
    EXPECT_EQ(decimalText(QStringLiteral("1,5"), u'.'), QStringLiteral("1.5"));
    // The first separator stays and later ones go. The next two checks show the cut to six
    // characters and the loss of sign, exponent and letters.
    EXPECT_EQ(decimalText(QStringLiteral("2.3.5"), u'.'), QStringLiteral("2.35"));
    EXPECT_EQ(decimalText(QStringLiteral("1234567"), u'.'), QStringLiteral("123456"));
    EXPECT_EQ(decimalText(QStringLiteral("-1e5x"), u'.'), QStringLiteral("15"));
    // The second argument is the decimal separator to accept; the result has a plain point
    // whichever it was.
    EXPECT_EQ(decimalText(QStringLiteral("1٫5"), QChar(0x066B)), QStringLiteral("1.5"));
    // No ratio comes from a zero height, an empty box or a lone point, which rules out a division
    // by zero.
    EXPECT_EQ(customRatio(QStringLiteral("16"), QStringLiteral("0")), std::nullopt);
    EXPECT_EQ(customRatio(QString(), QStringLiteral("9")), std::nullopt);
    EXPECT_EQ(customRatio(QStringLiteral("."), QStringLiteral("9")), std::nullopt);
    EXPECT_DOUBLE_EQ(*customRatio(QStringLiteral("1.5"), QStringLiteral("1")), 1.5);
    // The match allows a small distance: 1.505 still counts as this preset and 1.52 does not.
    EXPECT_TRUE(presetSelected(1.505, ratioPresets()[1]));
    EXPECT_FALSE(presetSelected(1.52, ratioPresets()[1]));
    EXPECT_FALSE(presetSelected(std::nullopt, ratioPresets()[0]));
    EXPECT_EQ(ratioPresets().size(), 7u);
}

TEST(FilterChipTexts, HasActiveCountsBlankSearch) {
    EXPECT_FALSE(hasActive(AssetFilter{}, QString()));
    // The search text is not trimmed, so two blanks count as active. A tolerance alone does not,
    // because it has no ratio to apply to.
    EXPECT_TRUE(hasActive(AssetFilter{}, QStringLiteral("  ")));
    AssetFilter tolerance;
    tolerance.aspectTolerance = 0.02;
    EXPECT_FALSE(hasActive(tolerance, QString()));
}
