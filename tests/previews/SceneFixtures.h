/*
 * Builds cube models as text in memory, without touching the disk. gltfCube() packs vertices and
 * then indices into one buffer, embeds it as base64 and describes its layout in JSON, so the
 * numbers in the JSON must match the packing loop. objCube() and mtl() make a pair: the mtl() text
 * has to be stored under the name given to objCube(), and both must keep the material name "skin".
 */
#pragma once

#include <QByteArray>
#include <QString>

#include <cstring>
#include <vector>

// Writes small 3D scenes for tests and the gallery: a glTF cube whose buffer travels inside the file
// (a data address), a material colour and a base-colour texture at the address given.
namespace ostrel::test {

inline QByteArray gltfCube(const QString& textureUri, const char* colour = "[0.95, 0.55, 0.15, 1.0]") {
    std::vector<float> floats; // position then normal, per vertex
    std::vector<quint16> indices;
    // Each row names the normal's axis and then the two axes across the face, in cyclic order, so
    // that u × v points along +n.
    const int axes[6][3] = {{0, 1, 2}, {0, 1, 2}, {1, 2, 0}, {1, 2, 0}, {2, 0, 1}, {2, 0, 1}};
    for (int face = 0; face < 6; ++face) {
        const float sign = face % 2 == 0 ? 1.f : -1.f;
        const int n = axes[face][0], u = axes[face][1], v = axes[face][2];
        // A vertex is eight floats: position, normal, texture coordinate. The third face starts at
        // vertex 64 / 8 = 8.
        const auto base = quint16(floats.size() / 8);
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (const auto& c : corners) {
            float p[3], normal[3] = {0, 0, 0};
            p[n] = sign;
            p[u] = c[0];
            // Turning v round on the negative faces keeps the corners counter-clockwise seen from
            // outside, which glTF takes as the front.
            p[v] = c[1] * sign;
            normal[n] = sign;
            floats.insert(floats.end(), {p[0], p[1], p[2], normal[0], normal[1], normal[2], (c[0] + 1) / 2, (c[1] + 1) / 2});
        }
        indices.insert(indices.end(), {base, quint16(base + 1), quint16(base + 2), base, quint16(base + 2), quint16(base + 3)});
    }
    QByteArray buffer(reinterpret_cast<const char*>(floats.data()), qsizetype(floats.size() * sizeof(float)));
    // Taken before the indices are appended: 24 vertices of 32 bytes give 768, both the length of
    // the first view and the offset of the second.
    const qsizetype vertexBytes = buffer.size();
    buffer.append(reinterpret_cast<const char*>(indices.data()), qsizetype(indices.size() * sizeof(quint16)));
    const int count = int(floats.size() / 8);
    // Each later arg() call fills the lowest number left, in all its places, so the calls must
    // follow the order %3 to %8. The stride 32 and the offsets 12 and 24 come from the eight-float
    // vertex.
    const QString json = QStringLiteral(R"({
  "asset": {"version": "2.0"},
  "scene": 0,
  "scenes": [{"nodes": [0]}],
  "nodes": [{"mesh": 0, "rotation": [0.2, 0.35, 0.0, 0.915]}],
  "meshes": [{"primitives": [{"attributes": {"POSITION": 0, "NORMAL": 1, "TEXCOORD_0": 2}, "indices": 3, "material": 0}]}],
  "materials": [{"pbrMetallicRoughness": {"baseColorFactor": %1, "baseColorTexture": {"index": 0}}}],
  "textures": [{"source": 0}],
  "images": [{"uri": "%2"}],
  "buffers": [{"byteLength": %3, "uri": "data:application/octet-stream;base64,%4"}],
  "bufferViews": [
    {"buffer": 0, "byteOffset": 0, "byteLength": %5, "byteStride": 32},
    {"buffer": 0, "byteOffset": %5, "byteLength": %6}
  ],
  "accessors": [
    {"bufferView": 0, "byteOffset": 0, "componentType": 5126, "count": %7, "type": "VEC3", "min": [-1, -1, -1], "max": [1, 1, 1]},
    {"bufferView": 0, "byteOffset": 12, "componentType": 5126, "count": %7, "type": "VEC3"},
    {"bufferView": 0, "byteOffset": 24, "componentType": 5126, "count": %7, "type": "VEC2"},
    {"bufferView": 1, "byteOffset": 0, "componentType": 5123, "count": %8, "type": "SCALAR"}
  ]
})")
                             .arg(QString::fromLatin1(colour), textureUri)
                             .arg(buffer.size())
                             .arg(QString::fromLatin1(buffer.toBase64()))
                             .arg(vertexBytes)
                             .arg(buffer.size() - vertexBytes)
                             .arg(count)
                             .arg(int(indices.size()));
    return json.toUtf8();
}

// A Wavefront cube (8 corners, 12 triangles) with a material library naming `texture` as its map.
inline QByteArray objCube(const QString& materialLibrary) {
    QByteArray obj = "mtllib " + materialLibrary.toUtf8() + "\nusemtl skin\n";
    // The bits of i choose x, y and z: i = 5 gives "1 -1 1" and is corner 6, as OBJ counts from 1.
    for (int i = 0; i < 8; ++i)
        obj += QByteArray("v ") + (i & 1 ? "1" : "-1") + (i & 2 ? " 1" : " -1") + (i & 4 ? " 1\n" : " -1\n");
    obj += "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n";
    const int faces[6][4] = {{1, 2, 4, 3}, {5, 7, 8, 6}, {1, 5, 6, 2}, {3, 4, 8, 7}, {1, 3, 7, 5}, {2, 6, 8, 4}};
    // Each quad shows the whole texture, its corners taking coordinates 1 to 4 in turn.
    for (const auto& f : faces)
        obj += QByteArray("f ") + QByteArray::number(f[0]) + "/1 " + QByteArray::number(f[1]) + "/2 " +
               QByteArray::number(f[2]) + "/3 " + QByteArray::number(f[3]) + "/4\n";
    return obj;
}

inline QByteArray mtl(const QString& texture) {
    return "newmtl skin\nKd 0.2 0.6 0.9\nmap_Kd " + texture.toUtf8() + "\n";
}

} // namespace ostrel::test
