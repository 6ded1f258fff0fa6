/*
 * Builds small media files for tests, either as bytes in memory or written to a given path, so
 * that no binary samples need to be kept. PNG chunks are framed by pngChunk and PDFs by
 * assemblePdf, while the WebP, Motion JPEG and MP3 writers hand encodeFile their settings and a
 * function that draws each frame. writeMovie runs the same FFmpeg sequence itself: open, write the
 * header, encode, flush, write the trailer. Encoders can be absent from the installed libraries,
 * which shows as an empty array from heic and false from the FFmpeg writers, so callers have to
 * check.
 */
#include "Fixtures.h"

#include <QBuffer>
#include <QFile>
#include <QImageWriter>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <libheif/heif.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include <cmath>
#include <stdexcept>

namespace ostrel::test {
namespace {

// The CRC-32 that PNG uses, worked a byte at a time from a table of 256 entries. The table is
// filled on the first call and kept for later ones.
quint32 crc32(const QByteArray& bytes) {
    static quint32 table[256];
    static bool ready = false;
    if (!ready) {
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
        ready = true;
    }
    // Starting from all ones and inverting at the end are both part of the PNG definition. Leave
    // out either and readers reject the chunk.
    quint32 c = 0xFFFFFFFFu;
    for (char ch : bytes)
        c = table[(c ^ quint8(ch)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Most significant byte first, the order PNG wants for its integers: 13 becomes 00 00 00 0D.
QByteArray be32(quint32 v) {
    QByteArray out(4, '\0');
    out[0] = char(v >> 24), out[1] = char(v >> 16), out[2] = char(v >> 8), out[3] = char(v);
    return out;
}

} // namespace

QByteArray png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray encoded(const QImage& image, const char* format, int quality) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The format is named explicitly because a buffer has no file extension from which the writer
    // could work it out.
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    writer.write(image);
    return bytes;
}

// The length counts the data alone, while the checksum covers the type and the data. An empty
// chunk is therefore 12 bytes: length, type and checksum, four each.
QByteArray pngChunk(const QByteArray& type, const QByteArray& data) {
    return be32(quint32(data.size())) + type + data + be32(crc32(type + data));
}

QByteArray pngWithChunks(const QImage& image, const std::vector<QByteArray>& chunks) {
    const QByteArray plain = png(image);
    // The 8 byte signature, then the header chunk: 12 bytes of framing and 13 of data, 33 in all.
    // The extra chunks go in here because IHDR has to stay first, and this puts them ahead of the
    // pixel data.
    const qsizetype afterIhdr = 8 + 12 + 13;
    QByteArray out = plain.left(afterIhdr);
    for (const QByteArray& chunk : chunks)
        out += chunk;
    return out + plain.mid(afterIhdr);
}

// A zero byte ends the keyword, so the keyword itself must not contain one. The text is copied
// unchanged and must already be Latin-1.
QByteArray tEXt(const QByteArray& keyword, const QByteArray& latin1Text) {
    return pngChunk("tEXt", keyword + '\0' + latin1Text);
}

QByteArray iTXt(const QByteArray& keyword, const QByteArray& utf8Text, bool compressed) {
    // After the keyword come the compression flag, the compression method, the language tag "en"
    // and an empty translated keyword. Only the flag depends on compressed: the text is appended
    // as passed, so a caller that sets it has to supply data that is already compressed.
    QByteArray data = keyword + '\0' + char(compressed ? 1 : 0) + '\0' + "en" + '\0' + "" + '\0';
    return pngChunk("iTXt", data + utf8Text);
}

// Makes a two-frame APNG from a plain 2 by 2 image, with the same compressed pixels in both
// frames. A reader that knows nothing of animation still sees an ordinary PNG.
QByteArray animatedPng() {
    const QByteArray plain = png(solid(2, 2, Qt::red));
    // Collect the IDAT payloads of the plain file to reuse as both frames.
    QByteArray idat;
    qsizetype pos = 8;
    QByteArray ihdr;
    // A chunk takes at least 12 bytes, so the loop stops once less than that remains.
    while (pos + 12 <= plain.size()) {
        // The casts matter where char is signed: a byte of 0x80 or more would otherwise be
        // sign-extended and spoil the length.
        const quint32 len = (quint8(plain[pos]) << 24) | (quint8(plain[pos + 1]) << 16) |
                            (quint8(plain[pos + 2]) << 8) | quint8(plain[pos + 3]);
        const QByteArray type = plain.mid(pos + 4, 4);
        if (type == "IHDR") ihdr = plain.mid(pos, 12 + len);
        // An encoder may split the pixel data over several IDAT chunks. Joined in order they form
        // one stream, which is what a frame needs.
        if (type == "IDAT") idat += plain.mid(pos + 8, len);
        pos += 12 + len;
    }
    auto fctl = [](quint32 seq) {
        // Sequence number, width, height and the two offsets, then a delay of 1/10 second and zero
        // for both the disposal and blend modes: 26 bytes.
        return be32(seq) + be32(2) + be32(2) + be32(0) + be32(0) + QByteArray("\x00\x01\x00\x0a\x00\x00", 6);
    };
    // Only the signature and the header are carried over, so other chunks the image writer may
    // have added are left out.
    QByteArray out = plain.left(8) + ihdr;
    // Two frames, and a play count of zero, which means loop for ever. It has to stand before the
    // first IDAT for the file to count as animated.
    out += pngChunk("acTL", be32(2) + be32(0));
    out += pngChunk("fcTL", fctl(0));
    out += pngChunk("IDAT", idat);
    out += pngChunk("fcTL", fctl(1));
    // Frame controls and frame data share one run of sequence numbers, so after 0 and 1 in the
    // controls this is 2. The first frame's pixels are in a normal IDAT, which carries no number.
    out += pngChunk("fdAT", be32(2) + idat);
    out += pngChunk("IEND", {});
    return out;
}

// Writes the blocks by hand, so each optional one can be present or absent on its own. With frames
// at 0 the result is a header and a trailer with no picture.
QByteArray gif(int frames, bool loopBlock, bool comment, bool xmp) {
    QByteArray out("GIF89a");
    out += QByteArray("\x01\x00\x01\x00\x80\x00\x00", 7); // 1×1, global table of 2 colours
    out += QByteArray("\x00\x00\x00\xff\xff\xff", 6);     // black, white
    // The lengths are passed explicitly because the literals contain zero bytes, at which a plain
    // C string would end. Here it is 3 bytes of introducer, 11 of name, 4 of sub-block and 1
    // terminator, 19 in all. The loop count of zero means for ever.
    if (loopBlock) out += QByteArray("\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    if (comment) out += QByteArray("\x21\xfe\x05hello\x00", 9);
    if (xmp) out += QByteArray("\x21\xff\x0bXMP DataXMP\x03<x>\x00", 19);
    for (int i = 0; i < frames; ++i) {
        // The delay is 10 hundredths of a second, low byte first, so each frame lasts 0.1 s.
        out += QByteArray("\x21\xf9\x04\x00\x0a\x00\x00\x00", 8); // graphic control
        out += QByteArray("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00", 15); // one pixel
    }
    out += char(0x3B);
    return out;
}

QByteArray jpeg(const QImage& image, int quality) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    writer.write(image);
    return bytes;
}

// Changes the file in place, and the prefix of a key decides which of the three metadata sets
// receives it. The file must already exist in a format Exiv2 can write, as Exiv2 reports failure
// by throwing.
void writeExif(const QString& path, const std::vector<std::pair<const char*, QString>>& tags) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    // Loads what the file already holds, so that writing back adds to it instead of replacing it.
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    for (const auto& [key, value] : tags) {
        if (QByteArray(key).startsWith("Iptc.")) {
            image->iptcData()[key] = value.toStdString();
        } else if (QByteArray(key).startsWith("Xmp.")) {
            image->xmpData()[key] = value.toStdString();
        } else if (QByteArray(key) == "Exif.Image.Orientation") {
            // Orientation is a 16-bit number in Exif, so it is assigned as one. Text that isn't a
            // number turns into 0.
            exif[key] = uint16_t(value.toUShort());
        } else {
            exif[key] = value.toStdString();
        }
    }
    // Until this call the tags exist only in memory.
    image->writeMetadata();
#pragma GCC diagnostic pop
}

QImage solid(int w, int h, QColor color) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

// Encodes through libheif and returns an empty array when the library has no HEVC encoder, so a
// test can tell that case apart and skip.
QByteArray heic(const QImage& source, const HeicEncoding& encoding) {
    heif_init(nullptr);
    if (!heif_have_encoder_for_format(heif_compression_HEVC)) return {};
    // Gives bytes in the order R, G, B, A, matching the interleaved layout of the image created
    // below.
    const QImage rgba = source.convertToFormat(QImage::Format_RGBA8888);
    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder);
    heif_encoder_set_lossy_quality(encoder, encoding.quality);
    heif_image* image = nullptr;
    heif_image_create(rgba.width(), rgba.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGBA, &image);
    heif_image_add_plane(image, heif_channel_interleaved, rgba.width(), rgba.height(), 8);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    // Copied row by row because the library may pad its rows: stride can be larger than width
    // times 4.
    for (int y = 0; y < rgba.height(); ++y)
        memcpy(plane + y * stride, rgba.constScanLine(y), size_t(rgba.width()) * 4);
    heif_encoding_options* options = heif_encoding_options_alloc();
    options->image_orientation = heif_orientation(encoding.orientation);
    options->save_alpha_channel = encoding.saveAlpha ? 1 : 0;
    heif_image_handle* handle = nullptr;
    heif_context_encode_image(ctx, image, encoder, options, &handle);
    heif_encoding_options_free(options);
    // The handle exists only once the image is encoded, and the file is written further down, so
    // this is the point where metadata can still be attached.
    if (encoding.addMetadata) encoding.addMetadata(ctx, handle);
    heif_image_handle_release(handle);
    heif_encoder_release(encoder);
    heif_image_release(image);
    QByteArray out;
    heif_writer writer{};
    writer.writer_api_version = 1;
    // The library hands over the finished file through this callback. The lambda captures nothing,
    // because it has to convert to a C function pointer, so the output array comes in as userdata.
    writer.write = [](heif_context*, const void* data, size_t size, void* userdata) {
        static_cast<QByteArray*>(userdata)->append(static_cast<const char*>(data), qsizetype(size));
        return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
    };
    heif_context_write(ctx, &writer, &out);
    heif_context_free(ctx);
    return out;
}

// Silent mono PCM at 16 bits. One second at 8000 Hz is 8000 samples and 16000 data bytes, and with
// the 44 byte header the file is 16044 bytes long.
QByteArray wav(double seconds, int rate) {
    const quint32 samples = quint32(seconds * rate);
    const quint32 dataSize = samples * 2;
    auto le32 = [](quint32 v) {
        const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
        return QByteArray(b, 4);
    };
    auto le16 = [](quint16 v) {
        const char b[2] = {char(v), char(v >> 8)};
        return QByteArray(b, 2);
    };
    // The RIFF size leaves out its own 8 bytes: 4 for WAVE, 24 for the format chunk and 8 for the
    // data chunk's header make 36. The byte rate is twice the sample rate because a sample takes 2
    // bytes.
    QByteArray out = "RIFF" + le32(36 + dataSize) + "WAVE" + "fmt " + le32(16) + le16(1) + le16(1) +
                     le32(quint32(rate)) + le32(quint32(rate) * 2) + le16(2) + le16(16) + "data" +
                     le32(dataSize);
    out += QByteArray(qsizetype(dataSize), '\0');
    return out;
}

// Writes a plain grey MPEG-4 video in an MP4 container at ten frames a second, so 20 frames last
// two seconds. Returns false as soon as a step it checks fails, but still frees what it had
// allocated.
bool writeMovie(const QString& path, int width, int height, int rotation, int frames) {
    const QByteArray file = QFile::encodeName(path);
    AVFormatContext* fmt = nullptr;
    if (avformat_alloc_output_context2(&fmt, nullptr, "mp4", file.constData()) < 0) return false;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    AVCodecContext* enc = codec ? avcodec_alloc_context3(codec) : nullptr;
    bool ok = enc != nullptr;
    AVStream* stream = ok ? avformat_new_stream(fmt, nullptr) : nullptr;
    ok = ok && stream;
    if (ok) {
        enc->width = width;
        enc->height = height;
        enc->pix_fmt = AV_PIX_FMT_YUV420P;
        enc->time_base = {1, 10};
        stream->time_base = {1, 10};
        // MP4 keeps the codec's setup data in the file header instead of in the packets. The flag
        // must be set before the encoder opens, and the parameters copied after, for that data to
        // reach the stream.
        if (fmt->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        ok = avcodec_open2(enc, codec, nullptr) >= 0 &&
             avcodec_parameters_from_context(stream->codecpar, enc) >= 0;
    }
    if (ok && rotation != 0) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        auto* matrix = reinterpret_cast<int32_t*>(
            av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, sizeof(int32_t) * 9));
#pragma GCC diagnostic pop
        // The pixels are not turned. The rotation is only a display matrix on the stream, attached
        // before the header is written so that the muxer sees it.
        if (matrix) av_display_rotation_set(matrix, rotation);
    }
    ok = ok && avio_open(&fmt->pb, file.constData(), AVIO_FLAG_WRITE) >= 0 &&
         avformat_write_header(fmt, nullptr) >= 0;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    auto drain = [&] {
        while (avcodec_receive_packet(enc, packet) == 0) {
            // The muxer may choose a finer time base than 1/10 when it writes the header, so
            // timestamps are converted. With 1/10240, for example, frame 3 gets 3072.
            av_packet_rescale_ts(packet, enc->time_base, stream->time_base);
            packet->stream_index = stream->index;
            av_interleaved_write_frame(fmt, packet);
        }
    };
    if (ok) {
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = width;
        frame->height = height;
        ok = av_frame_get_buffer(frame, 0) >= 0;
        for (int i = 0; ok && i < frames; ++i) {
            // The encoder may still hold a reference to the previous frame's buffer, and this
            // gives the frame its own copy in that case.
            av_frame_make_writable(frame);
            for (int plane = 0; plane < 3; ++plane)
                for (int y = 0; y < (plane ? height / 2 : height); ++y)
                    memset(frame->data[plane] + y * frame->linesize[plane], 128,
                           size_t(plane ? width / 2 : width));
            frame->pts = i;
            if (avcodec_send_frame(enc, frame) < 0) ok = false;
            drain();
        }
        // A null frame tells the encoder that no more will come. It then gives up the packets it
        // was holding back, which have to be written before the trailer.
        avcodec_send_frame(enc, nullptr);
        drain();
        ok = ok && av_write_trailer(fmt) >= 0;
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&enc);
    // Set only if the output file was opened, as an earlier failure leaves it null.
    if (fmt->pb) avio_closep(&fmt->pb);
    avformat_free_context(fmt);
    return ok;
}

namespace {

// Encodes `frames` frames with the named FFmpeg encoder into a file of the named container (none: the
// one the file's extension names). `setup`
// fills in the encoder's parameters before it opens; `fill` draws frame i into a writable frame of the
// encoder's format. False when this FFmpeg lacks the encoder or anything fails.
bool encodeFile(const QString& path, const char* muxer, const char* encoder,
                const std::function<void(AVCodecContext*)>& setup, int frames,
                const std::function<void(AVFrame*, int)>& fill) {
    const QByteArray file = QFile::encodeName(path);
    const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
    AVFormatContext* fmt = nullptr;
    // Checked before the output is opened, so a missing encoder leaves no file behind. A null
    // muxer lets FFmpeg choose the container from the path.
    if (!codec || avformat_alloc_output_context2(&fmt, nullptr, muxer, file.constData()) < 0) return false;
    AVCodecContext* enc = avcodec_alloc_context3(codec);
    AVStream* stream = enc ? avformat_new_stream(fmt, nullptr) : nullptr;
    bool ok = stream != nullptr;
    if (ok) {
        setup(enc);
        // setup has to choose the time base, because the stream copies it here.
        stream->time_base = enc->time_base;
        if (fmt->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        ok = avcodec_open2(enc, codec, nullptr) >= 0 &&
             avcodec_parameters_from_context(stream->codecpar, enc) >= 0 &&
             avio_open(&fmt->pb, file.constData(), AVIO_FLAG_WRITE) >= 0 &&
             avformat_write_header(fmt, nullptr) >= 0;
    }
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    auto drain = [&] {
        while (avcodec_receive_packet(enc, packet) == 0) {
            av_packet_rescale_ts(packet, enc->time_base, stream->time_base);
            packet->stream_index = stream->index;
            av_interleaved_write_frame(fmt, packet);
        }
    };
    if (ok) {
        if (enc->codec_type == AVMEDIA_TYPE_VIDEO) {
            frame->format = enc->pix_fmt;
            frame->width = enc->width;
            frame->height = enc->height;
        } else {
            frame->format = enc->sample_fmt;
            // The encoder sets its frame size when it opens, so this can't be read any earlier.
            // Zero means that it takes frames of varying length, and 1024 samples are used then.
            frame->nb_samples = enc->frame_size > 0 ? enc->frame_size : 1024;
            frame->sample_rate = enc->sample_rate;
            av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout);
        }
        ok = av_frame_get_buffer(frame, 0) >= 0;
        int64_t pts = 0;
        for (int i = 0; ok && i < frames; ++i) {
            ok = av_frame_make_writable(frame) >= 0;
            fill(frame, i);
            frame->pts = pts;
            // Video counts frames and audio counts samples, which assumes an audio time base of
            // one over the sample rate. MP3 frames of 1152 samples get 0, 1152, 2304 and so on.
            pts += enc->codec_type == AVMEDIA_TYPE_VIDEO ? 1 : frame->nb_samples;
            if (ok && avcodec_send_frame(enc, frame) < 0) ok = false;
            drain();
        }
        avcodec_send_frame(enc, nullptr);
        drain();
        ok = ok && av_write_trailer(fmt) >= 0;
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&enc);
    if (fmt->pb) avio_closep(&fmt->pb);
    avformat_free_context(fmt);
    return ok;
}

} // namespace

// One frame per colour, each a tenth of a second long.
bool writeAnimatedWebp(const QString& path, const std::vector<QColor>& frames, int width, int height) {
    return encodeFile(
        path, "webp", "libwebp_anim",
        [&](AVCodecContext* enc) {
            enc->width = width;
            enc->height = height;
            enc->pix_fmt = AV_PIX_FMT_RGB32; // B, G, R, A in memory: QImage's ARGB32
            enc->time_base = {1, 10};
        },
        int(frames.size()),
        [&](AVFrame* frame, int i) {
            // Wraps the frame's own memory without copying it, so filling the picture writes
            // straight into the frame. The line size is passed because FFmpeg may pad the rows.
            QImage picture(frame->data[0], width, height, frame->linesize[0], QImage::Format_ARGB32);
            picture.fill(frames[size_t(i)]);
        });
}

// The container follows from the path's extension, so the path needs one that FFmpeg knows.
bool writeMotionJpeg(const QString& path, int width, int height, int frames) {
    return encodeFile(
        path, nullptr, "mjpeg",
        [&](AVCodecContext* enc) {
            enc->width = width;
            enc->height = height;
            // The full-range form of YUV 4:2:0, which is what JPEG uses.
            enc->pix_fmt = AV_PIX_FMT_YUVJ420P;
            enc->time_base = {1, 10};
        },
        frames,
        [&](AVFrame* frame, int) {
            for (int plane = 0; plane < 3; ++plane)
                for (int y = 0; y < (plane ? height / 2 : height); ++y)
                    memset(frame->data[plane] + y * frame->linesize[plane], 100,
                           size_t(plane ? width / 2 : width));
        });
}

// A mono 440 Hz tone. An amplitude of 0 gives silence and 1 full scale; anything above 1 would
// overflow the 16-bit samples.
bool writeMp3(const QString& path, double seconds, double amplitude) {
    constexpr int rate = 44100;
    // Lives outside the fill function and runs on from frame to frame, so the sine wave has no
    // jump where one frame meets the next.
    int64_t sample = 0;
    const int64_t total = int64_t(seconds * rate);
    const int frameSize = 1152; // MPEG-1 Layer III
    return encodeFile(
        path, "mp3", "libmp3lame",
        [&](AVCodecContext* enc) {
            enc->sample_fmt = AV_SAMPLE_FMT_S16P;
            enc->sample_rate = rate;
            enc->bit_rate = 64000;
            av_channel_layout_default(&enc->ch_layout, 1);
            enc->time_base = {1, rate};
        },
        int((total + frameSize - 1) / frameSize),
        [&](AVFrame* frame, int) {
            auto* out = reinterpret_cast<int16_t*>(frame->data[0]);
            for (int i = 0; i < frame->nb_samples; ++i, ++sample)
                out[i] = sample < total
                             ? int16_t(std::lround(amplitude * 32767 *
                                                   std::sin(2 * M_PI * 440.0 * double(sample) / rate)))
                             : 0;
        });
}

// A file that can't be opened and an empty file both give an empty array.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Numbers the objects from 1 in the order given, so references inside them must be written to
// match. The trailer names object 1 as the root, which means the catalog has to come first.
QByteArray assemblePdf(const std::vector<QByteArray>& objects) {
    QByteArray out("%PDF-1.4\n");
    std::vector<qsizetype> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // Taken just before the object is appended, so it is the position of the object's first
        // byte. The first is always 9, the length of the version line.
        offsets.push_back(out.size());
        out += QByteArray::number(qulonglong(i + 1)) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    // One more than the number of objects, because the table starts with the free entry for object
    // 0.
    out += "xref\n0 " + QByteArray::number(qulonglong(objects.size() + 1)) + "\n0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        out += QByteArray::number(qlonglong(offset)).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(qulonglong(objects.size() + 1)) +
           " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(qlonglong(xref)) + "\n%%EOF\n";
    return out;
}

// Each page shows its own number, so a test can tell which one was drawn.
QByteArray longPdf(int pages) {
    // Object 2, the page tree, is left blank for now because its list of kids is known only after
    // the loop. Object 3 is the font the pages share.
    std::vector<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", {}, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    QByteArray kids;
    for (int i = 0; i < pages; ++i) {
        const QByteArray content = "BT /F1 36 Tf 72 680 Td (Page " + QByteArray::number(i + 1) + ") Tj ET";
        kids += QByteArray::number(qulonglong(objects.size() + 1)) + " 0 R ";
        // A page and its content stream take two numbers in a row. With three objects present the
        // first page is number 4, and its content, one further on, is 5; the second page gets 6
        // and 7.
        objects.push_back("<< /Type /Page /Parent 2 0 R /Contents " +
                          QByteArray::number(qulonglong(objects.size() + 2)) +
                          " 0 R /Resources << /Font << /F1 3 0 R >> >> >>");
        objects.push_back("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content +
                          "\nendstream");
    }
    // The page size is given here once, and the pages inherit it from their parent.
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) +
                 " /MediaBox [0 0 612 792] >>";
    return assemblePdf(objects);
}

// Documents whose page tree leads back to itself, so a reader that follows the kids without noting
// where it has been would never finish. In the first three no real page exists. In the last,
// object 3 is a genuine page, found before the loop begins.
std::vector<std::pair<QString, QByteArray>> loopingPdfs() {
    const QByteArray catalog = "<< /Type /Catalog /Pages 2 0 R >>";
    const QByteArray page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>";
    return {
        {QStringLiteral("lists-itself.pdf"),
         assemblePdf({catalog, "<< /Type /Pages /Kids [2 0 R] /Count 1 >>"})},
        {QStringLiteral("kid-lists-parent.pdf"),
         assemblePdf({catalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                      "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R] /Count 1 >>"})},
        {QStringLiteral("itself-and-parent.pdf"),
         assemblePdf({catalog, "<< /Type /Pages /Kids [2 0 R 3 0 R] /Count 2 >>",
                      "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R] /Count 1 >>"})},
        {QStringLiteral("page-then-itself.pdf"),
         assemblePdf({catalog, "<< /Type /Pages /Kids [3 0 R 2 0 R] /Count 2 >>", page})},
    };
}

// Replaces any existing file. The parent directory must already exist, and a short write counts as
// failure.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace ostrel::test

// The HEVC encoder used to make HEIC fixtures keeps a few small buffers for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
    // The leak checker finds this function by name when it runs. The pattern covers only leaks
    // with that library in their stack, so others are still reported.
    return "leak:libx265.so\n";
}
