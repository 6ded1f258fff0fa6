#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

struct heif_context;
struct heif_image_handle;

// Small image files made on the fly, so the tests need nothing from outside the repository.
namespace ostrel::test {

QByteArray pngChunk(const QByteArray& type, const QByteArray& data);
// A PNG of the image with the given extra chunks inserted right after IHDR.
QByteArray pngWithChunks(const QImage& image, const std::vector<QByteArray>& chunks);
QByteArray tEXt(const QByteArray& keyword, const QByteArray& latin1Text);
QByteArray iTXt(const QByteArray& keyword, const QByteArray& utf8Text, bool compressed = false);
// A two-frame animated PNG.
QByteArray animatedPng();

// GIFs of 1×1 frames built block by block. `comment` and `xmp` add the blocks a rewrite removes.
QByteArray gif(int frames, bool loopBlock = true, bool comment = false, bool xmp = false);

QByteArray jpeg(const QImage& image, int quality = 90);
QByteArray png(const QImage& image);
// The image in any format Qt writes ("jpeg", "webp"…); quality -1 is the writer's default.
QByteArray encoded(const QImage& image, const char* format, int quality = -1);

// Writes EXIF, IPTC and XMP tags ("Exif.Image.Make" → "Canon", …) into an image file through Exiv2. Values
// are given as Exiv2 reads them from text ("28/10" for a rational). `comment` becomes the user comment.
void writeExif(const QString& path, const std::vector<std::pair<const char*, QString>>& tags);

QImage solid(int w, int h, QColor color);
// How heic() encodes. `addMetadata`, when given, is called with the context and the encoded image before
// the file is written (for EXIF or XMP blocks).
struct HeicEncoding {
    int quality = 90;
    int orientation = 1; // stored as the container's rotation and mirror
    bool saveAlpha = true;
    std::function<void(heif_context*, heif_image_handle*)> addMetadata;
};
// Encodes an image as HEIC with libheif; empty when no HEVC encoder is installed.
QByteArray heic(const QImage& image, const HeicEncoding& encoding = {});
// A mono 16-bit PCM WAV of the given length.
QByteArray wav(double seconds, int rate = 8000);

// Writes a short MPEG-4 movie of a grey picture whose track asks to be shown turned by `rotation`
// degrees; false when FFmpeg cannot encode it here.
bool writeMovie(const QString& path, int width, int height, int rotation, int frames);

// Writes a movie of grey Motion JPEG frames (each frame a whole JPEG) in the container the extension
// names (".mov", ".mkv"); false when FFmpeg cannot encode it here.
bool writeMotionJpeg(const QString& path, int width, int height, int frames);
// Writes an animated WebP of solid frames in the given colours (one tenth of a second each); false when
// FFmpeg has no libwebp animation encoder here.
bool writeAnimatedWebp(const QString& path, const std::vector<QColor>& frames, int width, int height);
// Writes a mono MP3 of a 440 Hz tone at `amplitude` (0 to 1 of full scale); false when FFmpeg has no
// LAME encoder here.
bool writeMp3(const QString& path, double seconds, double amplitude);

// A PDF file of these objects, numbered from 1 (the first is the catalog), with its cross-reference
// table computed from their offsets.
QByteArray assemblePdf(const std::vector<QByteArray>& objects);
// A PDF of `pages` letter-size pages, each saying its number, all kids of the one Pages node.
QByteArray longPdf(int pages);
// PDFs whose page tree loops, by file name: a Pages node listing itself, one whose kid lists it back
// (kids including the parent), both at once, and a real page followed by the node itself.
std::vector<std::pair<QString, QByteArray>> loopingPdfs();

bool writeFile(const QString& path, const QByteArray& bytes);
// The file's bytes; empty when it can't be read.
QByteArray readFile(const QString& path);

} // namespace ostrel::test
