#pragma once

#include "previews/PreviewLoad.h"
#include "previews/SceneLoad.h"
#include "ui/Palette.h"

#include <QColor>
#include <QObject>
#include <QQuick3DGeometry>
#include <QQuick3DTextureData>
#include <QVector3D>
#include <QWidget>

#include <memory>

class QQuickWidget;
class QStackedLayout;

namespace ostrel {

struct PreviewContext;

// One mesh as the scene's QML reads it: geometry in GPU layout, its base colour and texture.
class SceneMeshItem : public QObject {
    Q_OBJECT
    Q_PROPERTY(QQuick3DGeometry* geometry READ geometry CONSTANT)
    Q_PROPERTY(QQuick3DTextureData* textureData READ textureData CONSTANT)
    Q_PROPERTY(QColor colour READ colour CONSTANT)
    Q_PROPERTY(bool textured READ textured CONSTANT)
public:
    SceneMeshItem(QQuick3DGeometry* geometry, QQuick3DTextureData* texture, QColor colour, QObject* parent);
    QQuick3DGeometry* geometry() const { return geometry_; }
    QQuick3DTextureData* textureData() const { return texture_; }
    QColor colour() const { return colour_; }
    bool textured() const { return texture_ != nullptr; }

private:
    QQuick3DGeometry* geometry_;
    QQuick3DTextureData* texture_;
    QColor colour_;
};

// The whole scene for the QML: its meshes, where it is and how big, and the backdrop: a shade from
// the window's ground towards its ink, top to bottom, so that neither a white model on the light theme
// nor a black one on the dark theme melts into it.
class SceneContent : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<QObject*> meshes READ meshes CONSTANT)
    Q_PROPERTY(QVector3D centre READ centre CONSTANT)
    Q_PROPERTY(float radius READ radius CONSTANT)
    Q_PROPERTY(QColor backdropTop READ backdropTop CONSTANT)
    Q_PROPERTY(QColor backdropBottom READ backdropBottom CONSTANT)
public:
    SceneContent(const LoadedScene& scene, const Palette& palette, QObject* parent);
    QList<QObject*> meshes() const { return meshes_; }
    QVector3D centre() const { return centre_; }
    float radius() const { return radius_; }
    QColor backdropTop() const { return backdropTop_; }
    QColor backdropBottom() const { return backdropBottom_; }

private:
    QList<QObject*> meshes_;
    QVector3D centre_;
    float radius_;
    QColor backdropTop_;
    QColor backdropBottom_;
};

// Shows one loaded scene in Qt Quick 3D with the mouse controlling the camera, default lighting and
// 4× multisampling. Made only with a scene already cleaned of remote references.
class SceneView3D : public QWidget {
public:
    SceneView3D(const LoadedScene& scene, const Palette& palette, QWidget* parent = nullptr);
    ~SceneView3D() override;
    QQuickWidget* quickWidget() const { return quick_; }
    const SceneContent* content() const { return content_; }

private:
    SceneContent* content_;
    QQuickWidget* quick_;
};

// A model item: a spinner while the scene is read (in the importer process) and cleaned off the GUI
// thread, then the scene, or "Can’t preview this file" when it cannot be opened.
class SceneKitPreview : public QWidget {
    Q_OBJECT
public:
    SceneKitPreview(const QString& path, const PreviewContext& context, QWidget* parent = nullptr);
    enum class State { loading, shown, failed };
    State state() const { return state_; }
    SceneView3D* sceneView() const { return view_; }

signals:
    void stateChanged();

private:
    State state_ = State::loading;
    QStackedLayout* stack_;
    SceneView3D* view_ = nullptr;
    LoadToken load_;
};

} // namespace ostrel
