#pragma once

#include <QByteArray>
#include <QColor>
#include <QString>

// Thumbnail files made on the fly for the cache and view tests.
namespace ostrel::test {

QByteArray pngBytes(int width, int height, QColor color = QColor(200, 120, 40));
bool writeBytes(const QString& path, const QByteArray& bytes);
bool writePng(const QString& path, int width, int height, QColor color = QColor(200, 120, 40));
// A PNG whose header claims the given size and whose pixel data is cut off.
QByteArray pngHeaderOnly(int width, int height);

// A named pipe: a decode of it blocks until the test writes the file's bytes, which holds a decode
// "running" for exactly as long as a test needs.
class HeldFile {
public:
    explicit HeldFile(const QString& path);
    ~HeldFile();
    bool ok() const { return ok_; }
    // Blocks until the reader has opened the pipe, then writes and closes it.
    void release(const QByteArray& bytes);

private:
    QString path_;
    bool ok_ = false;
    bool released_ = false;
};

} // namespace ostrel::test
