#include "import/MediaOpen.h"

#include "import/ImageSource.h"
#include "import/RegularFile.h"

#include <QFile>
#include <QSet>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/display.h>
}

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace ostrel::MediaOpen {
namespace {

// The demuxers of real audio and video containers and streams. Playlists, manifests, concatenation
// lists, image sequences and text formats are left out: they name other files (an HLS playlist saved as
// ".mp4" would make FFmpeg open whatever local files it lists) or are not media at all. A demuxer with
// several names ("mov,mp4,m4a,…") is accepted by any one of them.
constexpr const char* containerDemuxers =
    "mov,matroska,avi,flv,mpegts,mpeg,mpegvideo,m4v,asf,ogg,rm,nut,mxf,dv,gxf,ivf,h264,hevc,smk,mtv,"
    "wav,w64,aiff,caf,mp3,aac,flac,ac3,eac3,dts,dtshd,truehd,mlp,amr,amrnb,amrwb,ape,wv,tta,tak,mpc,mpc8,"
    "au,voc,shn,oma,dsf,xwma,iff,sox";

int interrupt(void* opaque) {
    return static_cast<const Deadline*>(opaque)->passed() ? 1 : 0;
}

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

} // namespace

void FormatCloser::operator()(AVFormatContext* ctx) const {
    avformat_close_input(&ctx);
}

FormatPtr open(const QString& path, const Deadline& deadline) {
    // FFmpeg opens the file again by the name of the descriptor checked here, so what was checked is
    // what it reads; its own descriptor keeps the file once this one closes.
    const std::optional<RegularFile> file = RegularFile::open(path);
    if (!file) return nullptr;
    const QByteArray url = "file:" + QFile::encodeName(file->linkPath());
    AVFormatContext* ctx = avformat_alloc_context();
    if (!ctx) return nullptr;
    ctx->interrupt_callback.callback = &interrupt;
    ctx->interrupt_callback.opaque = const_cast<Deadline*>(&deadline);
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", containerDemuxers, 0);
    const int opened = avformat_open_input(&ctx, url.constData(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) return nullptr; // avformat_open_input freed the context
    return FormatPtr(ctx);
}

bool readStreams(AVFormatContext* ctx) {
    // Reading the stream information decodes a little of each stream; those decoders get the same
    // picture limit as ours, so a stream declaring a huge picture is refused before it is allocated.
    std::vector<AVDictionary*> options(ctx->nb_streams, nullptr);
    const QByteArray maxPixels = QByteArray::number(ImageSource::maxDecodePixels);
    for (AVDictionary*& o : options)
        av_dict_set(&o, "max_pixels", maxPixels.constData(), 0);
    const int read = avformat_find_stream_info(ctx, options.empty() ? nullptr : options.data());
    for (AVDictionary*& o : options)
        av_dict_free(&o);
    return read >= 0 || ctx->nb_streams > 0;
}

bool demuxes(const QString& ext, const QString& mimeType) {
    const Names& names = demuxerNames();
    return names.extensions.contains(ext.toLower()) || names.mimeTypes.contains(mimeType.toLower());
}

double durationOf(const AVFormatContext* ctx) {
    if (ctx->duration == AV_NOPTS_VALUE || ctx->duration <= 0) return 0;
    const double seconds = double(ctx->duration) / AV_TIME_BASE;
    if (!std::isfinite(seconds)) return 0;
    // A container header may declare any length (a movie header of 136 years over two seconds of
    // samples). Where every stream knows its own length from its sample table, the file is no longer
    // than its longest stream.
    double longest = 0;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream* stream = ctx->streams[i];
        if (stream->duration == AV_NOPTS_VALUE || stream->duration <= 0 || stream->time_base.num <= 0 ||
            stream->time_base.den <= 0)
            return seconds;
        longest = std::max(longest, double(stream->duration) * av_q2d(stream->time_base));
    }
    return ctx->nb_streams > 0 && std::isfinite(longest) && longest < seconds ? longest : seconds;
}

double displayRotation(const AVStream* stream) {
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

} // namespace ostrel::MediaOpen
