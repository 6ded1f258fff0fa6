#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

// Reading the structure of classic TIFF files and writing plain multi-page ones. Files come from
// outside: every offset is checked against the data size in 64-bit arithmetic, the chain of pages is
// followed at most `maxDirectories` steps and a page seen twice ends the walk, so loops and chains of
// thousands of pages cost bounded time.
namespace ostrel::tiff {

constexpr int maxDirectories = 4096;

using Rational = std::pair<quint32, quint32>;

// What one page (one directory of the main chain) says about itself.
struct Page {
    std::optional<quint16> compression;
    std::optional<quint16> orientation;
    std::optional<Rational> xResolution;
    std::optional<Rational> yResolution;
    std::optional<quint16> resolutionUnit;
    // Metadata the page carries, by the same rules as the rest of the import: descriptive tags (Make,
    // Model, Software, DateTime, Artist, Copyright, ImageDescription, HostComputer, DocumentName), an
    // EXIF directory with tags other than the pixel dimensions and colour space, a GPS directory that
    // is not empty, IPTC data, or XMP whose namespaces are not those of the EXIF and TIFF schemas.
    bool carriesMetadata = false;
};

// The pages of a classic TIFF (big- or little-endian), in order; nothing when the data is no classic
// TIFF. A damaged directory ends the list there.
std::optional<std::vector<Page>> readPages(const uchar* data, qint64 size);

// Whether a classic TIFF's chain holds Photoshop layer data (tag 37724). Reads only the header, entry
// counts, tags and next-directory offsets. Data with a TIFF byte-order mark but no classic header
// counts as layered; a loop, an overlong chain or a directory running past the end as not layered.
bool hasPhotoshopLayers(const uchar* data, qint64 size);

struct WritePage {
    QImage image;
    bool compress = true; // Deflate; else uncompressed
    std::optional<quint16> orientation;
    std::optional<Rational> xResolution;
    std::optional<Rational> yResolution;
    std::optional<quint16> resolutionUnit;
};

// Writes a little-endian TIFF page by page, holding one page's pixels at a time. The file carries only
// the tags needed to read the pixels plus orientation and resolution; nothing reaches `path` unless
// finish() succeeds.
class Writer {
public:
    explicit Writer(const QString& path);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    bool add(const WritePage& page);
    bool finish();

private:
    struct State;
    std::unique_ptr<State> d;
};

} // namespace ostrel::tiff
