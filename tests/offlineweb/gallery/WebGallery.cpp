// Renders the offline web previews into PNG files for review: a web page with an image of its folder
// and a resource-hint link, an SVG drawing, and the unavailable page (an SVG with an external entity).
// The content is the document's own, with no theme of ours. Usage: offlineweb_gallery <output folder>
#include "offlineweb/OfflineWeb.h"
#include "previews/PreviewSVG.h"
#include "previews/WebFilePreview.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineView>

#include <cstdio>
#include <memory>

using namespace ostrel;

namespace {

void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(bytes);
}

bool save(WebFilePreview* view, const QString& path) {
    view->resize(720, 480);
    view->show();
    QSignalSpy settled(view, &WebFilePreview::settled);
    if (view->webView() && !settled.wait(30000)) return false;
    // Give the compositor a moment to put the page on screen before grabbing it.
    QTest::qWait(800);
    const bool ok = view->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    OfflineWeb::registerScheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: offlineweb_gallery <output folder>\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QTemporaryDir dir;
    QImage image(160, 100, QImage::Format_RGB32);
    image.fill(QColor(0x2f, 0x7d, 0x6d));
    image.save(dir.filePath(QStringLiteral("photo.png")));
    write(dir.filePath(QStringLiteral("page.html")),
          "<html><head><title>Saved page</title><link rel='preconnect' href='https://fonts.example.com'>"
          "<link rel='stylesheet' href='https://cdn.example.com/site.css'></head>"
          "<body style='font-family:sans-serif;margin:32px;color:#222'><h1>A saved web page</h1>"
          "<p>Shown offline: no script runs, nothing is fetched from the network, and the resource hint in "
          "its head was disarmed. Images beside the file still show.</p><img src='photo.png'> "
          "<img src='https://cdn.example.com/remote.png' alt='remote image (not loaded)'></body></html>");
    write(dir.filePath(QStringLiteral("drawing.svg")),
          "<svg xmlns='http://www.w3.org/2000/svg' width='360' height='220' viewBox='0 0 360 220'>"
          "<rect width='360' height='220' fill='#f4efe6'/><circle cx='110' cy='110' r='70' fill='#e0673b'/>"
          "<rect x='190' y='50' width='120' height='120' rx='18' fill='#2f6db5'/>"
          "<text x='180' y='205' font-family='sans-serif' font-size='14' text-anchor='middle' "
          "fill='#444'>drawing.svg</text></svg>");
    write(dir.filePath(QStringLiteral("entity.svg")),
          "<?xml version='1.0'?><!DOCTYPE svg [<!ENTITY e SYSTEM 'https://example.com/e'>]>"
          "<svg xmlns='http://www.w3.org/2000/svg'><text y='20'>&e;</text></svg>");

    bool ok = true;
    {
        WebFilePreview page(dir.filePath(QStringLiteral("page.html")), QStringLiteral("page"));
        ok &= save(&page, out.filePath(QStringLiteral("previews-web-page.png")));
    }
    {
        PreviewSVG svg(dir.filePath(QStringLiteral("drawing.svg")), QStringLiteral("drawing"));
        ok &= save(&svg, out.filePath(QStringLiteral("previews-web-svg.png")));
    }
    {
        PreviewSVG refused(dir.filePath(QStringLiteral("entity.svg")), QStringLiteral("entity"));
        ok &= save(&refused, out.filePath(QStringLiteral("previews-web-unavailable.png")));
    }
    return ok ? 0 : 1;
}
