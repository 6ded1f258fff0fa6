#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <optional>
#include <vector>

namespace ostrel {

// A 3D scene as the scene importer (a child process of ours running assimp) hands it back: triangle
// meshes already placed in scene space, their base colours and the textures they name. The importer
// never reads a texture by name; the preview decides which references it follows.
struct SceneTexture {
    enum class Kind : quint8 { reference = 1, encoded = 2, pixels = 3 };
    Kind kind = Kind::reference;
    QString reference;   // reference: the path or address as the file wrote it
    QByteArray bytes;    // encoded: a compressed image (PNG, JPEG…); pixels: BGRA, 4 bytes a pixel
    quint32 width = 0;   // pixels only
    quint32 height = 0;  // pixels only
    bool operator==(const SceneTexture&) const = default;
};

struct SceneMesh {
    std::vector<float> positions; // x, y, z per vertex
    std::vector<float> normals;   // one per vertex, or empty
    std::vector<float> uvs;       // u, v per vertex, or empty
    std::vector<quint32> indices; // three per triangle
    std::array<float, 4> colour{0.8f, 0.8f, 0.8f, 1.f};
    qint32 texture = -1; // into SceneData::textures, -1 for none
    bool operator==(const SceneMesh&) const = default;
};

struct SceneData {
    std::vector<SceneTexture> textures;
    std::vector<SceneMesh> meshes;
    bool operator==(const SceneData&) const = default;
};

namespace SceneWire {

// Above these a scene is refused: the preview is a look, not a modelling tool.
inline constexpr qint64 maxVertices = 8'000'000;
inline constexpr qint64 maxIndices = 24'000'000;
inline constexpr qint64 maxTextureBytes = 256ll << 20;
// What a whole encoded scene may take (meshes at the limits, plus the textures).
inline constexpr qint64 maxEncodedBytes = maxVertices * 32 + maxIndices * 4 + maxTextureBytes + (1 << 20);

QByteArray encode(const SceneData& scene);
// The scene, or nothing when the bytes are not a whole scene of this format within the limits: every
// count is checked against the bytes left, every index against its mesh, every texture number against
// the table. Untrusted input (the importer may have been subverted by the file it read).
std::optional<SceneData> decode(const QByteArray& bytes);

} // namespace SceneWire

} // namespace ostrel
