#pragma once

#include "catalog/Enums.h"
#include "import/Ingest.h"     // the ingest pipeline of the same namespace
#include "import/Thumbnails.h" // the thumbnail makers of the same namespace

#include <QByteArray>
#include <QHash>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace ostrel {

class ImageSource;

// The stateless import functions that read files: kind detection, file facts, palette and perceptual
// hash, camera summary, generation metadata, SVG safety and the byte-level GIF/PNG metadata rewrite.
// Every function here is synchronous, never throws (an unreadable input gives the empty or neutral
// answer) and may run on any thread; callers keep them off the main thread.
namespace ImportService {

// ---- Kind detection (by extension and the type database; the bytes are never read)
// The file name's extension as given (no dot); empty for "name", "name." and hidden names like ".profile".
QString pathExtension(const QString& path);
AssetKind kind(const QString& path);
bool systemDecodes(const QString& ext, AssetKind kind);

// ---- File facts
// SHA-256 of the file's bytes as 64 lower-case hex digits, streamed; empty when it can't be read or is
// not a regular file.
QString sha256(const QString& path);
QString fileID(const QString& path);
double sourceMTime(const QString& path);
QSize dimensions(const QString& path); // upright pixel size; (0, 0) when unknown
QSize dimensions(const ImageSource& source);
bool isAnimated(const QString& path);
bool isAnimated(const ImageSource& source);

// ---- Palette and perceptual hash
struct Pixel {
    int r = 0;
    int g = 0;
    int b = 0;
    bool operator==(const Pixel&) const = default;
};
QStringList dominantColors(const QString& path, int count);
QStringList dominantColors(const ImageSource& source, int count);
// The median cut: the mean colour of each box, largest box first.
std::vector<Pixel> medianCut(std::vector<Pixel> pixels, int count);
QString averageHash(const QString& path);
QString averageHash(const ImageSource& source);

// ---- Camera summary
QString exifJSON(const QString& path);
QString exifJSON(const ImageSource& source);

// ---- Generation metadata
struct GenInfo {
    QString prompt;
    QString negative;
    QString model;
    QString tool;
    QHash<QString, QString> params;
    bool operator==(const GenInfo&) const = default;
};
GenInfo generationInfo(const QString& path);
QHash<QString, QString> pngTextChunks(const QByteArray& data);
GenInfo parseA1111(const QString& text);
std::optional<QString> regexCapture(const QString& text, const QString& pattern);
std::optional<GenInfo> parseComfy(const QString& text);
std::optional<GenInfo> parseNovelAI(const QString& text);
GenInfo parseDescription(const QString& text);
QString genParamsJSON(const QHash<QString, QString>& params);

// ---- SVG safety and clipped data
bool referencesRemoteResource(const QString& path);
bool isImportableImage(const QByteArray& data);

// ---- Byte-level metadata removal; nothing when the data does not parse
std::optional<QByteArray> strippedGIF(const QByteArray& data);
std::optional<QByteArray> strippedPNG(const QByteArray& data);

} // namespace ImportService
} // namespace ostrel
