#include "import/ImportService.h"

#include <QSet>

namespace ostrel::ImportService {
namespace {

// Every offset and length below is computed in 64-bit arithmetic and checked against the data's size
// before a byte is read, so a damaged file can never make the walk read past its end.

// Skips a chain of sub-blocks starting at the size byte `pos`; returns the offset after the zero-size
// terminator, or -1 when a size byte lies outside the data.
qint64 skipSubBlocks(const QByteArray& data, qint64 pos) {
    const qint64 size = data.size();
    for (;;) {
        if (pos >= size) return -1;
        const qint64 blockSize = quint8(data[pos]);
        if (blockSize == 0) return pos + 1;
        pos += 1 + blockSize;
    }
}

qint64 colorTableSize(quint8 packed) {
    return (packed & 0x80) ? 3 * (qint64(1) << ((packed & 7) + 1)) : 0;
}

quint32 readBE32(const char* p) {
    const auto* u = reinterpret_cast<const uchar*>(p);
    return (quint32(u[0]) << 24) | (quint32(u[1]) << 16) | (quint32(u[2]) << 8) | quint32(u[3]);
}

} // namespace

std::optional<QByteArray> strippedGIF(const QByteArray& data) {
    const qint64 size = data.size();
    if (size <= 12 || !data.startsWith("GIF")) return std::nullopt;
    const qint64 headerEnd = 13 + colorTableSize(quint8(data[10]));
    if (size < headerEnd) return std::nullopt;
    QByteArray out;
    out.reserve(size);
    out.append(data.constData(), headerEnd);

    static const QSet<QByteArray> keptApplications{"NETSCAPE2.0", "ANIMEXTS1.0", "ICCRGBG1012"};
    qint64 pos = headerEnd;
    while (pos < size) {
        const quint8 introducer = quint8(data[pos]);
        if (introducer == 0x3B) break;
        if (introducer == 0x21) {
            if (pos + 2 >= size) return std::nullopt; // label and first size byte must be present
            const quint8 label = quint8(data[pos + 1]);
            const qint64 firstSize = quint8(data[pos + 2]);
            const qint64 end = skipSubBlocks(data, pos + 2);
            if (end < 0) return std::nullopt;
            bool keep = label == 0xF9 || label == 0x01;
            if (label == 0xFF && firstSize == 11 && pos + 3 + 11 <= size)
                keep = keptApplications.contains(data.mid(pos + 3, 11));
            if (keep) out.append(data.constData() + pos, end - pos);
            pos = end;
        } else if (introducer == 0x2C) {
            if (pos + 10 > size) return std::nullopt;
            const qint64 lzwAt = pos + 10 + colorTableSize(quint8(data[pos + 9]));
            // The LZW minimum code size byte, then the first sub-block size.
            const qint64 end = skipSubBlocks(data, lzwAt + 1);
            if (end < 0) return std::nullopt;
            out.append(data.constData() + pos, end - pos);
            pos = end;
        } else {
            return std::nullopt;
        }
    }
    out.append(char(0x3B));
    return out;
}

std::optional<QByteArray> strippedPNG(const QByteArray& data) {
    static const char signature[] = "\x89PNG\r\n\x1a\n";
    const qint64 size = data.size();
    if (size < 8 || !data.startsWith(QByteArrayView(signature, 8)) || size < 20) return std::nullopt;
    static const QSet<QByteArray> kept{"IHDR", "PLTE", "IDAT", "IEND", "tRNS", "gAMA", "cHRM",
                                       "sRGB", "iCCP", "cICP", "mDCv", "cLLi", "sBIT", "bKGD",
                                       "pHYs", "hIST", "sPLT", "acTL", "fcTL", "fdAT", "CgBI"};
    QByteArray out;
    out.reserve(size);
    out.append(signature, 8);
    qint64 pos = 8;
    for (;;) {
        if (pos + 12 > size) return std::nullopt;
        const qint64 total = 12 + qint64(readBE32(data.constData() + pos));
        if (pos + total > size) return std::nullopt;
        const QByteArray type = data.mid(pos + 4, 4);
        if (kept.contains(type)) out.append(data.constData() + pos, total);
        pos += total;
        if (type == "IEND") return out;
    }
}

} // namespace ostrel::ImportService
