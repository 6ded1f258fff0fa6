#include "import/MediaProbe.h"

#include "import/RegularFile.h"

#include <QFile>
#include <QSet>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/display.h>
}

#include <chrono>
#include <cmath>

namespace ostrel {
namespace {

// The demuxers of real audio and video containers and streams. Playlists, manifests, concatenation
// lists, image sequences and text formats are left out: they name other files (an HLS playlist saved as
// ".mp4" would make FFmpeg open whatever local files it lists) or are not media at all.
constexpr const char* containerDemuxers =
    "mov,matroska,avi,flv,mpegts,mpeg,mpegvideo,m4v,asf,ogg,rm,nut,mxf,dv,gxf,ivf,h264,hevc,"
    "wav,w64,aiff,caf,mp3,aac,flac,ac3,eac3,dts,dtshd,truehd,mlp,amr,amrnb,amrwb,ape,wv,tta,tak,mpc,mpc8,"
    "au,voc,shn,oma,dsf,xwma";

// How long one probe may spend opening and reading before FFmpeg is told to give up.
constexpr auto probeDeadline = std::chrono::seconds(10);

struct Names {
    QSet<QString> extensions;
    QSet<QString> mimeTypes;
};

const Names& demuxerNames() {
    static const Names names = [] {
        Names n;
        void* opaque = nullptr;
        while (const AVInputFormat* format = av_demuxer_iterate(&opaque)) {
            if (av_match_list(format->name, containerDemuxers, ',') <= 0) continue;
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
    // Only regular files, opened by FFmpeg through the name of the descriptor checked here: a path must
    // never be taken as a network address, a device or a FIFO.
    const std::optional<RegularFile> file = RegularFile::open(path);
    if (!file) return std::nullopt;
    const QByteArray url = "file:" + QFile::encodeName(file->linkPath());
    AVFormatContext* ctx = avformat_alloc_context();
    if (!ctx) return std::nullopt;
    // FFmpeg calls this during every blocking open and read; past the deadline it gives up.
    using Clock = std::chrono::steady_clock;
    Clock::time_point deadline = Clock::now() + probeDeadline;
    ctx->interrupt_callback.callback = [](void* opaque) {
        return Clock::now() > *static_cast<Clock::time_point*>(opaque) ? 1 : 0;
    };
    ctx->interrupt_callback.opaque = &deadline;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", containerDemuxers, 0);
    const int opened = avformat_open_input(&ctx, url.constData(), nullptr, &options); // frees ctx on failure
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
