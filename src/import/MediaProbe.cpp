#include "import/MediaProbe.h"

#include <QFile>
#include <QSet>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include <cmath>

namespace ostrel {
namespace {

struct Names {
    QSet<QString> extensions;
    QSet<QString> mimeTypes;
};

const Names& demuxerNames() {
    static const Names names = [] {
        Names n;
        void* opaque = nullptr;
        while (const AVInputFormat* format = av_demuxer_iterate(&opaque)) {
            if (format->extensions)
                for (const QString& e :
                     QString::fromLatin1(format->extensions).split(u',', Qt::SkipEmptyParts))
                    n.extensions.insert(e.trimmed().toLower());
            if (format->mime_type)
                for (const QString& m :
                     QString::fromLatin1(format->mime_type).split(u',', Qt::SkipEmptyParts))
                    n.mimeTypes.insert(m.trimmed().toLower());
        }
        return n;
    }();
    return names;
}

// The rotation a stream's display matrix asks for, in degrees.
double rotationOf(const AVStream* stream) {
    // Deprecated in later FFmpeg releases in favour of codec side data; still the way in 5.1.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    size_t size = 0;
    const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
#pragma GCC diagnostic pop
    if (!matrix || size < 9 * sizeof(int32_t)) return 0;
    const double degrees = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    return std::isfinite(degrees) ? degrees : 0;
}

} // namespace

std::optional<MediaFacts> MediaProbe::probe(const QString& path) {
    AVFormatContext* ctx = nullptr;
    // Only plain files: a path must never be taken as a network address or a device by FFmpeg.
    const QByteArray url = "file:" + QFile::encodeName(path);
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int opened = avformat_open_input(&ctx, url.constData(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) return std::nullopt;
    MediaFacts facts;
    if (avformat_find_stream_info(ctx, nullptr) >= 0 || ctx->nb_streams > 0) {
        if (ctx->duration != AV_NOPTS_VALUE && ctx->duration > 0) {
            const double seconds = double(ctx->duration) / AV_TIME_BASE;
            if (std::isfinite(seconds)) facts.duration = seconds;
        }
        for (unsigned i = 0; i < ctx->nb_streams; ++i) {
            const AVStream* stream = ctx->streams[i];
            const AVCodecParameters* par = stream->codecpar;
            if (par->codec_type == AVMEDIA_TYPE_AUDIO) facts.hasAudio = true;
            if (par->codec_type != AVMEDIA_TYPE_VIDEO || (stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
                continue;
            if (facts.hasVideo) continue;
            facts.hasVideo = true;
            int w = par->width;
            int h = par->height;
            const long quarterTurns = std::lround(rotationOf(stream) / 90.0);
            if (quarterTurns % 2 != 0) std::swap(w, h);
            if (w > 0 && h > 0) facts.videoSize = QSize(w, h);
        }
    }
    avformat_close_input(&ctx);
    return facts;
}

bool MediaProbe::demuxes(const QString& ext, const QString& mimeType) {
    const Names& names = demuxerNames();
    return names.extensions.contains(ext.toLower()) || names.mimeTypes.contains(mimeType.toLower());
}

} // namespace ostrel
