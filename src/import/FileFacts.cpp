/*
 * Answers basic questions about an image file from its bytes, its stat record or its decoded
 * properties. Failure gives a plain value instead of an error: an empty string, 0, a 0 × 0 size or
 * false. The path overloads of dimensions and isAnimated only open an ImageSource and hand it to
 * the overload that does the work.
 */
#include "import/ImportService.h"

#include "import/ImageSource.h"
#include "import/RegularFile.h"
#include "import/Sha256.h"

#include <QFile>

#include <sys/stat.h>

namespace ostrel::ImportService {

QString sha256(const QString& path) {
    const std::optional<RegularFile> file = RegularFile::open(path);
    return file ? Sha256::ofFile(*file) : QString();
}

QString fileID(const QString& path) {
    struct stat st {};
    // A device number of 4294967295 gives an ID starting "-1:".
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return {};
    // The device number is reported as a signed 32-bit value, so large numbers read as negative.
    const qint32 device = qint32(quint32(st.st_dev));
    return QString::number(device) + u':' + QString::number(quint64(st.st_ino));
}

double sourceMTime(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    return double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
}

QSize dimensions(const ImageSource& source) {
    const ImageProperties props = source.properties(0);
    const int width = int(props.pixelWidth);
    const int height = int(props.pixelHeight);
    std::optional<int> orientation = props.orientation;
    if (!orientation && props.tiff) orientation = props.tiff->orientation;
    // Orientations 5 to 8 include a quarter turn, so 4000 × 3000 stored with orientation 6 is
    // reported as 3000 × 4000.
    if (orientation && *orientation >= 5 && *orientation <= 8) return QSize(height, width);
    return QSize(width, height);
}

QSize dimensions(const QString& path) {
    const std::optional<ImageSource> source = ImageSource::open(path);
    return source ? dimensions(*source) : QSize(0, 0);
}

bool isAnimated(const ImageSource& source) {
    if (source.count() < 2) return false;
    const ImageProperties props = source.properties(0);
    // Several images alone are not enough; one of the animation formats' own records must be
    // present too.
    return props.gifDictionary || props.heicsDictionary || props.webpDictionary || props.apngTiming;
}

bool isAnimated(const QString& path) {
    const std::optional<ImageSource> source = ImageSource::open(path);
    return source && isAnimated(*source);
}

} // namespace ostrel::ImportService
