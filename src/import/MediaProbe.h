#pragma once

#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

namespace ostrel {

// What the import needs to know of a video or audio file, read through FFmpeg's demuxers without
// decoding any frame. Thread-safe; no state.
struct MediaFacts {
    double duration = 0; // seconds; 0 when unknown or not finite
    QSize videoSize;     // the first video track's size with its rotation applied; invalid without video
    bool hasVideo = false;
    bool hasAudio = false;
    bool operator==(const MediaFacts&) const = default;
};

namespace MediaProbe {
// None when FFmpeg cannot open the file as a media container.
std::optional<MediaFacts> probe(const QString& path);
// Whether one of FFmpeg's demuxers claims the extension (lower case, no dot) or the MIME type.
bool demuxes(const QString& ext, const QString& mimeType);
} // namespace MediaProbe

} // namespace ostrel
