#include "import/BackgroundRemoval.h"

#include "import/ImageSource.h"
#include "import/ImportService.h"
#include "import/MetadataStrip.h"
#include "platform/Log.h"

#include <QColorSpace>
#include <QFile>
#include <QImageWriter>
#include <QSaveFile>
#include <QSet>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace ostrel::ImageCutout {
namespace {

// ---- Parameters of the estimate. Distances are Euclidean in 8-bit RGB; fractions are of the reduced
// copy's pixel count unless said otherwise.

// The estimate runs on a copy whose longer side is at most this many pixels; the mask is then scaled
// up to the source. grabCut's cost grows faster than the pixel count (about 0.5 s at this size, 2.5 s
// at 640 on a 12-megapixel photo), and the overlap with the true shape gains under 1 % from more.
constexpr int workLongSide = 480;
// The band along the image's edges that describes the background: 3 % of the shorter side.
constexpr double borderBandFraction = 0.03;
constexpr int minBorderBand = 2;
// The background colour is modelled as a quadratic surface over the image (one per channel), fitted
// to the band with outliers (a subject touching the edge) dropped, so plain backgrounds, linear and
// radial gradients and vignetting are all "background".
constexpr int backgroundFitRounds = 3;
// A band pixel further than this from the fitted surface (or 2.5 times the band's median distance,
// when that is larger) is no sure background.
constexpr double backgroundTolerance = 12;
constexpr double backgroundToleranceOverNoise = 2.5;
// An inner pixel further than this from the surface (or 4 times the band's median distance) seeds the
// subject; everything else starts as probable background.
constexpr double subjectContrast = 30;
constexpr double subjectContrastOverNoise = 4;
constexpr int grabCutIterations = 5;
// grabCut initialises its colour models with k-means, which draws from OpenCV's per-thread generator.
constexpr std::uint64_t grabCutSeed = 0x5EED0FC0FFEE5EEDull;
// Below this share of the image the outcome is "no subject".
constexpr double minSubjectFraction = 0.005;
// A separate part of the subject is kept when it is at least this share of the image and of the
// largest part; smaller specks are noise.
constexpr double minPartFraction = 0.001;
constexpr double minPartOfLargest = 0.05;
// Holes inside the subject are filled unless they look like the background and are larger than this.
constexpr double keptHoleFraction = 0.001;
// Mask values below this after scaling up count as outside (they would only widen the crop).
constexpr int alphaFloor = 8;

struct Estimate {
    Outcome outcome = Outcome::noSubject;
    Subject subject;
};

// A 32-bit view of the image (bytes B, G, R, A in memory), converting only when it is in another format.
QImage argb32(const QImage& image) {
    if (image.format() == QImage::Format_ARGB32 || image.format() == QImage::Format_RGB32) return image;
    return image.convertToFormat(QImage::Format_ARGB32);
}

std::array<double, 6> basis(double u, double v) {
    return {1.0, u, v, u * u, u * v, v * v};
}

double median(std::vector<float> values) {
    if (values.empty()) return 0;
    auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

struct BackgroundModel {
    cv::Mat1d coefficients; // 6 × 3
    double noise = 0;       // median distance of the band's inliers from the surface
};

// Fits the background surface to the opaque band pixels; none when the band holds too few of them.
std::optional<BackgroundModel> fitBackground(const cv::Mat3b& bgr, const cv::Mat1b& opaque, int band) {
    const int w = bgr.cols;
    const int h = bgr.rows;
    std::vector<std::array<double, 6>> rows;
    std::vector<cv::Vec3d> colours;
    for (int y = 0; y < h; ++y) {
        const bool edgeRow = y < band || y >= h - band;
        for (int x = 0; x < w; ++x) {
            if (!edgeRow && x >= band && x < w - band) continue;
            if (!opaque(y, x)) continue;
            rows.push_back(basis(2.0 * x / std::max(1, w - 1) - 1, 2.0 * y / std::max(1, h - 1) - 1));
            const cv::Vec3b c = bgr(y, x);
            colours.emplace_back(c[0], c[1], c[2]);
        }
    }
    if (rows.size() < 24) return std::nullopt;

    BackgroundModel model;
    std::vector<char> inlier(rows.size(), 1);
    std::vector<float> distance(rows.size());
    for (int round = 0; round < backgroundFitRounds; ++round) {
        cv::Mat1d normal = cv::Mat1d::zeros(6, 6);
        cv::Mat1d right = cv::Mat1d::zeros(6, 3);
        for (size_t i = 0; i < rows.size(); ++i) {
            if (!inlier[i]) continue;
            for (int a = 0; a < 6; ++a) {
                for (int b = 0; b < 6; ++b)
                    normal(a, b) += rows[i][size_t(a)] * rows[i][size_t(b)];
                for (int c = 0; c < 3; ++c)
                    right(a, c) += rows[i][size_t(a)] * colours[i][c];
            }
        }
        cv::solve(normal, right, model.coefficients, cv::DECOMP_SVD);
        std::vector<float> inlierDistances;
        for (size_t i = 0; i < rows.size(); ++i) {
            double squared = 0;
            for (int c = 0; c < 3; ++c) {
                double predicted = 0;
                for (int a = 0; a < 6; ++a)
                    predicted += rows[i][size_t(a)] * model.coefficients(a, c);
                squared += (colours[i][c] - predicted) * (colours[i][c] - predicted);
            }
            distance[i] = float(std::sqrt(squared));
            if (inlier[i]) inlierDistances.push_back(distance[i]);
        }
        model.noise = median(std::move(inlierDistances));
        const double limit = std::max(backgroundTolerance, backgroundToleranceOverNoise * model.noise);
        size_t kept = 0;
        for (size_t i = 0; i < rows.size(); ++i) {
            inlier[i] = distance[i] <= limit;
            kept += inlier[i] ? 1 : 0;
        }
        if (kept < 24) break; // keep the last fit rather than one over a handful of pixels
    }
    return model;
}

// Distance of every pixel from the background surface.
cv::Mat1f distanceFromBackground(const cv::Mat3b& bgr, const BackgroundModel& model) {
    const int w = bgr.cols;
    const int h = bgr.rows;
    cv::Mat1f distance(h, w);
    for (int y = 0; y < h; ++y) {
        const double v = 2.0 * y / std::max(1, h - 1) - 1;
        for (int x = 0; x < w; ++x) {
            const auto b = basis(2.0 * x / std::max(1, w - 1) - 1, v);
            const cv::Vec3b c = bgr(y, x);
            double squared = 0;
            for (int k = 0; k < 3; ++k) {
                double predicted = 0;
                for (int a = 0; a < 6; ++a)
                    predicted += b[size_t(a)] * model.coefficients(a, k);
                squared += (c[k] - predicted) * (c[k] - predicted);
            }
            distance(y, x) = float(std::sqrt(squared));
        }
    }
    return distance;
}

// Keeps the parts of the subject that are large enough and fills its holes, except holes that look
// like the background (the middle of a ring).
void cleanMask(cv::Mat1b& subject, const cv::Mat1f* distance, double backgroundLimit) {
    const double pixels = double(subject.total());
    cv::morphologyEx(subject, subject, cv::MORPH_OPEN,
                     cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));

    cv::Mat1i labels;
    cv::Mat1i stats;
    cv::Mat centroids;
    int count = cv::connectedComponentsWithStats(subject, labels, stats, centroids, 8, CV_32S);
    int largest = 0;
    for (int i = 1; i < count; ++i)
        largest = std::max(largest, stats(i, cv::CC_STAT_AREA));
    const double minPart = std::max(minPartFraction * pixels, minPartOfLargest * largest);
    std::vector<uchar> keep(size_t(count), 0);
    for (int i = 1; i < count; ++i)
        keep[size_t(i)] = stats(i, cv::CC_STAT_AREA) >= minPart ? 255 : 0;
    for (int y = 0; y < subject.rows; ++y)
        for (int x = 0; x < subject.cols; ++x)
            subject(y, x) = keep[size_t(labels(y, x))];

    cv::Mat1b outside = 255 - subject;
    count = cv::connectedComponentsWithStats(outside, labels, stats, centroids, 4, CV_32S);
    std::vector<double> distanceSum(size_t(count), 0.0);
    if (distance)
        for (int y = 0; y < subject.rows; ++y)
            for (int x = 0; x < subject.cols; ++x)
                distanceSum[size_t(labels(y, x))] += (*distance)(y, x);
    std::vector<char> fill(size_t(count), 0);
    for (int i = 1; i < count; ++i) {
        const int left = stats(i, cv::CC_STAT_LEFT);
        const int top = stats(i, cv::CC_STAT_TOP);
        const bool touchesEdge = left == 0 || top == 0 ||
                                 left + stats(i, cv::CC_STAT_WIDTH) == subject.cols ||
                                 top + stats(i, cv::CC_STAT_HEIGHT) == subject.rows;
        if (touchesEdge) continue;
        const int area = stats(i, cv::CC_STAT_AREA);
        const bool looksLikeBackground = distance && distanceSum[size_t(i)] / area <= backgroundLimit;
        fill[size_t(i)] = !looksLikeBackground || area <= keptHoleFraction * pixels;
    }
    for (int y = 0; y < subject.rows; ++y)
        for (int x = 0; x < subject.cols; ++x)
            if (fill[size_t(labels(y, x))]) subject(y, x) = 255;
}

// Scales the reduced mask up to the image smoothly and crops it to what it covers.
Subject scaleUp(const cv::Mat1b& mask, QSize size) {
    cv::Mat1b soft;
    cv::GaussianBlur(mask, soft, cv::Size(3, 3), 0);
    cv::Mat1b full;
    cv::resize(soft, full, cv::Size(size.width(), size.height()), 0, 0, cv::INTER_LINEAR);
    cv::threshold(full, full, alphaFloor - 1, 0, cv::THRESH_TOZERO);
    const cv::Rect box = cv::boundingRect(full);
    Subject subject;
    subject.extent = QRect(box.x, box.y, box.width, box.height);
    subject.alpha = QImage(box.width, box.height, QImage::Format_Grayscale8);
    for (int y = 0; y < box.height; ++y)
        std::copy_n(full.ptr<uchar>(box.y + y) + box.x, box.width, subject.alpha.scanLine(y));
    return subject;
}

Estimate estimate(const QImage& source) {
    Estimate result;
    if (source.isNull() || source.width() < 1 || source.height() < 1) return result;
    const QImage image = argb32(source);
    const cv::Mat4b full(image.height(), image.width(),
                         reinterpret_cast<cv::Vec4b*>(const_cast<uchar*>(image.constBits())),
                         size_t(image.bytesPerLine()));
    const double scale = std::min(1.0, double(workLongSide) / std::max(image.width(), image.height()));
    const cv::Size workSize(std::max(1, int(std::lround(image.width() * scale))),
                            std::max(1, int(std::lround(image.height() * scale))));
    cv::Mat4b work;
    cv::resize(full, work, workSize, 0, 0, cv::INTER_AREA);
    cv::Mat3b bgr;
    cv::cvtColor(work, bgr, cv::COLOR_BGRA2BGR);
    cv::Mat1b opaque(work.rows, work.cols);
    const bool hasAlpha = image.format() == QImage::Format_ARGB32;
    for (int y = 0; y < work.rows; ++y)
        for (int x = 0; x < work.cols; ++x)
            opaque(y, x) = !hasAlpha || work(y, x)[3] >= 128 ? 255 : 0;

    const double pixels = double(work.total());
    const int band =
        std::max(minBorderBand, int(std::lround(borderBandFraction * std::min(work.cols, work.rows))));
    cv::Mat1b subject;
    cv::Mat1f distance;
    double backgroundLimit = 0;
    const std::optional<BackgroundModel> model = fitBackground(bgr, opaque, band);
    if (!model) {
        // Too small to tell a background, or nothing opaque along the edges: then the image is already
        // a cut-out, and its opaque part is the subject.
        if (cv::countNonZero(opaque) == int(opaque.total())) return result;
        subject = opaque.clone();
    } else {
        distance = distanceFromBackground(bgr, *model);
        backgroundLimit = std::max(backgroundTolerance, backgroundToleranceOverNoise * model->noise);
        const double subjectLimit = std::max(subjectContrast, subjectContrastOverNoise * model->noise);
        cv::Mat1b seeds(work.rows, work.cols);
        int subjectSeeds = 0;
        int backgroundSeeds = 0;
        for (int y = 0; y < work.rows; ++y) {
            const bool edgeRow = y < band || y >= work.rows - band;
            for (int x = 0; x < work.cols; ++x) {
                const bool edge = edgeRow || x < band || x >= work.cols - band;
                const float d = distance(y, x);
                uchar label;
                if (!opaque(y, x))
                    label = cv::GC_BGD;
                else if (edge)
                    label = d <= backgroundLimit ? cv::GC_BGD : cv::GC_PR_BGD;
                else
                    label = d > subjectLimit ? cv::GC_PR_FGD : cv::GC_PR_BGD;
                seeds(y, x) = label;
                (label == cv::GC_PR_FGD ? subjectSeeds : backgroundSeeds) += 1;
            }
        }
        // Too few pixels stand out to make a subject (and k-means needs a few samples on each side).
        if (subjectSeeds < std::max(16.0, minSubjectFraction * pixels / 4)) return result;
        if (backgroundSeeds >= 16) {
            cv::theRNG().state = grabCutSeed;
            cv::Mat backgroundModel;
            cv::Mat subjectModel;
            cv::grabCut(bgr, seeds, cv::Rect(), backgroundModel, subjectModel, grabCutIterations,
                        cv::GC_INIT_WITH_MASK);
        }
        subject = cv::Mat1b(work.rows, work.cols);
        for (int y = 0; y < work.rows; ++y)
            for (int x = 0; x < work.cols; ++x)
                subject(y, x) =
                    (seeds(y, x) == cv::GC_FGD || seeds(y, x) == cv::GC_PR_FGD) && opaque(y, x) ? 255 : 0;
    }

    cleanMask(subject, model ? &distance : nullptr, backgroundLimit);
    if (cv::countNonZero(subject) < minSubjectFraction * pixels) return result;
    result.subject = scaleUp(subject, image.size());
    if (result.subject.extent.isEmpty()) return result;
    result.outcome = Outcome::ok;
    return result;
}

// Estimates the subject; a failure inside OpenCV (it reports by exception) makes the image unreadable.
Estimate guardedEstimate(const QImage& image) {
    try {
        return estimate(image);
    } catch (const cv::Exception& error) {
        logLine(QStringLiteral("background removal failed: %1").arg(QString::fromStdString(error.what())));
    } catch (const std::bad_alloc&) {
        logLine(QStringLiteral("background removal ran out of memory"));
    }
    return {Outcome::unreadable, {}};
}

} // namespace

std::optional<Subject> findSubject(const QImage& image) {
    Estimate result = guardedEstimate(image);
    if (result.outcome != Outcome::ok) return std::nullopt;
    return std::move(result.subject);
}

QImage cutout(const QImage& source, const Subject& subject) {
    const QImage image = argb32(source);
    const QRect extent = subject.extent.intersected(image.rect());
    if (extent.isEmpty() || subject.alpha.size() != subject.extent.size()) return {};
    QImage out(extent.size(), QImage::Format_ARGB32);
    if (out.isNull()) return {};
    out.setColorSpace(image.colorSpace());
    const bool hasAlpha = image.format() == QImage::Format_ARGB32;
    const QPoint shift = extent.topLeft() - subject.extent.topLeft();
    for (int y = 0; y < extent.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(image.constScanLine(extent.top() + y)) + extent.left();
        const uchar* mask = subject.alpha.constScanLine(shift.y() + y) + shift.x();
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < extent.width(); ++x) {
            const int alpha = hasAlpha ? (qAlpha(in[x]) * mask[x] + 127) / 255 : mask[x];
            line[x] = (in[x] & 0x00FFFFFFu) | (QRgb(alpha) << 24);
        }
    }
    return out;
}

Outcome cutoutOutcome(const QString& src, const QString& dst, qint64 maxPixels) {
    auto source = ImageSource::open(src);
    if (!source) return Outcome::unreadable;
    const ImageProperties props = source->properties(0);
    const qint64 stored = props.pixelWidth * props.pixelHeight;
    if (stored > ImageSource::maxDecodePixels) {
        logLine(QStringLiteral("background not removed from %1: %2 × %3 pixels is more than can be decoded")
                    .arg(src)
                    .arg(props.pixelWidth)
                    .arg(props.pixelHeight));
        return Outcome::unreadable;
    }
    maxPixels = std::max<qint64>(maxPixels, 1);
    QImage image;
    if (stored > maxPixels) {
        const double scale = std::sqrt(double(maxPixels) / double(stored));
        const qint64 longer = std::max(props.pixelWidth, props.pixelHeight);
        image = source->thumbnail(std::max(1, int(std::floor(double(longer) * scale))), false);
    } else {
        image = source->image(0);
    }
    const std::optional<int> orientation = props.orientation;
    source.reset(); // frees the reader's cached decode before the estimate allocates
    if (image.isNull()) return Outcome::unreadable;
    if (qint64(image.width()) * image.height() > maxPixels) {
        // The file did not tell its size: reduce the decode now.
        const double scale = std::sqrt(double(maxPixels) / (double(image.width()) * image.height()));
        image =
            image.scaled(std::max(1, int(image.width() * scale)), std::max(1, int(image.height() * scale)),
                         Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }

    image = argb32(image); // once, for both the estimate and the masking
    if (image.isNull()) return Outcome::unreadable;

    Estimate found = guardedEstimate(image);
    if (found.outcome != Outcome::ok) return found.outcome;
    QImage out = cutout(image, found.subject);
    image = QImage();
    found.subject = {};
    if (out.isNull()) return Outcome::saveFailed;
    if (orientation) out = applyOrientation(out, *orientation);
    if (out.isNull()) return Outcome::saveFailed;

    QSaveFile file(dst);
    if (!file.open(QIODevice::WriteOnly)) return Outcome::saveFailed;
    QImageWriter writer(&file, "png");
    if (!writer.write(out)) {
        file.cancelWriting();
        return Outcome::saveFailed;
    }
    return file.commit() ? Outcome::ok : Outcome::saveFailed;
}

QString outcomeToast(Outcome outcome) {
    switch (outcome) {
    case Outcome::ok:
        return QStringLiteral("Background removed — added as a new image");
    case Outcome::unreadable:
        return QStringLiteral("Can’t read this image");
    case Outcome::noSubject:
        return QStringLiteral("No subject found to cut out");
    case Outcome::saveFailed:
        return QStringLiteral("Couldn’t save the cut-out image — check disk space");
    }
    return {};
}

bool mustKeepOriginal(const QString& path) {
    const auto source = ImageSource::open(path);
    if (!source) return false;
    if (source->count() > 1) return true;
    static const QSet<QString> photoshopExtensions{QStringLiteral("psd"), QStringLiteral("psb"),
                                                   QStringLiteral("psdt")};
    if (photoshopExtensions.contains(ImportService::pathExtension(path).toLower())) return true;
    if (source->type().contains(QLatin1String("photoshop"))) return true;
    if (ImportService::tiffHasPhotoshopLayers(path)) return true;
    using Aux = ImageSource::Auxiliary;
    for (Aux type : {Aux::depth, Aux::disparity, Aux::portraitEffectsMatte, Aux::hdrGainMap, Aux::isoGainMap})
        if (source->hasAuxiliaryData(type)) return true;
    return false;
}

} // namespace ostrel::ImageCutout
