#include "previews/AnimatedFrames.h"

#include "previews/ApngFixture.h"
#include "previews/GifFixture.h"
#include "previews/ApngFrames.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "previews/PreviewTestFiles.h"

#include <gtest/gtest.h>

using namespace ostrel;
using ostrel::test::writeFile;

namespace {

// Frame i is filled with palette index i, so a decoded frame tells which one it is.
std::vector<test::GifFrame> numberedFrames(int count, int delay = 10) {
    std::vector<test::GifFrame> frames;
    for (int i = 0; i < count; ++i)
        frames.push_back({delay, [i](int, int) { return quint8(i % 256); }});
    return frames;
}

QByteArray chunk(const char* type, const QByteArray& body) {
    QByteArray out;
    const quint32 n = quint32(body.size());
    out.append(char(n >> 24)).append(char(n >> 16)).append(char(n >> 8)).append(char(n));
    return out + type + body + QByteArray(4, '\0');
}

QByteArray fcTL(quint16 num, quint16 den) {
    QByteArray body(26, '\0');
    body[20] = char(num >> 8);
    body[21] = char(num);
    body[22] = char(den >> 8);
    body[23] = char(den);
    return chunk("fcTL", body);
}

QByteArray anmf(quint32 ms) {
    QByteArray body(16, '\0');
    body[12] = char(ms);
    body[13] = char(ms >> 8);
    body[14] = char(ms >> 16);
    QByteArray out("ANMF");
    const quint32 n = quint32(body.size());
    out.append(char(n)).append(char(n >> 8)).append(char(n >> 16)).append(char(n >> 24));
    return out + body;
}

} // namespace

TEST(FrameDelays, ReadsEachContainersOwnTiming) {
    const QByteArray gif = test::makeGif(4, 4, {{0, [](int, int) { return quint8(1); }},
                                                {1, [](int, int) { return quint8(2); }},
                                                {50, [](int, int) { return quint8(3); }}});
    auto delays = frameDelays(gif);
    ASSERT_TRUE(delays);
    EXPECT_EQ(*delays, (std::vector<double>{0.1, 0.01, 0.5}));
    // Cut in the middle of the last frame: the frames whose blocks began are counted.
    auto truncated = frameDelays(gif.left(gif.size() - 20));
    ASSERT_TRUE(truncated);
    EXPECT_EQ(truncated->size(), 3u);
    EXPECT_FALSE(frameDelays(QByteArray("GIF89a")));
    EXPECT_FALSE(frameDelays(QByteArray("not an image at all")));

    const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", QByteArray(13, '\0')) +
                           chunk("acTL", QByteArray(8, '\0')) + fcTL(1, 50) + chunk("IDAT", "x") +
                           fcTL(0, 0) + chunk("fdAT", "y") + fcTL(3, 0) + chunk("IEND", {});
    delays = frameDelays(png);
    ASSERT_TRUE(delays);
    EXPECT_EQ(*delays, (std::vector<double>{0.02, 0.1, 0.03}));
    const QByteArray stillPng = QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", QByteArray(13, '\0'));
    EXPECT_EQ(frameDelays(stillPng)->size(), 1u);

    QByteArray webp = QByteArray("RIFF\0\0\0\0WEBP", 12) + anmf(40) + anmf(0) + anmf(70);
    delays = frameDelays(webp);
    ASSERT_TRUE(delays);
    EXPECT_EQ(*delays, (std::vector<double>{0.04, 0.1, 0.07}));
    // A chunk claiming more bytes than the file holds ends the walk without reading past it.
    webp.append("ANMF\xff\xff\xff\x7f", 8);
    EXPECT_EQ(frameDelays(webp)->size(), 3u);
}

TEST(AnimatedFrameStreamTest, LooksAheadEvictsBehindAndKeepsTheLastFrame) {
    QTemporaryDir dir;
    const QString path = writeFile(dir, "n.gif", test::makeGif(40, 30, numberedFrames(20)));
    AnimatedFrameStream stream(path, 20, 4000);
    ASSERT_TRUE(stream.prime());
    EXPECT_EQ(stream.ahead(), 12);
    const QImage first = stream.frame(0);
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first.size(), QSize(40, 30));
    stream.waitForDecodes();

    const QImage frame0 = stream.frame(0);
    // While frame 15 is not decoded yet, the last frame handed out comes back instead of nothing.
    const QImage waiting = stream.frame(15);
    EXPECT_EQ(waiting.cacheKey(), frame0.cacheKey());
    stream.waitForDecodes();
    const QImage frame15 = stream.frame(15);
    EXPECT_NE(frame15.pixel(5, 5), frame0.pixel(5, 5));
    EXPECT_LE(stream.heldFrames(), stream.ahead() + 2);

    // -1 is the last frame; count + 1 is frame 1 (after wrapping, reopening the reader).
    stream.frame(-1);
    stream.waitForDecodes();
    const QImage last = stream.frame(-1);
    const QImage again = stream.frame(19);
    EXPECT_EQ(last.cacheKey(), again.cacheKey());
    stream.frame(21);
    stream.waitForDecodes();
    const QImage one = stream.frame(21);
    stream.frame(1);
    EXPECT_EQ(stream.frame(1).cacheKey(), one.cacheKey());
    EXPECT_NE(one.pixel(5, 5), frame0.pixel(5, 5));
}

TEST(AnimatedFrameStreamTest, HugeOrBrokenFilesGiveNothingInsteadOfMemory) {
    QTemporaryDir dir;
    // A screen of 30,000 × 30,000 pixels declared by frames of 4 × 4.
    QByteArray huge = test::makeGif(4, 4, numberedFrames(3));
    huge[6] = char(30000 & 0xFF);
    huge[7] = char(30000 >> 8);
    huge[8] = char(30000 & 0xFF);
    huge[9] = char(30000 >> 8);
    AnimatedFrameStream hugeStream(writeFile(dir, "huge.gif", huge), 3, 2880);
    EXPECT_FALSE(hugeStream.prime());
    EXPECT_TRUE(hugeStream.frame(0).isNull());

    AnimatedFrameStream missing(dir.filePath("none.gif"), 5, 100);
    EXPECT_FALSE(missing.prime());
    const std::atomic<bool> notCancelled{false};
    EXPECT_TRUE(decodeAllFrames(writeFile(dir, "junk.gif", "GIF89a\x01\x00junk"), 100, notCancelled).frames.empty());
}

TEST(FullDecode, StopsAtTheFrameBudgetAndWhenCancelled) {
    QTemporaryDir dir;
    const QString path = writeFile(dir, "many.gif", test::makeGif(8, 8, numberedFrames(300, 2)));
    std::atomic<bool> cancelled{false};
    const DecodedFrames decoded = decodeAllFrames(path, 900, cancelled);
    EXPECT_EQ(decoded.frames.size(), 240u);
    ASSERT_EQ(decoded.delays.size(), 240u);
    EXPECT_DOUBLE_EQ(decoded.delays[0], 0.02);

    cancelled = true;
    EXPECT_TRUE(decodeAllFrames(path, 900, cancelled).frames.empty());

    // Frames are decoded no larger than the cap.
    const QString big = writeFile(dir, "big.gif", test::makeGif(200, 100, numberedFrames(2)));
    cancelled = false;
    const DecodedFrames small = decodeAllFrames(big, 50, cancelled);
    ASSERT_EQ(small.frames.size(), 2u);
    EXPECT_EQ(small.frames[0].size(), QSize(50, 25));
}

// Animated PNGs: Qt's reader gives only the first frame, so every later frame showing its own colour
// proves the FFmpeg path composes them; the delays come from the frame control chunks.
TEST(AnimatedPng, EveryFrameDecodesInOrderWithItsDelay) {
    QTemporaryDir dir;
    const std::vector<test::ApngFrame> frames = {
        {Qt::red, 1, 10}, {Qt::green, 1, 0}, {Qt::blue, 0, 10}, {Qt::yellow, 3, 100}};
    const QString path = writeFile(dir, "blink.png", test::makeApng(60, 40, frames));
    EXPECT_TRUE(isAnimatedPngFile(path));
    auto delays = fileFrameDelays(path);
    ASSERT_TRUE(delays);
    EXPECT_EQ(*delays, (std::vector<double>{0.1, 0.01, 0.1, 0.03}));

    const std::atomic<bool> notCancelled{false};
    const DecodedFrames decoded = decodeAllFrames(path, 30, notCancelled);
    ASSERT_EQ(decoded.frames.size(), 4u);
    EXPECT_EQ(decoded.delays, *delays);
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(decoded.frames[i].size(), QSize(30, 20)) << i;
        EXPECT_EQ(QColor(decoded.frames[i].pixel(10, 10)), frames[i].colour) << i;
    }

    // Streaming reads forward and reopens at the loop's start.
    AnimatedFrameStream stream(path, 4, 2880);
    ASSERT_TRUE(stream.prime());
    EXPECT_EQ(QColor(stream.frame(0).pixel(1, 1)), QColor(Qt::red));
    stream.frame(3);
    stream.waitForDecodes();
    EXPECT_EQ(QColor(stream.frame(3).pixel(1, 1)), QColor(Qt::yellow));
    stream.frame(5);
    stream.waitForDecodes();
    EXPECT_EQ(QColor(stream.frame(5).pixel(1, 1)), QColor(Qt::green));
    EXPECT_EQ(stream.frame(5).size(), QSize(60, 40));
}

TEST(AnimatedPng, DamagedOrHugeFilesGiveNothingOrWhatDecoded) {
    QTemporaryDir dir;
    const QByteArray good = test::makeApng(8, 8, {{Qt::red}, {Qt::green}, {Qt::blue}});
    const std::atomic<bool> notCancelled{false};

    // A still PNG is not taken for an animation; the QImageReader path still shows it.
    QImage still(8, 8, QImage::Format_ARGB32);
    still.fill(Qt::red);
    const QString stillPath = dir.filePath("still.png");
    ASSERT_TRUE(still.save(stillPath));
    EXPECT_FALSE(isAnimatedPngFile(stillPath));
    EXPECT_EQ(decodeAllFrames(stillPath, 100, notCancelled).frames.size(), 1u);

    // A canvas of 30,000 × 30,000 is refused before anything is allocated.
    QByteArray huge = good;
    for (int at : {16, 20}) {
        huge[at] = 0;
        huge[at + 1] = 0;
        huge[at + 2] = char(30000 >> 8);
        huge[at + 3] = char(30000 & 0xFF);
    }
    const QString hugePath = writeFile(dir, "huge.png", huge);
    EXPECT_EQ(ApngFrameDecoder::open(hugePath, 100), nullptr);
    AnimatedFrameStream hugeStream(hugePath, 3, 100);
    EXPECT_FALSE(hugeStream.prime());

    // Cut anywhere: never a crash, at most the frames before the cut.
    for (qsizetype cut : {qsizetype(20), qsizetype(40), good.size() / 2, good.size() - 30, good.size() - 12}) {
        const QString cutPath = writeFile(dir, QStringLiteral("cut%1.png").arg(cut), good.left(cut));
        const DecodedFrames decoded = decodeAllFrames(cutPath, 100, notCancelled);
        EXPECT_LE(decoded.frames.size(), 3u) << cut;
    }
    // Garbage after the signature and a folder named like a PNG.
    const QString junk = writeFile(dir, "junk.png", QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(64, '\x7f'));
    EXPECT_TRUE(decodeAllFrames(junk, 100, notCancelled).frames.empty());
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.png"));
    EXPECT_EQ(ApngFrameDecoder::open(dir.filePath("folder.png"), 100), nullptr);
}
