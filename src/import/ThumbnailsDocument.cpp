// Pages of PDF and Illustrator files through poppler on the renderers' threads, EPS through Ghostscript
// in a child process.
#include "import/ImageSource.h"
#include "import/PdfPages.h"
#include "import/RegularFile.h"
#include "import/Renderers.h"
#include "import/Thumbnails.h"
#include "platform/PrivateTemp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <poppler/qt6/poppler-qt6.h>

#include <cmath>

namespace ostrel::ImportService {
namespace {

constexpr double longSide = 1400;
constexpr double maxPageSide = 1000000;
// The most pixels Ghostscript is asked to draw; a larger EPS is drawn at a lower resolution.
constexpr double maxEpsPixels = 40.0e6;

bool usable(double w, double h) {
    return std::isfinite(w) && std::isfinite(h) && w > 0 && h > 0 && w <= maxPageSide && h <= maxPageSide;
}

IngestError bad(const QString& why) {
    return IngestError(IngestError::Kind::badImage, why);
}

struct BoundingBox {
    double width = 0;
    double height = 0;
};

// The EPS size in points from its "%%BoundingBox:" comment, read from the PostScript part of the file
// (after the binary header of a DOS EPS).
std::optional<BoundingBox> epsBoundingBox(QFile& file) {
    QByteArray head = file.read(4);
    qint64 psStart = 0;
    if (head == QByteArray("\xC5\xD0\xD3\xC6", 4)) {
        const QByteArray rest = file.read(4);
        if (rest.size() != 4) return std::nullopt;
        psStart = qint64(quint8(rest[0])) | qint64(quint8(rest[1])) << 8 | qint64(quint8(rest[2])) << 16 |
                  qint64(quint8(rest[3])) << 24;
    }
    if (!file.seek(psStart)) return std::nullopt;
    const QByteArray header = file.read(256 * 1024);
    static const QRegularExpression pattern(QStringLiteral(
        R"(%%BoundingBox:[ \t]*(-?[0-9.]+)[ \t]+(-?[0-9.]+)[ \t]+(-?[0-9.]+)[ \t]+(-?[0-9.]+))"));
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(header));
    if (!match.hasMatch()) return std::nullopt;
    bool ok[4] = {};
    const double llx = match.captured(1).toDouble(&ok[0]);
    const double lly = match.captured(2).toDouble(&ok[1]);
    const double urx = match.captured(3).toDouble(&ok[2]);
    const double ury = match.captured(4).toDouble(&ok[3]);
    if (!ok[0] || !ok[1] || !ok[2] || !ok[3]) return std::nullopt;
    return BoundingBox{urx - llx, ury - lly};
}

// The first page drawn white-backed with its longer side 1400 pixels, and its size in points; or why
// the document was refused.
struct DrawnPage {
    QImage image;
    QSizeF points;
    QString refusal;
};

bool abandonedQuery(const QVariant& flag) {
    return reinterpret_cast<const std::atomic<bool>*>(flag.value<quintptr>())->load();
}

DrawnPage drawFirstPage(const QString& path, const std::atomic<bool>& abandoned) {
    DrawnPage out;
    const std::unique_ptr<Poppler::Document> document = PdfPages::open(path);
    if (!document) {
        out.refusal = QStringLiteral("not a readable PDF document");
        return out;
    }
    if (!PdfPages::pageTreeSound(*document, &abandoned)) {
        out.refusal = QStringLiteral("the page tree loops or lacks pages");
        return out;
    }
    const std::unique_ptr<Poppler::Page> page = document->page(0);
    // Poppler gives the crop box (clipped to the media box) with the page's rotation applied.
    out.points = page ? page->pageSizeF() : QSizeF();
    const double pw = out.points.width();
    const double ph = out.points.height();
    if (!usable(pw, ph)) {
        out.refusal = QStringLiteral("the first page has no usable size");
        return out;
    }
    const double scale = longSide / std::max(pw, ph);
    const QSize pixels(std::max(1, int(pw * scale)), std::max(1, int(ph * scale)));
    const double dpi = 72.0 * scale;
    // Cut to the exact size: the engine rounds the page's edge up.
    out.image =
        page->renderToImage(dpi, dpi, 0, 0, pixels.width(), pixels.height(), Poppler::Page::Rotate0, nullptr,
                            nullptr, abandonedQuery, QVariant::fromValue(quintptr(&abandoned)));
    return out;
}

} // namespace

ThumbnailResult makeDocumentThumbnail(const QString& path, const QString& ext, const QString& destination,
                                      std::chrono::milliseconds deadline) {
    if (ext == u"eps") return makeEPSThumbnail(path, destination, deadline);
    const std::optional<RegularFile> opened = RegularFile::open(path);
    if (!opened) throw bad(QStringLiteral("not a regular file"));
    // The document is read and drawn on a renderer thread: a file that keeps the engine busy past the
    // deadline is given up on, and the import goes on without it.
    const std::optional<DrawnPage> drawn = drawWithDeadline<DrawnPage>(
        path,
        [file = opened->linkPath()](const std::atomic<bool>& abandoned) {
            return drawFirstPage(file, abandoned);
        },
        deadline);
    if (!drawn)
        throw bad(
            QStringLiteral("the document took longer than %1 s").arg(double(deadline.count()) / 1000.0));
    if (!drawn->refusal.isEmpty()) throw bad(drawn->refusal);
    if (drawn->image.isNull())
        throw IngestError(IngestError::Kind::write, QStringLiteral("the page can’t be drawn"));
    writePNG(drawn->image, destination);
    return {int(drawn->points.width()), int(drawn->points.height()), 0};
}

ThumbnailResult makeEPSThumbnail(const QString& path, const QString& destination,
                                 std::chrono::milliseconds deadline) {
    std::optional<BoundingBox> box;
    {
        const std::optional<RegularFile> opened = RegularFile::open(path);
        const std::unique_ptr<QFile> file = opened ? opened->reader() : nullptr;
        if (!file) throw bad(QStringLiteral("the EPS file can’t be read"));
        box = epsBoundingBox(*file);
    }
    if (!box || !usable(box->width, box->height))
        throw bad(QStringLiteral("the EPS file declares no usable size"));

    const QString gs = QStandardPaths::findExecutable(QStringLiteral("gs"));
    if (gs.isEmpty()) throw bad(QStringLiteral("Ghostscript is not installed"));
    const std::optional<QString> work = PrivateTemp::makeFolder(QStringLiteral("eps-"));
    if (!work) throw IngestError(IngestError::Kind::write, QStringLiteral("no private temporary folder"));
    struct RemoveFolder {
        QString path;
        ~RemoveFolder() { QDir(path).removeRecursively(); }
    } cleanup{*work};

    // One pixel per point, unless that would be an unreasonably large bitmap.
    double dpi = 72;
    if (const double pixels = box->width * box->height; pixels > maxEpsPixels)
        dpi *= std::sqrt(maxEpsPixels / pixels);
    const QString output = *work + QStringLiteral("/page.png");
    const QStringList arguments{QStringLiteral("-q"),
                                QStringLiteral("-dSAFER"),
                                QStringLiteral("-dBATCH"),
                                QStringLiteral("-dNOPAUSE"),
                                QStringLiteral("-dEPSCrop"),
                                QStringLiteral("-sDEVICE=pngalpha"),
                                QStringLiteral("-r%1").arg(dpi, 0, 'f', 3),
                                QStringLiteral("-sOutputFile=") + output,
                                QStringLiteral("-f"),
                                QFileInfo(path).absoluteFilePath()};
    QProcess process;
    process.setProgram(gs);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.setWorkingDirectory(*work);
    process.start();
    if (!process.waitForStarted(int(deadline.count())))
        throw bad(QStringLiteral("Ghostscript could not be started"));
    if (!process.waitForFinished(int(deadline.count()))) {
        process.kill();
        process.waitForFinished(-1);
        throw bad(QStringLiteral("Ghostscript took longer than %1 s").arg(deadline.count() / 1000.0));
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw bad(QStringLiteral("Ghostscript could not draw the EPS file"));
    QImageReader reader(output, "png");
    reader.setAllocationLimit(ImageSource::allocationLimitMiB);
    const QImage image = reader.read();
    if (image.isNull()) throw bad(QStringLiteral("Ghostscript produced no image"));
    try {
        writePNG(image, destination);
    } catch (const IngestError&) {
        // As with the other makers' callers: a missing thumbnail file is replaced by the placeholder.
    }
    return {int(box->width), int(box->height), 0};
}

} // namespace ostrel::ImportService
