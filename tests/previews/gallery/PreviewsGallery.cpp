// Renders the preview window for each kind of item, light and dark, into the folder given as the first
// argument ("previews-<state>-<scheme>.png"). With "--fixtures-only" as the second argument it only
// writes the fixture files into that folder, for importing into the program by hand; with "--only
// <state>" it renders that state alone (the 3D scene needs a real display: scripts/screenshots renders it
// again under Xvfb).
#include "previews/PreviewController.h"
#include "previews/PreviewFixtures.h"
#include "previews/PreviewPane.h"
#include "previews/RichViews.h"
#include "store/LibraryStore.h"
#include "store/StoreDisplayControls.h"
#include "support/GalleryShots.h"

#include <QApplication>
#include <QDir>
#include <QWidget>

#include <cstdio>

using namespace ostrel;

using gallery::settle;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: previews_gallery <folder> [--fixtures-only]\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    if (argc > 2 && QByteArray(argv[2]) == "--fixtures-only") {
        for (const QString& path : test::writePreviewFixtures(out))
            std::printf("%s\n", qPrintable(path));
        return 0;
    }
    const QString only = argc > 3 && QByteArray(argv[2]) == "--only" ? QString::fromLocal8Bit(argv[3]) : QString();
    test::PreviewLibrary library;
    if (!library.open()) return 1;
    LibraryStore& store = *library.store;
    QWidget main;
    main.resize(1440, 900);
    PreviewController controller(store, &main);
    struct Shot {
        const char* file;
        const char* name;
    };
    const Shot shots[] = {
        {"Rotated photo.jpg", "photo"}, {"Spinning tiles.gif", "gif"}, {"Blink.png", "apng"},
        {"Letter.pdf", "pdf"},          {"Clip.mp4", "video"},         {"Tone.wav", "audio"},
        {"Scene.gltf", "scene"},        {"Serif.ttf", "font"},         {"Example.url", "bookmark"},
        {"Saved page.mhtml", "mhtml"},  {"Notes.txt", "text"},         {"Model.usdz", "usdz"},
    };
    bool ok = true;
    for (const bool dark : {false, true}) {
        controller.setDark(dark);
        for (const Shot& shot : shots) {
            if (!only.isEmpty() && only != QLatin1String(shot.name)) continue;
            store.display().setPreviewShouldRaise(true);
            store.display().setPreviewAssetID(library.idOf(QString::fromUtf8(shot.file)));
            settle(1500);
            const QString path = out + QStringLiteral("/previews-%1-%2.png")
                                           .arg(QString::fromUtf8(shot.name), dark ? "dark" : "light");
            ok &= controller.window()->grab().save(path);
        }
        // The loading state: the spinner before a decode returns.
        store.display().setPreviewAssetID(std::nullopt);
        settle(100);
    }
    return ok ? 0 : 1;
}
