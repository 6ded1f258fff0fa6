/*
 * Checks the facts read from a file at import: content hash, identity, modification time, pixel
 * size, animation, colours and media duration. Each test writes small files into the fixture's
 * temporary directory, then asks ImportService, ImageSource or MediaProbe about them by path.
 * Files that are missing or unreadable must give a neutral answer, such as an empty string, zero,
 * a 0x0 size, false or no value.
 */
#include "Fixtures.h"
#include "import/ImageSource.h"
#include "import/ImportService.h"
#include "import/MediaProbe.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

using namespace ostrel;
using namespace ostrel::test;

namespace {

class FileFacts : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so every test gets its own directory and file
    // names can repeat between tests.
    QTemporaryDir dir;
    QString path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }
};

} // namespace

TEST_F(FileFacts, ContentHash) {
    ASSERT_TRUE(writeFile(path("empty"), {}));
    // The well-known SHA-256 of zero bytes. An empty file therefore has a real hash, while a
    // missing one gives an empty string.
    EXPECT_EQ(ImportService::sha256(path("empty")),
              QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    EXPECT_EQ(ImportService::sha256(path("missing")), QString());
    // Bytes across the 1 MiB read boundary, under two names.
    const QByteArray bytes(3 * 1024 * 1024 + 17, 'x');
    ASSERT_TRUE(writeFile(path("a.bin"), bytes));
    ASSERT_TRUE(writeFile(path("b.dat"), bytes));
    EXPECT_EQ(ImportService::sha256(path("a.bin")), ImportService::sha256(path("b.dat")));
    // Compared with a hash taken over the whole buffer in one go, so a block skipped or repeated
    // while reading in pieces would show.
    EXPECT_EQ(ImportService::sha256(path("a.bin")),
              QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
}

TEST_F(FileFacts, FileIdentity) {
    ASSERT_TRUE(writeFile(path("f"), "abc"));
    const QString id = ImportService::fileID(path("f"));
    ASSERT_FALSE(id.isEmpty());
    EXPECT_TRUE(id.contains(u':'));
    // On Unix QFile::link makes a symbolic link, so equal identifiers mean the link is followed to
    // its target.
    ASSERT_TRUE(QFile::link(path("f"), path("link")));
    EXPECT_EQ(ImportService::fileID(path("link")), id);
    ASSERT_TRUE(QFile::copy(path("f"), path("copy")));
    EXPECT_NE(ImportService::fileID(path("copy")), id);
    // Identity belongs to the file and not to its name: it survives the rename, and the old path
    // no longer yields one.
    ASSERT_TRUE(QFile::rename(path("f"), path("renamed")));
    EXPECT_EQ(ImportService::fileID(path("renamed")), id);
    EXPECT_EQ(ImportService::fileID(path("f")), QString());
}

TEST_F(FileFacts, ModificationTimeKeepsFractions) {
    ASSERT_TRUE(writeFile(path("f"), "abc"));
    // utimensat takes the access time first and the modification time second. 250000000 ns is 0.25
    // s, which a double holds exactly at this size, so the comparison needs no wider tolerance.
    const timespec times[2] = {{1700000000, 250000000}, {1700000000, 250000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(path("f")).constData(), times, 0), 0);
    EXPECT_DOUBLE_EQ(ImportService::sourceMTime(path("f")), 1700000000.25);
    EXPECT_EQ(ImportService::sourceMTime(path("missing")), 0.0);
}

TEST_F(FileFacts, DimensionsApplyQuarterTurns) {
    const QImage image = solid(40, 30, Qt::blue);
    // Orientations 5, 6 and 8 include a quarter turn, so 40x30 is reported as 30x40; 3 is a half
    // turn and keeps the sides. 0 stands for a file with no orientation tag.
    for (const auto& [orientation, expected] : std::vector<std::pair<int, QSize>>{
             {0, {40, 30}}, {3, {40, 30}}, {6, {30, 40}}, {8, {30, 40}}, {5, {30, 40}}}) {
        const QString file = path("o.jpg");
        // Rewriting the file removes the orientation tag left by the previous round.
        ASSERT_TRUE(writeFile(file, jpeg(image)));
        if (orientation) writeExif(file, {{"Exif.Image.Orientation", QString::number(orientation)}});
        EXPECT_EQ(ImportService::dimensions(file), expected) << "orientation " << orientation;
    }
    ASSERT_TRUE(writeFile(path("t.txt"), "not an image at all, just some text"));
    EXPECT_EQ(ImportService::dimensions(path("t.txt")), QSize(0, 0));
    EXPECT_EQ(ImportService::dimensions(path("missing.png")), QSize(0, 0));
}

TEST_F(FileFacts, Animation) {
    ASSERT_TRUE(writeFile(path("one.gif"), gif(1)));
    ASSERT_TRUE(writeFile(path("two.gif"), gif(2)));
    ASSERT_TRUE(writeFile(path("anim.png"), animatedPng()));
    ASSERT_TRUE(writeFile(path("still.png"), pngWithChunks(solid(4, 4, Qt::red), {})));
    // The GIF format alone does not count as animation; a second frame is needed.
    EXPECT_FALSE(ImportService::isAnimated(path("one.gif")));
    EXPECT_TRUE(ImportService::isAnimated(path("two.gif")));
    EXPECT_TRUE(ImportService::isAnimated(path("anim.png")));
    EXPECT_FALSE(ImportService::isAnimated(path("still.png")));
    EXPECT_FALSE(ImportService::isAnimated(path("missing.gif")));
    EXPECT_EQ(ImportService::dimensions(path("anim.png")), QSize(2, 2));
    EXPECT_EQ(ImportService::dimensions(path("two.gif")), QSize(1, 1));
}

TEST_F(FileFacts, HeicIsReadThroughLibheif) {
    const QByteArray bytes = heic(solid(64, 48, QColor(0, 160, 0)));
    // Encoding HEIC needs an optional libheif encoder. Without one there is no input file, so the
    // test is skipped instead of failing.
    if (bytes.isEmpty()) GTEST_SKIP() << "libheif has no HEVC encoder here";
    ASSERT_TRUE(writeFile(path("p.heic"), bytes));
    const auto source = ImageSource::open(path("p.heic"));
    ASSERT_TRUE(source);
    EXPECT_EQ(source->type(), QStringLiteral("image/heic"));
    EXPECT_EQ(ImportService::dimensions(path("p.heic")), QSize(64, 48));
    EXPECT_FALSE(ImportService::isAnimated(path("p.heic")));
    const QStringList colors = ImportService::dominantColors(path("p.heic"), 1);
    ASSERT_EQ(colors.size(), 1);
    // The colours come back as bare hex digits, and QColor needs the leading "#" to parse them.
    const QColor c(QStringLiteral("#") + colors[0]);
    // HEVC is lossy and converts the colour space, so the green may drift a little from 160.
    EXPECT_NEAR(c.green(), 160, 8);
    EXPECT_LT(c.red(), 12);
    EXPECT_TRUE(ImportService::isImportableImage(bytes));
}

TEST_F(FileFacts, MediaDuration) {
    ASSERT_TRUE(writeFile(path("tone.wav"), wav(1.5)));
    const auto facts = MediaProbe::probe(path("tone.wav"));
    ASSERT_TRUE(facts);
    EXPECT_NEAR(facts->duration, 1.5, 0.01);
    EXPECT_TRUE(facts->hasAudio);
    EXPECT_FALSE(facts->hasVideo);
    ASSERT_TRUE(writeMovie(path("turned.mp4"), 32, 16, 90, 12));
    const auto movie = MediaProbe::probe(path("turned.mp4"));
    ASSERT_TRUE(movie);
    EXPECT_TRUE(movie->hasVideo);
    // The 90 degree turn is applied to the reported size: 32x16 frames become 16x32.
    EXPECT_EQ(movie->videoSize, QSize(16, 32));
    EXPECT_NEAR(movie->duration, 1.2, 0.15);
    ASSERT_TRUE(writeMovie(path("flat.mp4"), 32, 16, 0, 5));
    EXPECT_EQ(MediaProbe::probe(path("flat.mp4"))->videoSize, QSize(32, 16));
    EXPECT_EQ(ImportService::kind(path("flat.mp4")), AssetKind::video);
    // A video has no size here; its dimensions come from MediaProbe instead.
    EXPECT_EQ(ImportService::dimensions(path("flat.mp4")), QSize(0, 0));
    ASSERT_TRUE(writeFile(path("junk.mp4"), "definitely not a movie"));
    EXPECT_FALSE(MediaProbe::probe(path("junk.mp4")));
    EXPECT_FALSE(MediaProbe::probe(path("missing.mp4")));
}
