/*
 * Builds a complete animated PNG in memory. makeApng encodes every frame as an ordinary PNG, takes
 * out its header and compressed pixels, and wraps them again with pngChunk, which adds length and
 * checksum. The header is written once, from the first frame, and holds for the others because
 * they share size and pixel format. Frame control and later frame data draw on one counter, so
 * chunks must be appended in the order they are numbered.
 */
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>

#include <array>
#include <vector>

// Writes animated PNGs for tests: each frame is a solid colour encoded by Qt's PNG writer, its image
// data moved into the animation's chunks (IDAT for the first frame, fdAT after it).
namespace ostrel::test {

struct ApngFrame {
    QColor colour;
    // The delay is a fraction of a second: 1/10 shows the frame for 100 ms.
    quint16 delayNum = 1;
    quint16 delayDen = 10;
};

inline quint32 pngCrc(const QByteArray& data) {
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    // The register starts with all bits set and is inverted at the end, so empty data gives 0.
    quint32 c = 0xFFFFFFFFu;
    for (char byte : data)
        c = table[(c ^ quint8(byte)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Writes the lowest bytes of v, highest first: 258 gives 00 00 01 02, or 01 02 with two bytes.
inline void appendBigEndian(QByteArray& out, quint32 v, int bytes = 4) {
    for (int i = bytes - 1; i >= 0; --i)
        out.append(char((v >> (8 * i)) & 0xFF));
}

inline QByteArray pngChunk(const char* type, const QByteArray& body) {
    QByteArray out;
    // The length counts the body alone, while the checksum covers type and body.
    appendBigEndian(out, quint32(body.size()));
    const QByteArray typed = QByteArray(type, 4) + body;
    out.append(typed);
    appendBigEndian(out, pngCrc(typed));
    return out;
}

inline QByteArray makeApng(int width, int height, const std::vector<ApngFrame>& frames) {
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    // Three frames are numbered fcTL 0, fcTL 1, fdAT 2, fcTL 3, fdAT 4; IDAT carries no number.
    quint32 sequence = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        QImage image(width, height, QImage::Format_ARGB32);
        image.fill(frames[i].colour);
        QByteArray encoded;
        QBuffer buffer(&encoded);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        QByteArray ihdr, data;
        // Starts after the 8-byte signature; 12 is the length, type and checksum around each body.
        for (qsizetype pos = 8; pos + 12 <= encoded.size();) {
            const quint32 length = quint32(quint8(encoded[pos])) << 24 | quint32(quint8(encoded[pos + 1])) << 16 |
                                   quint32(quint8(encoded[pos + 2])) << 8 | quint32(quint8(encoded[pos + 3]));
            const QByteArray type = encoded.mid(pos + 4, 4);
            if (type == "IHDR") ihdr = encoded.mid(pos + 8, length);
            // The compressed stream may be split over several IDAT chunks, so the pieces are
            // joined.
            if (type == "IDAT") data += encoded.mid(pos + 8, length);
            pos += 12 + qsizetype(length);
        }
        if (i == 0) {
            out += pngChunk("IHDR", ihdr);
            QByteArray actl;
            appendBigEndian(actl, quint32(frames.size()));
            appendBigEndian(actl, 0); // loop forever
            out += pngChunk("acTL", actl);
        }
        QByteArray fctl;
        appendBigEndian(fctl, sequence++);
        appendBigEndian(fctl, quint32(width));
        appendBigEndian(fctl, quint32(height));
        appendBigEndian(fctl, 0);
        appendBigEndian(fctl, 0);
        appendBigEndian(fctl, frames[i].delayNum, 2);
        appendBigEndian(fctl, frames[i].delayDen, 2);
        fctl.append(char(0)); // dispose: none
        fctl.append(char(0)); // blend: source
        out += pngChunk("fcTL", fctl);
        if (i == 0) {
            out += pngChunk("IDAT", data);
        } else {
            QByteArray fdat;
            appendBigEndian(fdat, sequence++);
            out += pngChunk("fdAT", fdat + data);
        }
    }
    out += pngChunk("IEND", {});
    return out;
}

} // namespace ostrel::test
