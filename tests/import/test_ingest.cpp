/*
 * Runs real files through the import code and checks what lands on disk and in the catalog. Most
 * tests build a temporary library, write samples to a source folder beside it, import them, and
 * then compare catalog rows with item folders in both directions, so a row without files and a
 * folder without a row are both caught. Failures are provoked with odd names, forged headers, SQL
 * triggers, file size limits, racing threads and killed child processes. Later tests replace an
 * item's file in place and follow the previous one into a fake Trash. The file size limit and the
 * signal handler are process-wide, so the tests that change them put them back before they end.
 */
#include "Fixtures.h"
#include "IngestFixtures.h"

#include "catalog/ItemSidecar.h"
#include "catalog/LibraryDatabase.h"
#include "catalog/RecordRows.h"
#include "catalog/Records.h"
#include "import/ImportService.h"
#include "platform/SerialQueue.h"
#include "session/LibrarySession.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace ostrel;
using namespace ostrel::test;
using namespace std::chrono_literals;

namespace {

// Short enough for the looping EPS, long enough for Ghostscript on a busy machine.
const ImportService::RenderLimits quick{5000ms};

// Member order matters: dir comes first because root and sources are built from its path, and it
// is destroyed last, after the session has let go of the library inside it.
struct Library {
    QTemporaryDir dir;
    QString root = dir.path() + QStringLiteral("/Library");
    QString sources = dir.path() + QStringLiteral("/in");
    std::shared_ptr<LibrarySession> session;
    // Borrowed from the session, so it dangles once the session is released; a test that drops the
    // session must clear this too.
    LibraryDatabase* db = nullptr;

    // Creates just the source folder. The library folder does not exist yet when the session is
    // asked to open it.
    Library() {
        QDir().mkpath(sources);
        session = LibrarySession::open(root);
        db = &session->db();
    }
    QString assets() const { return db->assetsPath(); }
    QString source(const QString& name) const { return sources + u'/' + name; }

    // The query has no ORDER BY, so callers may rely on the set of rows but not on their order.
    std::vector<Asset> rows() const {
        return db->dbQueue().read(
            [](sql::Connection& c) { return fetchAll<Asset>(c, QStringLiteral("SELECT * FROM asset")); });
    }
    // Hidden and system entries are listed as well: a forgotten staging folder starts with a dot
    // and would otherwise go unnoticed by the tests that expect an empty assets folder.
    QStringList assetEntries() const {
        return QDir(assets()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot |
                                        QDir::System);
    }
    // The text is run as it stands, with no bound values, so callers splice item ids into it with
    // arg().
    void sql(const QString& text) const {
        db->dbQueue().withConnection([&](sql::Connection& c) { c.execute(text); });
    }
    // Copies the named source into the library under the short render deadline. Exceptions from
    // the import pass straight through, which the failure tests depend on.
    Asset ingest(const QString& name, const std::optional<QString>& folderId = std::nullopt,
                 const std::optional<QString>& watch = std::nullopt) const {
        return ImportService::ingest(source(name), assets(), folderId, *db, watch, quick);
    }
};

// The general preview's page of text: white, 1024 high and as wide as a sheet of paper.
bool isTextPage(const QString& thumbnail) {
    // A missing or unreadable file gives a null image of size 0 × 0, so the size test must come
    // first to keep pixel() within bounds. 724 is 1024 divided by the square root of two; the two
    // samples lie two pixels in from opposite corners, as 724 - 1 - 2 = 721 and 1024 - 1 - 2 =
    // 1021.
    const QImage image(thumbnail);
    return image.size() == QSize(724, 1024) && image.pixel(2, 2) == qRgb(255, 255, 255) &&
           image.pixel(721, 1021) == qRgb(255, 255, 255);
}

// Every row has its folder, thumbnail and sidecar (and its original when copied); every item folder
// under "assets" has its row. Staging folders are ignored. Only a text document or a file of no known
// kind is ever shown as its text; a 3D scene, which has no renderer here, shows its placeholder.
void expectWholeItems(const QString& assets, const std::vector<Asset>& rows) {
    // Gathered on the way through the rows, then used for the opposite check from folders back to
    // rows.
    QSet<QString> ids;
    for (const Asset& a : rows) {
        ids.insert(a.id);
        const QString dir = assets + u'/' + a.id;
        const QString thumbnail = dir + QStringLiteral("/thumbnail.png");
        EXPECT_TRUE(QFile::exists(thumbnail)) << a.name.toStdString();
        // This works one way: a text page implies one of these two kinds, but an item of either
        // kind may have another sort of thumbnail.
        if (isTextPage(thumbnail)) {
            EXPECT_TRUE(a.kind == u"document" || a.kind == u"file") << a.name.toStdString();
        }
        if (a.kind == u"model") {
            EXPECT_TRUE(ImportService::isPlaceholderThumbnail(thumbnail)) << a.name.toStdString();
        }
        EXPECT_TRUE(QFile::exists(dir + QStringLiteral("/metadata.json"))) << a.name.toStdString();
        // The dot is part of the fixed text, so an item with an empty extension is expected to
        // have a file called "original." with nothing after the dot.
        if (a.storage == u"copied") {
            EXPECT_TRUE(QFile::exists(dir + QStringLiteral("/original.") + a.ext)) << a.name.toStdString();
        }
    }
    // Hidden folders are included so that a stray dot folder is reported too, unless it carries
    // the staging prefix.
    for (const QString& entry : QDir(assets).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
        if (!entry.startsWith(QStringLiteral(".staging-"))) {
            EXPECT_TRUE(ids.contains(entry)) << entry.toStdString();
        }
}

// An image that can't be read yields 0 × 0, which fails a comparison with a real size and counts
// as empty.
QSize imageSize(const QString& path) {
    return QImage(path).size();
}

} // namespace

// Imports the whole corpus first and looks at the results afterwards, so the count and the folder
// checks see the items side by side. Broken samples count as well: they must become items with a
// placeholder instead of failing.
TEST(Ingest, CorpusOfEveryKindBecomesWholeItems) {
    Library lib;
    const std::vector<QString> names = writeCorpus(lib.sources);
    // Keyed by the bare file name, which is how the table and the later checks look items up.
    std::map<QString, Asset> byName;
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const Asset a = lib.ingest(name);
        byName[QFileInfo(name).fileName()] = a;
    }
    const std::vector<Asset> rows = lib.rows();
    EXPECT_EQ(rows.size(), names.size());
    expectWholeItems(lib.assets(), rows);
    // No entry may start with a dot once the imports have returned, which covers the staging
    // folders that expectWholeItems skips.
    for (const QString& entry : lib.assetEntries())
        EXPECT_FALSE(entry.startsWith(u'.')) << entry.toStdString();

    struct Expect {
        const char* file;
        const char* kind;
        // Left as {} this is an invalid QSize of -1 × -1, and the comparison with the recorded
        // width and height is skipped.
        QSize size;
        QSize thumb; // invalid: not checked
        bool placeholder;
    };
    // Where a size is given, the recorded size and the thumbnail agree except for rotated.pdf,
    // whose 100 × 200 page is drawn seven times larger at 700 × 1400. A placeholder row expects
    // 800 × 600 in both, since the item takes on the placeholder's own size.
    const Expect table[] = {
        {"Photo-o1.JPG", "image", {60, 40}, {60, 40}, false},
        {"Photo-o3.JPG", "image", {60, 40}, {60, 40}, false},
        {"Photo-o6.JPG", "image", {40, 60}, {40, 60}, false},
        {"Photo-o8.JPG", "image", {40, 60}, {40, 60}, false},
        {"anim.gif", "image", {1, 1}, {1, 1}, false},
        {"anim.png", "image", {}, {}, false},
        {"anim.webp", "image", {48, 32}, {48, 32}, false},
        {"photo.heic", "image", {60, 40}, {60, 40}, false},
        {"safe.svg", "svg", {1024, 512}, {1024, 512}, false},
        {"unsafe.svg", "svg", {800, 600}, {800, 600}, true},
        {"rotated.pdf", "pdf", {100, 200}, {700, 1400}, false},
        {"drawing.eps", "pdf", {100, 50}, {100, 50}, false},
        {"clip.mp4", "video", {32, 64}, {32, 64}, false},
        {"tone.wav", "audio", {1200, 360}, {1200, 360}, false},
        {"tone.mp3", "audio", {1200, 360}, {1200, 360}, false},
        {"Font.ttf", "font", {1000, 560}, {1000, 560}, false},
        {"Font.otf", "font", {1000, 560}, {1000, 560}, false},
        {"model.obj", "model", {800, 600}, {800, 600}, true},
        {"page.html", "web", {800, 600}, {800, 600}, true},
        {"README", "file", {724, 1024}, {724, 1024}, false},
        {"design.sketch", "file", {60, 40}, {60, 40}, false},
        {"bomb.sketch", "file", {800, 600}, {800, 600}, true},
        {"broken.mp4", "video", {800, 600}, {800, 600}, true},
        {"broken.ttf", "font", {800, 600}, {800, 600}, true},
        {"empty.png", "image", {800, 600}, {800, 600}, true},
        {"archive.zip", "file", {800, 600}, {800, 600}, true},
        {"broken.pdf", "pdf", {800, 600}, {800, 600}, true},
        {"loop.eps", "pdf", {800, 600}, {800, 600}, true},
        // Page trees that loop: refused, the placeholder in their place.
        {"lists-itself.pdf", "pdf", {800, 600}, {800, 600}, true},
        {"kid-lists-parent.pdf", "pdf", {800, 600}, {800, 600}, true},
        {"itself-and-parent.pdf", "pdf", {800, 600}, {800, 600}, true},
        {"page-then-itself.pdf", "pdf", {800, 600}, {800, 600}, true},
        {"broken.jpg", "image", {}, {}, false},
    };
    for (const Expect& e : table) {
        const QString file = QString::fromLatin1(e.file);
        // count() is asked before the lookup because operator[] on the map would insert an empty
        // Asset for a missing name.
        if (!byName.count(file)) continue; // not makeable on this machine (HEIC, MPEG-4, fonts)
        SCOPED_TRACE(e.file);
        const Asset& a = byName[file];
        const QString dir = lib.assets() + u'/' + a.id;
        EXPECT_EQ(a.kind, QString::fromLatin1(e.kind));
        if (e.size.isValid()) {
            EXPECT_EQ(QSize(int(a.width), int(a.height)), e.size);
        }
        if (e.thumb.isValid()) {
            EXPECT_EQ(imageSize(dir + QStringLiteral("/thumbnail.png")), e.thumb);
        }
        if (e.placeholder) {
            EXPECT_TRUE(ImportService::isPlaceholderThumbnail(dir + QStringLiteral("/thumbnail.png")));
        }
        // Ids are compared as plain text and name folders, so their form is fixed: upper case and
        // 36 characters, the length of a UUID written without braces (32 digits and 4 hyphens).
        EXPECT_EQ(a.id, a.id.toUpper());
        EXPECT_EQ(a.id.size(), 36);
        // Hash and size describe the source's bytes even when the thumbnail is a placeholder, so a
        // broken file can still be recognised by its content.
        EXPECT_EQ(a.contentHash, ImportService::sha256(lib.source(file)));
        EXPECT_EQ(a.byteSize, QFileInfo(lib.source(file)).size());
        // Placeholder items pass through here too, so they need a 16-character hash and at least
        // one colour like the rest.
        EXPECT_EQ(a.pHash.text().size(), 16);
        EXPECT_FALSE(a.colors.isEmpty());
        const ItemSidecar::ReadResult sidecar = ItemSidecar::readItemFolder(dir);
        // ASSERT leaves the test at once, which keeps the lines below from dereferencing a sidecar
        // that could not be read.
        ASSERT_EQ(sidecar.status, ItemSidecar::ReadStatus::ok);
        EXPECT_EQ(sidecar.item->asset.id, a.id);
        EXPECT_EQ(sidecar.item->asset.contentHash, a.contentHash);
    }
    // Names, extensions and formats; the camera summary for images only; animation and durations.
    const Asset& photo = byName[QStringLiteral("Photo-o6.JPG")];
    EXPECT_EQ(photo.name, QStringLiteral("Photo-o6"));
    // The extension is stored in lower case and the format in upper case, whatever the source
    // used: "Photo-o6.JPG" gives "jpg" and "JPG", and the copy becomes original.jpg.
    EXPECT_EQ(photo.ext, QStringLiteral("jpg"));
    EXPECT_EQ(photo.format, QStringLiteral("JPG"));
    EXPECT_TRUE(QFile::exists(lib.assets() + u'/' + photo.id + QStringLiteral("/original.jpg")));
    EXPECT_TRUE(photo.exif.text().contains(QStringLiteral("Canon")));
    // Compared with the canonical path because the temporary folder may itself be reached through
    // a link.
    EXPECT_EQ(photo.sourcePath, QFileInfo(lib.source(QStringLiteral("Photo-o6.JPG"))).canonicalFilePath());
    // A plain copy has no file id; the placement test shows that watched and referenced items do.
    EXPECT_TRUE(photo.fileID.isEmpty());
    EXPECT_TRUE(byName[QStringLiteral("anim.gif")].animated);
    EXPECT_TRUE(byName[QStringLiteral("anim.png")].animated);
    // Being animated does not give an image a duration; it stays at zero.
    EXPECT_EQ(byName[QStringLiteral("anim.gif")].duration, 0);
    const Asset& readme = byName[QStringLiteral("README")];
    EXPECT_TRUE(isTextPage(lib.assets() + u'/' + readme.id + QStringLiteral("/thumbnail.png")));
    EXPECT_EQ(readme.ext, QString());
    EXPECT_EQ(readme.format, QString());
    EXPECT_TRUE(QFile::exists(lib.assets() + u'/' + readme.id + QStringLiteral("/original.")));
    EXPECT_EQ(byName[QStringLiteral("empty.png")].byteSize, 0);
    EXPECT_FALSE(byName[QStringLiteral("empty.png")].animated);
    if (byName.count(QStringLiteral("clip.mp4"))) {
        EXPECT_NEAR(byName[QStringLiteral("clip.mp4")].duration, 2.0, 0.2);
        EXPECT_TRUE(byName[QStringLiteral("clip.mp4")].exif.isEmpty());
    }
    EXPECT_NEAR(byName[QStringLiteral("tone.wav")].duration, 1.0, 0.05);
    // An animated WebP is an animated image whose thumbnail is its first frame (red; the second is blue).
    if (byName.count(QStringLiteral("anim.webp"))) {
        const Asset& webp = byName[QStringLiteral("anim.webp")];
        EXPECT_TRUE(webp.animated);
        EXPECT_EQ(webp.duration, 0);
        // The point (24, 16) is the centre of the 48 × 32 frame. The limits of 180 and 80 are
        // loose because lossy compression may shift the pure colour a little.
        const QColor first =
            QImage(lib.assets() + u'/' + webp.id + QStringLiteral("/thumbnail.png")).pixelColor(24, 16);
        EXPECT_GT(first.red(), 180);
        EXPECT_LT(first.blue(), 80);
    }
    // An MP3 has its duration and the waveform of its tone: bars reaching well above the middle line.
    if (byName.count(QStringLiteral("tone.mp3"))) {
        const Asset& mp3 = byName[QStringLiteral("tone.mp3")];
        EXPECT_NEAR(mp3.duration, 1.0, 0.1);
        EXPECT_TRUE(mp3.exif.isEmpty());
        const QImage wave(lib.assets() + u'/' + mp3.id + QStringLiteral("/thumbnail.png"));
        // The 1200 pixels are shared by 220 bars of about 5.45 pixels each. Bar 110, counted from
        // zero, starts at 600, and the extra half bar moves to its middle: 5.4545 × 110.5 = 602.7,
        // cut to 602. Aiming at the middle avoids the gap between bars.
        const int middleOfBar = int(1200.0 / 220 * 110.5);
        // The image is 360 high, so its middle line is at 180. A bar colour at 120 means the wave
        // rises at least 60 pixels above it, and background at 20 means it stops short of the top
        // edge.
        EXPECT_EQ(wave.pixelColor(middleOfBar, 120), QColor(46, 99, 135));
        EXPECT_EQ(wave.pixelColor(middleOfBar, 20), QColor(26, 31, 38));
    }
}

// Damages each sample in two ways, cut in half and emptied, and expects an item every time: a
// decoder that gives up must lead to a usable size, a finite duration and a readable thumbnail.
TEST(Ingest, CutAndEmptyFilesOfEveryKindStillBecomeWholeItems) {
    Library lib;
    // The intact corpus is written outside the library's source folder, so that folder ends up
    // holding just the damaged files.
    QTemporaryDir samples;
    std::vector<QString> names;
    for (const QString& name : writeCorpus(samples.path())) {
        if (name == u"loop.eps") continue; // runs to the deadline whatever its length
        const QByteArray bytes = readFile(samples.path() + u'/' + name);
        // The prefix goes in front of the name so the extension, and with it the kind, stays the
        // same. Halving rounds down, so a sample that is already empty yields two empty files,
        // which is fine as their names differ.
        for (const auto& [prefix, cut] :
             {std::pair{"half-", bytes.left(bytes.size() / 2)}, std::pair{"empty-", QByteArray()}}) {
            const QString cutName = QString::fromLatin1(prefix) + name;
            ASSERT_TRUE(writeFile(lib.source(cutName), cut));
            names.push_back(cutName);
        }
    }
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const Asset a = lib.ingest(name);
        EXPECT_GT(a.width, 0);
        EXPECT_GT(a.height, 0);
        // A cut header may leave nonsense in the duration field. The corpus clips last a second or
        // two, so ten seconds is a generous ceiling that still catches it.
        EXPECT_TRUE(std::isfinite(a.duration) && a.duration >= 0 && a.duration < 10) << a.duration;
        EXPECT_FALSE(imageSize(lib.assets() + u'/' + a.id + QStringLiteral("/thumbnail.png")).isEmpty());
        EXPECT_EQ(a.contentHash, ImportService::sha256(lib.source(name)));
        EXPECT_EQ(a.byteSize, QFileInfo(lib.source(name)).size());
    }
    EXPECT_EQ(lib.rows().size(), names.size());
    expectWholeItems(lib.assets(), lib.rows());
}

// Names that a shell, an option parser or a path could misread must travel through the import as
// mere text. Each importable case is brought in both as a copy and as a reference, and the name
// must come back unchanged from the catalog row and from the sidecar.
TEST(Ingest, HostileNamesAreOnlyNames) {
    Library lib;
    const QByteArray picture = png(solid(6, 4, Qt::red));
    const QByteArray drawing = eps(20, 10);
    const QByteArray longName(250, 'n');
    struct Case {
        QByteArray file; // the name's bytes on disk
        // Points at one of the locals above, which therefore have to outlive the table.
        const QByteArray* bytes;
        const char* name; // null: the import fails with a reason and leaves nothing
        const char* ext;
    };
    // The split is at the last dot: "archive.tar.gz" gives "archive.tar" and "gz". A dot at the
    // very start or the very end does not separate anything, so ".hidden" and "trailing." keep it
    // in the name and have no extension.
    const Case table[] = {
        {"-rf.png", &picture, "-rf", "png"},
        {"--help.eps", &drawing, "--help", "eps"},
        {"$(touch pwned); `id`.eps", &drawing, "$(touch pwned); `id`", "eps"},
        {"name with  spaces.PNG", &picture, "name with  spaces", "png"},
        {"new\nline\ttab.png", &picture, "new\nline\ttab", "png"},
        {"ünïcødé 写真.png", &picture, "ünïcødé 写真", "png"},
        // Kinds go by the extension: these are files with the placeholder, whatever their bytes.
        {".hidden", &picture, ".hidden", ""},
        {"archive.tar.gz", &picture, "archive.tar", "gz"},
        {"trailing.", &picture, "trailing.", ""},
        {longName + ".png", &picture, longName.constData(), "png"}, // 254 bytes
        // "original." and an extension of 250 letters is longer than a file name may be.
        {"long." + QByteArray(250, 'x'), &picture, nullptr, nullptr},
        // Bytes that are not UTF-8 don't survive as a Qt path: the file is not found under it.
        {"\xff\xfe.png", &picture, nullptr, nullptr},
    };
    int imported = 0;
    for (const Case& c : table) {
        SCOPED_TRACE(c.file.toStdString());
        const QByteArray path = QFile::encodeName(lib.sources) + '/' + c.file;
        {
            // The file is made with plain system calls so that the exact bytes reach the disk;
            // going through a QString would alter the name that isn't UTF-8.
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, c.bytes->constData(), size_t(c.bytes->size())), c.bytes->size());
            ::close(fd);
        }
        // The import receives the decoded path. For valid UTF-8 it encodes back to the same bytes;
        // for the invalid name it does not, and so it points at nothing.
        const QString source = QFile::decodeName(path);
        if (!c.name) {
            EXPECT_THROW(
                ImportService::ingest(source, lib.assets(), std::nullopt, *lib.db, std::nullopt, quick),
                std::filesystem::filesystem_error);
            ::unlink(path.constData()); // nor could QTemporaryDir remove it
            continue;
        }
        for (const bool copied : {true, false}) {
            const Asset a =
                copied
                    ? ImportService::ingest(source, lib.assets(), std::nullopt, *lib.db, std::nullopt, quick)
                    : ImportService::indexReferenced(source, lib.assets(), std::nullopt, *lib.db, quick);
            // Ten cases can be imported, each in two ways, so this reaches 20 and the catalog must
            // hold as many rows.
            ++imported;
            const QString dir = lib.assets() + u'/' + a.id;
            EXPECT_EQ(a.name, QString::fromUtf8(c.name));
            EXPECT_EQ(a.ext, QString::fromLatin1(c.ext));
            EXPECT_EQ(a.sourcePath, source);
            // Must hold in both directions: the three names without a known extension get the
            // placeholder, and the png and eps names must really be rendered.
            EXPECT_EQ(ImportService::isPlaceholderThumbnail(dir + QStringLiteral("/thumbnail.png")),
                      a.kind == u"file");
            // One check for both modes: a copied item must have its original in the folder and a
            // referenced one must not.
            EXPECT_EQ(QFile::exists(dir + QStringLiteral("/original.") + a.ext), copied);
            const ItemSidecar::ReadResult sidecar = ItemSidecar::readItemFolder(dir);
            ASSERT_TRUE(sidecar.item);
            EXPECT_EQ(sidecar.item->asset.name, a.name);
        }
    }
    // A command run from the name would create this file in its working directory, so both the
    // test's own directory and the source folder are searched.
    EXPECT_FALSE(QFile::exists(QStringLiteral("pwned")));
    EXPECT_FALSE(QFile::exists(lib.sources + QStringLiteral("/pwned")));
    EXPECT_EQ(lib.rows().size(), size_t(imported));
    expectWholeItems(lib.assets(), lib.rows());
    for (const QString& entry : lib.assetEntries())
        EXPECT_FALSE(entry.startsWith(u'.')) << entry.toStdString();
}

// Takes small valid movies and overwrites chosen header fields with extreme values. The import
// must prefer what the samples and the picture say over the container's claims, and must fall back
// to the placeholder when both agree on a size too large to decode.
TEST(Ingest, VideosDeclaringAbsurdSizesComeInWithSaneFacts) {
    Library lib;
    if (!writeMovie(lib.source(QStringLiteral("base.mp4")), 64, 32, 0, 20) ||
        !writeMotionJpeg(lib.source(QStringLiteral("base.mov")), 64, 32, 10) ||
        !writeMotionJpeg(lib.source(QStringLiteral("base.mkv")), 64, 32, 10))
        GTEST_SKIP() << "FFmpeg can't encode the sample movies here";
    struct Patch {
        const char* box;
        // Counted from the box's four-letter type, not from the length field before it: in mvhd
        // the type is followed by version and flags at 4, two times at 8 and 12, the clock rate at
        // 16 and the length at 20.
        int offset;
        quint32 value;
        int size;
    };
    // Reads the base movie afresh on each call, so patches never pile up from one case to the
    // next. EXPECT is used because ASSERT can't be used in a lambda that returns a value.
    auto patched = [&](const char* base, std::initializer_list<Patch> patches) {
        QByteArray bytes = readFile(lib.source(QString::fromLatin1(base)));
        for (const Patch& p : patches)
            EXPECT_TRUE(patchBoxField(bytes, p.box, p.offset, p.value, p.size)) << p.box;
        return bytes;
    };
    // A clock rate of one tick per second makes 0xffffffff ticks 4,294,967,295 seconds.
    const Patch longHeader[] = {{"mvhd", 16, 1, 4}, {"mvhd", 20, 0xffffffff, 4}}; // 136 years
    // The same two fields in the track's own header. With its clock slowed to one tick per second,
    // the samples' tick counts become whole seconds, so the time summed from the samples grows
    // too.
    const Patch longTrack[] = {{"mdhd", 16, 1, 4}, {"mdhd", 20, 0xffffffff, 4}};
    const Patch wideEntry[] = {{"stsd", 44, 0xffff, 2}, {"stsd", 46, 0xffff, 2}}; // 65535 × 65535

    // Every frame's JPEG header (8-bit, three components) claims 16000 × 16000 pixels.
    QByteArray hugeFrames = patched("base.mov", {wideEntry[0], wideEntry[1]});
    int frames = 0;
    // The pattern is a baseline JPEG frame header: the marker, a length of 17 and 8 bits per
    // sample. The length 5 has to be given because the pattern contains a zero byte, at which a
    // plain C string would end.
    const QByteArray startOfFrame("\xff\xc0\x00\x11\x08", 5);
    // Height and width follow the pattern as two bytes each, and 0x3e80 is 16000. Four bytes
    // replace four, so nothing shifts and the box offsets elsewhere in the file stay valid.
    for (qsizetype at = hugeFrames.indexOf(startOfFrame); at >= 0;
         at = hugeFrames.indexOf(startOfFrame, at + 5), ++frames)
        hugeFrames.replace(at + 5, 4, QByteArray("\x3e\x80\x3e\x80", 4));
    // Ten frames were encoded. A lower count would mean that some still carry their true size and
    // the case no longer tests what it claims.
    EXPECT_EQ(frames, 10);
    // A Matroska segment whose Duration element (a double, in milliseconds) claims 30 years; its
    // tracks don't state their own length.
    QByteArray longSegment = readFile(lib.source(QStringLiteral("base.mkv")));
    // Two bytes of element id, then 0x88 for a payload of eight bytes, which is why the value is
    // written three bytes further on.
    const qsizetype duration = longSegment.indexOf(QByteArray("\x44\x89\x88", 3));
    ASSERT_GT(duration, 0);
    // This is 1,000,000,000 seconds, near 32 years, in the middle of the 1e8 to 1e10 range that
    // the table allows.
    const double ms = 1e12;
    quint64 bits = 0;
    // Takes the double's bit pattern unchanged; a cast would convert the number instead.
    memcpy(&bits, &ms, 8);
    // Matroska stores numbers with the highest byte first, so the shift runs from 56 down to 0
    // regardless of the machine's byte order.
    for (int i = 0; i < 8; ++i)
        longSegment[duration + 3 + i] = char(bits >> (8 * (7 - i)));

    struct Case {
        const char* file;
        QByteArray bytes;
        QSize size;
        double shortest, longest; // the duration's bounds
        bool placeholder;
    };
    // In the tkhd patches the size is 16.16 fixed point, so 0xffff0000 stands for 65535. The last
    // row's bounds of 0 and 0 demand a duration of exactly zero: a movie refused for its size
    // keeps no other facts either.
    const Case table[] = {
        // The movie header's length is cut to that of the samples.
        {"long-header.mp4", patched("base.mp4", {longHeader[0], longHeader[1]}), {64, 32}, 1.5, 2.5, false},
        // With the track's clock changed too, the samples claim a longer but finite time.
        {"long-track.mp4",
         patched("base.mp4", {longHeader[0], longHeader[1], longTrack[0], longTrack[1]}),
         {64, 32},
         1.5,
         1e4,
         false},
        // Nothing to cut the claim to: it stays; the frame a tenth of the way in can't be sought, so
        // the first frame is taken.
        {"long-segment.mkv", longSegment, {64, 32}, 1e8, 1e10, false},
        // Sizes declared by the container give way to the picture's own.
        {"wide-track.mp4",
         patched("base.mp4", {{"tkhd", 80, 0xffff0000, 4}, {"tkhd", 84, 0xffff0000, 4}}),
         {64, 32},
         1.5,
         2.5,
         false},
        {"wide-entry.mp4", patched("base.mp4", {wideEntry[0], wideEntry[1]}), {64, 32}, 1.5, 2.5, false},
        // Container and picture both claim 16000 × 16000: nothing that size is decoded; the placeholder.
        {"huge.mov", hugeFrames, {800, 600}, 0, 0, true},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.file);
        const QString name = QString::fromLatin1(c.file);
        ASSERT_TRUE(writeFile(lib.source(name), c.bytes));
        const Asset a = lib.ingest(name);
        const QString thumb = lib.assets() + u'/' + a.id + QStringLiteral("/thumbnail.png");
        EXPECT_EQ(a.kind, QStringLiteral("video"));
        EXPECT_EQ(QSize(int(a.width), int(a.height)), c.size);
        EXPECT_GE(a.duration, c.shortest);
        EXPECT_LE(a.duration, c.longest);
        EXPECT_EQ(ImportService::isPlaceholderThumbnail(thumb), c.placeholder);
        EXPECT_EQ(imageSize(thumb), c.placeholder ? QSize(800, 600) : QSize(64, 32));
        EXPECT_EQ(a.contentHash, ImportService::sha256(lib.source(name)));
    }
    // The frame maker itself says why it gave up.
    try {
        // Called directly because the import turns this failure into a placeholder and its reason
        // can't be seen from there.
        ImportService::makeVideoThumbnail(lib.source(QStringLiteral("huge.mov")),
                                          lib.dir.path() + QStringLiteral("/t.png"), quick.deadline);
        ADD_FAILURE() << "a 16000 × 16000 movie got a frame";
    } catch (const IngestError& e) {
        EXPECT_EQ(e.kind(), IngestError::Kind::badImage);
        EXPECT_STREQ(e.what(), "the video’s picture size is not usable");
    }
    EXPECT_EQ(lib.rows().size(), std::size(table));
    expectWholeItems(lib.assets(), lib.rows());
}

// Imports one picture again and again with different destinations. Each import makes an item of
// its own with a new id, even though the content is the same, and what differs is the membership,
// the file id and the recorded paths.
TEST(Ingest, PlacesMembershipsWatchedFoldersAndLinks) {
    Library lib;
    writeFile(lib.source(QStringLiteral("a.png")), QByteArray());
    QImage(8, 8, QImage::Format_RGB32).save(lib.source(QStringLiteral("a.png")));
    Folder collection{
        QStringLiteral("C1"), QStringLiteral("Board"), std::nullopt, 0, QDateTime::currentDateTimeUtc(), {}};
    lib.db->dbQueue().write([&](sql::Connection& c) { collection.insert(c); });

    const Asset inCollection = lib.ingest(QStringLiteral("a.png"), QStringLiteral("C1"));
    // The collection does not exist. The import still succeeds and the item keeps the id it was
    // given, but no membership row is written.
    const Asset deletedCollection = lib.ingest(QStringLiteral("a.png"), QStringLiteral("gone"));
    const Asset emptyCollection = lib.ingest(QStringLiteral("a.png"), QString());
    const Asset watched = lib.ingest(QStringLiteral("a.png"), std::nullopt, QStringLiteral("W1"));
    EXPECT_NE(inCollection.id, deletedCollection.id);
    const auto members = lib.db->dbQueue().read([](sql::Connection& c) {
        std::vector<QString> ids;
        sql::Statement s = c.prepare(QStringLiteral("SELECT assetId FROM collectionItem"));
        while (s.step())
            ids.push_back(s.text(0));
        return ids;
    });
    // Exactly one membership may come out of the four imports: neither the unknown collection nor
    // the empty id may add a row.
    EXPECT_EQ(members, std::vector<QString>{inCollection.id});
    EXPECT_EQ(deletedCollection.folderId, QStringLiteral("gone"));
    // An item from a watched folder has its source's file id recorded, unlike the plain copies in
    // the corpus test.
    EXPECT_FALSE(watched.fileID.isEmpty());
    const QString watchColumn = lib.db->dbQueue().read([&](sql::Connection& c) {
        sql::Statement s = c.prepare(QStringLiteral("SELECT watchFolderId FROM asset WHERE id = ?"));
        s.bindAll({watched.id});
        return s.step() ? s.text(0) : QString();
    });
    EXPECT_EQ(watchColumn, QStringLiteral("W1"));

    // A link is copied from its target, whose canonical path is recorded.
    QFile::link(lib.source(QStringLiteral("a.png")), lib.source(QStringLiteral("link.png")));
    const Asset linked = lib.ingest(QStringLiteral("link.png"));
    EXPECT_EQ(linked.sourcePath, QFileInfo(lib.source(QStringLiteral("a.png"))).canonicalFilePath());
    // Copying the link itself would leave the library dependent on a file outside it.
    EXPECT_FALSE(QFileInfo(lib.assets() + u'/' + linked.id + QStringLiteral("/original.png")).isSymLink());

    // A referenced item keeps its file where it is.
    const Asset referenced = ImportService::indexReferenced(lib.source(QStringLiteral("a.png")), lib.assets(),
                                                            std::nullopt, *lib.db, quick);
    EXPECT_EQ(referenced.storage, QStringLiteral("referenced"));
    EXPECT_FALSE(referenced.fileID.isEmpty());
    // entryList sorts by name, so the two files come in a fixed order. The missing third one shows
    // that nothing was copied.
    EXPECT_EQ(QDir(lib.assets() + u'/' + referenced.id).entryList(QDir::Files),
              (QStringList{QStringLiteral("metadata.json"), QStringLiteral("thumbnail.png")}));
    expectWholeItems(lib.assets(), lib.rows());
}

// Makes imports fail at different stages: before the copy, when the row is inserted and halfway
// through the copy. The check for leftovers stands once at the end and so covers the failures
// together.
TEST(Ingest, AFailedImportLeavesNoTrace) {
    Library lib;
    QImage(8, 8, QImage::Format_RGB32).save(lib.source(QStringLiteral("a.png")));
    // At 3 MiB it is well past the 1 MiB limit set further down, so the copy breaks off after some
    // of it has been written.
    writeFile(lib.source(QStringLiteral("big.bin")), QByteArray(3 * 1024 * 1024, 'x'));
    ::mkfifo(QFile::encodeName(lib.source(QStringLiteral("pipe.jpg"))).constData(), 0600);
    QDir().mkpath(lib.source(QStringLiteral("folder.png")));

    // A missing file, a pipe and a folder: an image extension must not be enough to get past the
    // check for a regular file.
    for (const char* name : {"missing.png", "pipe.jpg", "folder.png"}) {
        EXPECT_THROW(lib.ingest(QString::fromLatin1(name)), std::filesystem::filesystem_error) << name;
    }
    // A FIFO is never opened for reading, where it would wait for a writer.
    EXPECT_THROW(ImportService::indexReferenced(lib.source(QStringLiteral("pipe.jpg")), lib.assets(),
                                                std::nullopt, *lib.db, quick),
                 std::filesystem::filesystem_error);
    // The thumbnail makers take different arguments, so each is wrapped to the same signature. A
    // maker that opened the pipe would hang the test, as nobody writes to it; throwing at once is
    // the required result.
    for (const auto& make : std::vector<std::function<void(const QString&, const QString&)>>{
             [](const QString&p, const QString&t) { ImportService::makeFontThumbnail(p, t); },
             [](const QString&p, const QString&t) { ImportService::makeEPSThumbnail(p, t); },
             [](const QString&p, const QString&t) { ImportService::makeVideoThumbnail(p, t); },
             [](const QString&p, const QString&t) { ImportService::quickLookThumbnail(p, t, 1024); },
             [](const QString&p, const QString&t) {
                 ImportService::extractZipPreview(p, QStringLiteral("x"), t);
             },
             [](const QString&p, const QString&t) {
                 ImportService::makeDocumentThumbnail(p, QStringLiteral("pdf"), t);
             }})
        EXPECT_THROW(make(lib.source(QStringLiteral("pipe.jpg")), lib.dir.path() + QStringLiteral("/t.png")),
                     IngestError);
    // Kept out of the list because it must return without throwing here; an exception would fail
    // the test.
    ImportService::makeAudioThumbnail(lib.source(QStringLiteral("pipe.jpg")),
                                      lib.dir.path() + QStringLiteral("/t.png"));

    // The catalog refuses the row: the folder that was about to appear is taken away again.
    lib.sql(
        QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON asset BEGIN SELECT RAISE(ABORT, 'no'); END"));
    EXPECT_THROW(lib.ingest(QStringLiteral("a.png")), sql::DatabaseError);
    lib.sql(QStringLiteral("DROP TRIGGER refuse"));

    // The disk fills up in the middle of the copy.
    rlimit previous{};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    // By default this signal ends the process. Once it is ignored, a write past the limit fails
    // with an error that the import can report, so this has to happen before the limit is lowered.
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = previous;
    // Lowering just the soft limit and leaving the hard one alone lets an ordinary process raise
    // it again afterwards.
    small.rlim_cur = 1024 * 1024;
    ::setrlimit(RLIMIT_FSIZE, &small);
    try {
        lib.ingest(QStringLiteral("big.bin"));
        ADD_FAILURE() << "the copy past the size limit succeeded";
    } catch (const std::filesystem::filesystem_error& e) {
        // The message has to name the copy, so that a failure from some other step does not pass
        // for this one.
        EXPECT_NE(std::string(e.what()).find("copy"), std::string::npos) << e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &previous);
    // Restored after the limit: with the default handler back first, an oversized write in between
    // would kill the process.
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_TRUE(lib.rows().empty());
    EXPECT_TRUE(lib.assetEntries().isEmpty()) << lib.assetEntries().join(u' ').toStdString();
    // The same file goes in once there is room, which shows that the failed attempt left nothing
    // in the way.
    EXPECT_NO_THROW(lib.ingest(QStringLiteral("big.bin")));
}

namespace {

// Caps the size of every file this process writes, as a disk that fills up at that size would; a
// write past it fails with EFBIG instead of raising SIGXFSZ.
struct FileSizeLimit {
    rlimit previous{};
    void (*handler)(int) = nullptr;
    // The limit applies to the whole process, so it also covers the catalog's own files, not just
    // the item being imported. Keep the scope of an instance small.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &previous);
        handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = previous;
        small.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &small);
    }
    // Undoes the constructor in a safe order, the limit first and the handler second, and also
    // does so when an assertion or an exception leaves the scope early.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, handler);
    }
};

} // namespace

// Two limits separate two outcomes. If just the rendered thumbnail doesn't fit, the item comes in
// with the placeholder; if the placeholder doesn't fit either, the import fails and leaves no
// item.
TEST(Ingest, AFullDiskLeavesThePlaceholderOrFailsTheImport) {
    Library lib;
    // A photo of noise: a small JPEG whose thumbnail doesn't compress, many times the JPEG's size.
    writeFile(lib.source(QStringLiteral("noise.jpg")), detailedJpeg(600, 600, 7, 20));
    writeFile(lib.source(QStringLiteral("click.wav")), wav(0.01));
    {
        // Room for the copy, the placeholder, the sidecar and the catalog, not for the thumbnail.
        const FileSizeLimit disk(512 * 1024);
        // At three bytes a pixel, 600 × 600 of noise is 1,080,000 bytes before compression, about
        // twice the 524,288 bytes allowed here.
        const Asset a = lib.ingest(QStringLiteral("noise.jpg"));
        // The item records the placeholder's size, not the 600 × 600 of the photo it could not
        // render.
        EXPECT_EQ(QSize(int(a.width), int(a.height)), QSize(800, 600));
        EXPECT_TRUE(ImportService::isPlaceholderThumbnail(lib.assets() + u'/' + a.id +
                                                          QStringLiteral("/thumbnail.png")));
    }
    {
        // Room for the copy only: not even the placeholder fits, and the import says so.
        const FileSizeLimit disk(2000);
        try {
            lib.ingest(QStringLiteral("click.wav"));
            ADD_FAILURE() << "an item without a thumbnail was imported";
        } catch (const std::filesystem::filesystem_error& e) {
            // Naming the thumbnail proves that the copy itself went through and the import stopped
            // at the later step.
            EXPECT_NE(std::string(e.what()).find("thumbnail"), std::string::npos) << e.what();
        }
    }
    // Just the photo remains: the failed sound file has neither a row nor a folder, hidden ones
    // included.
    EXPECT_EQ(lib.rows().size(), 1u);
    EXPECT_EQ(lib.assetEntries().size(), 1);
    expectWholeItems(lib.assets(), lib.rows());
}

// Races a second thread against the copy to change the source while it is being read. Whatever the
// copy managed to read becomes the item, and its facts must match that copy.
TEST(Ingest, ASourceThatShrinksOrVanishesDuringTheCopy) {
    Library lib;
    // Large enough that the copy takes a while and the watcher has a chance to catch it
    // unfinished. Half of it is 24 << 20, or 25,165,824 bytes.
    const QByteArray bytes(48 * 1024 * 1024, '\x5a');
    // What happens to the source once its copy has begun to fill: the copy keeps what it read, and the
    // item's hash and size are those of its copy, never of a file it doesn't hold.
    const std::vector<std::pair<const char*, std::function<void(const QString&)>>> actions = {
        {"cut to half", [](const QString& p) { ::truncate(QFile::encodeName(p).constData(), 24 << 20); }},
        {"cut to nothing", [](const QString& p) { ::truncate(QFile::encodeName(p).constData(), 0); }},
        {"removed", [](const QString& p) { QFile::remove(p); }},
    };
    int imported = 0;
    for (const auto& [what, act] : actions) {
        SCOPED_TRACE(what);
        const QString source = lib.source(QStringLiteral("big.bin"));
        ASSERT_TRUE(writeFile(source, bytes));
        std::atomic<bool> done{false};
        // Captures locals of this loop round by reference, so it must be joined before the round
        // ends.
        std::thread watcher([&] {
            // Acts as soon as a copy with some bytes in it shows up in a staging folder.
            while (!done) {
                for (const QString& entry : lib.assetEntries()) {
                    const QFileInfo copy(lib.assets() + u'/' + entry + QStringLiteral("/original.bin"));
                    // A file that does not exist has size 0, so this also waits for the copy to
                    // appear. Entries without the staging prefix are finished items from earlier
                    // rounds and must not trigger the action.
                    if (entry.startsWith(QStringLiteral(".staging-")) && copy.size() > 0) {
                        act(source);
                        return;
                    }
                }
                std::this_thread::yield();
            }
        });
        // Catching the failure here lets the round go on to the join; leaving the scope with the
        // thread still joinable would end the process.
        try {
            const Asset a = lib.ingest(QStringLiteral("big.bin"));
            ++imported;
            const QString original = lib.assets() + u'/' + a.id + QStringLiteral("/original.bin");
            // Measured on the stored copy, because the source may by now be shorter or gone.
            EXPECT_EQ(a.contentHash, ImportService::sha256(original));
            EXPECT_EQ(a.byteSize, QFileInfo(original).size());
        } catch (const std::filesystem::filesystem_error& e) {
            ADD_FAILURE() << "a copy that had begun failed: " << e.what();
        }
        // Needed when the copy finished before the watcher saw it: without this the watcher would
        // loop forever and the join would never return.
        done = true;
        watcher.join();
    }
    EXPECT_EQ(lib.rows().size(), size_t(imported));
    expectWholeItems(lib.assets(), lib.rows());
}

// Four threads import the same three files at once, so even identical sources are in flight
// together. Each import must still get a folder and a row of its own: 4 × 3 = 12.
TEST(Ingest, OverlappingImportsOnSeveralThreads) {
    Library lib;
    writeFile(lib.source(QStringLiteral("a.jpg")), jpeg(solid(300, 200, Qt::yellow)));
    writeFile(lib.source(QStringLiteral("b.wav")), wav(0.2));
    writeFile(
        lib.source(QStringLiteral("c.svg")),
        "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'><rect width='4' height='4'/></svg>");
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (const char* name : {"a.jpg", "b.wav", "c.svg"}) {
                try {
                    lib.ingest(QString::fromLatin1(name));
                } catch (...) {
                    // An exception that leaves a thread function ends the process, so failures are
                    // counted here and checked on the main thread after the joins.
                    ++failures;
                }
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(lib.rows().size(), 12u);
    expectWholeItems(lib.assets(), lib.rows());
}

namespace {

// Stands in for the desktop's Trash: it moves files into a folder of its own and notes the name
// each arrived under and the place it would be restored to.
struct RecordingTrash {
    QString folder;
    bool refuse = false;
    QStringList received = {};
    QStringList restoresTo = {};
    // The returned function holds a pointer to this object, so the object must outlive it. It
    // reads refuse at the time of the call, not when it is made.
    ImportService::TrashOperation operation() {
        return [this](const QString& path, const QString& place) {
            // Refuses before anything is noted or moved, so received keeps counting just the
            // accepted files.
            if (refuse) throw std::runtime_error("the Trash refuses");
            // With a restore place given, the file on disk may still be called "original.png", and
            // the name the user would see is the last part of that place.
            received << QFileInfo(place.isEmpty() ? path : place).fileName();
            restoresTo << place;
            QDir().mkpath(folder);
            // The running number keeps two files of the same name apart, as QFile::rename does not
            // overwrite: the first becomes "1-…", the next "2-…".
            if (!QFile::rename(path, folder + u'/' + QString::number(received.size()) + u'-' + QFileInfo(path).fileName()))
                throw std::runtime_error("couldn't move");
        };
    }
};

// Finds staging and backup folders alike, since both start with this prefix. Without the Hidden
// flag the leading dot would keep them off the list.
QStringList hiddenEntries(const QString& assets) {
    return QDir(assets).entryList({QStringLiteral(".staging-*")}, QDir::AllEntries | QDir::Hidden);
}

} // namespace

// Replaces an item's file three times: with a different picture, with the same bytes again, and
// with the Trash refusing. The id, rating and tags have to survive, while anything computed from
// the old picture has to go.
TEST(Reingest, RendersInPlaceAndRetiresThePreviousOriginal) {
    Library lib;
    RecordingTrash trash{lib.dir.path() + QStringLiteral("/Trash")};
    QImage(30, 20, QImage::Format_RGB32).save(lib.source(QStringLiteral("pic.png")));
    writeFile(lib.source(QStringLiteral("pic.jpg")), jpeg(solid(50, 40, Qt::green)));
    const Asset before = lib.ingest(QStringLiteral("pic.png"), std::nullopt, QString());
    // Renamed in the catalog after the import, with characters that can't or shouldn't stand in a
    // file name. The Trash must use this name, with ":" and "/" each turned into "-", and not the
    // source's "pic".
    lib.sql(QStringLiteral("UPDATE asset SET name = 'Q3: plan/final', rating = 4 WHERE id = '%1'")
                .arg(before.id));
    lib.sql(QStringLiteral("INSERT INTO tag (id, name) VALUES ('T1', 'blue')"));
    lib.sql(QStringLiteral("INSERT INTO assetTag (assetId, tagId) VALUES ('%1', 'T1')").arg(before.id));
    // A row derived from the old picture. It has to be gone afterwards, or it would describe a
    // picture the item no longer holds.
    lib.sql(QStringLiteral("INSERT INTO featurePrint (assetId, data) VALUES ('%1', x'00')").arg(before.id));

    SerialQueue sidecars("com.ostrel.sidecar");
    ImportService::reingest(before.id, lib.source(QStringLiteral("pic.jpg")), lib.assets(), *lib.db, true,
                            trash.operation(), &sidecars, quick);
    const std::vector<Asset> rows = lib.rows();
    ASSERT_EQ(rows.size(), 1u);
    const Asset& after = rows[0];
    EXPECT_EQ(after.ext, QStringLiteral("jpg"));
    EXPECT_EQ(QSize(int(after.width), int(after.height)), QSize(50, 40));
    EXPECT_EQ(after.rating, 4);
    EXPECT_NE(after.contentHash, before.contentHash);
    // Still under the old id. The exact list shows that original.png is gone and not merely joined
    // by original.jpg.
    EXPECT_EQ(QDir(lib.assets() + u'/' + before.id).entryList(QDir::Files),
              (QStringList{QStringLiteral("metadata.json"), QStringLiteral("original.jpg"),
                           QStringLiteral("thumbnail.png")}));
    EXPECT_EQ(trash.received, QStringList{QStringLiteral("Q3- plan-final.png")});
    // Restored beside the file it was copied from, never into the library.
    EXPECT_EQ(trash.restoresTo, QStringList{QFileInfo(before.sourcePath.text()).path() +
                                            QStringLiteral("/Q3- plan-final.png")});
    EXPECT_FALSE(trash.restoresTo.value(0).startsWith(lib.assets()));
    EXPECT_TRUE(hiddenEntries(lib.assets()).isEmpty());
    // Read straight after the call without waiting on the queue, so the test relies on the new
    // sidecar being on disk when reingest returns.
    const auto sidecar = ItemSidecar::readItemFolder(lib.assets() + u'/' + before.id);
    ASSERT_TRUE(sidecar.item);
    EXPECT_EQ(sidecar.item->tags, std::vector<QString>{QStringLiteral("blue")});
    EXPECT_EQ(sidecar.item->asset.ext, QStringLiteral("jpg"));
    const qint64 prints = lib.db->dbQueue().read([](sql::Connection& c) {
        sql::Statement s = c.prepare(QStringLiteral("SELECT count(*) FROM featurePrint"));
        s.step();
        return s.int64(0);
    });
    EXPECT_EQ(prints, 0);

    // The same bytes again: nothing goes to the Trash and no backup stays.
    ImportService::reingest(before.id, lib.source(QStringLiteral("pic.jpg")), lib.assets(), *lib.db, true,
                            trash.operation(), nullptr, quick);
    // The count stays at one: content that is unchanged is not treated as a retired file.
    EXPECT_EQ(trash.received.size(), 1);
    EXPECT_TRUE(hiddenEntries(lib.assets()).isEmpty());

    // The Trash refuses: the previous original stays in the kept backup folder.
    trash.refuse = true;
    ImportService::reingest(before.id, lib.source(QStringLiteral("pic.png")), lib.assets(), *lib.db, true,
                            trash.operation(), nullptr, quick);
    const QStringList kept = hiddenEntries(lib.assets());
    // The call does not throw when the Trash refuses. The new file is in place, and the old one is
    // kept in a backup folder instead of being deleted.
    ASSERT_EQ(kept.size(), 1);
    EXPECT_TRUE(kept[0].endsWith(QStringLiteral("-backup")));
    EXPECT_TRUE(QFile::exists(lib.assets() + u'/' + kept[0] + QStringLiteral("/original.jpg")));
    QDir(lib.assets() + u'/' + kept[0]).removeRecursively();
    expectWholeItems(lib.assets(), lib.rows());
}

// The update fails after the new folder has been rendered, so the old folder has to be put back.
// The second half removes the row first, where putting anything back would leave a folder without
// an item.
TEST(Reingest, PutsThePreviousFolderBackWhenTheCatalogRefuses) {
    Library lib;
    QImage(30, 20, QImage::Format_RGB32).save(lib.source(QStringLiteral("pic.png")));
    writeFile(lib.source(QStringLiteral("pic.jpg")), jpeg(solid(50, 40, Qt::green)));
    const Asset item = lib.ingest(QStringLiteral("pic.png"));
    const QString dir = lib.assets() + u'/' + item.id;
    lib.sql(
        QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON asset BEGIN SELECT RAISE(ABORT, 'no'); END"));
    EXPECT_THROW(ImportService::reingest(item.id, lib.source(QStringLiteral("pic.jpg")), lib.assets(),
                                         *lib.db, true, {}, nullptr, quick),
                 sql::DatabaseError);
    // The png back and no jpg: the item's folder again matches the row, which was never changed.
    EXPECT_TRUE(QFile::exists(dir + QStringLiteral("/original.png")));
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/original.jpg")));
    EXPECT_TRUE(hiddenEntries(lib.assets()).isEmpty());
    lib.sql(QStringLiteral("DROP TRIGGER refuse"));

    // The item was deleted meanwhile: the freshly rendered folder goes too.
    lib.sql(QStringLiteral("DELETE FROM asset"));
    ImportService::reingest(item.id, lib.source(QStringLiteral("pic.jpg")), lib.assets(), *lib.db, false, {},
                            nullptr, quick);
    // Hidden entries count here too, so neither the old folder, the new one nor a backup may
    // remain.
    EXPECT_TRUE(lib.assetEntries().isEmpty());
}

// Covers the retiring step by itself: the name the file gets, the place it is restored to, and the
// answer when there is nothing to move or the Trash refuses.
TEST(TrashPreviousOriginal, RetiresUnderTheItemsNameOrPutsItBack) {
    struct Case {
        const char* name;
        const char* ext;
        const char* expected;
    };
    // The second case falls back to "original" when the item has no name. The third has no
    // extension, so the dot is dropped: "notes", not "notes.".
    for (const Case& c : {Case{"Q3: plan/final", "png", "Q3- plan-final.png"},
                          Case{"", "jpg", "original.jpg"}, Case{"notes", "", "notes"}}) {
        QTemporaryDir dir;
        const QString folder = dir.path() + QStringLiteral("/item");
        QDir().mkpath(folder);
        writeFile(folder + QStringLiteral("/original.") + QString::fromLatin1(c.ext), "old");
        RecordingTrash trash{dir.path() + QStringLiteral("/Trash")};
        EXPECT_TRUE(ImportService::trashPreviousOriginal(
            folder, QString::fromUtf8(c.name), QString::fromLatin1(c.ext), dir.path(), trash.operation()));
        // The file lies on disk as "original." and its extension, yet it must reach the Trash
        // under the item's name.
        EXPECT_EQ(trash.received, QStringList{QString::fromUtf8(c.expected)});
        EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral(".staging-*")}, QDir::AllEntries | QDir::Hidden),
                  QStringList());
        // With the folder the original was copied from: straight from the item's folder, to be restored there.
        writeFile(folder + QStringLiteral("/original.") + QString::fromLatin1(c.ext), "old");
        // The restore folder need not exist: it is passed along as text and just its path is
        // compared.
        EXPECT_TRUE(ImportService::trashPreviousOriginal(folder, QString::fromUtf8(c.name),
                                                         QString::fromLatin1(c.ext), dir.path(), trash.operation(),
                                                         QStringLiteral("/home/me/Shots")));
        // Index 1 is the second call of this round; the first left an empty place. value() gives
        // an empty string if the entry is missing, so the test fails instead of reading out of
        // range.
        EXPECT_EQ(trash.restoresTo.value(1), QStringLiteral("/home/me/Shots/") + QString::fromUtf8(c.expected));
        EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral(".staging-*")}, QDir::AllEntries | QDir::Hidden),
                  QStringList());
    }
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/item");
    QDir().mkpath(folder);
    RecordingTrash trash{dir.path() + QStringLiteral("/Trash")};
    // Nothing to retire counts as success, both for an empty item folder and for one that does not
    // exist.
    EXPECT_TRUE(ImportService::trashPreviousOriginal(folder, QStringLiteral("x"), QStringLiteral("png"),
                                                     dir.path(), trash.operation()));
    EXPECT_TRUE(ImportService::trashPreviousOriginal(dir.path() + QStringLiteral("/none"),
                                                     QStringLiteral("x"), QStringLiteral("png"), dir.path(),
                                                     trash.operation()));
    writeFile(folder + QStringLiteral("/original.png"), "old");
    trash.refuse = true;
    // A refusal is reported as false, and the file must be back under its old name with no staging
    // folder left behind.
    EXPECT_FALSE(ImportService::trashPreviousOriginal(folder, QStringLiteral("x"), QStringLiteral("png"),
                                                      dir.path(), trash.operation()));
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/original.png")));
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral(".staging-*")}, QDir::AllEntries | QDir::Hidden),
              QStringList());
}

// Runs only as the child of the test below: imports the sample folder over and over until killed.
TEST(IngestChild, ImportsUntilKilled) {
    // The variable is set just for the child process, so an ordinary run of the test program skips
    // this test.
    const QString root = qEnvironmentVariable("OSTREL_INGEST_CHILD_LIBRARY");
    if (root.isEmpty()) GTEST_SKIP() << "only run by IngestKill";
    const QString sources = qEnvironmentVariable("OSTREL_INGEST_CHILD_SOURCES");
    // Held for the whole loop, because db below is a reference into it.
    const std::shared_ptr<LibrarySession> session = LibrarySession::open(root);
    LibraryDatabase& db = session->db();
    const QStringList files = QDir(sources).entryList(QDir::Files, QDir::Name);
    fputs("ready\n", stdout);
    // Output to a pipe is buffered, so without the flush the line could sit in the child while the
    // parent waits for it.
    fflush(stdout);
    // Far more rounds than fit in the time before the kill, yet finite, so a child that is never
    // killed still ends by itself.
    for (int round = 0; round < 1000; ++round)
        for (const QString& file : files) {
            // Errors are ignored on purpose: the parent judges the child by the rows and folders
            // it leaves behind.
            try {
                ImportService::ingest(sources + u'/' + file, db.assetsPath(), std::nullopt, db, std::nullopt,
                                      quick);
            } catch (const std::exception&) {
            }
        }
}

// Starts this same program as a child that keeps importing, kills it after a random delay and
// inspects the library, 50 times over. The library is not reset between runs, so damage from an
// earlier kill would show up later as well.
TEST(IngestKill, KilledAtAnyPointLeavesOnlyWholeItems) {
    Library lib;
    QImage photo(400, 300, QImage::Format_RGB32);
    photo.fill(Qt::darkCyan);
    writeFile(lib.source(QStringLiteral("a.jpg")), jpeg(photo));
    writeFile(lib.source(QStringLiteral("b.wav")), wav(0.3));
    writeFile(lib.source(QStringLiteral("c.txt")), QByteArray(200000, 'a'));
    writeFile(lib.source(QStringLiteral("d.bin")), QByteArray(2 * 1024 * 1024, '\x07'));
    // Cleared together with the session that owns it; from here on just the paths in lib are used.
    lib.db = nullptr;
    lib.session.reset(); // the children open the library themselves

    // The fixed seed repeats the same series of delays on each run, although the exact point the
    // child has reached still varies with the machine.
    QRandomGenerator rng(20261216);
    int orphans = 0;
    for (int run = 0; run < 50; ++run) {
        // A killed process can't tidy up after itself, so a lock file it may have left is removed
        // before the next child opens the library.
        QFile::remove(lib.root + QStringLiteral("/.ostrel-lock"));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("OSTREL_INGEST_CHILD_LIBRARY"), lib.root);
        env.insert(QStringLiteral("OSTREL_INGEST_CHILD_SOURCES"), lib.sources);
        child.setProcessEnvironment(env);
        // On Linux this path leads to the running program itself, so the child is the same test
        // binary wherever it was built.
        child.setProgram(QStringLiteral("/proc/self/exe"));
        child.setArguments({QStringLiteral("--gtest_filter=IngestChild.ImportsUntilKilled")});
        child.start();
        ASSERT_TRUE(child.waitForStarted());
        // Waits for the child's first output, so the delay below does not start while the program
        // is still loading. Twenty seconds without any output fails the test.
        ASSERT_TRUE(child.waitForReadyRead(20000));
        // Kill it somewhere in its stream of imports: each takes a few milliseconds.
        ::usleep(useconds_t(rng.bounded(1000, 120000)));
        // Sends SIGKILL, which can't be caught: no destructor runs and no buffer is flushed, as in
        // a crash.
        child.kill();
        child.waitForFinished();

        // Opened directly, not through a session, so the clean-up at opening doesn't hide what the
        // kill left. It is opened for writing because SQLite may have to recover from the journal
        // of an unfinished transaction.
        sql::Connection db(lib.root + QStringLiteral("/library.sqlite"), sql::OpenMode::ReadWriteCreate);
        sql::Statement check = db.prepare(QStringLiteral("PRAGMA integrity_check"));
        ASSERT_TRUE(check.step());
        ASSERT_EQ(check.text(0), QStringLiteral("ok"));
        const std::vector<Asset> rows = fetchAll<Asset>(db, QStringLiteral("SELECT * FROM asset"));
        QSet<QString> ids;
        // A row promises a complete item. These checks use ASSERT, so the first broken item stops
        // the test with the library as it was found.
        for (const Asset& a : rows) {
            ids.insert(a.id);
            const QString dir = lib.root + QStringLiteral("/assets/") + a.id;
            ASSERT_TRUE(QFile::exists(dir + QStringLiteral("/metadata.json"))) << a.id.toStdString();
            ASSERT_TRUE(QFile::exists(dir + QStringLiteral("/thumbnail.png")));
            ASSERT_TRUE(QFile::exists(dir + QStringLiteral("/original.") + a.ext));
        }
        // A folder without a row can only be one whose commit was cut off after it was placed: it is
        // whole (the clean-up at the next opening takes it away).
        for (const QString& entry :
             QDir(lib.root + QStringLiteral("/assets")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            // Hidden folders are not listed in this loop, so unfinished staging folders are passed
            // over and just placed folders are judged.
            if (ids.contains(entry)) continue;
            ++orphans;
            const QString dir = lib.root + QStringLiteral("/assets/") + entry;
            EXPECT_TRUE(QFile::exists(dir + QStringLiteral("/metadata.json")));
            EXPECT_TRUE(QFile::exists(dir + QStringLiteral("/thumbnail.png")));
            // Removed so that the next run doesn't count the same folder again.
            QDir(dir).removeRecursively();
        }
    }
    // Goes into the test report for information. The number depends on timing, so nothing is
    // asserted about it.
    RecordProperty("folders_without_row", orphans);
}
