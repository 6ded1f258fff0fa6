// The inspector's rules without widgets: what shows for each selection, the zoom text and slider
// value, the Properties of each kind of element, and the colour text conversion.
#include "canvas/BoardInspectorRules.h"
#include "support/QtPrinters.h"
#include "ui/Palette.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace BoardInspectorRules;

// Read down the table, the rules are thresholds on the two counts. Align needs two selected things
// in all and distribute three; duplicate needs an element, delete a card; the image section needs
// cards and no elements, and background removal a single card alone. Properties follow exactly one
// element however many cards go with it, so 1 element with 2 cards still shows E.
TEST(BoardInspectorRules, SectionsAndTitlesFollowTheSelectionCounts) {
    struct Case {
        bool open;
        int elements, cards;
        // block align distribute duplicate delete image removeBg properties templates arrange
        const char* flags;
        const char* removeTitle;
        const char* deleteTitle;
        const char* imageCaption;
    };
    const Case cases[] = {
        {false, 0, 0, "----------", "", "", ""},
        {false, 2, 1, "----------", "", "", ""}, // a stale selection of a closed board shows nothing
        {true, 0, 0, "--------TA", "", "", ""},
        {true, 0, 1, "B---XIR---", "Remove from Collection", "Delete from Library…", "Image"},
        {true, 1, 0, "B--D---E--", "Remove from Board", "", ""},
        {true, 1, 1, "BA-DX--E--", "Remove Selection", "Delete Images from Library…", ""},
        {true, 0, 2, "BA--XI----", "Remove from Collection", "Delete from Library…", "Images"},
        {true, 2, 0, "BA-D------", "Remove from Board", "", ""},
        {true, 2, 1, "BAVDX-----", "Remove Selection", "Delete Images from Library…", ""},
        {true, 0, 3, "BAV-XI----", "Remove from Collection", "Delete from Library…", "Images"},
        {true, 1, 2, "BAVDX--E--", "Remove Selection", "Delete Images from Library…", ""},
        {true, 0, -1, "--------TA", "", "", ""}, // a count below zero counts as none
    };
    for (const Case& c : cases) {
        const Shown s = shown(c.open, c.elements, c.cards);
        // This order must be that of the letters in each row; swapping two entries would check one
        // section against another's column.
        const bool flags[] = {s.selectionBlock, s.align,      s.distribute,       s.duplicate,  s.deleteButton,
                              s.image,          s.removeBackground, s.properties, s.templates,  s.arrangeAndExport};
        QString got;
        // A set flag copies the row's own letter, or ? where the row has a dash, and a clear flag
        // gives a dash. If align came on for one lone element, got would read B?-D---E-- against
        // B--D---E--, which points at the wrong column. The bound 10 has to match both the array
        // and the row strings.
        for (int i = 0; i < 10; ++i)
            got += flags[i] ? QLatin1Char(c.flags[i] == '-' ? '?' : c.flags[i]) : QLatin1Char('-');
        const QString where = QStringLiteral("open %1, %2 elements, %3 cards").arg(c.open).arg(c.elements).arg(c.cards);
        EXPECT_EQ(got, QString::fromUtf8(c.flags)) << where.toStdString();
        EXPECT_EQ(s.content, c.open) << where.toStdString();
        EXPECT_EQ(s.removeTitle, QString::fromUtf8(c.removeTitle)) << where.toStdString();
        // The delete titles hold an ellipsis, which Latin-1 lacks, so the table's text is read as
        // UTF-8.
        EXPECT_EQ(s.deleteTitle, QString::fromUtf8(c.deleteTitle)) << where.toStdString();
        EXPECT_EQ(s.imageCaption, QString::fromUtf8(c.imageCaption)) << where.toStdString();
    }
}

TEST(BoardInspectorRules, ZoomTextCutsTowardZeroAndTheSliderHoldsThousandths) {
    // Only 0.999 tells cutting from rounding here: 99.9 is cut to 99%, where rounding would give
    // 100%.
    const std::pair<double, const char*> texts[] = {
        {1.0, "100%"}, {0.3, "30%"}, {2.0, "200%"}, {0.999, "99%"}, {1.2345, "123%"}, {0.3049, "30%"}};
    for (const auto& [zoom, text] : texts)
        EXPECT_EQ(zoomPercent(zoom), QString::fromLatin1(text)) << zoom;
    EXPECT_EQ(sliderValue(1.0), 1000);
    EXPECT_EQ(sliderValue(0.3), sliderMinimum);
    EXPECT_EQ(sliderValue(2.0), sliderMaximum);
    // Unlike the text, the slider rounds: 0.5555 × 1000 is 555.5 and becomes 556.
    EXPECT_EQ(sliderValue(0.5555), 556);
    EXPECT_EQ(sliderValue(9.0), sliderMaximum);
    // Not a number has no place in the range, and clamping alone would not settle it, so it gives
    // the value of zoom 1.
    EXPECT_EQ(sliderValue(std::numeric_limits<double>::quiet_NaN()), 1000);
}

TEST(BoardInspectorRules, PropertiesOfEachKindOfElement) {
    // Passed in as the fallback for a frame without a colour of its own; a swatch or connector
    // without one shows C9CDD3 instead.
    const QColor accent = colorFromHex(u"3B82F6");
    struct Case {
        const char* kind;
        const char* color;
        bool colorRow;
        // The hex stays empty where there is no colour row, even if the element stores a colour,
        // as the link and drawing rows show.
        const char* hex;
        bool text;
        const char* caption;
        const char* placeholder;
    };
    const Case cases[] = {
        {"note", "", false, "", true, "Text", "Note"},
        {"frame", "", true, "3B82F6", true, "Title", "Frame"},
        {"frame", "aa00cc", true, "AA00CC", true, "Title", "Frame"},
        {"swatch", "", true, "C9CDD3", false, "", ""},
        {"connector", "", true, "C9CDD3", false, "", ""},
        {"swatch", "zz12", true, "ZZ12", false, "", ""}, // shown as stored, upper-cased
        {"link", "FF0000", false, "", false, "", ""},
        {"todo", "", false, "", false, "", ""},
        {"drawing", "112233", false, "", false, "", ""},
        {"subboard", "", false, "", false, "", ""},
        {"sticker", "", false, "", true, "Text", "Note"}, // a kind naming none is a note
    };
    for (const Case& c : cases) {
        CanvasElement e;
        e.id = QStringLiteral("E");
        e.kind = QString::fromLatin1(c.kind);
        e.color = QString::fromLatin1(c.color);
        const Properties p = properties(e, accent);
        EXPECT_EQ(p.colorRow, c.colorRow) << c.kind;
        EXPECT_EQ(p.shownHex, QString::fromLatin1(c.hex)) << c.kind << " " << c.color;
        EXPECT_EQ(p.textField, c.text) << c.kind;
        EXPECT_EQ(p.textCaption, QString::fromLatin1(c.caption)) << c.kind;
        EXPECT_EQ(p.placeholder, QString::fromLatin1(c.placeholder)) << c.kind;
    }
}

TEST(BoardInspectorRules, HexStringRoundsEachChannelAndDropsAlpha) {
    EXPECT_EQ(hexString(QColor(0x0A, 0x14, 0x1E)), QStringLiteral("0A141E"));
    EXPECT_EQ(hexString(QColor(255, 255, 255, 10)), QStringLiteral("FFFFFF"));
    // 0.5 × 255 = 127.5 rounds away from zero.
    EXPECT_EQ(hexString(QColor::fromRgbF(0.5f, 0.0f, 1.0f)), QStringLiteral("8000FF"));
    // Other colour models are converted first.
    EXPECT_EQ(hexString(QColor::fromHsv(0, 255, 255)), QStringLiteral("FF0000"));
    // An invalid QColor reads as red, green and blue 0, so taking its channels as they stand would
    // give 000000, not this white.
    EXPECT_EQ(hexString(QColor()), QStringLiteral("FFFFFF"));
    for (const char* hex : {"000000", "C9CDD3", "3B82F6", "FFFFFF", "010203"})
        EXPECT_EQ(hexString(colorFromHex(QString::fromLatin1(hex))), QString::fromLatin1(hex));
}

} // namespace
} // namespace ostrel
