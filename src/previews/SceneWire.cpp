/*
 * Writes a scene into one flat byte buffer and reads it back. After the magic bytes come a counted
 * list of textures and then a counted list of meshes, with each variable-length field behind a
 * 32-bit count. decode pulls the fields through a Reader in the order encode appended them, so a
 * change of order or width on one side needs the same change on the other. Numbers are copied in
 * the machine's own byte order, which both ends must share.
 */
#include "previews/SceneWire.h"

#include <cstring>
#include <limits>

namespace ostrel::SceneWire {

namespace {

constexpr char magic[8] = {'O', 'S', 'C', 'E', 'N', 'E', '0', '1'};

template <class T>
void put(QByteArray& out, T value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof(T));
}

// The count is in elements, not bytes: three floats are written as the number 3 followed by 12
// bytes.
template <class T>
void putArray(QByteArray& out, const std::vector<T>& values) {
    put<quint32>(out, quint32(values.size()));
    if (!values.empty()) out.append(reinterpret_cast<const char*>(values.data()), qsizetype(values.size() * sizeof(T)));
}

void putBytes(QByteArray& out, const QByteArray& bytes) {
    put<quint32>(out, quint32(bytes.size()));
    out.append(bytes);
}

// A cursor over untrusted bytes: every read checks what is left first, and a failed read poisons it.
class Reader {
public:
    Reader(const char* data, qint64 size) : data_(data), left_(size) {}
    bool ok() const { return ok_; }
    qint64 left() const { return left_; }

    // With too few bytes left it returns zero and the cursor stays put. memcpy is used because the
    // cursor may sit at any alignment, for example just after a one-byte kind.
    template <class T>
    T get() {
        T value{};
        if (!ok_ || left_ < qint64(sizeof(T))) {
            ok_ = false;
            return value;
        }
        std::memcpy(&value, data_, sizeof(T));
        data_ += sizeof(T);
        left_ -= qint64(sizeof(T));
        return value;
    }

    // Returns a copy, so the result does not depend on the input buffer. The length is checked
    // before anything is allocated for it.
    QByteArray bytes(qint64 limit) {
        const auto n = get<quint32>();
        if (!ok_ || qint64(n) > limit || qint64(n) > left_) {
            ok_ = false;
            return {};
        }
        QByteArray out(data_, qsizetype(n));
        data_ += n;
        left_ -= n;
        return out;
    }

    template <class T>
    std::vector<T> array(qint64 maxCount) {
        const auto n = get<quint32>();
        // In 64 bits even the largest count times four, about 17 billion, cannot overflow. The
        // vector is sized only once its bytes are known to be there.
        if (!ok_ || qint64(n) > maxCount || qint64(n) * qint64(sizeof(T)) > left_) {
            ok_ = false;
            return {};
        }
        std::vector<T> out(n);
        if (n > 0) std::memcpy(out.data(), data_, n * sizeof(T));
        data_ += n * sizeof(T);
        left_ -= qint64(n) * qint64(sizeof(T));
        return out;
    }

    void fail() { ok_ = false; }

private:
    const char* data_;
    qint64 left_;
    bool ok_ = true;
};

} // namespace

QByteArray encode(const SceneData& scene) {
    QByteArray out(magic, sizeof magic);
    put<quint32>(out, quint32(scene.textures.size()));
    for (const SceneTexture& t : scene.textures) {
        put<quint8>(out, quint8(t.kind));
        switch (t.kind) {
        case SceneTexture::Kind::reference:
            putBytes(out, t.reference.toUtf8());
            break;
        case SceneTexture::Kind::encoded:
            putBytes(out, t.bytes);
            break;
        case SceneTexture::Kind::pixels:
            put<quint32>(out, t.width);
            put<quint32>(out, t.height);
            putBytes(out, t.bytes);
            break;
        }
    }
    put<quint32>(out, quint32(scene.meshes.size()));
    for (const SceneMesh& m : scene.meshes) {
        for (float c : m.colour)
            put<float>(out, c);
        put<qint32>(out, m.texture);
        putArray(out, m.positions);
        putArray(out, m.normals);
        putArray(out, m.uvs);
        putArray(out, m.indices);
    }
    return out;
}

std::optional<SceneData> decode(const QByteArray& bytes) {
    if (bytes.size() < qsizetype(sizeof magic) || std::memcmp(bytes.constData(), magic, sizeof magic) != 0)
        return std::nullopt;
    Reader in(bytes.constData() + sizeof magic, bytes.size() - qint64(sizeof magic));
    SceneData scene;
    qint64 textureBytes = 0;
    const quint32 textureCount = in.get<quint32>();
    // Every texture takes at least five bytes, every mesh at least 36: a count beyond what is left
    // is refused before anything is reserved.
    if (!in.ok() || qint64(textureCount) * 5 > in.left()) return std::nullopt;
    for (quint32 i = 0; i < textureCount && in.ok(); ++i) {
        SceneTexture t;
        const auto kind = in.get<quint8>();
        if (kind == quint8(SceneTexture::Kind::reference)) {
            t.kind = SceneTexture::Kind::reference;
            t.reference = QString::fromUtf8(in.bytes(64 * 1024));
        } else if (kind == quint8(SceneTexture::Kind::encoded)) {
            t.kind = SceneTexture::Kind::encoded;
            // The budget is shared between textures: after one of 200 MiB, the next may hold 56
            // MiB at most. References do not count towards it.
            t.bytes = in.bytes(maxTextureBytes - textureBytes);
        } else if (kind == quint8(SceneTexture::Kind::pixels)) {
            t.kind = SceneTexture::Kind::pixels;
            t.width = in.get<quint32>();
            t.height = in.get<quint32>();
            // A 2×3 image must bring 24 bytes, since 24 / 4 = 2 × 3.
            t.bytes = in.bytes(maxTextureBytes - textureBytes);
            // Two 32-bit sides multiply within 64 bits; times four they might not.
            if (t.bytes.size() % 4 != 0 || quint64(t.width) * quint64(t.height) != quint64(t.bytes.size() / 4))
                in.fail();
        } else {
            // An unknown kind has no known length, so nothing after it could be located. The
            // poisoned reader ends the loop, and the mesh count check then returns nothing.
            in.fail();
        }
        textureBytes += t.bytes.size();
        scene.textures.push_back(std::move(t));
    }
    const quint32 meshCount = in.get<quint32>();
    // The 36 bytes are those of an empty mesh: 16 for the colour, 4 for the texture number and 4
    // for each of the four array counts.
    if (!in.ok() || qint64(meshCount) * 36 > in.left()) return std::nullopt;
    qint64 vertices = 0, indices = 0;
    for (quint32 i = 0; i < meshCount && in.ok(); ++i) {
        SceneMesh m;
        for (float& c : m.colour)
            c = in.get<float>();
        m.texture = in.get<qint32>();
        // The limits cover the whole scene, so a mesh gets what earlier ones left: after 1,000,000
        // vertices, 7,000,000 remain and positions may hold 21,000,000 floats.
        m.positions = in.array<float>(3 * (maxVertices - vertices));
        m.normals = in.array<float>(3 * (maxVertices - vertices));
        m.uvs = in.array<float>(2 * (maxVertices - vertices));
        m.indices = in.array<quint32>(maxIndices - indices);
        if (!in.ok()) break;
        // Four vertices need 12 position floats, 12 normal floats or none, and 8 uv floats or
        // none. A mesh without vertices passes only if it has no indices either, as the index loop
        // rejects any.
        const size_t count = m.positions.size() / 3;
        if (m.positions.size() % 3 != 0 || (!m.normals.empty() && m.normals.size() != count * 3) ||
            (!m.uvs.empty() && m.uvs.size() != count * 2) || m.indices.size() % 3 != 0 ||
            m.texture < -1 || m.texture >= qint32(scene.textures.size()))
            return std::nullopt;
        for (quint32 index : m.indices)
            if (index >= count) return std::nullopt;
        vertices += qint64(count);
        indices += qint64(m.indices.size());
        scene.meshes.push_back(std::move(m));
    }
    // A failed read inside the mesh loop ends up here. Leftover bytes are refused too, so the
    // buffer must be consumed exactly to its end.
    if (!in.ok() || in.left() != 0) return std::nullopt;
    return scene;
}

} // namespace ostrel::SceneWire
