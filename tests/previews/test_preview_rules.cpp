/*
 * Checks the preview's rules as plain functions, with fixed inputs and expected numbers and no
 * window. Tables of cases cover window size, routing, decode budgets, references and link text;
 * single checks cover stepping, captions, decode sizes and animation timing. The PDF and link-file
 * tests write small files into a temporary folder of their own, so the tests share no state and
 * can run in any order.
 */
#include "previews/PreviewRules.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include "previews/PreviewTestFiles.h"

#include <gtest/gtest.h>

#include <plist/plist.h>

#include <cstdlib>

using namespace ostrel;
using ostrel::test::writeFile;
using namespace ostrel::PreviewRules;

namespace {

// The id is fixed and the remaining fields keep their defaults, so a test sets just the fields its
// rule is about.
Asset item(QString kind, qint64 width, qint64 height) {
    Asset a;
    a.id = QStringLiteral("a1");
    a.kind = std::move(kind);
    a.width = width;
    a.height = height;
    return a;
}

} // namespace

TEST(PreviewWindowSize, FitsPicturesAndClampsOtherKinds) {
    // The box is 90% of the screen's width and 85% of its height: 1440 × 0.9 = 1296 and 900 × 0.85
    // = 765. Without a screen the same figures come back, as if it were 1440 × 900.
    const QSizeF box = availableBox(QRect(0, 0, 1440, 900));
    EXPECT_DOUBLE_EQ(box.width(), 1296);
    EXPECT_DOUBLE_EQ(box.height(), 765);
    EXPECT_EQ(availableBox(std::nullopt), QSizeF(1296, 765));

    struct Case {
        const char* kind;
        qint64 w, h;
        QSizeF box;
        QSizeF expected;
    };
    // Pictures are fitted first and then get 48 across and 96 down: 4000 × 3000 is limited by the
    // height 765 - 96 = 669, becomes 892 × 669 and ends as 940 × 765. An image without dimensions
    // counts as 1 × 1, hence the height 97. The audio and font rows ignore the item's dimensions,
    // and on the small screen the PDF's height is cut from 720 to the box's 544.
    const Case cases[] = {
        {"image", 4000, 3000, box, {940, 765}},
        {"image", 3000, 1000, box, {1344, 528}}, // margin added after fitting: wider than the box
        {"image", 200, 100, box, {360, 196}},    // never enlarged, at least 360 wide
        {"image", 0, 0, box, {360, 97}},
        {"video", 1920, 1080, box, {0, 0}},       // checked by ratio below
        {"something-new", 200, 100, box, {360, 196}},
        {"audio", 4000, 3000, box, {560, 380}},
        {"pdf", 0, 0, availableBox(QRect(0, 0, 1024, 640)), {920, 544}},
        {"font", 10, 10, availableBox(std::nullopt), {920, 720}},
    };
    for (const Case& c : cases) {
        const QSizeF size = contentSize(QString::fromLatin1(c.kind), c.w, c.h, c.box);
        // An expected size of 0 × 0 marks the row checked by height alone: the 1920 × 1080 video
        // is limited by the box height, not its width.
        if (c.expected.isNull()) {
            EXPECT_NEAR(size.height() - 96, box.height() - 96, 1e-6) << c.kind;
            continue;
        }
        EXPECT_NEAR(size.width(), c.expected.width(), 0.5) << c.kind << ' ' << c.w;
        EXPECT_NEAR(size.height(), c.expected.height(), 0.5) << c.kind << ' ' << c.w;
    }
}

TEST(PreviewPaneSteps, StepsWithinItemsWithoutWrapping) {
    const QStringList displayed{"a", "b", "c"};
    EXPECT_EQ(stepItems(displayed, QStringLiteral("b")), displayed);
    // Filtered out after opening: it leads the list, so the right arrow goes to the first displayed item.
    const QStringList items = stepItems(displayed, QStringLiteral("x"));
    EXPECT_EQ(items, (QStringList{"x", "a", "b", "c"}));
    EXPECT_EQ(stepTarget(items, QStringLiteral("x"), 1), QStringLiteral("a"));
    // A step past either end answers nothing, and so does a step without a current item or in an
    // empty list.
    EXPECT_EQ(stepTarget(items, QStringLiteral("x"), -1), std::nullopt);
    EXPECT_EQ(stepTarget(displayed, QStringLiteral("c"), 1), std::nullopt);
    EXPECT_EQ(stepTarget(displayed, QStringLiteral("a"), -1), std::nullopt);
    EXPECT_EQ(stepTarget(displayed, QStringLiteral("b"), -1), QStringLiteral("a"));
    EXPECT_EQ(stepTarget(displayed, std::nullopt, 1), std::nullopt);
    EXPECT_EQ(stepTarget({}, QStringLiteral("a"), 1), std::nullopt);
}

TEST(PreviewRouting, ChoosesTheViewByKindExtensionAndFlags) {
    struct Case {
        const char* kind;
        bool animated;
        const char* file;
        Route expected;
    };
    // An unknown kind falls back to a still. For web, document and file items the extension can
    // change the route, and capitals in it make no difference. The ".eps" row goes to the PDF view
    // by its kind, although the extension rule in PdfSniff says it is not a PDF.
    const Case cases[] = {
        {"image", false, "a.jpg", Route::still},
        {"image", true, "a.gif", Route::animated},
        {"bogus", false, "a.xyz", Route::still},
        {"video", false, "a.mp4", Route::video},
        {"audio", false, "a.wav", Route::audio},
        {"font", false, "a.ttf", Route::font},
        {"pdf", false, "a.eps", Route::pdf},
        {"svg", false, "a.svg", Route::svg},
        {"model", false, "a.glb", Route::model},
        {"web", false, "a.URL", Route::bookmark},
        {"web", false, "a.webloc", Route::bookmark},
        {"web", false, "a.MHT", Route::unpreviewable},
        {"web", false, "a.mhtml", Route::unpreviewable},
        {"web", false, "a.html", Route::web},
        {"document", false, "a.url", Route::bookmark},
        {"file", false, "a.mht", Route::unpreviewable},
        {"document", false, "a.txt", Route::fallback},
        {"file", false, "a.bin", Route::fallback},
    };
    for (const Case& c : cases) {
        Asset a = item(QString::fromLatin1(c.kind), 10, 10);
        a.animated = c.animated;
        // No such file is created here, so the route has to come from the record and the text of
        // the path.
        EXPECT_EQ(route(a, QStringLiteral("/lib/") + QString::fromLatin1(c.file)), c.expected) << c.file;
    }
    EXPECT_TRUE(isPlainText(QStringLiteral("notes.txt")));
    EXPECT_TRUE(isPlainText(QStringLiteral("script.py")));
    EXPECT_FALSE(isPlainText(QStringLiteral("photo.jpg")));
}

TEST(PreviewCaption, ShowsDimensionsOnlyForPicturesAndDurationWhenKnown) {
    Asset video = item(QStringLiteral("video"), 1920, 1080);
    video.format = QStringLiteral("MP4");
    video.duration = 75;
    video.byteSize = 1500;
    const QStringList parts = captionDetails(video);
    // Four details with separators between them make 7 parts: details at even positions,
    // separators at odd ones. The 75 seconds read 1:15.
    ASSERT_EQ(parts.size(), 7);
    EXPECT_EQ(parts[0], QStringLiteral("MP4"));
    EXPECT_EQ(parts[2], QStringLiteral("1920 × 1080"));
    EXPECT_EQ(parts[4], QStringLiteral("1:15"));
    EXPECT_EQ(parts[5], QStringLiteral("·"));

    Asset audio = item(QStringLiteral("audio"), 1200, 360);
    audio.duration = 3;
    // An audio item may carry a width and height, here 1200 × 360, but they must not reach the
    // caption.
    EXPECT_FALSE(captionDetails(audio).join(' ').contains(QStringLiteral("×")));
    // A zero width drops the dimensions even though the height is known, leaving two details and
    // one separator.
    EXPECT_EQ(captionDetails(item(QStringLiteral("image"), 0, 50)).size(), 3);

    Asset changed = video;
    changed.mtime = 12;
    EXPECT_NE(viewIdentity(video), viewIdentity(changed));
    // Put back to the original first, so the content hash alone has to change the identity, as
    // mtime alone did above.
    changed = video;
    changed.contentHash = QStringLiteral("new");
    EXPECT_NE(viewIdentity(video), viewIdentity(changed));
}

TEST(StillDecodeRules, CapsTheDecodeAndKeepsTheNaturalSize) {
    // The cap is the longer side in device pixels: 1440 × 2 = 2880. A missing screen gives the
    // same at scale 2, and an empty one gives 1, so the cap does not fall to zero.
    EXPECT_EQ(screenPixelCap(std::nullopt, 2), 2880);
    EXPECT_EQ(screenPixelCap(QSizeF(1440, 900), 2), 2880);
    EXPECT_EQ(screenPixelCap(QSizeF(0, 0), 1), 1);
    // The smaller of picture and cap wins. A size of 0 means unknown and takes the cap, with 1 as
    // the least answer.
    EXPECT_EQ(stillDecodeSize(6000, 2880), 2880);
    EXPECT_EQ(stillDecodeSize(100, 2880), 100);
    EXPECT_EQ(stillDecodeSize(0, 2880), 2880);
    EXPECT_EQ(stillDecodeSize(0, 0), 1);
    // A 6000 × 4000 photo at 300 dpi decoded at 2880 × 1920 has 1440 × 960 points.
    const QSizeF natural = naturalPointSize(QSize(2880, 1920), 6000, 300.0);
    EXPECT_NEAR(natural.width(), 1440, 1e-9);
    EXPECT_NEAR(natural.height(), 960, 1e-9);
    EXPECT_EQ(naturalPointSize(QSize(100, 100), 100, std::nullopt), QSizeF(100, 100));
    // Unknown item dimensions are bounded by the decoded image itself.
    EXPECT_EQ(stillDrawBound(0, 0, QSizeF(640, 480)), QSizeF(640, 480));
    EXPECT_EQ(stillDrawBound(100, 100, QSizeF(640, 480)), QSizeF(100, 100));
    EXPECT_EQ(stillDrawBound(0, 0, QSizeF(0, 0)), QSizeF(1, 1));
    // Unknown dimensions take the cap, 500 × 300 is decoded at its own 500, and 5000 is cut to the
    // cap.
    EXPECT_EQ(animatedDecodeSize(2880, 0, 0), 2880);
    EXPECT_EQ(animatedDecodeSize(2880, 500, 300), 500);
    EXPECT_EQ(animatedDecodeSize(2880, 5000, 300), 2880);
}

TEST(AnimatedPlayerRules, DelaysSlotsAndTheWallClockLoop) {
    // Delays come in milliseconds here, and zero or less counts as 0.1 s.
    EXPECT_DOUBLE_EQ(frameDelaySeconds(0), 0.1);
    EXPECT_DOUBLE_EQ(frameDelaySeconds(-5), 0.1);
    EXPECT_DOUBLE_EQ(frameDelaySeconds(10), 0.01);
    // Each entry is the time at which a frame ends, so the last one is the length of the loop:
    // 0.02, 0.12, 0.62.
    const std::vector<double> cumulative = cumulativeSlots({0.01, 0.1, 0.5});
    ASSERT_EQ(cumulative.size(), 3u);
    EXPECT_DOUBLE_EQ(cumulative[0], 0.02); // a 0.01 s frame plays for 0.02 s
    EXPECT_DOUBLE_EQ(cumulative[2], 0.62);
    EXPECT_EQ(frameIndexAt(cumulative, 0), 0);
    // The moment a frame ends belongs to the next one, so 0.02 is already frame 1. Time past the
    // end wraps: 0.63 leaves 0.01, which is frame 0, and 6.2 + 0.05 is ten loops and 0.05 more,
    // which is frame 1.
    EXPECT_EQ(frameIndexAt(cumulative, 0.02), 1);
    EXPECT_EQ(frameIndexAt(cumulative, 0.5), 2);
    EXPECT_EQ(frameIndexAt(cumulative, 0.63), 0); // looped
    EXPECT_EQ(frameIndexAt(cumulative, 6.2 + 0.05), 1);
    // An animation without frames answers index 0, so a caller must still check for an empty list
    // before using it.
    EXPECT_EQ(frameIndexAt({}, 3), 0);
    EXPECT_TRUE(cumulativeSlots({}).empty());
}

TEST(AnimatedPlayerRules, FullDecodeBudgets) {
    // Frames held when full decode stops, by frame size, for a long animation.
    struct Case {
        qint64 w, h;
        int frames;
        int expectedHeld;
    };
    // Large frames stop by bytes: 33 frames of 4,000,000 bytes fit, and the 34th, reaching
    // 136,000,000, crosses the limit but is still held. Tiny frames stop by count at 240, and an
    // animation of 5 frames is held whole.
    const Case cases[] = {{1000, 1000, 500, 34}, {1920, 1080, 500, 17}, {900, 900, 500, 42},
                          {10, 10, 300, 240},    {10, 10, 5, 5}};
    for (const Case& c : cases) {
        int held = 0;
        qint64 bytes = 0;
        for (int i = 0; i < c.frames; ++i) {
            // The frame is added to both totals before the rule is asked, because the expected
            // counts include the frame that crosses a limit.
            ++held;
            bytes += c.w * c.h * 4;
            if (fullDecodeStops(i, c.frames, held, bytes)) break;
        }
        EXPECT_EQ(held, c.expectedHeld) << c.w << 'x' << c.h;
    }
}

TEST(AnimatedPlayerRules, StreamLookAheadAndWindow) {
    // The look-ahead is the number of frames that fit the byte budget, kept between 2 and 12. A
    // frame size of 0 gives 12 instead of a division by zero, and one byte over a twelfth of the
    // budget brings the answer down to 11.
    EXPECT_EQ(streamLookAhead(1920 * 1080 * 4), 12);
    EXPECT_EQ(streamLookAhead(2000 * 2000 * 4), 8);
    EXPECT_EQ(streamLookAhead(4000 * 3000 * 4), 2);
    EXPECT_EQ(streamLookAhead(0), 12);
    EXPECT_EQ(streamLookAhead(frameByteBudget * 4), 2);
    EXPECT_EQ(streamLookAhead(frameByteBudget / 12), 12);
    EXPECT_EQ(streamLookAhead(frameByteBudget / 12 + 1), 11);

    // Indexes wrap in both directions, and a count of 0 answers 0 because there is nothing to wrap
    // around.
    EXPECT_EQ(wrapIndex(-1, 10), 9);
    EXPECT_EQ(wrapIndex(11, 10), 1);
    EXPECT_EQ(wrapIndex(5, 0), 0);
    // The window is the wanted frame followed by the look-ahead, so 3 ahead gives 4 entries; from
    // frame 8 of 10 it runs over the end to 0 and 1.
    EXPECT_EQ(streamWindow(8, 3, 10), (std::vector<int>{8, 9, 0, 1}));
    EXPECT_EQ(streamWindow(-1, 2, 10), (std::vector<int>{9, 0, 1}));
    EXPECT_EQ(streamWindow(0, 4, 2), (std::vector<int>{0, 1, 0, 1, 0})); // repeats when ahead ≥ count
    EXPECT_TRUE(streamWindow(0, 4, 0).empty());
}

TEST(PdfSniff, ExtensionDecidesElseTheFirstKilobyte) {
    EXPECT_EQ(pdfVerdictByExtension(QStringLiteral("/x/A.PDF")), true);
    EXPECT_EQ(pdfVerdictByExtension(QStringLiteral("/x/a.eps")), false);
    EXPECT_EQ(pdfVerdictByExtension(QStringLiteral("/x/a.Ps")), false);
    // The name ".ai" gives no verdict, which is why the files below are judged by their content.
    EXPECT_EQ(pdfVerdictByExtension(QStringLiteral("/x/a.ai")), std::nullopt);

    QTemporaryDir dir;
    const QString inside = writeFile(dir, "in.ai", QByteArray(500, 'x') + "%PDF-1.4" + QByteArray(2000, 'y'));
    // The marker has to lie wholly within the first 1024 bytes: 1021 + 4 = 1025 is one byte too
    // far, while 1020 + 4 = 1024 below just fits.
    const QString late = writeFile(dir, "late.ai", QByteArray(1021, 'x') + "%PDF-1.4");
    const QString straddling = writeFile(dir, "edge.ai", QByteArray(1020, 'x') + "%PDF");
    EXPECT_TRUE(sniffPDF(inside));
    EXPECT_FALSE(sniffPDF(late));
    EXPECT_TRUE(sniffPDF(straddling));
    EXPECT_FALSE(sniffPDF(dir.filePath("missing.ai")));
    EXPECT_TRUE(isPDF(dir.filePath("missing.pdf"))); // the extension decides without reading
}

TEST(SceneReferences, OnlySchemesOtherThanFileAndDataAreRemote) {
    struct Case {
        const char* reference;
        bool remote;
    };
    // A scheme must start with a letter, which rules out "1http" and ":nothing", and a single
    // letter before the colon is a Windows drive. Schemes are compared without regard to case.
    const Case cases[] = {
        {"https://example.com/t.png", true},
        {"HTTP://example.com/t.png", true},
        {"ftp://host/t.png", true},
        {"textures/wood.png", false},
        {"../wood.png", false},
        {"file:///tmp/wood.png", false},
        {"FILE:///tmp/wood.png", false},
        {"data:image/png;base64,AAAA", false},
        {"C:\\textures\\wood.png", false},
        {"c:/textures/wood.png", false},
        {"*0", false},
        {"", false},
        {":nothing", false},
        {"1http://x", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isRemote(QString::fromLatin1(c.reference)), c.remote) << c.reference;
    // One remote side is enough to make the whole cube map remote.
    QStringList cube{"px.png", "nx.png", "py.png", "ny.png", "pz.png", "nz.png"};
    EXPECT_FALSE(isRemote(cube));
    cube[4] = QStringLiteral("https://x/pz.png");
    EXPECT_TRUE(isRemote(cube));
}

TEST(LinkFiles, ReadsTheUrlLineAsWindowsWritesIt) {
    struct Case {
        QByteArray bytes;
        const char* expected;
    };
    // The key matches in either case and blanks around the line and the address are trimmed, but a
    // blank between "URL" and "=" is no match. Bytes that are not valid UTF-8 are read as
    // Windows-1252, so a lone E9 and the pair C3 A9 both give "é".
    const Case cases[] = {
        {"[InternetShortcut]\r\nURL=https://Example.com/A\r\n", "https://Example.com/A"},
        {"[InternetShortcut]\nurl=http://x.org\n", "http://x.org"},
        {"\t  URL=  \thttp://trim.me \t \n", "http://trim.me"},
        {"URL =http://no.match\n", ""},
        {"nothing here\n", ""},
        {"URL=http://caf\xe9.fr\n", "http://café.fr"},         // not UTF-8: Windows-1252
        {"URL=http://x/\x80\n", "http://x/€"},
        {"URL=http://caf\xc3\xa9.fr\n", "http://café.fr"},      // UTF-8
    };
    for (const Case& c : cases)
        EXPECT_EQ(urlFromLinkText(c.bytes), QString::fromUtf8(c.expected)) << c.bytes.constData();

    QString utf16Text = QStringLiteral("[InternetShortcut]\r\nURL=mailto:me@example.com\r\n");
    // Two bytes per unit, in the machine's own order and without the terminator. The text has to
    // be recognised both without a byte order mark and with one in front.
    QByteArray utf16(reinterpret_cast<const char*>(utf16Text.utf16()), utf16Text.size() * 2);
    EXPECT_EQ(urlFromLinkText(utf16), QStringLiteral("mailto:me@example.com"));
    EXPECT_EQ(urlFromLinkText(QByteArray("\xFF\xFE", 2) + utf16), QStringLiteral("mailto:me@example.com"));
    EXPECT_EQ(urlFromLinkText(utf16 + 'x'), QString()); // an odd byte count does not decode

    // Windows-1252 has no character for 0x81, so it passes through as U+0081 instead of being
    // lost.
    EXPECT_EQ(decodeWindows1252("\x93hi\x94 \x81"), QStringLiteral("\u201Chi\u201D \u0081"));
}

TEST(LinkFiles, ReadsPropertyListsAndBoundsTheFileSize) {
    QTemporaryDir dir;
    const QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                           "<key>URL</key><string>https://apple.example/x</string></dict></plist>";
    EXPECT_EQ(extractURL(writeFile(dir, "a.webloc", xml)), QStringLiteral("https://apple.example/x"));

    plist_t dict = plist_new_dict();
    // The dictionary takes ownership of the string node, so freeing the dictionary frees both.
    plist_dict_set_item(dict, "URL", plist_new_string("https://binary.example/"));
    char* binary = nullptr;
    uint32_t length = 0;
    plist_to_bin(dict, &binary, &length);
    plist_free(dict);
    // QByteArray makes its own copy, so the buffer from plist_to_bin() can be freed right after.
    const QByteArray bin(binary, int(length));
    std::free(binary);
    EXPECT_EQ(extractURL(writeFile(dir, "b.webloc", bin)), QStringLiteral("https://binary.example/"));

    // No URL entry, or a damaged list: searched as text.
    const QByteArray noEntry = "<plist><dict><key>Other</key><string>x</string></dict></plist>\nURL=http://text/";
    EXPECT_EQ(extractURL(writeFile(dir, "c.webloc", noEntry)), QStringLiteral("http://text/"));
    EXPECT_EQ(extractURL(writeFile(dir, "d.webloc", "bplist00\x01\x02garbage")), QString());
    // A property list in a ".url" file is not read as one.
    EXPECT_EQ(extractURL(writeFile(dir, "e.url", xml)), QString());

    const QByteArray head = "URL=http://big/\n";
    // Padded with blanks to exactly the limit, which is still read. One byte more and the file
    // gives nothing, although its address stands at the very start.
    QByteArray exact = head + QByteArray(maxLinkFileBytes - head.size(), ' ');
    EXPECT_EQ(extractURL(writeFile(dir, "exact.url", exact)), QStringLiteral("http://big/"));
    EXPECT_EQ(extractURL(writeFile(dir, "over.url", exact + ' ')), QString());
    EXPECT_EQ(extractURL(dir.filePath("missing.url")), QString());

    // Mail and web addresses may be opened, in capitals too; ftp, local files and an empty address
    // may not.
    EXPECT_TRUE(isOpenableAddress(QStringLiteral("mailto:a@b.c")));
    EXPECT_TRUE(isOpenableAddress(QStringLiteral("HTTPS://x")));
    EXPECT_FALSE(isOpenableAddress(QStringLiteral("ftp://x")));
    EXPECT_FALSE(isOpenableAddress(QStringLiteral("file:///etc/passwd")));
    EXPECT_FALSE(isOpenableAddress(QString()));
}
