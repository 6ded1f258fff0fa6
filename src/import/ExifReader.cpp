/*
 * Reads EXIF, IPTC and XMP metadata through Exiv2 into ImageProperties, and rewrites encoded
 * images in memory without metadata or with another orientation. Files and byte buffers go through
 * readWith, while a bare EXIF block or XMP packet is decoded directly; fill and fillXmp then do
 * the storing for both routes. The entry points call initExifReader first, because the XMP parser
 * needs its lock in place before threads use it. Exceptions thrown while decoding are caught, and
 * what reached the properties before one stays there.
 */
#include "import/ExifReader.h"

#include <QFile>

// Exiv2 0.27 hands out std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

#include <cmath>
#include <mutex>

namespace ostrel {
namespace {

// Text and undefined data fall to the default, so number never tries to convert them.
bool isNumberType(Exiv2::TypeId type) {
    switch (type) {
    case Exiv2::unsignedByte:
    case Exiv2::unsignedShort:
    case Exiv2::unsignedLong:
    case Exiv2::unsignedRational:
    case Exiv2::signedByte:
    case Exiv2::signedShort:
    case Exiv2::signedLong:
    case Exiv2::signedRational:
    case Exiv2::tiffFloat:
    case Exiv2::tiffDouble:
        return true;
    default:
        return false;
    }
}

// Leaves out rationals and floats, so a fraction is never cut down to a whole number where a code
// is expected.
bool isIntegerType(Exiv2::TypeId type) {
    switch (type) {
    case Exiv2::unsignedByte:
    case Exiv2::unsignedShort:
    case Exiv2::unsignedLong:
    case Exiv2::signedByte:
    case Exiv2::signedShort:
    case Exiv2::signedLong:
        return true;
    default:
        return false;
    }
}

// The pointer leads into the container, so it holds only while that container lives and is not
// changed. Null when the tag is absent.
const Exiv2::Exifdatum* find(const Exiv2::ExifData& exif, const char* key) {
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    return it == exif.end() ? nullptr : &*it;
}

std::optional<QString> text(const Exiv2::ExifData& exif, const char* key) {
    const Exiv2::Exifdatum* datum = find(exif, key);
    if (!datum || datum->typeId() != Exiv2::asciiString) return std::nullopt;
    std::string value = datum->toString();
    // ASCII values end in NUL in the file; what follows the first NUL is not part of the text.
    if (const auto nul = value.find('\0'); nul != std::string::npos) value.resize(nul);
    return QString::fromUtf8(value.data(), qsizetype(value.size()));
}

std::optional<double> number(const Exiv2::ExifData& exif, const char* key) {
    const Exiv2::Exifdatum* datum = find(exif, key);
    if (!datum || !isNumberType(datum->typeId()) || datum->count() < 1) return std::nullopt;
    // Rationals are divided here in double, so 28/10 gives 2.8, and a zero denominator counts as
    // no value instead of infinity. Only the first component is read.
    if (datum->typeId() == Exiv2::unsignedRational || datum->typeId() == Exiv2::signedRational) {
        const Exiv2::Rational r = datum->toRational(0);
        if (r.second == 0) return std::nullopt;
        return double(r.first) / double(r.second);
    }
    return double(datum->toFloat(0));
}

std::optional<int> orientationOf(const Exiv2::ExifData& exif) {
    const Exiv2::Exifdatum* datum = find(exif, "Exif.Image.Orientation");
    if (!datum || !isIntegerType(datum->typeId()) || datum->count() < 1) return std::nullopt;
    const long value = datum->toLong(0);
    // EXIF defines orientations 1 to 8; anything else is treated as if the tag were missing.
    if (value < 1 || value > 8) return std::nullopt;
    return int(value);
}

std::optional<double> dpi(const Exiv2::ExifData& exif, const char* key) {
    const std::optional<double> value = number(exif, key);
    // The negated comparison also turns away NaN, which a plain test for zero or less would let
    // through.
    if (!value || !(*value > 0)) return std::nullopt;
    const Exiv2::Exifdatum* unit = find(exif, "Exif.Image.ResolutionUnit");
    // Unit 3 means pixels per centimetre, so a stored 100 becomes 254 per inch. With any other
    // unit, or none, the value is taken as per inch already.
    if (unit && isIntegerType(unit->typeId()) && unit->count() > 0 && unit->toLong(0) == 3)
        return *value * 2.54;
    return value;
}

void fillXmp(const Exiv2::XmpData& xmp, ImageProperties& props) {
    for (const Exiv2::Xmpdatum& datum : xmp) {
        // Each entry has its own try, so one whose namespace can't be looked up is skipped and the
        // rest are still collected.
        try {
            const QString ns = QString::fromStdString(Exiv2::XmpProperties::ns(datum.groupName()));
            if (!ns.isEmpty() && !props.xmpNamespaces.contains(ns)) props.xmpNamespaces << ns;
        } catch (...) {
        }
    }
}

void fill(const Exiv2::ExifData& exif, ImageProperties& props, bool withOrientation) {
    bool hasTiff = false;
    bool hasExif = false;
    // The first pass gathers tag names, each once, and notes which groups occur. Those flags
    // decide below whether the TIFF and EXIF parts are filled at all, so a part stays unset when
    // its group is absent.
    for (const Exiv2::Exifdatum& datum : exif) {
        const std::string group = datum.groupName();
        const QString name = QString::fromStdString(datum.tagName());
        if (group == "Image") {
            hasTiff = true;
            if (!props.tiffKeys.contains(name)) props.tiffKeys << name;
        }
        if (group == "Photo") {
            hasExif = true;
            if (!props.exifKeys.contains(name)) props.exifKeys << name;
        }
        if (group == "GPSInfo") props.gps = true;
    }
    // Without any Image tag the resolution already in the properties is kept; with one, both
    // values are replaced, even by nothing.
    if (hasTiff) {
        props.dpiWidth = dpi(exif, "Exif.Image.XResolution");
        props.dpiHeight = dpi(exif, "Exif.Image.YResolution");
    }
    if (hasTiff) {
        ImageProperties::Tiff tiff;
        tiff.make = text(exif, "Exif.Image.Make");
        tiff.model = text(exif, "Exif.Image.Model");
        tiff.orientation = orientationOf(exif);
        // The tag's value is recorded in the TIFF part either way; the flag decides only whether
        // it also becomes the orientation of the image itself.
        if (withOrientation) props.orientation = tiff.orientation;
        props.tiff = tiff;
    }
    if (hasExif) {
        ImageProperties::Exif e;
        if (const Exiv2::Exifdatum* iso = find(exif, "Exif.Photo.ISOSpeedRatings");
            iso && isIntegerType(iso->typeId())) {
            QList<qint64> values;
            for (long i = 0; i < iso->count(); ++i)
                values << qint64(iso->toLong(i));
            e.isoSpeedRatings = values;
        }
        e.fNumber = number(exif, "Exif.Photo.FNumber");
        e.exposureTime = number(exif, "Exif.Photo.ExposureTime");
        e.focalLength = number(exif, "Exif.Photo.FocalLength");
        e.lensModel = text(exif, "Exif.Photo.LensModel");
        e.dateTimeOriginal = text(exif, "Exif.Photo.DateTimeOriginal");
        if (const Exiv2::Exifdatum* comment = find(exif, "Exif.Photo.UserComment")) {
            // An EXIF user comment starts with a character set code, which comment() takes off. A
            // tag stored as another value type fails the cast and leaves the field unset.
            if (const auto* value = dynamic_cast<const Exiv2::CommentValue*>(&comment->value())) {
                std::string decoded = value->comment();
                // Writers pad the comment with NULs or spaces after the text.
                while (!decoded.empty() && decoded.back() == '\0')
                    decoded.pop_back();
                e.userComment = QString::fromUtf8(decoded.data(), qsizetype(decoded.size()));
            }
        }
        props.exif = e;
    }
}

// The image is opened through a callable so that an exception from opening is caught together with
// those from reading.
template <typename Open> void readWith(Open open, ImageProperties& props) {
    try {
        Exiv2::Image::AutoPtr image = open();
        if (!image.get()) return;
        image->readMetadata();
        fill(image->exifData(), props, true);
        props.iptc = !image->iptcData().empty();
        fillXmp(image->xmpData(), props);
    } catch (...) {
        // Damaged or unsupported metadata reads as absent.
    }
}

// The XMP toolkit inside Exiv2 is not thread-safe on its own; readers run on many threads at once.
void lockXmp(void* data, bool lock) {
    // Exiv2 calls this with lock true before and false after it uses the toolkit, passing back the
    // pointer given to initialize.
    auto* mutex = static_cast<std::recursive_mutex*>(data);
    if (lock)
        mutex->lock();
    else
        mutex->unlock();
}

} // namespace

void initExifReader() {
    // The mutex is static because Exiv2 keeps its address after this call. call_once makes
    // concurrent first callers wait until the parser is ready. Muting the log applies to the whole
    // process.
    static std::once_flag once;
    static std::recursive_mutex xmpMutex;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize(lockXmp, &xmpMutex);
    });
}

void readExifFromFile(const QString& path, ImageProperties& props) {
    initExifReader();
    // Open through a plain file reader: Exiv2's own path handling would treat names that look like
    // addresses as remote resources.
    const std::string native = QFile::encodeName(path).toStdString();
    readWith(
        [&] {
            Exiv2::BasicIo::AutoPtr io(new Exiv2::FileIo(native));
            return Exiv2::ImageFactory::open(io);
        },
        props);
}

void readExifFromData(const QByteArray& data, ImageProperties& props) {
    initExifReader();
    if (data.isEmpty()) return;
    readWith(
        [&] {
            return Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(data.constData()),
                                             long(data.size()));
        },
        props);
}

void readExifBlock(const QByteArray& tiff, ImageProperties& props, bool withOrientation) {
    initExifReader();
    // A TIFF header alone takes 8 bytes: byte order, magic number and the offset of the first
    // directory.
    if (tiff.size() < 8) return;
    try {
        Exiv2::ExifData exif;
        Exiv2::ExifParser::decode(exif, reinterpret_cast<const Exiv2::byte*>(tiff.constData()),
                                  uint32_t(tiff.size()));
        fill(exif, props, withOrientation);
    } catch (...) {
    }
}

void readXmpPacket(const QByteArray& packet, ImageProperties& props) {
    initExifReader();
    try {
        Exiv2::XmpData xmp;
        // The decoder reports bad packets by a nonzero result as well as by throwing, so both are
        // handled.
        if (Exiv2::XmpParser::decode(xmp, packet.toStdString()) == 0) fillXmp(xmp, props);
    } catch (...) {
    }
}

namespace {

// The whole contents of an image Exiv2 has rewritten in memory.
QByteArray contentsOf(Exiv2::Image& image) {
    Exiv2::BasicIo& io = image.io();
    // Reading starts at the current position, so rewind first to get the file from its beginning.
    // The bytes are copied into the result before the buffer is freed.
    io.seek(0, Exiv2::BasicIo::beg);
    const Exiv2::DataBuf buf = io.read(long(io.size()));
    return QByteArray(reinterpret_cast<const char*>(buf.pData_), qsizetype(buf.size_));
}

} // namespace

std::optional<QByteArray> withoutMetadata(const QByteArray& encoded) {
    initExifReader();
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(
            reinterpret_cast<const Exiv2::byte*>(encoded.constData()), long(encoded.size()));
        if (!image.get()) return std::nullopt;
        image->readMetadata();
        // The clear calls change only the parsed copy; writeMetadata is what rewrites the encoded
        // bytes in memory.
        image->clearExifData();
        image->clearIptcData();
        image->clearXmpData();
        image->clearXmpPacket();
        image->clearComment();
        image->writeMetadata();
        return contentsOf(*image);
    } catch (...) {
        return std::nullopt;
    }
}

QByteArray withOrientationTag(const QByteArray& encoded, int orientation) {
    initExifReader();
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(
            reinterpret_cast<const Exiv2::byte*>(encoded.constData()), long(encoded.size()));
        if (!image.get()) return {};
        // Existing metadata must be read first, or writing would replace it with the orientation
        // alone.
        image->readMetadata();
        // The cast makes Exiv2 store an unsigned short, the type EXIF prescribes for this tag. The
        // range is not checked here.
        image->exifData()["Exif.Image.Orientation"] = uint16_t(orientation);
        image->writeMetadata();
        return contentsOf(*image);
    } catch (...) {
        return {};
    }
}

} // namespace ostrel

#pragma GCC diagnostic pop
