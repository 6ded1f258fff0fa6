/*
 * Exercises the import's thumbnail makers on small files, mostly generated on the spot, and reads
 * the PNGs back. A typical test creates a Folder, writes a source file into it, calls an
 * ImportService function with source and destination paths, then checks the returned width, height
 * and duration before sampling pixels of the result. Refusals go through failureOf, which turns a
 * thrown IngestError into its kind, and colours through near, which allows for rounding. The tests
 * share no files, as each has a temporary folder of its own, but document rendering goes through
 * the renderers that ImportService keeps between calls.
 */
#include "Fixtures.h"
#include "IngestFixtures.h"

#include "import/ImportService.h"
#include "import/Renderers.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::test;
using namespace std::chrono_literals;

namespace {

// Turns a bare file name into a path inside a temporary folder. The folder and its contents are
// deleted when the object goes out of scope, so paths from it must not outlive the test body.
struct Folder {
    QTemporaryDir dir;
    QString operator()(const QString& name) const { return dir.path() + u'/' + name; }
};

// Runs the call and returns the kind of the IngestError it throws. An exception of another type
// passes through to the test framework. If nothing is thrown, the failure is recorded here and a
// value still has to be returned; it is one that no caller in these tests expects, so their
// comparison fails too.
IngestError::Kind failureOf(const std::function<void()>& make) {
    try {
        make();
    } catch (const IngestError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no IngestError";
    return IngestError::Kind::unsupported;
}

// Compares channel by channel and ignores alpha. With a tolerance of 12, a grey of 140 accepts 128
// to 152 in red, green and blue alike, which takes in slightly blended text edges but not the
// card's dark background.
bool near(QRgb a, QColor b, int tolerance = 3) {
    return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance &&
           std::abs(qBlue(a) - b.blue()) <= tolerance;
}

} // namespace

TEST(Placeholder, DrawsTheCardAndRecognisesItWhateverTheLabel) {
    Folder f;
    // The null label is included on purpose: even then the card must show ink across its middle
    // row and be recognised, so neither may depend on the caller supplying a text.
    for (const QString& label : {QString(), QStringLiteral("SVG"), QStringLiteral("WEBLOC")}) {
        const auto size = ImportService::writePlaceholder(label, f(QStringLiteral("p.png")));
        EXPECT_EQ(size, (ImportService::ThumbnailResult{800, 600, 0}));
        const QImage image(f(QStringLiteral("p.png")));
        ASSERT_EQ(image.size(), QSize(800, 600));
        EXPECT_TRUE(near(image.pixel(5, 5), QColor(33, 38, 46)));
        // The label is drawn across the middle in grey 0.55.
        bool ink = false;
        // Row 300 is the middle of the 600-pixel card. The scan stops at the first grey pixel,
        // since one is enough to prove that something was drawn there.
        for (int x = 0; x < 800 && !ink; ++x)
            ink = near(image.pixel(x, 300), QColor(140, 140, 140), 12);
        EXPECT_TRUE(ink) << label.toStdString();
        EXPECT_TRUE(ImportService::isPlaceholderThumbnail(f(QStringLiteral("p.png"))));
        // A flat card compresses to a few kilobytes (it is 1.9 MB stored without compression).
        EXPECT_LT(QFileInfo(f(QStringLiteral("p.png"))).size(), 64 * 1024);
    }
    // A placeholder scaled to another size, a photograph of the right size and no file at all are not.
    QImage(f(QStringLiteral("p.png"))).scaled(400, 300).save(f(QStringLiteral("small.png")));
    // The scaled copy has the card's colours but the wrong size, so colour alone must not be
    // enough for recognition.
    EXPECT_FALSE(ImportService::isPlaceholderThumbnail(f(QStringLiteral("small.png"))));
    QImage photo(800, 600, QImage::Format_RGB32);
    // The counterpart of the scaled copy: right size and the card's own background colour,
    // differing only in row 120. It fails a check that looks at the dimensions and a corner pixel
    // alone.
    photo.fill(QColor(33, 38, 46));
    for (int x = 0; x < 800; ++x)
        photo.setPixel(x, 120, qRgb(x % 255, 100, 50));
    photo.save(f(QStringLiteral("photo.png")));
    EXPECT_FALSE(ImportService::isPlaceholderThumbnail(f(QStringLiteral("photo.png"))));
    // A missing file must answer false instead of throwing, so callers can ask without checking
    // for existence first.
    EXPECT_FALSE(ImportService::isPlaceholderThumbnail(f(QStringLiteral("missing.png"))));
    // A 3D scene's card carries the cube above its label, and is still recognised as a placeholder.
    for (const AssetKind kind : {AssetKind::model, AssetKind::file}) {
        ImportService::writePlaceholder(QStringLiteral("OBJ"), f(QStringLiteral("p.png")), kind);
        const QImage image(f(QStringLiteral("p.png")));
        // Counts grey pixels in a box of 140 × 130 above the label, 18200 in all. The threshold of
        // 500 leaves room for changes in how the cube is drawn.
        int symbolInk = 0;
        for (int y = 130; y < 260; ++y)
            for (int x = 330; x < 470; ++x)
                symbolInk += near(image.pixel(x, y), QColor(140, 140, 140), 12);
        // Comparing two booleans tests both directions at once: the model card must have more than
        // 500 grey pixels in the box, and the plain file card must not.
        EXPECT_EQ(symbolInk > 500, kind == AssetKind::model);
        EXPECT_TRUE(ImportService::isPlaceholderThumbnail(f(QStringLiteral("p.png"))));
    }
    // An unwritable destination is not an error of the placeholder.
    EXPECT_EQ(
        ImportService::writePlaceholder(QStringLiteral("X"), f(QStringLiteral("no/such/dir.png"))).width,
        800);
}

// Follows the peak list through one merge. The capacity of 4 is reached by 1, 9, 3, 4, whose pairs
// collapse to their maxima, max(1, 9) = 9 and max(3, 4) = 4. The list therefore stays bounded
// however long the sound is, at the price of coarser buckets.
TEST(WaveformPeaks, KeepsBoundedPeaksAndBucketsThem) {
    WaveformPeaks peaks(4);
    for (int m : {1, 9, 3, 4, 5})
        peaks.add(m);
    // The fourth peak filled the list: pairs merged, two samples per bucket from then on.
    EXPECT_EQ(peaks.peaks(), (std::vector<int32_t>{9, 4})); // 5 waits in the open bucket
    EXPECT_EQ(peaks.samplesPerBucket(), 2);
    // The copy must carry the unfinished bucket along with the finished peaks, or the 5 would be
    // missing from the result below.
    WaveformPeaks copy = peaks;
    // The peaks 9, 4 and the waiting 5 are spread over two buckets that keep the larger value,
    // giving 9 and 5. Dividing by 32767 maps 16-bit magnitudes to the range from 0 to 1.
    EXPECT_EQ(copy.buckets(2), (std::vector<float>{9 / 32767.0f, 5 / 32767.0f}));
    // Asking for more buckets than there are peaks gives one per peak, here three, and no padding
    // up to ten.
    EXPECT_EQ(peaks.buckets(10).size(), 3u);
    EXPECT_TRUE(WaveformPeaks().buckets(220).empty());
    WaveformPeaks one;
    // 32768 is the magnitude of the lowest 16-bit sample, −32768, and one more than the highest
    // positive sample, so a peak can reach it.
    one.add(32768);
    // Zero buckets is a valid request even when peaks exist, and yields an empty list.
    EXPECT_TRUE(one.buckets(0).empty());
}

TEST(ImageThumbnail, StandsUprightWithinTheLongestSide) {
    Folder f;
    // The stored picture is 1200 × 800, and orientation 6 means it has to be turned by 90 degrees
    // for display. Upright it is 800 × 1200, and fitting the longer side into 600 halves it to 400
    // × 600. Without the turn the result would be 600 × 400.
    writeFile(f(QStringLiteral("p.jpg")), jpeg(solid(1200, 800, Qt::red)));
    writeExif(f(QStringLiteral("p.jpg")), {{"Exif.Image.Orientation", QStringLiteral("6")}});
    ImportService::makeThumbnail(f(QStringLiteral("p.jpg")), f(QStringLiteral("t.png")), 600);
    EXPECT_EQ(QImage(f(QStringLiteral("t.png"))).size(), QSize(400, 600));
    // The extension promises a JPEG but the bytes are plain text, so the failure has to come from
    // decoding and not from the name.
    writeFile(f(QStringLiteral("bad.jpg")), "not an image");
    EXPECT_EQ(failureOf([&] {
                  ImportService::makeThumbnail(f(QStringLiteral("bad.jpg")), f(QStringLiteral("u.png")), 600);
              }),
              IngestError::Kind::badImage);
}

// Thumbnails are written by the import's own PNG encoder: every kind of picture reads back as the
// 8-bit, straight-alpha form of what was written.
TEST(ImageThumbnail, ThePNGWrittenReadsBackPixelForPixel) {
    Folder f;
    // Odd dimensions bring out row padding. QImage aligns rows to 4 bytes, so 97 RGB pixels take
    // 291 bytes in a row of 292, and an encoder that copied the buffer as one block would write
    // the padding as picture data.
    QImage photo(97, 61, QImage::Format_RGB32);
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x)
            photo.setPixel(x, y, qRgb((x * 7 + y) & 255, (y * 13) & 255, (x * y) & 255));
    // The pixels here are stored multiplied by their alpha, whereas PNG holds straight alpha, so
    // the encoder has to convert. The fill comes first because a new QImage has undefined
    // contents.
    QImage translucent(40, 30, QImage::Format_ARGB32_Premultiplied);
    translucent.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is copied into the list below; an
        // image should not be read while a painter is still active on it.
        QPainter painter(&translucent);
        painter.setBrush(QColor(200, 40, 90, 128));
        painter.drawEllipse(QRect(2, 2, 30, 24));
    }
    QImage grey(17, 9, QImage::Format_Grayscale8);
    grey.fill(77);
    // Sixteen bits per channel have to come down to eight, with the alpha kept.
    QImage deep(12, 12, QImage::Format_RGBA64);
    deep.fill(QColor(10, 250, 130, 200));
    int n = 0;
    // The 1 × 1 image is never filled. That does no harm, because the file is compared with the
    // same image it was written from. The number in the messages is already advanced, so a failure
    // marked 3 belongs to t2.png.
    for (const QImage& image : {photo, translucent, grey, deep, QImage(1, 1, QImage::Format_RGB32)}) {
        const QString file = f(QStringLiteral("t%1.png").arg(n++));
        ImportService::writePNG(image, file);
        const QImage back(file);
        ASSERT_FALSE(back.isNull()) << n;
        // The reference goes through Qt's own conversion to the 8-bit format that fits the image,
        // with or without alpha. Greyscale is expanded to RGB too, so the comparison holds for
        // colour values and not for the PNG's internal colour type.
        const QImage expected = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
        EXPECT_EQ(back.size(), image.size()) << n;
        EXPECT_EQ(back.hasAlphaChannel(), image.hasAlphaChannel()) << n;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                ASSERT_EQ(back.pixel(x, y), expected.pixel(x, y)) << n << " at " << x << "," << y;
    }
    // A null image has nothing to encode and is reported as a write failure, not as a bad image,
    // because the fault lies on the output side.
    EXPECT_EQ(failureOf([&] { ImportService::writePNG(QImage(), f(QStringLiteral("none.png"))); }),
              IngestError::Kind::write);
}

TEST(VideoThumbnail, TurnsTheFrameUprightAndReportsTheUprightSize) {
    Folder f;
    // The frame is stored as 64 × 32 with a turn of 90 degrees, so 32 × 64 is expected both in the
    // result and in the PNG. Where the encoder is unavailable the whole test is skipped, including
    // the refusals further down.
    if (!writeMovie(f(QStringLiteral("m.mp4")), 64, 32, 90, 20)) GTEST_SKIP() << "no MPEG-4 encoder";
    const auto r = ImportService::makeVideoThumbnail(f(QStringLiteral("m.mp4")), f(QStringLiteral("t.png")));
    EXPECT_EQ(r.width, 32);
    EXPECT_EQ(r.height, 64);
    EXPECT_NEAR(r.duration, 2.0, 0.2);
    EXPECT_EQ(QImage(f(QStringLiteral("t.png"))).size(), QSize(32, 64));

    writeFile(f(QStringLiteral("x.mp4")), QByteArray(5000, 'x'));
    EXPECT_EQ(failureOf([&] {
                  ImportService::makeVideoThumbnail(f(QStringLiteral("x.mp4")), f(QStringLiteral("u.png")));
              }),
              IngestError::Kind::badImage);
    // A valid media file without a picture is refused in the same way as unreadable bytes, so a
    // caller can treat both as having no video thumbnail.
    writeFile(f(QStringLiteral("a.wav")), wav(0.5));
    EXPECT_EQ(failureOf([&] {
                  ImportService::makeVideoThumbnail(f(QStringLiteral("a.wav")), f(QStringLiteral("u.png")));
              }),
              IngestError::Kind::badImage);
}

TEST(AudioThumbnail, BarsForSoundAndAFlatLineForNothing) {
    Folder f;
    const QColor background(26, 31, 38);
    const QColor bar(46, 99, 135);
    // Silence: 220 separate bars, each 2 pixels tall around the middle line.
    writeFile(f(QStringLiteral("s.wav")), wav(1.0));
    // The picture size is fixed at 1200 × 360 whatever the length of the sound; only the duration
    // comes from the file.
    const auto r = ImportService::makeAudioThumbnail(f(QStringLiteral("s.wav")), f(QStringLiteral("s.png")));
    EXPECT_EQ(r, (ImportService::ThumbnailResult{1200, 360, 1.0}));
    QImage silent(f(QStringLiteral("s.png")));
    ASSERT_EQ(silent.size(), QSize(1200, 360));
    // Each bar has 1200 / 220 ≈ 5.45 pixels of width to itself. Half a step lands on column 2,
    // inside the first bar, and a whole step on column 5, in the gap after it.
    const double step = 1200.0 / 220;
    // The middle line lies between rows 179 and 180, so a bar 2 pixels tall covers just these two.
    // Row 175 is already background.
    EXPECT_TRUE(near(silent.pixel(int(step * 0.5), 179), bar));
    EXPECT_TRUE(near(silent.pixel(int(step * 0.5), 175), background));
    EXPECT_TRUE(near(silent.pixel(int(step), 179), background)); // the gap between two bars

    // Loud samples make tall bars.
    QByteArray loud = wav(0.5);
    // The samples start at byte 44, after the header, and take two bytes each, low byte first.
    // Byte 44 gives sample index 22 and −30000, byte 46 gives 23 and 30000, so the signal swings
    // between the two extremes.
    for (qsizetype i = 44; i + 1 < loud.size(); i += 2) {
        const qint16 v = (i / 2) % 2 ? 30000 : -30000;
        loud[i] = char(v & 0xFF);
        loud[i + 1] = char((v >> 8) & 0xFF);
    }
    writeFile(f(QStringLiteral("l.wav")), loud);
    ImportService::makeAudioThumbnail(f(QStringLiteral("l.wav")), f(QStringLiteral("l.png")));
    // With the scale used for the float file below, the bar is 30000 / 32767 × 0.9 × 360 ≈ 297
    // pixels tall. It spans roughly rows 32 to 328, so row 40 lies inside it.
    EXPECT_TRUE(near(QImage(f(QStringLiteral("l.png"))).pixel(int(step * 0.5), 40), bar));

    // Floating-point samples (as most compressed formats decode to) are scaled to 16 bits.
    QByteArray floats = "RIFF" + QByteArray(4, '\0') + "WAVEfmt " + QByteArray("\x10\0\0\0\x03\0\x02\0", 8) +
                        QByteArray("\x40\x1f\0\0\0\xfa\0\0\x08\0\x20\0", 12) + "data" +
                        QByteArray("\0\xfa\0\0", 4);
    // Writes 8000 frames of two interleaved channels, the first at −0.45 and the second at 0.9.
    // The differing levels matter: averaging the channels would give 0.225 and a bar of about 73
    // pixels, whereas the row tested below is only reached if the louder channel sets the height.
    for (int i = 0; i < 8000 * 2; ++i) {
        const float v = i % 2 ? 0.9f : -0.45f;
        floats += QByteArray(reinterpret_cast<const char*>(&v), 4);
    }
    writeFile(f(QStringLiteral("f.wav")), floats);
    ImportService::makeAudioThumbnail(f(QStringLiteral("f.wav")), f(QStringLiteral("f.png")));
    const QImage stereo(f(QStringLiteral("f.png")));
    EXPECT_TRUE(near(stereo.pixel(int(step * 0.5), 40), bar));
    // A bar of 292 pixels around row 180 runs from about 34 to 326. Row 40 is therefore filled and
    // row 20 is not, which bounds the height from both sides.
    EXPECT_TRUE(near(stereo.pixel(int(step * 0.5), 20), background)); // 0.9 × 0.9 × 360 = 292 px tall

    // Not audio at all: the flat line across the whole width, never an error.
    writeFile(f(QStringLiteral("n.mp3")), QByteArray(3000, '\x01'));
    const auto none =
        ImportService::makeAudioThumbnail(f(QStringLiteral("n.mp3")), f(QStringLiteral("n.png")));
    EXPECT_EQ(none.duration, 0);
    const QImage flat(f(QStringLiteral("n.png")));
    // The outermost columns are filled too, which tells this line from the row of separate bars
    // that silence produces.
    EXPECT_TRUE(near(flat.pixel(0, 179), bar));
    EXPECT_TRUE(near(flat.pixel(1199, 180), bar));
    EXPECT_TRUE(near(flat.pixel(600, 176), background));
}

TEST(FontThumbnail, DrawsTheSpecimenOrRefusesWhatIsNotAFont) {
    Folder f;
    const QString font = installedFont();
    if (font.isEmpty()) GTEST_SKIP() << "no font installed";
    // The result carries the fixed size of the specimen sheet and no duration.
    EXPECT_EQ(ImportService::makeFontThumbnail(font, f(QStringLiteral("t.png"))),
              (ImportService::ThumbnailResult{1000, 560, 0}));
    const QImage image(f(QStringLiteral("t.png")));
    ASSERT_EQ(image.size(), QSize(1000, 560));
    EXPECT_EQ(image.pixel(2, 2), qRgb(255, 255, 255));
    // "Ag" sits on the baseline 250 points above the bottom: ink just above it, none below "A"'s foot.
    int ink = 0;
    // The baseline is at row 560 − 250 = 310, so row 300 cuts through the letters 10 pixels above
    // it. More than ten dark pixels between columns 48 and 399 show that glyphs were really drawn
    // and not just the white sheet.
    for (int x = 48; x < 400; ++x)
        ink += qGray(image.pixel(x, 560 - 260)) < 100;
    EXPECT_GT(ink, 10);
    // The length is given explicitly because the text contains zero bytes; without it the array
    // would end at the first one and the file would be empty.
    writeFile(f(QStringLiteral("bad.ttf")), QByteArray("\x00\x01\x00\x00garbage", 11));
    EXPECT_EQ(failureOf([&] {
                  ImportService::makeFontThumbnail(f(QStringLiteral("bad.ttf")), f(QStringLiteral("u.png")));
              }),
              IngestError::Kind::badImage);
}

TEST(DocumentThumbnail, PagesUseTheirBoxAndRotation) {
    Folder f;
    // Holds the page's two boxes as PDF text, its rotation in degrees and the size expected in the
    // result.
    struct Case {
        QByteArray media, crop;
        int rotate;
        int w, h;
    };
    // The cases differ in which box counts. A page of 200 × 100 turned by 90 degrees reports 100 ×
    // 200, and an empty crop box falls back to the media box. A crop from (10, 10) to (110, 60)
    // leaves 100 × 50.
    for (const Case& c :
         {Case{"0 0 200 100", "", 90, 100, 200}, Case{"0 0 200 100", "0 0 0 0", 0, 200, 100},
          Case{"0 0 200 100", "10 10 110 60", 0, 100, 50}, Case{"0 0 300 150", "", 270, 150, 300}}) {
        writeFile(f(QStringLiteral("d.pdf")), pdf(c.media, c.crop, c.rotate));
        const auto r = ImportService::makeDocumentThumbnail(f(QStringLiteral("d.pdf")), QStringLiteral("pdf"),
                                                            f(QStringLiteral("t.png")));
        // The result holds the page's own size, while the PNG is scaled until its longer side is
        // 1400. A page of 100 × 50 thus reports those numbers although its picture is 1400 pixels
        // wide.
        EXPECT_EQ(QSize(r.width, r.height), QSize(c.w, c.h)) << c.media.data() << " / " << c.crop.data();
        const QImage image(f(QStringLiteral("t.png")));
        EXPECT_EQ(std::max(image.width(), image.height()), 1400);
        // Checks that the picture itself was turned, as the reported size could be right while the
        // drawing is not.
        EXPECT_EQ(image.width() > image.height(), c.w > c.h);
    }
    writeFile(f(QStringLiteral("bad.pdf")), "%PDF-1.4 nothing");
    EXPECT_EQ(failureOf([&] {
                  ImportService::makeDocumentThumbnail(f(QStringLiteral("bad.pdf")), QStringLiteral("pdf"),
                                                       f(QStringLiteral("u.png")));
              }),
              IngestError::Kind::badImage);
}

// A page tree that loops is refused at once, whatever the loop looks like, and a document that keeps the
// engine busy past the deadline is given up on (with a log line) without holding up the next one.
TEST(DocumentThumbnail, LoopingPageTreesAreRefusedAndAnOverrunIsGivenUp) {
    Folder f;
    for (const auto& [name, bytes] : loopingPdfs()) {
        writeFile(f(name), bytes);
        // The clock is started afresh for each file, so a slow one is named in the message and
        // cannot hide behind quick ones.
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(failureOf([&] {
                      ImportService::makeDocumentThumbnail(f(name), QStringLiteral("pdf"),
                                                           f(QStringLiteral("u.png")));
                  }),
                  IngestError::Kind::badImage)
            << name.toStdString();
        EXPECT_LT(clock.elapsed(), 5000) << name.toStdString();
    }

    // Finding 3000 pages takes the engine far longer than a millisecond.
    writeFile(f(QStringLiteral("long.pdf")), longPdf(3000));
    // Captures the standard error stream, where the log line is expected. The capture must be
    // ended by the matching call further down before the text can be inspected.
    testing::internal::CaptureStderr();
    EXPECT_EQ(failureOf([&] {
                  ImportService::makeDocumentThumbnail(f(QStringLiteral("long.pdf")), QStringLiteral("pdf"),
                                                       f(QStringLiteral("u.png")), 1ms);
              }),
              IngestError::Kind::badImage);
    const std::string log = testing::internal::GetCapturedStderr();
    // The deadline of 1 ms passed above appears in the message as 0.001 s, next to the file's name
    // without its folder.
    EXPECT_NE(log.find("gave up drawing “long.pdf” after 0.001 s"), std::string::npos) << log;
    // Given up on, the walk through its pages stops at the next page rather than running on.
    QElapsedTimer stopping;
    stopping.start();
    // Polls because the abandoned work ends on its own some time after the call has returned. The
    // 5-second limit keeps a walk that never stops from hanging the test, and the check after the
    // loop then reports it.
    while (ImportService::renderers().abandonedRunning() > 0 && stopping.elapsed() < 5000)
        QThread::msleep(1);
    EXPECT_EQ(ImportService::renderers().abandonedRunning(), 0);
    // The next document is drawn at once, beside the one still running.
    writeFile(f(QStringLiteral("d.pdf")), pdf("0 0 200 100", "", 0));
    EXPECT_EQ(ImportService::makeDocumentThumbnail(f(QStringLiteral("d.pdf")), QStringLiteral("pdf"),
                                                   f(QStringLiteral("t.png"))),
              (ImportService::ThumbnailResult{200, 100, 0}));
}

TEST(EpsThumbnail, DrawsThroughGhostscriptWithinItsLimits) {
    Folder f;
    writeFile(f(QStringLiteral("d.eps")), eps(100, 50));
    // This call enters through the general document function with the type "eps", whereas the
    // refusals below call the EPS function directly. Unlike a PDF page, the 100 × 50 drawing is
    // not enlarged.
    const auto r = ImportService::makeDocumentThumbnail(f(QStringLiteral("d.eps")), QStringLiteral("eps"),
                                                        f(QStringLiteral("t.png")));
    EXPECT_EQ(QSize(r.width, r.height), QSize(100, 50));
    const QImage image(f(QStringLiteral("t.png")));
    EXPECT_EQ(image.size(), QSize(100, 50));
    EXPECT_TRUE(near(image.pixel(50, 25), Qt::red));

    // A bounding box without width leaves no area to draw and must be refused.
    writeFile(f(QStringLiteral("zero.eps")), eps(0, 50));
    EXPECT_EQ(failureOf([&] {
                  ImportService::makeEPSThumbnail(f(QStringLiteral("zero.eps")), f(QStringLiteral("u.png")));
              }),
              IngestError::Kind::badImage);
    // A program that never ends is killed at the deadline.
    writeFile(f(QStringLiteral("loop.eps")), eps(100, 50, "{ } loop"));
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(failureOf([&] {
                  // The deadline is cut to 500 ms to keep the test short. The 5 seconds allowed
                  // below leave time for ending the process on a slow machine.
                  ImportService::makeEPSThumbnail(f(QStringLiteral("loop.eps")), f(QStringLiteral("u.png")),
                                                  500ms);
              }),
              IngestError::Kind::badImage);
    EXPECT_LT(clock.elapsed(), 5000);
    // Neither refused drawing may leave a destination file behind, since a partial one could later
    // be taken for a finished thumbnail.
    EXPECT_FALSE(QFile::exists(f(QStringLiteral("u.png"))));
    // Nothing is left in the private temporary folder.
    EXPECT_TRUE(QDir(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/ostrel-tmp"))
                    .entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
                    .isEmpty());
}

TEST(ZipPreview, ReadsTheEntryAndStopsAt64MiB) {
    Folder f;
    const QImage photo = solid(2000, 1000, Qt::blue);
    QByteArray png;
    {
        // The scope closes the buffer before its bytes are packed into the archives.
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        photo.save(&buffer, "PNG");
    }
    const QString entry = QStringLiteral("previews/preview.png");
    writeFile(f(QStringLiteral("a.sketch")), zipArchive({{entry, png}}));
    // The 2000 × 1000 preview is reduced to a longer side of 1024, which makes it 1024 × 512.
    EXPECT_EQ(
        ImportService::extractZipPreview(f(QStringLiteral("a.sketch")), entry, f(QStringLiteral("t.png"))),
        (ImportService::ThumbnailResult{1024, 512, 0}));
    writeFile(f(QStringLiteral("none.sketch")), zipArchive({{QStringLiteral("other.png"), png}}));
    // The entry has the right name but unpacks to 65 MiB, one more than the limit, so reading must
    // break off. The other two archives fail earlier: one lacks the entry, the other is no ZIP at
    // all.
    writeFile(f(QStringLiteral("bomb.sketch")), zipBomb(entry, 65 * 1024 * 1024));
    writeFile(f(QStringLiteral("nozip.sketch")), "PK not really");
    for (const char* name : {"none.sketch", "bomb.sketch", "nozip.sketch"})
        EXPECT_EQ(failureOf([&] {
                      ImportService::extractZipPreview(f(QString::fromLatin1(name)), entry,
                                                       f(QStringLiteral("u.png")));
                  }),
                  IngestError::Kind::badImage)
            << name;
}

TEST(PreviewChain, SvgThenTextThenNothing) {
    Folder f;
    writeFile(f(QStringLiteral("a.svg")), "<svg xmlns='http://www.w3.org/2000/svg' width='40' "
                                          "height='20'><rect width='40' height='20' fill='red'/></svg>");
    // The drawing of 40 × 20 is scaled up to the requested longest side, so vector input is
    // rendered at the target size.
    EXPECT_EQ(ImportService::quickLookThumbnail(f(QStringLiteral("a.svg")), f(QStringLiteral("s.png")), 1024),
              (ImportService::ThumbnailResult{1024, 512, 0}));
    EXPECT_TRUE(near(QImage(f(QStringLiteral("s.png"))).pixel(500, 250), Qt::red));

    // Text documents and files of no known kind are set out as text on a page.
    for (const char* name : {"notes.txt", "notes.md", "table.csv", "config.json", "README", "script.py"}) {
        // The content is the same for all the names and looks like the vertices of a 3D scene. It
        // is accepted here and refused under the name scene.obj below, so the file name takes part
        // in the decision.
        writeFile(f(QString::fromLatin1(name)), "v 0 0 0\nv 1 0 0\n");
        const auto text =
            ImportService::quickLookThumbnail(f(QString::fromLatin1(name)), f(QStringLiteral("t.png")), 1024);
        // The text page has the proportions 1 : √2, and 1024 / √2 ≈ 724.
        EXPECT_EQ(text, (ImportService::ThumbnailResult{724, 1024, 0})) << name;
        EXPECT_TRUE(near(QImage(f(QStringLiteral("t.png"))).pixel(2, 2), Qt::white)) << name;
    }

    // Formats that merely store their data as text are never shown as their source: 3D scenes,
    // PostScript, rich text, an SVG that doesn't render, a PDF that doesn't open, source code named
    // like a video; and nothing at all for binary data, text that is not UTF-8 or a missing file.
    const std::pair<const char*, QByteArray> notText[] = {
        {"scene.obj", "# cube\nv 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 3\n"},
        {"scene.gltf", R"({"asset": {"version": "2.0"}, "scenes": [{"nodes": []}]})"},
        {"scene.dae", "<?xml version=\"1.0\"?>\n<COLLADA version=\"1.4.1\"></COLLADA>\n"},
        {"mesh.ply", "ply\nformat ascii 1.0\nelement vertex 0\nend_header\n"},
        {"mesh.stl", "solid cube\nendsolid cube\n"},
        {"scene.usda", "#usda 1.0\ndef Xform \"World\" {}\n"},
        {"materials.mtl", "newmtl red\nKd 1 0 0\n"},
        {"page.ps", "%!PS-Adobe-3.0\n0 0 moveto\nshowpage\n"},
        {"drawing.eps", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n"},
        {"letter.rtf", "{\\rtf1\\ansi Hello}\n"},
        {"broken.svg", "<svg xmlns='http://www.w3.org/2000/svg'><rect width='10'"},
        {"broken.pdf", "%PDF-1.4\n1 0 obj << /Type /Catalog >>\n"},
        {"main.ts", "export const answer: number = 42;\n"},
        {"bin.dat", QByteArray("\x00\x01\x02\xff", 4)},
        {"latin.txt", "caf\xe9 \xe9t\xe9 \xff\xfe"},
    };
    for (const auto& [name, bytes] : notText) {
        writeFile(f(QString::fromLatin1(name)), bytes);
        // The list covers refusal by type, as with main.ts, whose content is perfectly readable
        // text, and refusal by content, as with latin.txt, whose extension would be accepted but
        // whose bytes are not valid UTF-8.
        EXPECT_EQ(failureOf([&] {
                      ImportService::quickLookThumbnail(f(QString::fromLatin1(name)),
                                                        f(QStringLiteral("u.png")), 1024);
                  }),
                  IngestError::Kind::badImage)
            << name;
    }
    EXPECT_EQ(failureOf([&] {
                  ImportService::quickLookThumbnail(f(QStringLiteral("missing")), f(QStringLiteral("u.png")),
                                                    1024);
              }),
              IngestError::Kind::badImage);
}
