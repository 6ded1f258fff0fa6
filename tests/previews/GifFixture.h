#pragma once

#include <QByteArray>
#include <QColor>

#include <functional>
#include <vector>

// Writes animated GIFs for tests and benchmarks without an encoder library: every pixel is stored as a
// literal 9-bit LZW code, with a clear code before the table would grow, so the data is valid and
// simple (and about twice the size of the pixels).
namespace ostrel::test {

struct GifFrame {
    int delayCentiseconds = 10;
    std::function<quint8(int x, int y)> pixel; // a palette index
};

inline QByteArray makeGif(int width, int height, const std::vector<GifFrame>& frames) {
    QByteArray out("GIF89a");
    auto u16 = [&out](int v) {
        out.append(char(v & 0xFF));
        out.append(char((v >> 8) & 0xFF));
    };
    u16(width);
    u16(height);
    out.append(char(0xF7)); // global colour table of 256 entries
    out.append(char(0));
    out.append(char(0));
    for (int i = 0; i < 256; ++i) {
        const QColor c = QColor::fromHsv((i * 7) % 360, 200, 80 + (i % 160));
        out.append(char(c.red()));
        out.append(char(c.green()));
        out.append(char(c.blue()));
    }
    // Loop forever.
    out.append("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    for (const GifFrame& frame : frames) {
        out.append("\x21\xF9\x04\x00", 4);
        u16(frame.delayCentiseconds);
        out.append("\x00\x00", 2);
        out.append(char(0x2C));
        u16(0);
        u16(0);
        u16(width);
        u16(height);
        out.append(char(0));
        out.append(char(8)); // minimum code size
        QByteArray data;
        quint32 bits = 0;
        int count = 0;
        auto put = [&](quint32 code) {
            bits |= code << count;
            count += 9;
            while (count >= 8) {
                data.append(char(bits & 0xFF));
                bits >>= 8;
                count -= 8;
            }
        };
        int sinceClear = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                if (sinceClear == 0) put(256);
                put(frame.pixel(x, y));
                if (++sinceClear == 254) sinceClear = 0;
            }
        put(257);
        if (count > 0) data.append(char(bits & 0xFF));
        for (qsizetype at = 0; at < data.size(); at += 255) {
            const QByteArray block = data.mid(at, 255);
            out.append(char(block.size()));
            out.append(block);
        }
        out.append(char(0));
    }
    out.append(char(0x3B));
    return out;
}

} // namespace ostrel::test
