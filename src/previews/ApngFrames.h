#pragma once

#include <QImage>
#include <QString>

#include <memory>

class QIODevice;

namespace ostrel {

// Whether the data is a PNG with an animation control chunk before its image data: Qt's PNG reader
// shows only the first frame of these, so they are decoded with FFmpeg instead.
bool isAnimatedPng(QIODevice& in);
bool isAnimatedPngFile(const QString& path);

// The frames of an animated PNG in order, each composed onto the canvas as the file's dispose and blend
// operations say, at most `maxPixel` on the longer side. FFmpeg's APNG demuxer and decoder, opened on a
// checked regular file only, one thread, canvases above ImageSource's pixel limit refused before any
// allocation. Only moves forward: a caller wanting an earlier frame opens the file again.
class ApngFrameDecoder {
public:
    // Null when the file is not a regular file, not an animated PNG FFmpeg can open, or too large.
    static std::unique_ptr<ApngFrameDecoder> open(const QString& path, int maxPixel);
    ~ApngFrameDecoder();
    ApngFrameDecoder(const ApngFrameDecoder&) = delete;
    ApngFrameDecoder& operator=(const ApngFrameDecoder&) = delete;

    QSize canvasSize() const;
    // The next frame, converted and scaled; null at the end of the file or when it cannot be decoded.
    QImage next();
    // Decodes the next frame without converting it (later frames are drawn over it); false at the end.
    bool skip();

private:
    struct Parts;
    explicit ApngFrameDecoder(std::unique_ptr<Parts> parts);
    bool decodeNext();
    std::unique_ptr<Parts> d;
};

} // namespace ostrel
