#pragma once

#include <QString>

#include <chrono>
#include <memory>

struct AVFormatContext;
struct AVStream;

namespace ostrel::MediaOpen {

// The one way the import opens a video or audio file with FFmpeg: only a regular file (opened through
// RegularFile and handed over by its link name, so a path is never taken as a network address, a device
// or a FIFO), only the file protocol, only the demuxers of real media containers, and every blocking
// open and read checks a deadline. Thread-safe; no state.

using Clock = std::chrono::steady_clock;

// The moment FFmpeg is told to give up. FFmpeg keeps a pointer to it for the life of the opened
// context, so it must outlive the context.
struct Deadline {
    Clock::time_point end;
    bool passed() const { return Clock::now() > end; }
};

struct FormatCloser {
    void operator()(AVFormatContext* ctx) const;
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;

// The opened container, its streams not yet read; null when the file is not a regular file or not one
// of the accepted containers.
FormatPtr open(const QString& path, const Deadline& deadline);
// Reads the stream information (decoding a little where the container doesn't say); false when FFmpeg
// could neither read it nor find any stream.
bool readStreams(AVFormatContext* ctx);

// Whether one of the accepted demuxers claims the extension (lower case, no dot) or the MIME type.
bool demuxes(const QString& ext, const QString& mimeType);

// The container's duration in seconds, at most that of its longest stream when every stream knows its
// own; 0 when unknown or not finite.
double durationOf(const AVFormatContext* ctx);
// The rotation the stream's display matrix asks for, in degrees counter-clockwise; 0 without one.
double displayRotation(const AVStream* stream);

} // namespace ostrel::MediaOpen
