// Files that come from outside and are built to hurt: pipes and devices named like pictures, chunk
// lengths that claim gigabytes, playlists posing as movies, huge canvases, copies onto themselves.
#include "Fixtures.h"
#include "import/ImageSource.h"
#include "import/ImportService.h"
#include "import/MediaProbe.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// What every reader answers for one file.
struct Answers {
    QString hash;
    QSize size;
    bool opens = true;
    QStringList colors;
    QString averageHash;
    QString exif;
    ImportService::GenInfo generation;
    bool remote = false;
    bool probes = true;
    bool copies = true;
};

Answers readAll(const QString& path) {
    Answers a;
    a.hash = ImportService::sha256(path);
    a.size = ImportService::dimensions(path);
    a.opens = ImageSource::open(path).has_value();
    a.colors = ImportService::dominantColors(path, 5);
    a.averageHash = ImportService::averageHash(path);
    a.exif = ImportService::exifJSON(path);
    a.generation = ImportService::generationInfo(path);
    a.remote = ImportService::referencesRemoteResource(path);
    a.probes = MediaProbe::probe(path).has_value();
    a.copies = losslessCopyWithoutMetadata(path, path + QStringLiteral(".copy"));
    return a;
}

// A memory figure of this process from the kernel, in KiB ("VmRSS:" now, "VmHWM:" the peak).
qint64 residentKiB(const char* field) {
    const QList<QByteArray> lines = readFile(QStringLiteral("/proc/self/status")).split('\n');
    for (const QByteArray& line : lines)
        if (line.startsWith(field))
            return line.mid(qsizetype(strlen(field))).trimmed().split(' ')[0].toLongLong();
    return -1;
}

// Sets the high-water mark back to the current resident size; false where the kernel refuses.
bool resetPeakResident() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1 && clear.flush();
}

} // namespace

TEST(HostileFiles, PipesAndDevicesNamedLikeMediaAreRefused) {
    QTemporaryDir dir;
    QStringList paths;
    for (const char* ext : {"jpg", "png", "svg", "mp4", "heic"}) {
        const QString pipe = dir.filePath(QStringLiteral("pipe.") + QLatin1String(ext));
        ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        const QString zero = dir.filePath(QStringLiteral("zero.") + QLatin1String(ext));
        ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), zero));
        paths << pipe << zero;
    }
    // Each file is read on its own thread, so a reader that blocks fails the test instead of hanging it.
    // A blocked thread is left behind; it ends with the process.
    std::vector<std::future<Answers>> pending;
    for (const QString& path : paths) {
        std::packaged_task<Answers()> task([path] { return readAll(path); });
        pending.push_back(task.get_future());
        std::thread(std::move(task)).detach();
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (qsizetype i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i].toStdString());
        ASSERT_EQ(pending[size_t(i)].wait_until(deadline), std::future_status::ready) << "a reader blocked";
        const Answers a = pending[size_t(i)].get();
        EXPECT_EQ(a.hash, QString());
        EXPECT_EQ(a.size, QSize(0, 0));
        EXPECT_FALSE(a.opens);
        EXPECT_TRUE(a.colors.isEmpty());
        EXPECT_EQ(a.averageHash, QString());
        EXPECT_EQ(a.exif, QString());
        EXPECT_EQ(a.generation, ImportService::GenInfo());
        EXPECT_TRUE(a.remote); // unreadable counts as remote
        EXPECT_FALSE(a.probes);
        EXPECT_FALSE(a.copies);
    }
}

TEST(HostileFiles, PngChunkRunningPastTheEndNeverReachesTheDecoder) {
    QTemporaryDir dir;
    const QByteArray plain = pngWithChunks(solid(1, 1, Qt::red), {});
    const qsizetype afterHeader = 8 + 25;
    // Ninety bytes: signature and header, then a text chunk that claims 2^31 - 1 bytes.
    QByteArray hostile = plain.left(afterHeader) + QByteArray("\x7f\xff\xff\xff"
                                                              "tEXt"
                                                              "Comment",
                                                              15);
    hostile.append(QByteArray(90 - hostile.size(), 'x'));
    ASSERT_EQ(hostile.size(), 90);
    // Cut inside the image data, or a chunk header cut short after the last whole chunk.
    const QByteArray cut = plain.left(plain.indexOf("IDAT") + 6);
    const QByteArray shortHeader = plain.chopped(12) + QByteArray("\0\0\0", 3);
    for (const QByteArray& bytes : {hostile, cut, shortHeader}) {
        const QString path = dir.filePath(QStringLiteral("h.png"));
        ASSERT_TRUE(writeFile(path, bytes));
        EXPECT_FALSE(ImageSource::fromData(bytes));
        EXPECT_FALSE(ImageSource::open(path));
        EXPECT_EQ(ImportService::dimensions(path), QSize(0, 0));
        EXPECT_FALSE(ImportService::isImportableImage(bytes));
    }
    // Whole chunks up to the end, or bytes after IEND, are fine.
    for (const QByteArray& bytes : {plain, plain + "trailing bytes", plain.chopped(12)}) {
        const std::optional<ImageSource> source = ImageSource::fromData(bytes);
        ASSERT_TRUE(source);
        EXPECT_EQ(source->properties().pixelWidth, 1);
    }
}

TEST(HostileFiles, PlaylistNamedLikeAMovieOpensNothing) {
    QTemporaryDir dir;
    const QString movie = dir.filePath(QStringLiteral("segment.mp4"));
    ASSERT_TRUE(writeMovie(movie, 32, 16, 0, 5));
    ASSERT_TRUE(MediaProbe::probe(movie));
    // An HLS playlist saved as ".mp4" names a local file that FFmpeg would open and read as its segment.
    const QString playlist = dir.filePath(QStringLiteral("clip.mp4"));
    ASSERT_TRUE(writeFile(playlist, "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXTINF:1.5,\n" +
                                        QFile::encodeName(movie) + "\n#EXT-X-ENDLIST\n"));
    EXPECT_FALSE(MediaProbe::probe(playlist));
    // Playlist formats are not claimed as media at all.
    EXPECT_FALSE(MediaProbe::demuxes(QStringLiteral("m3u8"), QStringLiteral("application/x-mpegurl")));
    EXPECT_TRUE(MediaProbe::demuxes(QStringLiteral("mkv"), QString()));
}

TEST(HostileFiles, ThumbnailOfAHugePngKeepsOneFullSizeDecode) {
    // A picture with transparency decodes to a format Qt's smooth scaling converts first; converting
    // a copy of the cached decode would double the peak.
    constexpr int side = 3000;
    QImage picture(side, side, QImage::Format_ARGB32);
    picture.fill(QColor(40, 90, 200, 128));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.png"));
    ASSERT_TRUE(picture.save(path, "PNG"));
    picture = QImage();
    const std::optional<ImageSource> source = ImageSource::open(path);
    ASSERT_TRUE(source);
    if (!resetPeakResident()) GTEST_SKIP() << "the kernel does not reset the peak resident size here";
    const qint64 before = residentKiB("VmRSS:");
    const QImage thumb = source->thumbnail(64, false);
    const qint64 peak = residentKiB("VmHWM:");
    ASSERT_EQ(thumb.size(), QSize(64, 64));
    EXPECT_EQ(thumb.pixelColor(10, 10).alpha(), 128);
    const qint64 fullKiB = qint64(side) * side * 4 / 1024;
    EXPECT_LT(peak - before, fullKiB * 3 / 2) << "peak grew by " << (peak - before) / 1024 << " MiB";
}

TEST(HostileFiles, HeicPanoramaLongerThanTheSquareLimitHasASize) {
    const QByteArray bytes = heic(solid(12000, 64, QColor(20, 120, 220)));
    if (bytes.isEmpty()) GTEST_SKIP() << "libheif has no HEVC encoder here";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pano.heic"));
    ASSERT_TRUE(writeFile(path, bytes));
    EXPECT_EQ(ImportService::dimensions(path), QSize(12000, 64));
    const std::optional<ImageSource> source = ImageSource::open(path);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->thumbnail(1200, false).size(), QSize(1200, 6));
}

TEST(HostileFiles, LosslessCopyNeverHarmsTheSourceOrAnExistingTarget) {
    QTemporaryDir dir;
    const QString photo = dir.filePath(QStringLiteral("photo.jpg"));
    ASSERT_TRUE(writeFile(photo, jpeg(solid(32, 24, Qt::darkGreen))));
    writeExif(photo, {{"Exif.Image.Make", QStringLiteral("Canon")},
                      {"Exif.GPSInfo.GPSLatitudeRef", QStringLiteral("N")}});
    const QByteArray original = readFile(photo);

    // The same file under its own name, another spelling of it, a hard link and a symbolic link.
    const QString hard = dir.filePath(QStringLiteral("hard.jpg"));
    const QString soft = dir.filePath(QStringLiteral("soft.jpg"));
    ASSERT_EQ(::link(QFile::encodeName(photo).constData(), QFile::encodeName(hard).constData()), 0);
    ASSERT_TRUE(QFile::link(photo, soft));
    for (const QString& target : {photo, dir.path() + QStringLiteral("/./photo.jpg"), hard, soft})
        EXPECT_FALSE(losslessCopyWithoutMetadata(photo, target)) << target.toStdString();
    EXPECT_EQ(readFile(photo), original);

    // A copy that fails leaves the existing target as it was; one that succeeds replaces it.
    const QString target = dir.filePath(QStringLiteral("target.jpg"));
    ASSERT_TRUE(writeFile(target, "keep me"));
    ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("a.gif")), gif(2)));
    EXPECT_FALSE(losslessCopyWithoutMetadata(dir.filePath(QStringLiteral("a.gif")), target));
    EXPECT_FALSE(losslessCopyWithoutMetadata(dir.filePath(QStringLiteral("missing.jpg")), target));
    EXPECT_EQ(readFile(target), QByteArray("keep me"));
    ASSERT_TRUE(losslessCopyWithoutMetadata(photo, target));
    const ImageProperties copied = ImageSource::open(target)->properties();
    EXPECT_FALSE(copied.gps);
    EXPECT_TRUE(copied.tiffKeys.isEmpty());
    EXPECT_EQ(readFile(photo), original);

    // A PNG goes through the one PNG stripper.
    const QByteArray png = pngWithChunks(solid(4, 4, Qt::red), {tEXt("parameters", "Steps: 3, Sampler: x"),
                                                                pngChunk("tIME", QByteArray(7, '\1'))});
    ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("p.png")), png));
    ASSERT_TRUE(losslessCopyWithoutMetadata(dir.filePath(QStringLiteral("p.png")),
                                            dir.filePath(QStringLiteral("q.png"))));
    EXPECT_EQ(readFile(dir.filePath(QStringLiteral("q.png"))), *ImportService::strippedPNG(png));

    // Nothing else was left in the folder.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name),
              (QStringList{"a.gif", "hard.jpg", "p.png", "photo.jpg", "q.png", "soft.jpg", "target.jpg"}));
}
