// Build-time tool: renders the application's SVG icon to a square PNG for the icon themes that want a
// fixed size. Usage: ostrel_render_icon <in.svg> <out.png> <size>. Exits 1 with a message on failure.
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextStream>

int main(int argc, char** argv) {
    // Painting shapes into an image needs no display or platform plugin, so the tool runs on any build
    // machine. The icon holds no text (text would need a QGuiApplication for its fonts).
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);
    const QStringList args = QCoreApplication::arguments();
    bool sizeOk = false;
    const int size = args.size() == 4 ? args[3].toInt(&sizeOk) : 0;
    if (!sizeOk || size <= 0 || size > 4096) {
        err << "usage: ostrel_render_icon <in.svg> <out.png> <size>\n";
        return 1;
    }
    QSvgRenderer renderer(args[1]);
    if (!renderer.isValid()) {
        err << "couldn’t read the icon " << args[1] << "\n";
        return 1;
    }
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
    }
    if (!image.save(args[2], "PNG")) {
        err << "couldn’t write " << args[2] << "\n";
        return 1;
    }
    return 0;
}
