/*
 * Walks the directories of a classic TIFF to report each page's compression, orientation,
 * resolution and metadata, and writes new TIFF files page by page. Reading goes through Bytes,
 * which checks bounds and byte order, and one entry budget is shared by the whole page walk. For
 * writing, construct a Writer, call add for each page in order, then finish. Each add appends
 * pixels, long values and a directory, then patches the previous link to point at it. A failure is
 * remembered, so later calls return false and finish discards the output.
 */
#include "import/TiffFile.h"

#include "import/ExifReader.h"
#include "import/MetadataStrip.h"

#include <QSaveFile>
#include <QSet>

#include <algorithm>
#include <cstring>

namespace ostrel::tiff {
namespace {

// The enum is unscoped so that its names work both as case labels against an entry's raw tag and
// as quint16 arguments when writing.
enum Tag : quint16 {
    imageWidth = 256,
    imageLength = 257,
    bitsPerSample = 258,
    compressionTag = 259,
    photometric = 262,
    documentName = 269,
    imageDescription = 270,
    make = 271,
    model = 272,
    stripOffsets = 273,
    orientationTag = 274,
    samplesPerPixel = 277,
    rowsPerStrip = 278,
    stripByteCounts = 279,
    xResolutionTag = 282,
    yResolutionTag = 283,
    planarConfiguration = 284,
    resolutionUnitTag = 296,
    software = 305,
    dateTime = 306,
    artist = 315,
    hostComputer = 316,
    extraSamples = 338,
    xmp = 700,
    copyright = 33432,
    iptc = 33723,
    exifDirectory = 34665,
    gpsDirectory = 34853,
    photoshopLayers = 37724,
};

// Reads values in the file's byte order; every read says whether it lay inside the data.
class Bytes {
public:
    Bytes(const uchar* data, qint64 size, bool bigEndian) : data_(data), size_(size), big_(bigEndian) {}

    // Positions are 64-bit, so adding a few bytes to a 32-bit file offset cannot wrap around and
    // slip past the bounds test.
    std::optional<quint16> u16(qint64 at) const {
        if (at < 0 || at + 2 > size_) return std::nullopt;
        const uchar* p = data_ + at;
        return big_ ? quint16((p[0] << 8) | p[1]) : quint16((p[1] << 8) | p[0]);
    }
    std::optional<quint32> u32(qint64 at) const {
        if (at < 0 || at + 4 > size_) return std::nullopt;
        const uchar* p = data_ + at;
        // Each byte is widened to quint32 before shifting, since shifting a promoted int by 24
        // could reach its sign bit.
        return big_ ? (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | p[3]
                    : (quint32(p[3]) << 24) | (quint32(p[2]) << 16) | (quint32(p[1]) << 8) | p[0];
    }
    qint64 size() const { return size_; }
    const uchar* data() const { return data_; }

private:
    const uchar* data_;
    qint64 size_;
    bool big_;
};

// True means big-endian ("MM"), false little-endian ("II"), and nothing means neither mark.
// Callers must test that a value is present before using the bool itself.
std::optional<bool> byteOrder(const uchar* data, qint64 size) {
    if (size < 2) return std::nullopt;
    if (data[0] == 'M' && data[1] == 'M') return true;
    if (data[0] == 'I' && data[1] == 'I') return false;
    return std::nullopt;
}

// Bytes per single value of a field type. Zero marks an unknown type, which valueAt turns into no
// value.
qint64 typeSize(quint16 type) {
    switch (type) {
    case 1:
    case 2:
    case 6:
    case 7:
        return 1;
    case 3:
    case 8:
        return 2;
    case 4:
    case 9:
    case 11:
    case 13:
        return 4;
    case 5:
    case 10:
    case 12:
        return 8;
    default:
        return 0;
    }
}

// One 12-byte directory entry: tag at 0, type at 2, count at 4, and at 8 either the value itself
// or its offset in the file.
struct Entry {
    quint16 tag = 0;
    quint16 type = 0;
    quint32 count = 0;
    qint64 at = 0; // position of the entry

    // Where the value lies (inline in the entry when it fits in four bytes); nothing when the value
    // runs past the end of the data or its type is unknown.
    std::optional<qint64> valueAt(const Bytes& bytes) const {
        // The product is formed in 64 bits because count can be any 32-bit number. A count of zero
        // also ends up as no value.
        const qint64 length = typeSize(type) * qint64(count);
        if (length == 0) return std::nullopt;
        // Two SHORTs take 4 bytes and sit in the entry; three take 6, so the field holds an offset
        // instead.
        if (length <= 4) return at + 8;
        const std::optional<quint32> offset = bytes.u32(at + 8);
        // The whole value is checked here, so a caller may read its full length from the returned
        // position without further tests.
        if (!offset || qint64(*offset) + length > bytes.size()) return std::nullopt;
        return qint64(*offset);
    }
    std::optional<quint16> shortValue(const Bytes& bytes) const {
        if (count < 1) return std::nullopt;
        if (type == 3) return bytes.u16(at + 8);
        // A LONG is accepted where a SHORT is expected as long as it fits: 6 is returned, 70000
        // gives nothing.
        if (type == 4) {
            const auto value = bytes.u32(at + 8);
            if (value && *value <= 0xFFFF) return quint16(*value);
        }
        return std::nullopt;
    }
    std::optional<Rational> rationalValue(const Bytes& bytes) const {
        if (type != 5 || count < 1) return std::nullopt;
        const auto where = valueAt(bytes);
        if (!where) return std::nullopt;
        const auto numerator = bytes.u32(*where);
        const auto denominator = bytes.u32(*where + 4);
        // A zero denominator is treated as no value, so the ratio that is returned can be divided.
        if (!numerator || !denominator || *denominator == 0) return std::nullopt;
        return Rational{*numerator, *denominator};
    }
};

// The entries of the directory at `offset`; nothing when its entry table runs past the end.
// Directories may overlap in a crafted file, so the entries read in one walk are counted against a
// budget; a walk that exhausts it stops as at a damaged directory.
constexpr qint64 entryBudget = qint64(1) << 20;

std::optional<std::vector<Entry>> entries(const Bytes& bytes, qint64 offset, qint64& budget) {
    const auto count = bytes.u16(offset);
    // The budget is charged before the table is checked or memory reserved, so directories that
    // turn out to be damaged use it up too.
    if (count && (budget -= *count) < 0) return std::nullopt;
    // The table is a 2-byte count, 12 bytes per entry and a 4-byte link. Ten entries at offset 8
    // need 8 + 2 + 120 + 4 = 134 bytes. This check is what allows the unchecked dereferences in
    // the loop below.
    if (!count || offset + 2 + 12 * qint64(*count) + 4 > bytes.size()) return std::nullopt;
    std::vector<Entry> list;
    list.reserve(*count);
    for (qint64 i = 0; i < *count; ++i) {
        const qint64 at = offset + 2 + 12 * i;
        list.push_back({*bytes.u16(at), *bytes.u16(at + 2), *bytes.u32(at + 4), at});
    }
    return list;
}

// Answers true whenever the directory cannot be read, including when the budget runs out. An empty
// directory, or one with just the three pixel-describing tags, answers false.
bool exifDirectoryCarriesMetadata(const Bytes& bytes, const Entry& pointer, qint64& budget) {
    const auto offset = pointer.type == 4 || pointer.type == 13 ? bytes.u32(pointer.at + 8) : std::nullopt;
    if (!offset) return true; // a pointer we cannot follow may hide anything
    const auto list = entries(bytes, *offset, budget);
    if (!list) return true;
    return std::any_of(list->begin(), list->end(), [](const Entry& e) {
        // ColorSpace, PixelXDimension and PixelYDimension describe the pixels, nothing else does.
        return e.tag != 40961 && e.tag != 40962 && e.tag != 40963;
    });
}

// Any entry at all counts here, so reading the count is enough and the entry budget is not
// touched.
bool gpsDirectoryCarriesMetadata(const Bytes& bytes, const Entry& pointer) {
    const auto offset = pointer.type == 4 || pointer.type == 13 ? bytes.u32(pointer.at + 8) : std::nullopt;
    if (!offset) return true;
    const auto count = bytes.u16(*offset);
    return !count || *count > 0;
}

bool xmpCarriesMetadata(const Bytes& bytes, const Entry& entry) {
    const auto where = entry.valueAt(bytes);
    if (!where) return true;
    const qint64 length = typeSize(entry.type) * qint64(entry.count);
    // A larger packet is not parsed but simply counted as metadata, which also limits the copy
    // made below.
    if (length > 64 * 1024 * 1024) return true;
    const QByteArray packet(reinterpret_cast<const char*>(bytes.data() + *where), qsizetype(length));
    ImageProperties props;
    readXmpPacket(packet, props);
    // The decision rests on the namespaces found in the packet, so its mere presence does not mark
    // the page.
    return ImportService::xmpCountsAsMetadata(props.xmpNamespaces);
}

// When a tag is repeated, the later entry replaces the earlier result, even with no value.
// carriesMetadata is only ever set, so no later entry can clear it.
Page readPage(const Bytes& bytes, const std::vector<Entry>& list, qint64& budget) {
    Page page;
    for (const Entry& e : list) {
        switch (e.tag) {
        case compressionTag:
            page.compression = e.shortValue(bytes);
            break;
        case orientationTag:
            page.orientation = e.shortValue(bytes);
            break;
        case xResolutionTag:
            page.xResolution = e.rationalValue(bytes);
            break;
        case yResolutionTag:
            page.yResolution = e.rationalValue(bytes);
            break;
        case resolutionUnitTag:
            page.resolutionUnit = e.shortValue(bytes);
            break;
        case documentName:
        case imageDescription:
        case make:
        case model:
        case software:
        case dateTime:
        case artist:
        case hostComputer:
        case copyright:
            // For these descriptive tags presence is enough; their count and value are not looked
            // at.
            page.carriesMetadata = true;
            break;
        case iptc:
            if (e.count > 0) page.carriesMetadata = true;
            break;
        case exifDirectory:
            if (exifDirectoryCarriesMetadata(bytes, e, budget)) page.carriesMetadata = true;
            break;
        case gpsDirectory:
            if (gpsDirectoryCarriesMetadata(bytes, e)) page.carriesMetadata = true;
            break;
        case xmp:
            if (e.count > 0 && xmpCarriesMetadata(bytes, e)) page.carriesMetadata = true;
            break;
        default:
            break;
        }
    }
    return page;
}

} // namespace

// Nothing is returned when the header is not that of a classic TIFF. After that, a damaged
// directory just ends the walk and the pages read before it are kept, so the list may be empty.
std::optional<std::vector<Page>> readPages(const uchar* data, qint64 size) {
    const auto big = byteOrder(data, size);
    if (!big) return std::nullopt;
    const Bytes bytes(data, size, *big);
    const auto magic = bytes.u16(2);
    auto next = bytes.u32(4);
    if (!magic || *magic != 42 || !next) return std::nullopt;
    std::vector<Page> pages;
    QSet<quint32> seen;
    qint64 budget = entryBudget;
    // Links may point backwards, so offsets already visited end the walk; otherwise a looped chain
    // would go on adding pages.
    while (next && *next != 0 && !seen.contains(*next) && seen.size() < maxDirectories) {
        seen.insert(*next);
        const auto list = entries(bytes, *next, budget);
        if (!list) break;
        pages.push_back(readPage(bytes, *list, budget));
        // The link follows the last entry. For ten entries at offset 8 it is at 8 + 2 + 120 = 130.
        next = bytes.u32(qint64(*next) + 2 + 12 * qint64(list->size()));
    }
    return pages;
}

// Reads tags one by one instead of calling entries, so a directory cut short is still searched up
// to the cut. The first match in any directory ends the search.
bool hasPhotoshopLayers(const uchar* data, qint64 size) {
    if (size <= 7) return false;
    const auto big = byteOrder(data, size);
    if (!big) return false;
    const Bytes bytes(data, size, *big);
    const auto magic = bytes.u16(2);
    if (!magic || *magic != 42 || !bytes.u16(4) || !bytes.u16(6)) return true; // BigTIFF among them
    auto next = bytes.u32(4);
    QSet<quint32> seen;
    while (next && *next != 0) {
        // A repeated offset or 4095 directories ends the search, which keeps a looped chain from
        // running on.
        if (seen.contains(*next) || seen.size() >= 4095) return false;
        seen.insert(*next);
        const qint64 offset = *next;
        const auto count = bytes.u16(offset);
        if (!count) return false;
        for (qint64 i = 0; i < *count; ++i) {
            const auto tag = bytes.u16(offset + 2 + 12 * i);
            if (!tag) return false;
            if (*tag == photoshopLayers) return true;
        }
        next = bytes.u32(offset + 2 + 12 * qint64(*count));
    }
    return false;
}

// ---- Writing

namespace {

void put16(QByteArray& out, quint16 v) {
    out.append(char(v & 0xFF));
    out.append(char(v >> 8));
}
// Lowest byte first whatever the host order: 0x01020304 is appended as 04 03 02 01.
void put32(QByteArray& out, quint32 v) {
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xFF));
}

// An entry before it is placed in the file. Count is the number of values, not bytes: three SHORTs
// have a count of 3 and 6 bytes of value.
struct OutEntry {
    quint16 tag;
    quint16 type;
    quint32 count;
    QByteArray value; // little-endian bytes of the whole value
};

OutEntry shortEntry(quint16 tag, std::vector<quint16> values) {
    QByteArray v;
    for (quint16 x : values)
        put16(v, x);
    return {tag, 3, quint32(values.size()), v};
}
OutEntry longEntry(quint16 tag, quint32 value) {
    QByteArray v;
    put32(v, value);
    return {tag, 4, 1, v};
}
// Numerator, then denominator. The 8 bytes never fit in an entry, so add always stores them ahead
// of the directory.
OutEntry rationalEntry(quint16 tag, Rational value) {
    QByteArray v;
    put32(v, value.first);
    put32(v, value.second);
    return {tag, 5, 1, v};
}

// The pixels as TIFF strips want them: rows of interleaved samples in file byte order.
struct Samples {
    QByteArray bytes;
    quint16 samples = 0;
    quint16 bits = 8;
    bool alpha = false;
};

// Picks the smallest of three layouts that suits the image: one grey sample, three colour samples,
// or four with alpha, each at 8 or 16 bits. Nothing is returned for a null image or a failed
// conversion.
std::optional<Samples> samplesOf(const QImage& source) {
    if (source.isNull()) return std::nullopt;
    Samples out;
    const qsizetype w = source.width();
    const qsizetype h = source.height();
    QImage image;
    qsizetype bytesPerPixel = 0;
    // Grayscale16 is named separately because its 16 bits per pixel would not pass the depth test,
    // and it would be reduced to 8 bits.
    const bool deep = source.depth() > 32 || source.format() == QImage::Format_Grayscale16;
    // For a 32-bit image isGrayscale looks at the pixels, so a colour format that holds just greys
    // is stored with one sample.
    if (source.isGrayscale() && !source.hasAlphaChannel()) {
        image = source.convertToFormat(deep ? QImage::Format_Grayscale16 : QImage::Format_Grayscale8);
        out.samples = 1;
        out.bits = deep ? 16 : 8;
        bytesPerPixel = deep ? 2 : 1;
    } else if (deep) {
        image =
            source.convertToFormat(source.hasAlphaChannel() ? QImage::Format_RGBA64 : QImage::Format_RGBX64);
        out.samples = source.hasAlphaChannel() ? 4 : 3;
        out.bits = 16;
        bytesPerPixel = out.samples * 2;
    } else {
        image = source.convertToFormat(source.hasAlphaChannel() ? QImage::Format_RGBA8888
                                                                : QImage::Format_RGB888);
        out.samples = source.hasAlphaChannel() ? 4 : 3;
        bytesPerPixel = out.samples;
    }
    if (image.isNull()) return std::nullopt;
    out.alpha = out.samples == 4;
    // QImage pads its rows to 4 bytes and the strip must not. At width 5, RGB888 uses 15 bytes
    // here but 16 in the image, so rows are copied one at a time.
    const qsizetype row = w * bytesPerPixel;
    out.bytes.resize(row * h);
    for (qsizetype y = 0; y < h; ++y) {
        char* to = out.bytes.data() + y * row;
        const uchar* from = image.constScanLine(int(y));
        if (image.format() == QImage::Format_RGBX64) {
            // Drop the padding channel: three 16-bit samples per pixel.
            for (qsizetype x = 0; x < w; ++x)
                std::memcpy(to + x * 6, from + x * 8, 6);
        } else {
            std::memcpy(to, from, size_t(row));
        }
    }
    // QImage keeps 16-bit samples in host order; the file is little-endian.
    if (out.bits == 16 && QSysInfo::ByteOrder == QSysInfo::BigEndian) {
        for (qsizetype i = 0; i + 1 < out.bytes.size(); i += 2)
            std::swap(out.bytes[i], out.bytes[i + 1]);
    }
    return out;
}

} // namespace

struct Writer::State {
    QSaveFile file;
    // Starts at 4, the header's link to the first directory, so the first page is linked in by the
    // same code as later ones.
    qint64 lastNextPointer = 4; // where the offset of the next page goes
    bool failed = false;
    int pages = 0;
};

// The constructor cannot return a result, so a failed open or header write is recorded and shows
// up as false from add and finish.
Writer::Writer(const QString& path) : d(std::make_unique<State>()) {
    d->file.setFileName(path);
    if (!d->file.open(QIODevice::WriteOnly)) {
        d->failed = true;
        return;
    }
    QByteArray header("II");
    put16(header, 42);
    // A placeholder for the first directory's offset, which the first successful add overwrites.
    put32(header, 0);
    d->failed = d->file.write(header) != header.size();
}

// Defined here because State is complete only in this file. Without a call to finish, QSaveFile
// drops what was written and leaves the destination as it was.
Writer::~Writer() = default;

// Appends one page; the page becomes reachable only when the link to it is patched at the end. Any
// failure marks the whole writer as failed, because the file may then hold half a page.
bool Writer::add(const WritePage& page) {
    if (d->failed) return false;
    const std::optional<Samples> samples = samplesOf(page.image);
    if (!samples) return d->failed = true, false;

    QByteArray strip = samples->bytes;
    if (page.compress) {
        // qCompress writes a zlib stream behind a four-byte length, which TIFF's Deflate does not want.
        strip = qCompress(samples->bytes, 6).mid(4);
        if (strip.isEmpty()) return d->failed = true, false;
    }

    auto offset = [&] { return d->file.pos(); };
    // TIFF wants values and directories on even offsets, so an odd position gets one zero byte.
    // The same step is repeated before the other blocks.
    if (offset() % 2) d->file.write("\0", 1);
    const qint64 stripAt = offset();
    if (d->file.write(strip) != strip.size()) return d->failed = true, false;

    std::vector<OutEntry> list;
    list.push_back(longEntry(imageWidth, quint32(page.image.width())));
    list.push_back(longEntry(imageLength, quint32(page.image.height())));
    // One value per sample: 8-bit RGB stores 8, 8, 8, which is 6 bytes and goes outside the entry,
    // while grey stores a single value inside it.
    list.push_back(shortEntry(bitsPerSample, std::vector<quint16>(samples->samples, samples->bits)));
    // 8 is Deflate and 1 is uncompressed. In the photometric entry that follows, 1 means grey with
    // zero as black and 2 means RGB.
    list.push_back(shortEntry(compressionTag, {quint16(page.compress ? 8 : 1)}));
    list.push_back(shortEntry(photometric, {quint16(samples->samples == 1 ? 1 : 2)}));
    list.push_back(longEntry(stripOffsets, quint32(stripAt)));
    if (page.orientation) list.push_back(shortEntry(orientationTag, {*page.orientation}));
    list.push_back(shortEntry(samplesPerPixel, {samples->samples}));
    // As many rows per strip as the image has makes a single strip, which is why one offset and
    // one byte count are enough.
    list.push_back(longEntry(rowsPerStrip, quint32(page.image.height())));
    list.push_back(longEntry(stripByteCounts, quint32(strip.size())));
    if (page.xResolution) list.push_back(rationalEntry(xResolutionTag, *page.xResolution));
    if (page.yResolution) list.push_back(rationalEntry(yResolutionTag, *page.yResolution));
    list.push_back(shortEntry(planarConfiguration, {1}));
    if (page.resolutionUnit) list.push_back(shortEntry(resolutionUnitTag, {*page.resolutionUnit}));
    if (samples->alpha) list.push_back(shortEntry(extraSamples, {2})); // unassociated alpha
    // TIFF requires entries in ascending tag order. The sort has to come before valueOffsets is
    // filled, since that vector is matched to the list by index.
    std::sort(list.begin(), list.end(), [](const OutEntry& a, const OutEntry& b) { return a.tag < b.tag; });

    // Values longer than four bytes go before the directory.
    if (offset() % 2) d->file.write("\0", 1);
    std::vector<quint32> valueOffsets(list.size(), 0);
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].value.size() <= 4) continue;
        if (offset() % 2) d->file.write("\0", 1);
        valueOffsets[i] = quint32(offset());
        if (d->file.write(list[i].value) != list[i].value.size()) return d->failed = true, false;
    }
    if (offset() % 2) d->file.write("\0", 1);
    const qint64 directoryAt = offset();
    QByteArray directory;
    put16(directory, quint16(list.size()));
    for (size_t i = 0; i < list.size(); ++i) {
        put16(directory, list[i].tag);
        put16(directory, list[i].type);
        put32(directory, list[i].count);
        // This test must agree with the one that placed the long values, or an entry would point
        // at offset 0. Short values are padded on the right, so a SHORT of 8 becomes 08 00 00 00.
        if (list[i].value.size() <= 4)
            directory.append(list[i].value.leftJustified(4, '\0'));
        else
            put32(directory, valueOffsets[i]);
    }
    // A zero link marks the last page; the next add replaces it.
    put32(directory, 0);
    if (d->file.write(directory) != directory.size()) return d->failed = true, false;
    // Taken after everything is written, so this one position is above all the offsets narrowed to
    // 32 bits earlier, and a single comparison covers them.
    const qint64 end = offset();
    // Offsets in a classic TIFF are 32 bits wide.
    if (end > qint64(0xFFFFFFFFu)) return d->failed = true, false;

    QByteArray pointer;
    put32(pointer, quint32(directoryAt));
    // Linking comes last, once the directory is complete. The seek back to the end matters because
    // the next page is appended at the current position.
    if (!d->file.seek(d->lastNextPointer) || d->file.write(pointer) != 4 || !d->file.seek(end))
        return d->failed = true, false;
    // Remembers where this page's zero link is. A directory at 1000 with 14 entries has it at 1000
    // + 2 + 168 = 1170.
    d->lastNextPointer = directoryAt + 2 + 12 * qint64(list.size());
    ++d->pages;
    return true;
}

// Must be called for the file to appear at its path. With no pages or after a failure the output
// is discarded, and a failed commit is reported as false as well.
bool Writer::finish() {
    if (d->failed || d->pages == 0) {
        d->file.cancelWriting();
        return false;
    }
    return d->file.commit();
}

} // namespace ostrel::tiff
