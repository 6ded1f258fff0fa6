#pragma once

#include "previews/SceneWire.h"

#include <QImage>
#include <QString>
#include <QVector3D>

#include <array>

#include <atomic>
#include <chrono>
#include <optional>
#include <vector>

namespace ostrel {

// One mesh laid out for the GPU: position, normal and texture coordinate interleaved (8 floats a
// vertex), 32-bit indices, its box, base colour and texture.
struct DrawableMesh {
    QByteArray vertices;
    QByteArray indices;
    QVector3D low, high;
    std::array<float, 4> colour{};
    qint32 texture = -1;
};
inline constexpr int drawableStride = 8 * sizeof(float);

// A scene ready to draw: its meshes, the base-colour images they use (decoded, remote references never
// followed, null where none is drawn) and the sphere around everything.
struct LoadedScene {
    std::vector<SceneTexture> textures; // as read, remote references emptied
    std::vector<QImage> images;         // one per texture
    std::vector<DrawableMesh> meshes;
    QVector3D centre;
    float radius = 1;
};

namespace SceneLoad {

struct Limits {
    std::chrono::milliseconds wallClock{30000};
    int cpuSeconds = 20;
    qint64 addressSpace = 4ll << 30; // not applied in address and thread sanitizer builds (their shadow memory)
};

// Where the scene importer is: beside the program, then the install's libexec folder, then the build
// tree's (for tests).
QString importerPath();

// Removes every texture reference that points off this computer (see PreviewRules::isRemote) before
// anything is built from the scene; relative references are taken from the scene file's folder.
// Returns how many were removed.
int stripRemoteContents(SceneData& scene);

// Removes every texture reference that leads out of the model's folder (an absolute path or "file"
// address elsewhere, "../", a symbolic link pointing out) or names no file there, as remote ones are
// removed: a scene file must not make the preview read whatever it names on this computer. Returns how
// many were removed.
int dropOutsideReferences(SceneData& scene, const QString& modelFolder);

// Reads the scene through the importer process (a crash, a limit, the wall clock or `cancelled` end it
// and give nothing), removes its remote references and decodes its local and embedded textures. Blocks:
// for a loader thread, never the GUI thread.
std::optional<LoadedScene> loadLocalOnly(const QString& path, const std::atomic<bool>& cancelled,
                                         const Limits& limits = {});

} // namespace SceneLoad

} // namespace ostrel
