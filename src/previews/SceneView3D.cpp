/*
 * Turns a model file into a live 3D widget. SceneKitPreview posts the read to a loader, which
 * hands a LoadedScene back through a delivered callback; there SceneView3D is built, and its
 * SceneContent converts meshes and images into Qt Quick 3D objects that the QML reads through one
 * context property. QObject parents own those objects, and one shared cancellation flag decides
 * whether a finished load may still touch the widgets.
 */
#include "previews/SceneView3D.h"

#include "previews/RichViews.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQuick3DGeometry>
#include <QQuick3DTextureData>
#include <QQuickWidget>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace ostrel {

namespace {

// The offsets must match the interleaving of DrawableMesh: position at byte 0, normal at 12,
// texture coordinate at 24, and the next vertex at 32.
QQuick3DGeometry* makeGeometry(const DrawableMesh& mesh, QObject* owner) {
    auto* geometry = new QQuick3DGeometry();
    geometry->setParent(owner);
    geometry->setPrimitiveType(QQuick3DGeometry::PrimitiveType::Triangles);
    geometry->setStride(drawableStride);
    geometry->addAttribute(QQuick3DGeometry::Attribute::PositionSemantic, 0,
                           QQuick3DGeometry::Attribute::F32Type);
    geometry->addAttribute(QQuick3DGeometry::Attribute::NormalSemantic, 3 * sizeof(float),
                           QQuick3DGeometry::Attribute::F32Type);
    geometry->addAttribute(QQuick3DGeometry::Attribute::TexCoord0Semantic, 6 * sizeof(float),
                           QQuick3DGeometry::Attribute::F32Type);
    geometry->addAttribute(QQuick3DGeometry::Attribute::IndexSemantic, 0, QQuick3DGeometry::Attribute::U32Type);
    geometry->setVertexData(mesh.vertices);
    geometry->setIndexData(mesh.indices);
    geometry->setBounds(mesh.low, mesh.high);
    return geometry;
}

// Converting first gives the channel order RGBA8 expects, whatever format the image had. At four
// bytes a pixel the rows carry no padding, so a 2×3 image yields exactly 24 bytes.
QQuick3DTextureData* makeTexture(const QImage& image, QObject* owner) {
    auto* texture = new QQuick3DTextureData();
    texture->setParent(owner);
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    texture->setSize(rgba.size());
    texture->setFormat(QQuick3DTextureData::RGBA8);
    texture->setHasTransparency(rgba.hasAlphaChannel());
    // This constructor copies the pixels, which is needed because rgba is gone once the function
    // returns.
    texture->setTextureData(QByteArray(reinterpret_cast<const char*>(rgba.constBits()), rgba.sizeInBytes()));
    return texture;
}

} // namespace

SceneMeshItem::SceneMeshItem(QQuick3DGeometry* geometry, QQuick3DTextureData* texture, QColor colour,
                             QObject* parent)
    : QObject(parent), geometry_(geometry), texture_(texture), colour_(colour) {}

SceneContent::SceneContent(const LoadedScene& scene, const Palette& palette, QObject* parent)
    : QObject(parent), centre_(scene.centre), radius_(scene.radius),
      backdropTop_(overlaid(palette.ground, palette.ink, 0.12)),
      backdropBottom_(overlaid(palette.ground, palette.ink, 0.32)) {
    std::vector<QQuick3DTextureData*> textures;
    textures.reserve(scene.images.size());
    // A null image keeps its slot as nullptr, so mesh.texture still finds the right entry: with
    // images A, null, B, texture 2 is B.
    for (const QImage& image : scene.images)
        textures.push_back(image.isNull() ? nullptr : makeTexture(image, this));
    for (const DrawableMesh& mesh : scene.meshes) {
        // -1, a number past the end and the slot of a null image all give nullptr, and the mesh
        // then falls back to its own base colour.
        QQuick3DTextureData* texture =
            mesh.texture >= 0 && size_t(mesh.texture) < textures.size() ? textures[size_t(mesh.texture)] : nullptr;
        // A textured material shows the texture as it is, as scene viewers do.
        const QColor colour = texture ? QColor(Qt::white)
                                      : QColor::fromRgbF(mesh.colour[0], mesh.colour[1], mesh.colour[2], mesh.colour[3]);
        meshes_.append(new SceneMeshItem(makeGeometry(mesh, this), texture, colour, this));
    }
}

SceneView3D::SceneView3D(const LoadedScene& scene, const Palette& palette, QWidget* parent)
    : QWidget(parent), content_(new SceneContent(scene, palette, this)) {
    // 4× multisampling is asked of the scene environment; the widget's own surface stays plain.
    quick_ = new QQuickWidget(this);
    quick_->setResizeMode(QQuickWidget::SizeRootObjectToView);
    quick_->setClearColor(palette.ground);
    // The mouse drives the camera; keys stay with the pane (arrows step, Escape closes).
    quick_->setFocusPolicy(Qt::NoFocus);
    // Must come before setSource, because the QML looks sceneContent up as it loads.
    quick_->rootContext()->setContextProperty(QStringLiteral("sceneContent"), content_);
    quick_->setSource(QUrl(QStringLiteral("qrc:/ostrel/previews/SceneView3D.qml")));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(quick_);
}

// Left to the QObject destructor, the children would go in the order they were added, content_
// before quick_. Deleting quick_ here also takes it off the child list, so it is not deleted
// twice.
SceneView3D::~SceneView3D() {
    // The scene's QML refers to the content's geometry: it goes first.
    delete quick_;
}

SceneKitPreview::SceneKitPreview(const QString& path, const PreviewContext& context, QWidget* parent)
    : QWidget(parent), stack_(new QStackedLayout(this)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    stack_->addWidget(loadingSpinner(context.palette, this));
    const Palette palette = context.palette;
    QPointer<QObject> target(this);
    std::shared_ptr<std::atomic<bool>> flag = load_.renew();
    // The load's own flag is handed to the importer's wait, so a superseded load ends the process.
    context.loads->post(flag, [target, flag, path, palette, this] {
        if (flag->load()) return;
        std::optional<LoadedScene> loaded = SceneLoad::loadLocalOnly(path, *flag);
        // A null pointer carries failure to the callback, and sharing lets the lambda be copied
        // without copying the scene.
        auto result = loaded ? std::make_shared<const LoadedScene>(std::move(*loaded)) : nullptr;
        if (flag->load()) return;
        LibrarySession::deliver(target, [this, flag, result, palette] {
            // Checked once more because the flag can be set while the callback is waiting to run.
            if (flag->load()) return;
            if (result) {
                view_ = new SceneView3D(*result, palette, this);
                stack_->addWidget(view_);
                stack_->setCurrentWidget(view_);
                state_ = State::shown;
            } else {
                auto* failed = new PreviewLoadFailed(palette, {}, this);
                stack_->addWidget(failed);
                stack_->setCurrentWidget(failed);
                state_ = State::failed;
            }
            // Both branches set state_ before this, so a slot that reads state() sees the outcome.
            emit stateChanged();
        });
    });
}

} // namespace ostrel
