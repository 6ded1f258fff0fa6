// ostrel-scene-import: reads one 3D scene file with assimp and writes it to standard output in the
// preview's scene format. assimp has a long record of crashes on crafted files, so it never runs inside
// the program: the preview starts this process under CPU-time, memory and output limits and treats a
// crash, a limit or a time-out as a file it cannot preview. It reads no texture by name and writes no
// file; texture references go back as written, for the preview to judge.

#include "previews/SceneWire.h"

#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstdio>
#include <unistd.h>

namespace {

// The formats the preview offers: everything else (assimp reads many more) is refused before parsing.
constexpr const char* offeredExtensions[] = {"glb", "gltf", "obj", "fbx", "dae", "3ds", "3mf", "ply", "stl"};

bool offered(const QString& path) {
    const QString ext = path.section(u'.', -1).toLower();
    for (const char* e : offeredExtensions)
        if (ext == QLatin1String(e)) return true;
    return false;
}

// The texture the material draws its base colour from: glTF's base colour, else the diffuse map.
qint32 baseTexture(const aiScene* scene, const aiMaterial* material, ostrel::SceneData& out,
                   QHash<QString, qint32>& known) {
    aiString name;
    if (material->GetTexture(aiTextureType_BASE_COLOR, 0, &name) != AI_SUCCESS &&
        material->GetTexture(aiTextureType_DIFFUSE, 0, &name) != AI_SUCCESS)
        return -1;
    const QString reference = QString::fromUtf8(name.C_Str(), int(name.length));
    if (reference.isEmpty()) return -1;
    if (auto found = known.constFind(reference); found != known.constEnd()) return *found;
    ostrel::SceneTexture texture;
    if (const aiTexture* embedded = scene->GetEmbeddedTexture(name.C_Str())) {
        if (embedded->mHeight == 0) {
            texture.kind = ostrel::SceneTexture::Kind::encoded;
            texture.bytes = QByteArray(reinterpret_cast<const char*>(embedded->pcData), qsizetype(embedded->mWidth));
        } else {
            texture.kind = ostrel::SceneTexture::Kind::pixels;
            texture.width = embedded->mWidth;
            texture.height = embedded->mHeight;
            texture.bytes = QByteArray(reinterpret_cast<const char*>(embedded->pcData),
                                       qsizetype(qint64(embedded->mWidth) * embedded->mHeight * 4));
        }
        if (texture.bytes.size() > ostrel::SceneWire::maxTextureBytes) return -1;
    } else {
        texture.reference = reference;
    }
    const auto index = qint32(out.textures.size());
    out.textures.push_back(std::move(texture));
    known.insert(reference, index);
    return index;
}

} // namespace

int main(int argc, char** argv) {
    // Whatever the program had open (its catalog, its sockets) is no business of a parser fed a
    // stranger's file: only standard input, output and error stay.
    close_range(3, ~0u, 0);
    if (argc != 2) return 2;
    const QString path = QString::fromLocal8Bit(argv[1]);
    if (!offered(path)) return 3;

    Assimp::Importer importer;
    // Points and lines have no surface to light; the preview draws triangles only.
    importer.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE, aiPrimitiveType_POINT | aiPrimitiveType_LINE);
    const aiScene* scene = importer.ReadFile(
        argv[1], aiProcess_Triangulate | aiProcess_GenSmoothNormals | aiProcess_JoinIdenticalVertices |
                     aiProcess_PreTransformVertices | aiProcess_SortByPType | aiProcess_ValidateDataStructure |
                     aiProcess_FindInvalidData);
    if (!scene || (scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE) || !scene->mRootNode) return 4;

    ostrel::SceneData out;
    QHash<QString, qint32> known;
    qint64 vertices = 0, indices = 0;
    for (unsigned i = 0; i < scene->mNumMeshes; ++i) {
        const aiMesh* mesh = scene->mMeshes[i];
        if (!mesh || !(mesh->mPrimitiveTypes & aiPrimitiveType_TRIANGLE) || mesh->mNumVertices == 0) continue;
        vertices += mesh->mNumVertices;
        indices += qint64(mesh->mNumFaces) * 3;
        if (vertices > ostrel::SceneWire::maxVertices || indices > ostrel::SceneWire::maxIndices) return 5;
        ostrel::SceneMesh m;
        m.positions.reserve(size_t(mesh->mNumVertices) * 3);
        for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
            const aiVector3D& p = mesh->mVertices[v];
            m.positions.insert(m.positions.end(), {p.x, p.y, p.z});
            if (mesh->mNormals) {
                const aiVector3D& n = mesh->mNormals[v];
                m.normals.insert(m.normals.end(), {n.x, n.y, n.z});
            }
            if (mesh->mTextureCoords[0]) {
                const aiVector3D& t = mesh->mTextureCoords[0][v];
                m.uvs.insert(m.uvs.end(), {t.x, t.y});
            }
        }
        for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
            const aiFace& face = mesh->mFaces[f];
            if (face.mNumIndices != 3) continue;
            bool inside = true;
            for (unsigned k = 0; k < 3; ++k)
                inside = inside && face.mIndices[k] < mesh->mNumVertices;
            if (inside) m.indices.insert(m.indices.end(), {face.mIndices[0], face.mIndices[1], face.mIndices[2]});
        }
        if (m.indices.empty()) continue;
        if (mesh->mMaterialIndex < scene->mNumMaterials) {
            const aiMaterial* material = scene->mMaterials[mesh->mMaterialIndex];
            aiColor4D colour;
            if (aiGetMaterialColor(material, AI_MATKEY_BASE_COLOR, &colour) == AI_SUCCESS ||
                aiGetMaterialColor(material, AI_MATKEY_COLOR_DIFFUSE, &colour) == AI_SUCCESS)
                m.colour = {colour.r, colour.g, colour.b, colour.a};
            m.texture = baseTexture(scene, material, out, known);
        }
        out.meshes.push_back(std::move(m));
    }
    if (out.meshes.empty()) return 6;

    const QByteArray encoded = ostrel::SceneWire::encode(out);
    qint64 written = 0;
    while (written < encoded.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, encoded.constData() + written, size_t(encoded.size() - written));
        if (n <= 0) return 7;
        written += n;
    }
    return 0;
}
