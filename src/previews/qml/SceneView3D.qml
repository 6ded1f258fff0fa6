import QtQuick
import QtQuick3D
import QtQuick3D.Helpers

// The 3D preview: the scene's meshes under a light that follows the camera, orbited, panned and
// zoomed with the mouse. `sceneContent` is set by the widget before this loads.
Item {
    id: root

    // A shaded backdrop rather than the window's flat ground: a white or untextured model keeps its
    // outline on the light theme, a black one on the dark theme.
    Rectangle {
        anchors.fill: parent
        radius: 6
        gradient: Gradient {
            GradientStop { position: 0.0; color: sceneContent.backdropTop }
            GradientStop { position: 1.0; color: sceneContent.backdropBottom }
        }
    }

    View3D {
        id: view
        objectName: "view3D"
        anchors.fill: parent
        environment: SceneEnvironment {
            backgroundMode: SceneEnvironment.Transparent
            antialiasingMode: SceneEnvironment.MSAA
            antialiasingQuality: SceneEnvironment.High
        }

        Node {
            id: origin
            position: sceneContent.centre

            PerspectiveCamera {
                id: camera
                position: Qt.vector3d(0, 0, sceneContent.radius * 2.6)
                clipNear: sceneContent.radius * 0.01
                clipFar: sceneContent.radius * 100

                // The default light: from the viewer's side, wherever the camera goes. Not so bright
                // that a white surface facing the viewer loses its shading.
                DirectionalLight {
                    brightness: 0.6
                }
            }
        }

        // A fill from above and the side, with a little ambient light, so faces turned away from the
        // viewer are shaded rather than black.
        DirectionalLight {
            eulerRotation.x: -50
            eulerRotation.y: -30
            brightness: 0.6
            ambientColor: Qt.rgba(0.1, 0.1, 0.1, 1.0)
        }

        Repeater3D {
            model: sceneContent.meshes
            delegate: Model {
                required property var modelData
                geometry: modelData.geometry
                materials: [
                    PrincipledMaterial {
                        baseColor: modelData.colour
                        baseColorMap: modelData.textured ? texture : null
                        metalness: 0
                        roughness: 0.75
                        cullMode: Material.NoCulling
                        alphaMode: modelData.colour.a < 1 ? PrincipledMaterial.Blend : PrincipledMaterial.Opaque
                    }
                ]
                Texture {
                    id: texture
                    textureData: modelData.textureData
                }
            }
        }
    }

    OrbitCameraController {
        anchors.fill: parent
        origin: origin
        camera: camera
    }
}
