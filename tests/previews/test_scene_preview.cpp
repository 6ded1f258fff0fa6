/*
 * Exercises the scene preview from its wire format up to the widget, with scenes built in memory
 * and small files written to temporary folders. The wire tests encode and decode one fixture and
 * then damage it piece by piece. The loading tests run the separate importer process on real
 * files, and use inotify watches to show that forbidden files stay unopened and a shared folder
 * stays unused. The last test drives the preview widget, whose result arrives through the event
 * loop, so it pumps events until the state leaves loading.
 */
#include "previews/SceneFixtures.h"
#include "previews/PreviewTestFiles.h"
#include "previews/SceneLoad.h"
#include "previews/SceneView3D.h"
#include "previews/SceneWire.h"

#include "platform/ReaderPool.h"
#include "previews/RichViews.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QQuickWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

using namespace ostrel;
using ostrel::test::writeFile;

namespace {

// Holds one texture of each kind and two meshes, one with all its optional data and one without.
// The wire test damages it by position, for example textures[2] as the raw pixels and meshes[1] as
// the bare mesh, so keep the order when changing it.
SceneData twoMeshes() {
    SceneData scene;
    SceneTexture remote;
    remote.reference = QStringLiteral("https://example.com/wood.png");
    SceneTexture encoded;
    encoded.kind = SceneTexture::Kind::encoded;
    encoded.bytes = QByteArray("\x89PNG not really", 15);
    SceneTexture pixels;
    pixels.kind = SceneTexture::Kind::pixels;
    pixels.width = 2;
    pixels.height = 1;
    // Raw pixels take four bytes each, so 2 × 1 × 4 gives the 8 bytes here.
    pixels.bytes = QByteArray(8, '\x40');
    scene.textures = {remote, encoded, pixels};
    SceneMesh triangle;
    // Nine floats make three vertices, which is why the normals also have nine values, the texture
    // coordinates six and the indices run from 0 to 2.
    triangle.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    triangle.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    triangle.uvs = {0, 0, 1, 0, 0, 1};
    triangle.indices = {0, 1, 2};
    triangle.texture = 0;
    // Normals, texture coordinates and the texture index are left at their defaults, so the round
    // trip covers a mesh without them.
    SceneMesh bare;
    bare.positions = {0, 0, 0, 0, 0, 2, 0, 3, 0};
    bare.indices = {2, 1, 0};
    bare.colour = {0.1f, 0.2f, 0.3f, 0.5f};
    scene.meshes = {triangle, bare};
    return scene;
}

// Tests the condition before the deadline, so one that already holds succeeds even with a timeout
// of 0. Returns false once time is up, which callers turn into a failed assertion.
bool waitForScene(const std::function<bool()>& done, int timeoutMs = 20000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // The short sleep keeps the loop from spinning on a core while no events are pending.
        QThread::msleep(2);
    }
    return true;
}

// A watch on one file or folder: whether any of the events it was made for happened since.
class PathWatch {
public:
    // Non-blocking, so that seen() returns at once when nothing happened, and close-on-exec, so
    // that the importer process doesn't inherit the descriptor.
    PathWatch(const QString& path, uint32_t events) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0 && inotify_add_watch(fd_, QFile::encodeName(path).constData(), events) < 0) {
            ::close(fd_);
            // A watch that couldn't be added ends up like a descriptor that couldn't be made, so
            // valid() covers both. Tests must check it first, because a dead watch sees nothing
            // and would let them pass.
            fd_ = -1;
        }
    }
    ~PathWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor twice.
    PathWatch(const PathWatch&) = delete;
    PathWatch& operator=(const PathWatch&) = delete;
    bool valid() const { return fd_ >= 0; }
    // Files the thread sanitizer's runtime makes in a child's temporary folder ("tsan.rodata.<pid>")
    // are its own, not the program's.
    bool seen() const {
        // Events are read in place as structs, so the buffer needs their alignment.
        alignas(inotify_event) char events[4096];
        // With no events waiting the read gives -1, the loop below doesn't run and the answer is
        // false. Reading also takes the events off the queue, so a second call reports only newer
        // ones.
        const ssize_t size = ::read(fd_, events, sizeof events);
        for (ssize_t at = 0; at < size;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            // A watch on a single file gives events without a name (len 0), and these count at
            // once. In a watched folder the event carries the name of the entry, which is what the
            // filter looks at.
            if (event->len == 0 || !QByteArray(event->name).startsWith("tsan.")) return true;
            // Events vary in length: the fixed header is followed by len bytes of name, padding
            // included.
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
        return false;
    }

private:
    int fd_;
};

} // namespace

// Checks that decode gives back exactly what encode was given, then that truncated, extended,
// inconsistent and oversized input is refused.
TEST(SceneWireTest, RoundTripsAndRefusesEveryDamagedForm) {
    const SceneData scene = twoMeshes();
    const QByteArray bytes = SceneWire::encode(scene);
    const std::optional<SceneData> back = SceneWire::decode(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, scene);

    // Every cut short of the whole is refused, as is anything after the end.
    for (qsizetype cut = 0; cut < bytes.size(); ++cut)
        EXPECT_FALSE(SceneWire::decode(bytes.left(cut))) << cut;
    EXPECT_FALSE(SceneWire::decode(bytes + "x"));

    // Each damage breaks one rule of the fixture. The triangle has vertices 0 to 2, so index 3 is
    // the first one outside; the table has three textures, so texture 3 is too. Widening the 2 × 1
    // picture to 3 calls for 12 bytes where there are 8.
    struct Case {
        const char* what;
        std::function<void(SceneData&)> damage;
    };
    const Case cases[] = {
        {"index past the vertices", [](SceneData& s) { s.meshes[0].indices[1] = 3; }},
        {"texture past the table", [](SceneData& s) { s.meshes[1].texture = 3; }},
        {"texture below -1", [](SceneData& s) { s.meshes[1].texture = -2; }},
        {"positions not in threes", [](SceneData& s) { s.meshes[0].positions.pop_back(); }},
        {"normals for fewer vertices", [](SceneData& s) { s.meshes[0].normals.resize(6); }},
        {"indices not in threes", [](SceneData& s) { s.meshes[1].indices.push_back(0); }},
        {"pixels not width × height × 4", [](SceneData& s) { s.textures[2].width = 3; }},
        {"pixel sides whose bytes overflow 64 bits",
         [](SceneData& s) {
             // Width times height still fits in 64 unsigned bits (2^64 − 2^33 + 1); the factor of
             // four bytes per pixel is what overflows. A check that multiplies without looking
             // would compare a wrapped number.
             s.textures[2].width = 0xFFFFFFFFu;
             s.textures[2].height = 0xFFFFFFFFu;
         }},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so the defects don't add up and a refusal belongs to the
        // case named in the message.
        SceneData damaged = scene;
        c.damage(damaged);
        EXPECT_FALSE(SceneWire::decode(SceneWire::encode(damaged))) << c.what;
    }

    // Counts far beyond the bytes are refused before anything is reserved.
    QByteArray huge = bytes;
    // Overwrites the four bytes after the eight-byte signature. Read as a little-endian number
    // they now say 2147483647.
    huge[8] = '\xff';
    huge[9] = '\xff';
    huge[10] = '\xff';
    huge[11] = '\x7f';
    EXPECT_FALSE(SceneWire::decode(huge));
    EXPECT_FALSE(SceneWire::decode(QByteArray("OSCENE02") + bytes.mid(8)));
}

TEST(SceneLoadTest, RemoteReferencesAreRemovedLocalOnesKept) {
    SceneData scene;
    // The first three are the remote ones, with one scheme in capitals to show that case doesn't
    // matter. The check below relies on this order (i < 3), so add new remote references at the
    // front and raise both numbers.
    const QStringList references = {QStringLiteral("https://example.com/a.png"), QStringLiteral("HTTP://x/b.jpg"),
                                    QStringLiteral("ftp://host/c.png"), QStringLiteral("textures/wood.png"),
                                    QStringLiteral("file:///tmp/d.png"), QStringLiteral("C:\\models\\e.png"),
                                    QStringLiteral("*0"), QStringLiteral("data:image/png;base64,AAAA")};
    for (const QString& r : references) {
        SceneTexture t;
        t.reference = r;
        scene.textures.push_back(t);
    }
    EXPECT_EQ(SceneLoad::stripRemoteContents(scene), 3);
    for (size_t i = 0; i < references.size(); ++i)
        EXPECT_EQ(scene.textures[i].reference.isEmpty(), i < 3) << references[int(i)].toStdString();
}

// The importer runs as a process of its own: these read real files through it.
TEST(SceneLoadTest, ReadsScenesThroughTheImporterAndNeverFollowsRemoteTextures) {
    // Without an importer every load would fail, so the test stops here with a clear cause.
    ASSERT_FALSE(SceneLoad::importerPath().isEmpty());
    QTemporaryDir dir;
    const std::atomic<bool> notCancelled{false};

    const QString gltf = writeFile(dir, "cube.gltf", test::gltfCube(QStringLiteral("https://example.com/wood.png")));
    std::optional<LoadedScene> scene = SceneLoad::loadLocalOnly(gltf, notCancelled);
    ASSERT_TRUE(scene);
    ASSERT_EQ(scene->meshes.size(), 1u);
    // The loaded indices are raw bytes: twelve triangles of three 32-bit indices make 36 × 4 =
    // 144.
    EXPECT_EQ(scene->meshes[0].indices.size(), qsizetype(36 * sizeof(quint32)));
    EXPECT_EQ(scene->meshes[0].vertices.size() % drawableStride, 0);
    EXPECT_NEAR(scene->meshes[0].colour[0], 0.95f, 1e-4);
    // The texture's address is gone; nothing was fetched or drawn for it.
    ASSERT_EQ(scene->textures.size(), 1u);
    EXPECT_TRUE(scene->textures[0].reference.isEmpty());
    EXPECT_TRUE(scene->images[0].isNull());
    EXPECT_GT(scene->radius, 0.5f);

    // A local texture beside an OBJ is read and drawn.
    QImage wood(16, 8, QImage::Format_RGB32);
    // The sides differ, so a swapped width and height would show in the size check below.
    wood.fill(QColor(120, 80, 40));
    ASSERT_TRUE(wood.save(dir.filePath("wood.png")));
    writeFile(dir, "box.mtl", test::mtl(QStringLiteral("wood.png")));
    scene = SceneLoad::loadLocalOnly(writeFile(dir, "box.obj", test::objCube(QStringLiteral("box.mtl"))), notCancelled);
    ASSERT_TRUE(scene);
    ASSERT_EQ(scene->images.size(), 1u);
    EXPECT_EQ(scene->images[0].size(), QSize(16, 8));
    EXPECT_EQ(scene->centre, QVector3D(0, 0, 0));
}

// A scene file may name any file on the computer as a texture: an absolute path, a "file" address, a
// way out with "../" or a link that points out. None of them is opened (a watch on the canary file would
// see it); a texture inside the model's folder, in a subfolder too, is read.
TEST(SceneLoadTest, TexturesOutsideTheModelsFolderAreNeverRead) {
    QTemporaryDir dir;
    const std::atomic<bool> notCancelled{false};
    QImage picture(16, 8, QImage::Format_RGB32);
    picture.fill(QColor(120, 80, 40));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("secrets")));
    const QString canary = dir.filePath(QStringLiteral("secrets/canary.png"));
    ASSERT_TRUE(picture.save(canary));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("model/textures")));
    ASSERT_TRUE(picture.save(dir.filePath(QStringLiteral("model/textures/wood.png"))));
    ASSERT_TRUE(QFile::link(canary, dir.filePath(QStringLiteral("model/link.png"))));

    // Made after the canary and the link exist, so the test's own writing isn't counted. inotify
    // follows the file itself and not the name, so opening it through link.png would be seen as
    // well.
    const PathWatch watch(canary, IN_OPEN | IN_ACCESS);
    ASSERT_TRUE(watch.valid());

    const struct {
        QString reference;
        bool read;
    } cases[] = {
        {QStringLiteral("../secrets/canary.png"), false},
        {canary, false},
        {QUrl::fromLocalFile(canary).toString(), false},
        {QStringLiteral("link.png"), false},
        {QStringLiteral("textures/../../secrets/canary.png"), false},
        {QStringLiteral("textures/wood.png"), true},
    };
    // The material file is rewritten with one reference per pass and the model is loaded afresh. A
    // refused texture doesn't fail the load: the scene arrives with an empty reference and a null
    // image in that slot. The last case shows that textures are read from this folder at all.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reference.toStdString());
        writeFile(dir, QStringLiteral("model/box.mtl"), test::mtl(c.reference));
        const std::optional<LoadedScene> scene = SceneLoad::loadLocalOnly(
            writeFile(dir, QStringLiteral("model/box.obj"), test::objCube(QStringLiteral("box.mtl"))),
            notCancelled);
        ASSERT_TRUE(scene);
        ASSERT_EQ(scene->images.size(), 1u);
        EXPECT_EQ(scene->images[0].isNull(), !c.read);
        EXPECT_EQ(scene->textures[0].reference.isEmpty(), !c.read);
    }
    EXPECT_FALSE(watch.seen()) << "the canary was opened";
}

// The importer's output goes to the user's private temporary folder: nothing is made in the shared one
// (a watch on it would see the file come and go).
TEST(SceneLoadTest, TheImportersOutputStaysOutOfTheSharedTemporaryFolder) {
    QTemporaryDir dir;
    const std::atomic<bool> notCancelled{false};
    // The wood.png named here is never written: a missing local texture doesn't stop the scene
    // from loading.
    const QString cube = writeFile(dir, "cube.gltf", test::gltfCube(QStringLiteral("wood.png")));
    const QString shared = dir.filePath(QStringLiteral("shared-tmp"));
    ASSERT_TRUE(QDir().mkpath(shared));
    const PathWatch watch(shared, IN_CREATE);
    ASSERT_TRUE(watch.valid());
    const QByteArray before = qgetenv("TMPDIR");
    // Set only after the test's own temporary folder is made, and passed on to the importer
    // through the environment.
    qputenv("TMPDIR", QFile::encodeName(shared));
    // The outcome is kept and checked further down, once TMPDIR has its old value back, so later
    // tests don't inherit the shared folder.
    const bool loaded = SceneLoad::loadLocalOnly(cube, notCancelled).has_value();
    if (before.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", before);
    EXPECT_TRUE(loaded);
    EXPECT_FALSE(watch.seen()) << "a file was made in the shared temporary folder";
}

TEST(SceneLoadTest, BadFilesGiveTheFailureViewNeverACrash) {
    QTemporaryDir dir;
    const std::atomic<bool> notCancelled{false};
    const QByteArray cube = test::gltfCube(QStringLiteral("wood.png"));
    // A binary STL has an 80-byte header, a 32-bit triangle count and 50 bytes per triangle. This
    // one claims 268435455 triangles and holds the bytes of one.
    const QByteArray binaryStl = QByteArray(80, ' ') + QByteArray("\xff\xff\xff\x0f", 4) + QByteArray(50, '\0');
    const struct {
        const char* name;
        QByteArray bytes;
    } files[] = {
        {"model.usdz", QByteArray("PK\x03\x04", 4) + QByteArray(200, '\0')},
        {"cut.gltf", cube.left(cube.size() / 2)},
        {"remote-buffer.gltf", QByteArray(cube).replace("data:application/octet-stream;base64,", "https://example.com/b.bin#")},
        {"outside.gltf", QByteArray(cube).replace("data:application/octet-stream;base64,", "../../../../etc/")},
        {"junk.fbx", QByteArray(4096, '\x5a')},
        {"junk.glb", QByteArray("glTF\x02\0\0\0\xff\xff\xff\x7f", 12) + QByteArray(64, '\0')},
        {"lies.stl", binaryStl},
        {"empty.obj", QByteArray()},
        {"notes.3ds", "plain text, not a scene"},
    };
    // The remote and outside variants replace the prefix of the embedded data, turning the buffer
    // into a web address or a path that climbs out of the folder.
    for (const auto& f : files)
        EXPECT_FALSE(SceneLoad::loadLocalOnly(writeFile(dir, f.name, f.bytes), notCancelled)) << f.name;
    EXPECT_FALSE(SceneLoad::loadLocalOnly(dir.filePath("missing.gltf"), notCancelled));
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.obj"));
    EXPECT_FALSE(SceneLoad::loadLocalOnly(dir.filePath("folder.obj"), notCancelled));

    // A cancelled load and one out of time end the importer and give nothing.
    const QString good = writeFile(dir, "cube.gltf", cube);
    const std::atomic<bool> cancelled{true};
    EXPECT_FALSE(SceneLoad::loadLocalOnly(good, cancelled));
    SceneLoad::Limits instant;
    instant.wallClock = std::chrono::milliseconds(0);
    EXPECT_FALSE(SceneLoad::loadLocalOnly(good, notCancelled, instant));
    // The same file loads with ordinary limits, so the two refusals above come from the cancel
    // flag and the zero time limit.
    EXPECT_TRUE(SceneLoad::loadLocalOnly(good, notCancelled));
}

TEST(SceneKitPreviewTest, ShowsTheSceneOrTheFailureView) {
    QTemporaryDir dir;
    // Declared before the previews, so it is destroyed after them; the context holds only a
    // pointer to it.
    ReaderPool loads(QStringLiteral("test.scene-loads"), 2);
    PreviewContext context;
    context.loads = &loads;

    SceneKitPreview shown(writeFile(dir, "cube.gltf", test::gltfCube(QStringLiteral("https://example.com/w.png"))),
                          context);
    // No events have run since the constructor, so the preview must still be loading here.
    EXPECT_EQ(shown.state(), SceneKitPreview::State::loading);
    ASSERT_TRUE(waitForScene([&] { return shown.state() != SceneKitPreview::State::loading; }));
    EXPECT_EQ(shown.state(), SceneKitPreview::State::shown);
    ASSERT_NE(shown.sceneView(), nullptr);
    ASSERT_EQ(shown.sceneView()->content()->meshes().size(), 1);
    EXPECT_EQ(shown.sceneView()->quickWidget()->status(), QQuickWidget::Ready)
        << shown.sceneView()->quickWidget()->errors().size();

    SceneKitPreview failed(writeFile(dir, "model.usdz", QByteArray("PK\x03\x04", 4)), context);
    ASSERT_TRUE(waitForScene([&] { return failed.state() != SceneKitPreview::State::loading; }));
    EXPECT_EQ(failed.state(), SceneKitPreview::State::failed);
    // A failed load must leave no 3D view behind.
    EXPECT_EQ(failed.sceneView(), nullptr);
}
