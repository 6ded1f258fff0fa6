/*
 * Checks Icons from two sides: the table that maps symbol names to bundled files, and the pixels
 * that come back from Icons::pixmap. The first test walks the table and looks up each resource
 * path, together with the fallback and the licence files. The later tests render symbols and read
 * the drawn colour back through inkOf, which lets them check tint, alpha, pixel density and the
 * placeholder without comparing against stored pictures.
 */
#include "ui/Icons.h"

#include <QFile>
#include <QImage>
#include <QSet>

#include <gtest/gtest.h>

#include <cstring>

using namespace ostrel;

TEST(Icons, EverySymbolMapsToABundledIconOnce) {
    QSet<QString> seen;
    const char* previous = "";
    for (const Icons::Mapping& m : Icons::table()) {
        const QString symbol = QString::fromLatin1(m.symbol);
        EXPECT_FALSE(seen.contains(symbol)) << "listed twice: " << m.symbol;
        seen.insert(symbol);
        // The strict comparison starts from an empty string, so an empty first name would fail as
        // well. Two equal neighbours give 0 and fail here too, while the set above also catches
        // repeats that lie apart.
        EXPECT_LT(std::strcmp(previous, m.symbol), 0) << m.symbol << " is out of order";
        previous = m.symbol;
        const QString path = Icons::resourcePath(symbol);
        EXPECT_TRUE(QFile::exists(path)) << m.symbol << " → " << path.toStdString();
    }
    EXPECT_TRUE(QFile::exists(Icons::fallbackResourcePath()));
    for (const char* licence :
         {":/ostrel/icons/LICENSE", ":/ostrel/fonts/ibm-plex-sans/LICENSE",
          ":/ostrel/fonts/ibm-plex-mono/LICENSE", ":/ostrel/fonts/bricolage-grotesque/LICENSE"})
        EXPECT_TRUE(QFile::exists(QString::fromLatin1(licence)))
            << "the licence travels with the files: " << licence;
    for (const char* name : {"lock.fill", "play.fill", "magnifyingglass", "sidebar.left", "xmark"})
        EXPECT_FALSE(Icons::resourcePath(QString::fromLatin1(name)).isEmpty()) << name;
}

namespace {

// The colour of the most opaque pixel: what the symbol was drawn in.
QColor inkOf(const QPixmap& pixmap) {
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    QColor best(Qt::transparent);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Strictly greater keeps the first of equally opaque pixels. A fully transparent
            // picture leaves the starting colour, so an alpha of 0 means nothing was drawn.
            if (c.alpha() > best.alpha()) best = c;
        }
    return best;
}

} // namespace

TEST(Icons, AreTintedAtPaintTimeWithTheColoursAlpha) {
    const QPixmap red = Icons::pixmap(QStringLiteral("play.fill"), QColor(200, 30, 40), 24);
    const QColor drawn = inkOf(red);
    EXPECT_EQ(drawn.alpha(), 255);
    EXPECT_EQ(drawn.red(), 200);
    EXPECT_EQ(drawn.green(), 30);

    const QPixmap half = Icons::pixmap(QStringLiteral("play.fill"), QColor(200, 30, 40, 128), 24);
    // Half-transparent tint must reach the pixels; the tolerance of 2 leaves room for rounding in
    // the blending.
    EXPECT_NEAR(inkOf(half).alpha(), 128, 2);

    const QPixmap sharp = Icons::pixmap(QStringLiteral("xmark"), Qt::black, 16, 2.0);
    EXPECT_EQ(sharp.width(), 32) << "drawn at the device pixel ratio";
    EXPECT_DOUBLE_EQ(sharp.devicePixelRatio(), 2.0);
}

TEST(Icons, UnknownNamesDrawTheNeutralPlaceholder) {
    const QImage unknown = Icons::pixmap(QStringLiteral("no.such.symbol"), Qt::black, 24).toImage();
    const QImage again = Icons::pixmap(QStringLiteral("another.unknown"), Qt::black, 24).toImage();
    EXPECT_EQ(unknown, again);
    EXPECT_NE(unknown, Icons::pixmap(QStringLiteral("xmark"), Qt::black, 24).toImage());
    EXPECT_NE(inkOf(QPixmap::fromImage(unknown)).alpha(), 0) << "the placeholder is visible";
}
