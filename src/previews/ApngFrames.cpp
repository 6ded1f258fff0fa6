/*
 * Recognises animated PNGs by their chunk order and decodes their frames one after another through
 * FFmpeg. Opening first checks the signature and chunks, then builds demuxer, codec, packet and
 * frame inside a Parts object, which the decoder takes over once every step has succeeded. A
 * request for a frame goes through decodeNext, which feeds packets to the codec until a picture
 * comes out; skip stops there, while next also scales and converts it. The reading position and
 * the draining and ended flags live in Parts, so each call continues where the previous one
 * stopped.
 */
#include "previews/ApngFrames.h"

#include "import/ImageSource.h"
#include "import/RegularFile.h"

#include <QFile>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <optional>

namespace ostrel {

namespace {

// Each byte is widened before the shift, so a first byte of 0x80 or more does not overflow a
// signed int. The bytes 00 00 01 02 give 258.
quint32 bigEndian32(const uchar* p) {
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
}

// Shrinks the longer side to maxPixel and keeps the proportions; smaller sizes come back
// unchanged. For 1000 by 3 with a limit of 100 the scale is 0.1, the height 0.3 + 0.5 truncates to
// 0, and the lower bound of 1 makes the result 100 by 1.
QSize apngBoundedSize(QSize size, int maxPixel) {
    const int longest = std::max(size.width(), size.height());
    if (longest <= maxPixel || longest <= 0) return size;
    const double scale = double(maxPixel) / double(longest);
    return QSize(std::max(1, int(size.width() * scale + 0.5)), std::max(1, int(size.height() * scale + 0.5)));
}

} // namespace

// Rewinds the device itself but leaves it wherever the walk stopped, so a caller that reads on has
// to seek first.
bool isAnimatedPng(QIODevice& in) {
    if (!in.isOpen() || in.isSequential() || !in.seek(0)) return false;
    if (in.read(8) != QByteArrayView("\x89PNG\r\n\x1a\n", 8)) return false;
    uchar header[8];
    // The animation control chunk must come before the first image data; anything after it is ignored.
    while (in.read(reinterpret_cast<char*>(header), 8) == 8) {
        const QByteArrayView type(reinterpret_cast<const char*>(header + 4), 4);
        if (type == "acTL") return true;
        if (type == "IDAT" || type == "IEND") return false;
        const qint64 length = qint64(bigEndian32(header));
        // The position is just past the 8-byte header, so the data length plus the 4-byte checksum
        // leads to the next chunk: a 13-byte chunk starting at 8 has its data at 16 and its
        // successor at 33. A length beyond the bytes left ends the walk.
        if (length > in.size() - in.pos() || !in.seek(in.pos() + length + 4)) return false;
    }
    return false;
}

bool isAnimatedPngFile(const QString& path) {
    // Never a FIFO or device named like an image: opening one would block the decode thread.
    const std::optional<RegularFile> file = RegularFile::open(path);
    if (!file) return false;
    const std::unique_ptr<QFile> reader = file->reader();
    return reader && isAnimatedPng(*reader);
}

// Pointers start out null and the release functions accept null, so open can return after any step
// and whatever exists by then is freed.
struct ApngFrameDecoder::Parts {
    std::optional<RegularFile> file; // kept open so the descriptor FFmpeg was handed stays this file
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* scaler = nullptr;
    int stream = -1;
    int maxPixel = 1;
    // Set once the demuxer yields no more packets; the codec may still hold finished frames.
    bool draining = false;
    bool ended = false;

    // Members are destroyed after this body, so the file stays open until the format context
    // reading through it is closed.
    ~Parts() {
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};

ApngFrameDecoder::ApngFrameDecoder(std::unique_ptr<Parts> parts) : d(std::move(parts)) {}

ApngFrameDecoder::~ApngFrameDecoder() = default;

std::unique_ptr<ApngFrameDecoder> ApngFrameDecoder::open(const QString& path, int maxPixel) {
    auto parts = std::make_unique<Parts>();
    parts->maxPixel = std::max(maxPixel, 1);
    parts->file = RegularFile::open(path);
    if (!parts->file) return nullptr;
    {
        std::unique_ptr<QFile> sniff = parts->file->reader();
        if (!sniff || !isAnimatedPng(*sniff)) return nullptr;
    }
    // Only the file protocol and only the APNG demuxer: the name is a link to the checked descriptor.
    const QByteArray url = "file:" + QFile::encodeName(parts->file->linkPath());
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", "apng", 0);
    const AVInputFormat* apng = av_find_input_format("apng");
    // On failure FFmpeg frees the context and leaves the pointer null. Options it did not consume
    // stay in the dictionary, which is why that is freed either way.
    const int opened = apng ? avformat_open_input(&parts->format, url.constData(), apng, &options) : -1;
    av_dict_free(&options);
    if (opened < 0) return nullptr;

    parts->stream = av_find_best_stream(parts->format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (parts->stream < 0) return nullptr;
    const AVCodecParameters* params = parts->format->streams[parts->stream]->codecpar;
    if (params->codec_id != AV_CODEC_ID_APNG || params->width <= 0 || params->height <= 0 ||
        qint64(params->width) * params->height > ImageSource::maxDecodePixels)
        return nullptr;
    const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_APNG);
    if (!decoder) return nullptr;
    parts->codec = avcodec_alloc_context3(decoder);
    if (!parts->codec || avcodec_parameters_to_context(parts->codec, params) < 0) return nullptr;
    parts->codec->thread_count = 1;
    // Applies the same limit inside the codec, for sizes it meets while decoding.
    parts->codec->max_pixels = ImageSource::maxDecodePixels;
    if (avcodec_open2(parts->codec, decoder, nullptr) < 0) return nullptr;
    parts->packet = av_packet_alloc();
    parts->frame = av_frame_alloc();
    if (!parts->packet || !parts->frame) return nullptr;
    return std::unique_ptr<ApngFrameDecoder>(new ApngFrameDecoder(std::move(parts)));
}

QSize ApngFrameDecoder::canvasSize() const {
    return QSize(d->codec->width, d->codec->height);
}

bool ApngFrameDecoder::decodeNext() {
    while (!d->ended) {
        const int received = avcodec_receive_frame(d->codec, d->frame);
        if (received == 0) return true;
        if (received != AVERROR(EAGAIN)) {
            d->ended = true;
            break;
        }
        // The codec wants input although the flush was already sent. Nothing more can be supplied,
        // so without this stop the loop would not end.
        if (d->draining) {
            d->ended = true;
            break;
        }
        const int read = av_read_frame(d->format, d->packet);
        // A read error is treated like the end of the file: the null packet tells the codec to
        // hand out what it still holds.
        if (read < 0) {
            d->draining = true;
            avcodec_send_packet(d->codec, nullptr);
            continue;
        }
        if (d->packet->stream_index == d->stream) {
            // A damaged frame is refused by the decoder: the frames after it may still decode.
            avcodec_send_packet(d->codec, d->packet);
        }
        // Drops this reference before the packet is reused for the next read, also for packets of
        // other streams.
        av_packet_unref(d->packet);
    }
    return false;
}

bool ApngFrameDecoder::skip() {
    return decodeNext();
}

QImage ApngFrameDecoder::next() {
    if (!decodeNext()) return {};
    const AVFrame* frame = d->frame;
    if (frame->width <= 0 || frame->height <= 0 ||
        qint64(frame->width) * frame->height > ImageSource::maxDecodePixels)
        return {};
    const QSize target = apngBoundedSize(QSize(frame->width, frame->height), d->maxPixel);
    // Reuses the scaler while sizes and format stay the same, and otherwise replaces it, freeing
    // the old one.
    d->scaler = sws_getCachedContext(d->scaler, frame->width, frame->height, AVPixelFormat(frame->format),
                                     target.width(), target.height(), AV_PIX_FMT_RGBA, SWS_AREA, nullptr,
                                     nullptr, nullptr);
    if (!d->scaler) return {};
    QImage image(target, QImage::Format_RGBA8888);
    if (image.isNull()) return {};
    uint8_t* planes[4] = {image.bits(), nullptr, nullptr, nullptr};
    int strides[4] = {int(image.bytesPerLine()), 0, 0, 0};
    if (sws_scale(d->scaler, frame->data, frame->linesize, 0, frame->height, planes, strides) <= 0) return {};
    // Premultiplied once here, so drawing each frame at display rate needs no conversion.
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace ostrel
