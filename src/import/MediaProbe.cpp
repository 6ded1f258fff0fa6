/*
 * Gathers a media file's duration, track kinds and picture size from its stream headers, with
 * MediaOpen doing the opening and reading under one shared deadline.
 */
#include "import/MediaProbe.h"

#include "import/MediaOpen.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <chrono>
#include <cmath>
#include <utility>

namespace ostrel {
namespace {

// How long one probe may spend opening and reading before FFmpeg is told to give up.
constexpr auto probeDeadline = std::chrono::seconds(10);

} // namespace

std::optional<MediaFacts> MediaProbe::probe(const QString& path) {
    // Declared before the context so that it is destroyed after it: FFmpeg keeps a pointer to it.
    const MediaOpen::Deadline deadline{MediaOpen::Clock::now() + probeDeadline};
    const MediaOpen::FormatPtr format = MediaOpen::open(path, deadline);
    if (!format) return std::nullopt;
    AVFormatContext* ctx = format.get();
    MediaFacts facts;
    // If this fails, the facts keep their defaults; none is returned only when opening fails.
    if (MediaOpen::readStreams(ctx)) {
        facts.duration = MediaOpen::durationOf(ctx);
        for (unsigned i = 0; i < ctx->nb_streams; ++i) {
            const AVStream* stream = ctx->streams[i];
            const AVCodecParameters* par = stream->codecpar;
            if (par->codec_type == AVMEDIA_TYPE_AUDIO) facts.hasAudio = true;
            // Cover art is stored as a video stream; counting it would make a song with a cover a
            // video.
            if (par->codec_type != AVMEDIA_TYPE_VIDEO || (stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
                continue;
            if (facts.hasVideo) continue;
            facts.hasVideo = true;
            int w = par->width;
            int h = par->height;
            // At 90 or -90 degrees the quotient is odd, so 1920x1080 becomes 1080x1920; 180 gives
            // 2 and no swap.
            const long quarterTurns = std::lround(MediaOpen::displayRotation(stream) / 90.0);
            if (quarterTurns % 2 != 0) std::swap(w, h);
            if (w > 0 && h > 0) facts.videoSize = QSize(w, h);
        }
    }
    return facts;
}

bool MediaProbe::demuxes(const QString& ext, const QString& mimeType) {
    return MediaOpen::demuxes(ext, mimeType);
}

} // namespace ostrel
