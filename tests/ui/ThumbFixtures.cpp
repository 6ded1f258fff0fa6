/*
 * Makes image files for thumbnail tests: complete PNGs encoded by Qt, a hand-assembled PNG that
 * stops after its header and the start of its data, and a named pipe that holds its reader. The
 * truncated PNG is built from chunk, which frames each part and gets its checksum from crc32.
 */
#include "ThumbFixtures.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QtEndian>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::test {

namespace {

quint32 crc32(const QByteArray& bytes) {
    quint32 crc = 0xffffffffu;
    for (const char c : bytes) {
        crc ^= quint8(c);
        // For a set low bit, 0 - 1 wraps to all ones and lets the polynomial through; for a clear
        // bit the mask is zero.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray chunk(const QByteArray& type, const QByteArray& data) {
    QByteArray out(4, '\0');
    // The length counts the data alone, while the checksum covers type and data: a 13-byte IHDR
    // makes 4 + 4 + 13 + 4 = 25 bytes.
    qToBigEndian(quint32(data.size()), out.data());
    const QByteArray body = type + data;
    out += body;
    QByteArray crc(4, '\0');
    qToBigEndian(crc32(body), crc.data());
    return out + crc;
}

} // namespace

QByteArray pngBytes(int width, int height, QColor color) {
    QImage image(width, height, QImage::Format_RGB888);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

bool writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // A short write counts as failure too.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool writePng(const QString& path, int width, int height, QColor color) {
    return writeBytes(path, pngBytes(width, height, color));
}

QByteArray pngHeaderOnly(int width, int height) {
    QByteArray ihdr(13, '\0');
    qToBigEndian(quint32(width), ihdr.data());
    qToBigEndian(quint32(height), ihdr.data() + 4);
    ihdr[8] = 8; // bit depth
    ihdr[9] = 2; // truecolour
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) +
           chunk("IDAT", QByteArray("\x78\x9c", 2));
}

HeldFile::HeldFile(const QString& path) : path_(path) {
    ok_ = ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

HeldFile::~HeldFile() {
    if (ok_ && !released_) {
        // Let a reader still waiting on the pipe see an empty file rather than hang.
        const int fd = ::open(QFile::encodeName(path_).constData(), O_WRONLY | O_NONBLOCK);
        // Without a reader the non-blocking open fails at once, so destruction does not wait for
        // one.
        if (fd >= 0) ::close(fd);
    }
    if (ok_) ::unlink(QFile::encodeName(path_).constData());
}

void HeldFile::release(const QByteArray& bytes) {
    released_ = true;
    const int fd = ::open(QFile::encodeName(path_).constData(), O_WRONLY);
    if (fd < 0) return;
    qsizetype written = 0;
    // A pipe may accept only part of the bytes per call, so writing resumes at the offset reached.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n <= 0) break;
        written += n;
    }
    ::close(fd);
}

} // namespace ostrel::test
