/*
 * Tests the text shown for durations, sizes, dates and menu titles, the filter on links that may
 * leave the application, and the choice of fonts. Most tests run a table of inputs and expected
 * results. The date test changes the process-wide default locale and the font test registers faces
 * for the whole process, so both reach beyond their own test.
 */
#include "ui/Fmt.h"
#include "ui/Typeface.h"

#include <QFontInfo>
#include <QLocale>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ostrel;

TEST(FmtDuration, FormatsMinutesAndHoursAndRefusesNonsense) {
    // Zero, negative, non-finite and too large values give an empty string. The last row is just
    // under the refused 1e12: 277777777 hours take 999999997200 seconds, and the remaining 2799
    // are 46 minutes 39 seconds.
    const std::pair<double, const char*> cases[] = {
        {0, ""},
        {-5, ""},
        {std::numeric_limits<double>::quiet_NaN(), ""},
        {std::numeric_limits<double>::infinity(), ""},
        {1e12, ""},
        {0.4, "0:00"}, // positive values below half a second still give text
        {7, "0:07"},
        {245, "4:05"},
        {59.5, "1:00"}, // halves round away from zero
        {3599, "59:59"},
        {3599.5, "1:00:00"},
        {3600, "1:00:00"},
        {360000, "100:00:00"}, // hours are not limited to two digits
        {999999999999.0, "277777777:46:39"},
    };
    for (const auto& [seconds, expected] : cases)
        EXPECT_EQ(Fmt::duration(seconds), QString::fromLatin1(expected)) << seconds;
}

TEST(FmtBytesAndDates, UseDecimalUnitsAndTheMediumDateStyle) {
    // The expected texts hold for US English only, so the locale is fixed here and set back to the
    // system's at the end, before other tests format anything.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(Fmt::bytes(512), QStringLiteral("512 bytes"));
    // Units step by 1000: with 1024 this would come out as about 1.46.
    EXPECT_EQ(Fmt::bytes(1500), QStringLiteral("1.5 kB"));
    EXPECT_EQ(Fmt::bytes(2'300'000), QStringLiteral("2.3 MB"));
    const QDateTime when(QDate(2026, 1, 5), QTime(15, 4));
    const QString text = Fmt::dateTime(when);
    // Date and time are looked for separately, so the characters joining them are left open.
    EXPECT_TRUE(text.startsWith(QStringLiteral("Jan 5, 2026"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("3:04"))) << text.toStdString();
    EXPECT_EQ(Fmt::dateTime(QDateTime()), QString());
    QLocale::setDefault(QLocale::system());
}

TEST(FmtMenuText, DoublesAmpersandsSoNoneBecomesAMnemonic) {
    EXPECT_EQ(Fmt::menuText(QStringLiteral("R&D")), QStringLiteral("R&&D"));
    // Every ampersand is doubled by itself, so three become six; Qt menus draw each pair as one
    // literal ampersand.
    EXPECT_EQ(Fmt::menuText(QStringLiteral("&&&")), QStringLiteral("&&&&&&"));
    EXPECT_EQ(Fmt::menuText(QStringLiteral("plain")), QStringLiteral("plain"));
}

TEST(ExternalUrls, OnlyWebAndMailAddressesLeaveTheApplication) {
    const std::pair<const char*, bool> cases[] = {
        {"https://example.org/a", true},
        {"HTTPS://EXAMPLE.ORG", true}, // the scheme is compared in lower case
        {"http://example.org", true},
        {"mailto:someone@example.org", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ostrel://open", false},
        {"example.org/no-scheme", false},
        {"", false},
    };
    // Schemes are matched against a list of allowed ones, so an address with an unknown scheme, or
    // with none, is refused.
    for (const auto& [address, allowed] : cases)
        EXPECT_EQ(isExternalUrlAllowed(QUrl(QString::fromLatin1(address))), allowed) << address;
    // Opening applies the same filter and reports the refusal by returning false.
    EXPECT_FALSE(openExternalURL(QUrl(QStringLiteral("file:///etc/passwd"))));
}

TEST(Typeface, BundledFacesAreUsedAtLayoutSizes) {
    // Fatal on failure, because the family checks below mean nothing if the faces were not
    // registered.
    ASSERT_TRUE(Typeface::registerBundledFaces()) << "the three faces ship with the program";
    const struct {
        QFont font;
        const char* family;
    } cases[] = {
        {Typeface::sans(13, QFont::DemiBold), Typeface::sansFamily},
        {Typeface::mono(10.5), Typeface::monoFamily},
        {Typeface::display(22, QFont::Bold), Typeface::displayFamily},
    };
    for (const auto& c : cases) {
        // QFontInfo describes the font Qt really picked, while QFont would only repeat the family
        // that was asked for.
        const QFontInfo info(c.font);
        EXPECT_EQ(info.family(), QString::fromLatin1(c.family));
    }
    // A layout point is a pixel at 96 dpi.
    EXPECT_DOUBLE_EQ(Typeface::sans(13).pointSizeF() * 96.0 / 72.0, 13.0);
    EXPECT_EQ(QFontInfo(Typeface::sans(13, QFont::DemiBold)).weight(), QFont::DemiBold);
}

TEST(Typeface, MissingFacesFallBackToTheSystemFontAtTheSameSize) {
    using Typeface::Face;
    // A name no system is likely to have, so the negative answer does not depend on the fonts
    // installed.
    EXPECT_FALSE(Typeface::faceExists(QStringLiteral("No Such Face 7f3a")));
    const struct {
        Face face;
        QFont::Weight asked;
        QFont::Weight used;
    } cases[] = {
        {Face::Sans, QFont::Medium, QFont::Medium},      {Face::Mono, QFont::Normal, QFont::Normal},
        {Face::Display, QFont::Normal, QFont::DemiBold}, // a regular heading becomes semibold
        {Face::Display, QFont::Bold, QFont::ExtraBold},  // any other weight becomes heavy
        {Face::Display, QFont::Light, QFont::ExtraBold},
    };
    for (const auto& c : cases) {
        const QFont font = Typeface::fallback(c.face, 13, c.asked);
        // A size of 13 is held as 9.75 points, and 9.75 * 96 / 72 gives 13 again.
        EXPECT_DOUBLE_EQ(font.pointSizeF() * 96.0 / 72.0, 13.0) << "sizes are kept";
        EXPECT_EQ(font.weight(), c.used);
    }
    // The system font standing in for the mono face must still have equal character widths, or
    // columns of text would lose their alignment.
    EXPECT_TRUE(QFontInfo(Typeface::fallback(Face::Mono, 12, QFont::Normal)).fixedPitch());
}
