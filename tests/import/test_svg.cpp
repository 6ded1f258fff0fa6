/*
 * Checks how SVG data is recognised and how references to outside resources are found in it. Text
 * is tested at several depths: the decoders for numeric and CSS escapes, the reference search on a
 * string, and the file-level test, which also answers true for scripts. In the reference tests
 * true means the drawing is to be treated as remote, so doubtful input leans that way.
 */
#include "Fixtures.h"
#include "import/ImportService.h"
#include "import/SvgSafety.h"

#include <QBuffer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::test;

TEST(SvgSniffing, RootElement) {
    // The root element decides, after a byte order mark, XML declaration, comments and doctype are
    // passed over; the ">" in the quoted entity value must not end the doctype. A prefix and upper
    // case are accepted, but "svgx" is another name, and an svg nested in html does not count.
    const std::vector<std::pair<QByteArray, bool>> cases = {
        {"\xef\xbb\xbf<?xml version=\"1.0\"?>\n<!-- c -->\n<!DOCTYPE svg [ <!ENTITY a \">\"> ]>\n<svg/>",
         true},
        {"<svg:svg xmlns:svg=\"http://www.w3.org/2000/svg\"/>", true},
        {"  <SVG width='1'>", true},
        {"<svgx/>", false},
        {"<html><body><svg></svg></body></html>", false},
        {"hello <svg>", false},
        {"", false},
        {"<", false},
        {"<!-- unterminated <svg", true},
        {"<!-- unterminated comment", false},
    };
    for (const auto& [data, expected] : cases)
        EXPECT_EQ(SVGSniff::looksLikeSVG(data), expected) << data.constData();
    // a comment filling the whole window answers by whether "<svg" occurs in it
    const QByteArray longComment = "<!--" + QByteArray(9000, 'x') + "-->\n<svg/>";
    // The 9000 filler bytes push the real root out of the window, so only the text of the comment
    // can count.
    EXPECT_FALSE(SVGSniff::looksLikeSVG(longComment));
    EXPECT_TRUE(SVGSniff::looksLikeSVG("<!-- <svg> " + QByteArray(9000, 'x') + "-->\n<svg/>"));
}

TEST(SvgSafety, NumericReferences) {
    using SVGSafety::decodeNumericEntities;
    EXPECT_EQ(decodeNumericEntities(QStringLiteral("a&#65;&#x42;&#X43;"), false), QStringLiteral("aABC"));
    // With true, a decoded quote or less-than sign becomes a sentinel character, so it stays
    // distinguishable from one written literally in the markup.
    EXPECT_EQ(decodeNumericEntities(QStringLiteral("&#34;&#60;"), true),
              QString(QChar(SVGSafety::quoteSentinel)) + QChar(SVGSafety::lessThanSentinel));
    EXPECT_EQ(decodeNumericEntities(QStringLiteral("&#34;&#60;"), false), QStringLiteral("\"<"));
    // References that cannot be decoded stay as written: no digits, no semicolon, a surrogate, a
    // bad hex digit, or a value past 0x10FFFF (1114112 is 0x110000, one too many).
    for (const char* kept :
         {"&#;", "&#x;", "&#65", "&#xD800;", "&#1114112;", "&#99999999999;", "&amp;", "&#x1G;"})
        EXPECT_EQ(decodeNumericEntities(QString::fromLatin1(kept), false), QString::fromLatin1(kept)) << kept;
    // Zero is decoded as well, giving a string of one NUL character, not an empty one.
    EXPECT_EQ(decodeNumericEntities(QStringLiteral("&#0;"), false), QString(QChar(0)));
    EXPECT_EQ(decodeNumericEntities(QStringLiteral("&#x1F600;"), false), QString::fromUtf8("\U0001F600"));
}

TEST(SvgSafety, RemoteReferences) {
    // An anchor's href is only a link to follow, so it is exempt, even when repeated. The
    // exemption needs the attributes before it to be quoted, which is why target=_blank makes the
    // case true, and it covers neither abbr nor an image after the anchor. An accented letter
    // directly before href makes it part of a longer word. Raw strings use the x delimiter where
    // the text itself contains a parenthesis followed by a quote.
    const std::vector<std::pair<const char*, bool>> cases = {
        {R"(<svg><image href="https://example.com/a.png"/></svg>)", true},
        {R"(<svg><a href="https://example.com/">x</a></svg>)", false},
        {R"(<svg><a xlink:href="https://example.com/">x</a></svg>)", false},
        {R"(<svg><a target="_blank" href='https://example.com/'>x</a></svg>)", false},
        {R"(<svg><a target=_blank href="https://example.com/">x</a></svg>)", true},
        {R"(<svg><a href="https://a.com/" href="https://b.com/">x</a></svg>)", false},
        {R"(<svg><abbr href="https://a.com/">x</abbr></svg>)", true},
        {R"x(<svg><rect style="fill:url(//cdn.example/p.svg#g)"/></svg>)x", true},
        {R"(<svg><style>@import "https://x.example/s.css";</style></svg>)", true},
        {R"(<svg><image href=&#34;https://x.example/a.png&#34;/></svg>)", true},
        {R"(<svg><image src = " ftp://x.example/a.png"/></svg>)", true},
        {R"(<svg><use href="#shape"/><image href="img/local.png"/></svg>)", false},
        {R"(href="https://x.example/")", true},
        // white space in the sense of Unicode, as the pattern's engine defines it
        {"<svg><image href=\u3000\"https://x.example/a.png\"/></svg>", true},
        {"<svg><image \u00e9href=\"https://x.example/a.png\"/></svg>", false},
        {R"(<svg><a href="https://x.example/">x</a><image href="http://y.example/i.png"/></svg>)", true},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(SVGSafety::referencesRemote(QString::fromUtf8(text)), expected) << text;
}

// Escapes are resolved before matching: \72 is "r", so u\72l reads "url", and "\75 \52 \6c ("
// reads "uRl(" because the space after each escape belongs to it. A backslash before a line break
// vanishes, joining "ht" and "tps".
TEST(SvgSafety, CssFormsOfRemoteReferences) {
    // CSS allows white space inside "url(" and after "@import", and escapes in any name or address.
    const std::vector<std::pair<const char*, bool>> cases = {
        {R"x(<svg><rect style="fill:url( 'https://x.example/p.svg#g')"/></svg>)x", true},
        {"<svg><rect style=\"fill:url(\n\t\"//x.example/p.svg#g\")\"/></svg>", true},
        {R"x(<svg><style>@import url( "https://x.example/s.css");</style></svg>)x", true},
        {R"(<svg><style>@import"https://x.example/s.css";</style></svg>)", true},
        {R"x(<svg><rect style="fill:u\72l(https://x.example/p.svg)"/></svg>)x", true},
        {R"x(<svg><rect style="fill:\75 \52 \6c (https://x.example/p.svg)"/></svg>)x", true},
        {R"x(<svg><rect style="fill:url(h\74tps://x.example/p.svg)"/></svg>)x", true},
        {R"x(<svg><style>@\69mport 'https://x.example/s.css';</style></svg>)x", true},
        {"<svg><style>.a{fill:url(\"ht\\\ntps://x.example/p.svg\")}</style></svg>", true},
        // local references stay local, whatever the spacing or escapes
        {R"x(<svg><rect style="fill:url( '#grad')"/><text>C:\temp\new</text></svg>)x", false},
        {R"x(<svg><rect style="fill:u\72l( #grad )"/></svg>)x", false},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(SVGSafety::referencesRemote(QString::fromUtf8(text)), expected) << text;

    // An escape takes at most six hex digits and one following space, so "\41" with two spaces
    // leaves one. Zero and values past 0x10FFFF become U+FFFD.
    EXPECT_EQ(SVGSafety::decodeCssEscapes(QStringLiteral(R"(u\72l( \000075rl \41  \"\\ \0 \110000)")),
              QStringLiteral("url( url A \"\\ \uFFFD\uFFFD"));
    // CR LF counts as one line break, and a backslash at the very end is kept.
    EXPECT_EQ(SVGSafety::decodeCssEscapes(QStringLiteral("a\\\r\nb\\")), QStringLiteral("ab\\"));
}

TEST(SvgSafety, Scanner) {
    SVGSafety::AnchorHrefScanner scanner;
    const QString text = QStringLiteral("abc");
    scanner.u.assign(text.utf16(), text.utf16() + text.size());
    EXPECT_TRUE(scanner.has(QStringLiteral("bc"), 1));
    EXPECT_FALSE(scanner.has(QStringLiteral("bcd"), 1));
    // An empty needle matches even at position 3, just past the last unit; a longer one must fit
    // entirely within the buffer.
    EXPECT_TRUE(scanner.has(QString(), 3));
    EXPECT_FALSE(scanner.has(QStringLiteral("a"), -1));
}

TEST(SvgSafety, FileTest) {
    QTemporaryDir dir;
    auto check = [&](const QByteArray& bytes) {
        const QString path = dir.filePath(QStringLiteral("d.svg"));
        writeFile(path, bytes);
        return ImportService::referencesRemoteResource(path);
    };
    EXPECT_TRUE(
        check(R"(<svg xmlns="http://www.w3.org/2000/svg"><image href="https://e.com/x.png"/></svg>)"));
    EXPECT_FALSE(check(R"(<svg xmlns="http://www.w3.org/2000/svg"><rect width="4" height="4"/></svg>)"));
    // A script element alone is enough for true, without any address and in either letter case.
    EXPECT_TRUE(check(R"(<svg><SCRIPT>alert(1)</SCRIPT></svg>)"));
    // The tag only appears once &#60; is decoded, so the script search has to see decoded text.
    EXPECT_TRUE(check(R"(<svg>&#60;script>alert(1)&#x3C;/script></svg>)"));
    EXPECT_TRUE(check(R"(<svg>&#x3c;script>x</svg>)"));
    EXPECT_FALSE(check("<svg>caf\xe9</svg>")); // not UTF-8: read as Latin-1
    // A file that cannot be read counts as remote, so callers must not take true as proof that a
    // reference was found.
    EXPECT_TRUE(ImportService::referencesRemoteResource(dir.filePath(QStringLiteral("missing.svg"))));
}

TEST(SvgSafety, ImportableData) {
    QByteArray png;
    {
        QImage image = solid(1, 1, Qt::red);
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
    }
    // Guards the next check: a shorter PNG could be refused for its size alone, as the 31 bytes
    // below are meant to be.
    ASSERT_GE(png.size(), 32);
    EXPECT_TRUE(ImportService::isImportableImage(png));
    EXPECT_FALSE(ImportService::isImportableImage(QByteArray(31, '<')));
    EXPECT_TRUE(ImportService::isImportableImage("<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>"));
    EXPECT_FALSE(ImportService::isImportableImage("this is plain text that is long enough to count"));
    // The padding rules out size as a reason for refusal and shows that bytes after the trailer do
    // no harm.
    EXPECT_TRUE(ImportService::isImportableImage(gif(2) + QByteArray(32, '\0')));
}
