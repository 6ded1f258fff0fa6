#pragma once
// Small images whose content depends on a seed, so every seed gives a different item.
#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QString>

#include <gtest/gtest.h>

namespace ostrel::test {

// An 8×8 PNG at `path` (its folder made when missing), different for every seed.
inline QString writeSeededPng(const QString& path, int seed) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(QColor::fromRgb(uint(0xFF000000u | uint(seed * 2654435761u))));
    image.setPixel(seed % 8, (seed / 8) % 8, qRgb(seed % 256, 7, 9));
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
}

} // namespace ostrel::test
