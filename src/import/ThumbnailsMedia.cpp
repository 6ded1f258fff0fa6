// Video frames and audio waveforms through FFmpeg's libraries.
#include "import/ImageSource.h"
#include "import/MediaOpen.h"
#include "import/Thumbnails.h"

#include <QPainter>
#include <QTransform>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <chrono>
#include <cmath>
#include <memory>

namespace ostrel::ImportService {
namespace {

// Bounds how far the video loop decodes towards its target. The count is compared between packets,
// so frames drained together can carry it slightly past the limit.
constexpr int maxDecodedFrames = 900;

// The FFmpeg free functions take the address of a pointer so that they can null it. Here they null
// the parameter, which is enough because unique_ptr drops its own copy.
struct CodecCloser {
    void operator()(AVCodecContext* ctx) const { avcodec_free_context(&ctx); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using CodecPtr = std::unique_ptr<AVCodecContext, CodecCloser>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

using MediaOpen::Deadline;
using MediaOpen::FormatPtr;

// A container we accept with its streams read; every read checks the deadline, so a file that makes the
// demuxer spin cannot hold the import.
FormatPtr openMedia(const QString& path, const Deadline& deadline) {
    FormatPtr format = MediaOpen::open(path, deadline);
    if (!format || !MediaOpen::readStreams(format.get())) return nullptr;
    return format;
}

// Returns null when no decoder exists or when any setup step fails. The video path turns that into
// an error, the audio path into the flat line.
CodecPtr openDecoder(const AVStream* stream) {
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) return nullptr;
    CodecPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx || avcodec_parameters_to_context(ctx.get(), stream->codecpar) < 0) return nullptr;
    // A stream that declares a huge picture is refused by the decoder instead of allocating it.
    ctx->max_pixels = ImageSource::maxDecodePixels;
    // Zero lets FFmpeg pick the thread count. Threaded decoders may hand frames out late, which is
    // one reason both callers flush the decoder at the end of the file.
    ctx->thread_count = 0;
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return nullptr;
    return ctx;
}

IngestError badVideo(const QString& why) {
    return IngestError(IngestError::Kind::badImage, why);
}

// The frame scaled (before turning) so that its upright form fits `box` × `box`, as RGBA.
QImage toImage(const AVFrame* frame, int quarterTurns, int box) {
    const int w = frame->width;
    const int h = frame->height;
    // The decoded frame is measured again because its size can differ from what the stream
    // declared. The product is taken in 64 bits so that large sides cannot overflow an int.
    if (w <= 0 || h <= 0 || qint64(w) * h > ImageSource::maxDecodePixels) return {};
    // The cap at 1.0 means small pictures are never enlarged. With a box of 1400, 2800 × 2100
    // gives a scale of 0.5 and 1400 × 1050. The longer side decides, so a later quarter turn still
    // fits the square box.
    const double scale = std::min(1.0, double(box) / std::max(w, h));
    // Rounding may reach zero for extreme shapes: 5000 × 1 scales by 0.28, and the height of 0.28
    // rounds to 0 and is raised to 1.
    const int tw = std::max(1, int(std::lround(w * scale)));
    const int th = std::max(1, int(std::lround(h * scale)));
    SwsContext* sws = sws_getContext(w, h, AVPixelFormat(frame->format), tw, th, AV_PIX_FMT_RGBA, SWS_BICUBIC,
                                     nullptr, nullptr, nullptr);
    if (!sws) return {};
    QImage image(tw, th, QImage::Format_RGBA8888);
    if (image.isNull()) {
        sws_freeContext(sws);
        return {};
    }
    uint8_t* dst[4] = {image.bits(), nullptr, nullptr, nullptr};
    // The stride is taken from the QImage so that sws_scale puts each row where QImage will look
    // for it.
    int dstStride[4] = {int(image.bytesPerLine()), 0, 0, 0};
    sws_scale(sws, frame->data, frame->linesize, 0, h, dst, dstStride);
    sws_freeContext(sws);
    // QTransform turns clockwise for positive angles because y points down in images. An odd
    // number of turns swaps the width and height of the result.
    if (quarterTurns % 4 != 0) image = image.transformed(QTransform().rotate(90.0 * quarterTurns));
    return image;
}

} // namespace

// Seeks to about a tenth of the running time, decodes forward to that point and writes the frame
// as a PNG. It returns the upright size of the video and its duration, not the size of the PNG.
ThumbnailResult makeVideoThumbnail(const QString& path, const QString& destination,
                                   std::chrono::milliseconds deadlineAfter) {
    // The end time is fixed before the file is opened, so opening, probing and decoding share one
    // allowance.
    const Deadline deadline{MediaOpen::Clock::now() + deadlineAfter};
    FormatPtr format = openMedia(path, deadline);
    if (!format) throw badVideo(QStringLiteral("not a readable video"));
    const double d = MediaOpen::durationOf(format.get());
    const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) throw badVideo(QStringLiteral("the file has no video track"));
    AVStream* stream = format->streams[index];
    const AVCodecParameters* par = stream->codecpar;
    if (par->width <= 0 || par->height <= 0 ||
        qint64(par->width) * par->height > ImageSource::maxDecodePixels)
        throw badVideo(QStringLiteral("the video’s picture size is not usable"));
    CodecPtr decoder = openDecoder(stream);
    if (!decoder) throw badVideo(QStringLiteral("no decoder for this video"));

    // Clockwise quarter turns that make the picture upright.
    const int quarterTurns = int(((-std::lround(MediaOpen::displayRotation(stream) / 90.0)) % 4 + 4) % 4);

    int64_t target = 0;
    if (d > 0) {
        const double seconds = d * 0.1;
        // A 60-second video aims at 6 s, which is 6000000 in AV_TIME_BASE units and 540000 ticks
        // in a 1/90000 time base. Frame timestamps are in the stream's own units, so the later
        // comparison needs this conversion.
        target = av_rescale_q(int64_t(seconds * AV_TIME_BASE), AV_TIME_BASE_Q, stream->time_base);
        // Streams need not begin at timestamp zero, so the target is shifted by the stream's own
        // start.
        if (stream->start_time != AV_NOPTS_VALUE) target += stream->start_time;
        // The backward flag lands on a keyframe at or before the target, where decoding can begin;
        // drain then covers the rest of the distance. If the seek fails, a target of 0 makes drain
        // accept the first frame it gets.
        if (av_seek_frame(format.get(), index, target, AVSEEK_FLAG_BACKWARD) < 0) {
            av_seek_frame(format.get(), index, 0, AVSEEK_FLAG_BACKWARD);
            target = 0;
        }
    }

    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    FramePtr kept(av_frame_alloc());
    if (!packet || !frame || !kept)
        throw IngestError(IngestError::Kind::write, QStringLiteral("out of memory"));
    bool haveFrame = false;
    bool reachedTarget = false;
    int decoded = 0;
    // Each decoded frame replaces the kept one until the target is reached. If the file, the frame
    // limit or the deadline ends first, the latest frame decoded is still there to use.
    auto drain = [&] {
        while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
            ++decoded;
            // av_frame_move_ref overwrites its destination without releasing it, so the previous
            // picture must be dropped first or its buffers would leak.
            av_frame_unref(kept.get());
            av_frame_move_ref(kept.get(), frame.get());
            haveFrame = true;
            const int64_t pts = kept->best_effort_timestamp;
            // A frame without a timestamp cannot be compared with the target, so it is accepted at
            // once.
            if (target == 0 || pts == AV_NOPTS_VALUE || pts >= target) reachedTarget = true;
            if (reachedTarget) return;
        }
    };
    bool eof = false;
    while (!reachedTarget && decoded < maxDecodedFrames && !deadline.passed()) {
        const int read = av_read_frame(format.get(), packet.get());
        if (read < 0) {
            // The null packet puts the decoder into flushing, which releases frames it still
            // holds. A read error takes the same path as the end of the file.
            if (!eof) avcodec_send_packet(decoder.get(), nullptr);
            eof = true;
            drain();
            break;
        }
        if (packet->stream_index == index) {
            // The result is ignored, so a packet the decoder rejects does not end the search.
            // Draining after each packet makes room for the next one.
            avcodec_send_packet(decoder.get(), packet.get());
            drain();
        }
        av_packet_unref(packet.get());
    }
    if (!haveFrame) throw badVideo(QStringLiteral("no frame could be decoded"));
    const QImage image = toImage(kept.get(), quarterTurns, 1400);
    if (image.isNull()) throw badVideo(QStringLiteral("the frame can’t be converted"));
    writePNG(image, destination);

    // The declared size is reported, swapped when the picture is turned. A displayRotation of -90
    // gives one quarter turn, so a 1920 × 1080 stream is returned as 1080 × 1920.
    int w = par->width;
    int h = par->height;
    if (quarterTurns % 2 != 0) std::swap(w, h);
    if (w <= 0 || h <= 0) {
        w = image.width();
        h = image.height();
    }
    return {w, h, d};
}

namespace {

// One frame's samples as signed 16-bit magnitudes, channels interleaved in stored order.
template <class Add> void addMagnitudes(const AVFrame* frame, int channels, Add&& add) {
    const auto format = AVSampleFormat(frame->format);
    const bool planar = av_sample_fmt_is_planar(format);
    const int n = frame->nb_samples;
    auto sample16 = [&](int i, int c) -> int32_t {
        // Planar audio keeps one plane per channel; packed audio keeps all channels in plane 0. In
        // packed stereo, sample 10 of channel 1 is at 10 * 2 + 1 = 21.
        const int plane = planar ? c : 0;
        const int at = planar ? i : i * channels + c;
        // extended_data covers all planes, whereas the frame's data array has a fixed size that
        // planar audio with many channels can exceed.
        const uint8_t* data = frame->extended_data[plane];
        switch (av_get_packed_sample_fmt(format)) {
        case AV_SAMPLE_FMT_U8:
            // Unsigned 8-bit audio rests at 128, so 128 becomes 0, 0 becomes -32768 and 255
            // becomes 32512.
            return (int32_t(data[at]) - 128) * 256;
        case AV_SAMPLE_FMT_S16:
            return reinterpret_cast<const int16_t*>(data)[at];
        case AV_SAMPLE_FMT_S32:
            return reinterpret_cast<const int32_t*>(data)[at] >> 16;
        case AV_SAMPLE_FMT_S64:
            return int32_t(reinterpret_cast<const int64_t*>(data)[at] >> 48);
        case AV_SAMPLE_FMT_FLT: {
            const float v = reinterpret_cast<const float*>(data)[at];
            // Infinities and NaN count as silence, and other values are clamped before scaling, so
            // lround always gets a number that fits.
            return std::isfinite(v) ? int32_t(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f)) : 0;
        }
        case AV_SAMPLE_FMT_DBL: {
            const double v = reinterpret_cast<const double*>(data)[at];
            return std::isfinite(v) ? int32_t(std::lround(std::clamp(v, -1.0, 1.0) * 32767.0)) : 0;
        }
        default:
            return 0;
        }
    };
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c) {
            // Working in 32 bits lets -32768 be negated to 32768, which a 16-bit value could not
            // hold. The callback therefore receives 0 to 32768.
            const int32_t s = std::clamp(sample16(i, c), -32768, 32767);
            add(s < 0 ? -s : s);
        }
}

} // namespace

// Reduces the decoded samples to peak levels and draws them as bars around a centre line. Levels
// stay empty if the file, its audio stream or its decoder cannot be opened, and drawing goes on
// regardless.
ThumbnailResult makeAudioThumbnail(const QString& path, const QString& destination,
                                   std::chrono::milliseconds deadlineAfter) {
    const Deadline deadline{MediaOpen::Clock::now() + deadlineAfter};
    double d = 0;
    std::vector<float> levels;
    // Unreadable audio is not an error: it gets the flat line. A recording longer than the deadline
    // allows to decode gets the bars of the part that was read.
    if (FormatPtr format = openMedia(path, deadline)) {
        // Read before the decoder is tried, so the duration is returned even when the audio cannot
        // be decoded.
        d = MediaOpen::durationOf(format.get());
        const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        CodecPtr decoder = index >= 0 ? openDecoder(format->streams[index]) : nullptr;
        PacketPtr packet(av_packet_alloc());
        FramePtr frame(av_frame_alloc());
        if (decoder && packet && frame) {
            WaveformPeaks peaks(65536);
            const int channels = std::max(1, decoder->ch_layout.nb_channels);
            auto add = [&](int32_t m) { peaks.add(m); };
            auto drain = [&] {
                while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
                    addMagnitudes(frame.get(),
                                  frame->ch_layout.nb_channels > 0 ? frame->ch_layout.nb_channels : channels,
                                  add);
                    av_frame_unref(frame.get());
                }
            };
            // When the deadline ends this loop, the decoder is not flushed and the bars come from
            // the samples gathered so far.
            while (!deadline.passed()) {
                if (av_read_frame(format.get(), packet.get()) < 0) {
                    avcodec_send_packet(decoder.get(), nullptr);
                    drain();
                    break;
                }
                if (packet->stream_index == index && avcodec_send_packet(decoder.get(), packet.get()) >= 0)
                    drain();
                av_packet_unref(packet.get());
            }
            levels = peaks.buckets(220);
        }
    }

    constexpr int width = 1200;
    constexpr int height = 360;
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) throw IngestError(IngestError::Kind::write, QStringLiteral("no bitmap"));
    image.fill(QColor::fromRgbF(0.10f, 0.12f, 0.15f, 1.0f));
    {
        // The inner block ends the painter before the image is written out.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor bar = QColor::fromRgbF(0.18f, 0.39f, 0.53f, 1.0f);
        if (levels.empty()) {
            painter.fillRect(QRectF(0, 179, width, 2), bar);
        } else {
            // With 220 levels a step is about 5.45 pixels: the bar takes 70 percent of it and 15
            // percent stays free on each side.
            const double step = double(width) / double(levels.size());
            for (size_t i = 0; i < levels.size(); ++i) {
                // A level of 1.0 gives a bar 324 high, from y = 18 to y = 342. The minimum of 2
                // keeps silent stretches as thick as the flat line.
                const double h = std::max(double(levels[i]) * height * 0.9, 2.0);
                painter.fillRect(QRectF(double(i) * step + 0.15 * step, 180 - h / 2, 0.7 * step, h), bar);
            }
        }
    }
    writePNG(image, destination);
    // The size returned is that of the drawn canvas, since audio has none of its own.
    return {width, height, d};
}

} // namespace ostrel::ImportService
