/*
 * Turns a model file into a scene ready to draw by running a separate importer program under
 * resource limits and decoding what it writes. loadLocalOnly drives the sequence: find the
 * importer, run it into a private temporary file, decode that file, clear texture references that
 * are remote or lead outside the model's folder, then build images, vertex buffers and the
 * bounding sphere. References have to be cleared before textureImage runs, and measure needs the
 * boxes that drawable computes. Failure, cancellation and timeout give the caller the same empty
 * result, while a single texture that cannot be read just becomes a null image.
 */
#include "previews/SceneLoad.h"

#include "import/ImageSource.h"
#include "platform/PrivateTemp.h"
#include "previews/PreviewRules.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryFile>
#include <QUrl>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace ostrel::SceneLoad {

namespace {

// Textures are drawn no larger than this on their longer side.
constexpr int maxTexturePixels = 2048;

// The size is asked for before any pixels are decoded, so an oversized or unknown image is refused
// early. The product is taken in qint64 because 65536 × 65536 would overflow an int. Larger images
// are scaled during reading, keeping their shape: 4096 × 1024 comes out as 2048 × 512.
QImage decodeTexture(QImageReader& reader) {
    reader.setAllocationLimit(ImageSource::allocationLimitMiB);
    const QSize size = reader.size();
    if (!size.isValid() || qint64(size.width()) * size.height() > ImageSource::maxDecodePixels) return {};
    if (std::max(size.width(), size.height()) > maxTexturePixels)
        reader.setScaledSize(size.scaled(maxTexturePixels, maxTexturePixels, Qt::KeepAspectRatio));
    QImage image = reader.read();
    return image.isNull() ? QImage() : image.convertToFormat(QImage::Format_RGBA8888);
}

bool isInline(const QString& reference) {
    return QUrl(reference).scheme().compare(u"data", Qt::CaseInsensitive) == 0;
}

// The file a texture reference names, when it lies inside `root` (the model's folder, canonical):
// relative references are taken from that folder, "file" addresses and absolute paths as they are, and
// symbolic links are followed before the check, so neither "../", an absolute path nor a link leads out.
std::optional<QString> insideFile(const QString& reference, const QString& root) {
    if (root.isEmpty() || reference.isEmpty() || isInline(reference)) return std::nullopt;
    const QUrl url(reference);
    QString local = url.isLocalFile() ? url.toLocalFile() : reference;
    local.replace(u'\\', u'/');
    // QFileInfo ignores the folder when the local path is absolute, so the check below has to
    // judge both forms.
    const QFileInfo file(QDir(root), local);
    const QString canonical = file.canonicalFilePath();
    // The closing slash stops sibling folders from matching: with root "/a/car", the file
    // "/a/car2/x.png" would otherwise pass. A missing file has an empty canonical path and is
    // refused too.
    const QString prefix = root.endsWith(u'/') ? root : root + u'/';
    if (canonical.isEmpty() || !canonical.startsWith(prefix) || !QFileInfo(canonical).isFile())
        return std::nullopt;
    return canonical;
}

QImage textureImage(const SceneTexture& texture, const QString& root) {
    switch (texture.kind) {
    case SceneTexture::Kind::reference: {
        const std::optional<QString> file = insideFile(texture.reference, root);
        if (!file) return {}; // inline data is not read here; anything outside the folder was dropped
        QImageReader reader(*file);
        return decodeTexture(reader);
    }
    case SceneTexture::Kind::encoded: {
        QBuffer buffer;
        buffer.setData(texture.bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        return decodeTexture(reader);
    }
    case SceneTexture::Kind::pixels: {
        if (texture.width == 0 || texture.height == 0 || texture.width > 16384 || texture.height > 16384)
            return {};
        // This QImage only borrows the texture's bytes, with rows of width × 4 bytes, so it must
        // not outlive them. The side limit of 16384 keeps that row length at 65536 or less, well
        // inside an int.
        const QImage view(reinterpret_cast<const uchar*>(texture.bytes.constData()), int(texture.width),
                          int(texture.height), int(texture.width) * 4, QImage::Format_ARGB32);
        QImage image = view.convertToFormat(QImage::Format_RGBA8888); // copies out of the bytes
        if (std::max(image.width(), image.height()) > maxTexturePixels)
            image = image.scaled(maxTexturePixels, maxTexturePixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        return image;
    }
    }
    return {};
}

// Interleaves a mesh into one vertex buffer and empties the mesh passed in, so it can be called
// just once per mesh.
DrawableMesh drawable(SceneMesh& mesh) {
    DrawableMesh out;
    out.colour = mesh.colour;
    // Finiteness is tested first because clamp would let a NaN through. So 1.7 becomes 1, -0.2
    // becomes 0 and NaN becomes 1.
    for (float& c : out.colour)
        c = std::isfinite(c) ? std::clamp(c, 0.f, 1.f) : 1.f;
    out.texture = mesh.texture;
    const size_t count = mesh.positions.size() / 3;
    out.vertices.resize(qsizetype(count * drawableStride));
    auto* v = reinterpret_cast<float*>(out.vertices.data());
    // The box starts inside out so that the first vertex sets both corners. A mesh without
    // vertices keeps it that way, which leaves the combined box in measure unchanged.
    float low[3] = {std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                    std::numeric_limits<float>::max()};
    float high[3] = {std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest(),
                     std::numeric_limits<float>::lowest()};
    // Eight floats are written per vertex: position in 0–2, normal in 3–5, texture coordinates in
    // 6–7. drawableStride must agree with this layout. Absent normals become (0, 0, 1) and absent
    // texture coordinates 0.
    for (size_t i = 0; i < count; ++i, v += 8) {
        for (int k = 0; k < 3; ++k) {
            float p = mesh.positions[i * 3 + size_t(k)];
            if (!std::isfinite(p)) p = 0; // one broken vertex must not spoil the whole scene's box
            v[k] = p;
            low[k] = std::min(low[k], p);
            high[k] = std::max(high[k], p);
            v[3 + k] = mesh.normals.empty() ? (k == 2 ? 1.f : 0.f) : mesh.normals[i * 3 + size_t(k)];
        }
        // Image rows run downwards, texture coordinates upwards.
        v[6] = mesh.uvs.empty() ? 0.f : mesh.uvs[i * 2];
        v[7] = mesh.uvs.empty() ? 0.f : 1.f - mesh.uvs[i * 2 + 1];
    }
    out.indices = QByteArray(reinterpret_cast<const char*>(mesh.indices.data()),
                             qsizetype(mesh.indices.size() * sizeof(quint32)));
    out.low = QVector3D(low[0], low[1], low[2]);
    out.high = QVector3D(high[0], high[1], high[2]);
    mesh = {}; // the scene is held once: as drawn
    return out;
}

// Joins the mesh boxes and takes half the diagonal as the radius. A box from (0, 0, 0) to (2, 4,
// 4) has its centre at (1, 2, 2), a diagonal of 6 and a radius of 3. A single point or a
// non-finite size falls back to 1, so the radius is always positive.
void measure(LoadedScene& scene) {
    if (scene.meshes.empty()) return;
    QVector3D low = scene.meshes.front().low, high = scene.meshes.front().high;
    for (const DrawableMesh& mesh : scene.meshes) {
        low = QVector3D(std::min(low.x(), mesh.low.x()), std::min(low.y(), mesh.low.y()), std::min(low.z(), mesh.low.z()));
        high = QVector3D(std::max(high.x(), mesh.high.x()), std::max(high.y(), mesh.high.y()),
                         std::max(high.z(), mesh.high.z()));
    }
    scene.centre = (low + high) / 2;
    const float radius = (high - low).length() / 2;
    scene.radius = std::isfinite(radius) && radius > 1e-6f ? radius : 1.f;
}

} // namespace

// The first executable regular file wins, with the application's own folder tried first. An empty
// string means none was found, and loadLocalOnly then gives up.
QString importerPath() {
    const QString name = QStringLiteral("ostrel-scene-import");
    QStringList candidates;
    if (QCoreApplication::instance()) {
        const QString dir = QCoreApplication::applicationDirPath();
        candidates << dir + u'/' + name << dir + QStringLiteral("/../libexec/ostrel/") + name;
    }
#ifdef OSTREL_SCENE_IMPORTER_BUILD_PATH
    candidates << QStringLiteral(OSTREL_SCENE_IMPORTER_BUILD_PATH);
#endif
    for (const QString& candidate : candidates)
        if (QFileInfo(candidate).isExecutable() && QFileInfo(candidate).isFile()) return candidate;
    return {};
}

// References are blanked rather than their textures erased, so the list keeps its length and
// order. If the folder cannot be resolved, root is empty and insideFile refuses whatever reaches
// it. Inline references are kept and not counted.
int dropOutsideReferences(SceneData& scene, const QString& modelFolder) {
    const QString root = QFileInfo(modelFolder).canonicalFilePath();
    int removed = 0;
    for (SceneTexture& texture : scene.textures) {
        if (texture.kind != SceneTexture::Kind::reference || texture.reference.isEmpty() ||
            isInline(texture.reference))
            continue;
        if (!insideFile(texture.reference, root)) {
            texture.reference.clear();
            ++removed;
        }
    }
    return removed;
}

int stripRemoteContents(SceneData& scene) {
    int removed = 0;
    for (SceneTexture& texture : scene.textures) {
        if (texture.kind == SceneTexture::Kind::reference && PreviewRules::isRemote(texture.reference)) {
            texture.reference.clear();
            ++removed;
        }
    }
    return removed;
}

std::optional<LoadedScene> loadLocalOnly(const QString& path, const std::atomic<bool>& cancelled,
                                         const Limits& limits) {
    const QString importer = importerPath();
    const QFileInfo file(path);
    if (importer.isEmpty() || !file.isFile()) return std::nullopt;

    // The scene comes back through a file: its size is bounded by the child's file-size limit, and
    // nothing has to read a pipe while waiting. The file is the user's alone, never in the shared /tmp.
    const std::optional<QString> privateFolder = PrivateTemp::folder();
    if (!privateFolder) return std::nullopt;
    QTemporaryFile output(*privateFolder + QStringLiteral("/scene-XXXXXX"));
    if (!output.open()) return std::nullopt;
    QProcess process;
    process.setProgram(importer);
    // An absolute path begins with a slash, so a file name starting with a dash cannot be read as
    // an option.
    process.setArguments({file.absoluteFilePath()});
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(output.fileName(), QIODevice::Truncate);
    process.setStandardErrorFile(QProcess::nullDevice());
    const rlim_t cpu = rlim_t(std::max(limits.cpuSeconds, 1));
    const rlim_t space = rlim_t(limits.addressSpace);
    const rlim_t written = rlim_t(SceneWire::maxEncodedBytes);
    // The limits are captured by value as plain numbers, so the child has nothing to compute or
    // allocate here. They stay in force after exec and so bind the importer itself.
    process.setChildProcessModifier([cpu, space, written] {
        // Between fork and exec: only async-signal-safe calls.
        const rlimit cpuLimit{cpu, cpu};
        setrlimit(RLIMIT_CPU, &cpuLimit);
        const rlimit fileLimit{written, written};
        setrlimit(RLIMIT_FSIZE, &fileLimit);
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // Sanitizer builds skip this limit because their runtime reserves a huge address range.
        const rlimit spaceLimit{space, space};
        setrlimit(RLIMIT_AS, &spaceLimit);
#else
        (void)space;
#endif
    });
    process.start();
    if (!process.waitForStarted(5000)) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + limits.wallClock;
    for (;;) {
        // Waiting in slices of 100 ms lets a cancellation or the deadline be noticed soon. The
        // child is killed and then waited for, so it is gone before the output file is removed.
        if (cancelled.load() || std::chrono::steady_clock::now() >= deadline) {
            process.kill();
            process.waitForFinished(2000);
            return std::nullopt;
        }
        if (process.waitForFinished(100) || process.state() == QProcess::NotRunning) break;
    }
    // A child ended by a signal, as when it exceeds its CPU time, does not count as a normal exit,
    // so its partial output is never decoded.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0 || cancelled.load())
        return std::nullopt;

    QFile result(output.fileName());
    if (!result.open(QIODevice::ReadOnly) || result.size() > SceneWire::maxEncodedBytes) return std::nullopt;
    std::optional<SceneData> data = SceneWire::decode(result.readAll());
    if (!data) return std::nullopt;

    // Nothing below may follow a reference off this computer, nor out of the model's own folder.
    stripRemoteContents(*data);
    dropOutsideReferences(*data, file.absolutePath());
    LoadedScene scene;
    const QString root = QFileInfo(file.absolutePath()).canonicalFilePath();
    scene.images.reserve(data->textures.size());
    // One image is stored per texture, null ones included, so both lists share the same indices.
    // The source bytes are released as soon as they are converted, which keeps peak memory down.
    for (SceneTexture& texture : data->textures) {
        if (cancelled.load()) return std::nullopt;
        scene.images.push_back(textureImage(texture, root));
        texture.bytes = {};
    }
    scene.textures = std::move(data->textures);
    scene.meshes.reserve(data->meshes.size());
    for (SceneMesh& mesh : data->meshes)
        scene.meshes.push_back(drawable(mesh));
    measure(scene);
    return scene;
}

} // namespace ostrel::SceneLoad
