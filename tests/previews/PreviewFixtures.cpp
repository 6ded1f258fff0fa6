/*
 * Makes one small file per kind of previewed item and, from those files, a temporary library to
 * test against. writePreviewFixtures() builds the bytes, writes them to a folder and answers the
 * paths it managed to write. PreviewLibrary::open() imports those paths through a session, ends
 * it, and then opens the store on the same root. The ids and names_ lists grow together, which
 * lets idOf() turn a file name into an item id once open() has run.
 */
#include "previews/PreviewFixtures.h"

#include "../import/Fixtures.h"
#include "catalog/LibraryDatabase.h"
#include "import/Ingest.h"
#include "previews/ApngFixture.h"
#include "previews/GifFixture.h"
#include "previews/SceneFixtures.h"
#include "session/LibrarySession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>

namespace ostrel::test {

namespace {

// Shapes are placed by fractions of w and h. At 900 × 600 the ground fills y 400 to 600, and the
// arrow runs from its tip at (450, 100) to a base at y 300, x 375 to 525.
QImage photo(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, h);
    sky.setColorAt(0, QColor(70, 130, 200));
    sky.setColorAt(1, QColor(240, 200, 150));
    painter.fillRect(image.rect(), sky);
    painter.setBrush(QColor(40, 60, 40));
    painter.setPen(Qt::NoPen);
    painter.drawRect(0, h * 2 / 3, w, h / 3);
    painter.setBrush(QColor(255, 240, 180));
    painter.drawEllipse(QPoint(w / 5, h / 4), h / 10, h / 10);
    // An arrow pointing up in the stored picture: the preview turns it by the EXIF orientation.
    painter.setBrush(Qt::white);
    painter.drawPolygon(QPolygon({QPoint(w / 2, h / 6), QPoint(w / 2 - h / 8, h / 2), QPoint(w / 2 + h / 8, h / 2)}));
    return image;
}

} // namespace

QByteArray pdfWithLink(const QByteArray& uri) {
    const QByteArray content = "BT /F1 20 Tf 30 100 Td (Write to me) Tj ET";
    // The references count the entries from 1 in list order: "4 0 R" is the content, "5 0 R" the
    // font, "6 0 R" the link. Moving an entry means renumbering them. The uri goes unescaped into
    // a PDF string, so it must not hold a backslash or an unmatched parenthesis.
    return assemblePdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 320 200] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> >> /Annots [6 0 R] >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Type /Annot /Subtype /Link /Rect [20 80 220 130] /Border [0 0 0] /A << /S /URI /URI (" + uri +
            ") >> >>",
    });
}

QByteArray pdfWithInternalLink() {
    const QByteArray content = "BT /F1 20 Tf 30 100 Td (Go to page 2) Tj ET";
    // The pages are objects 3, 4 and 5 and inherit the parent's /MediaBox. PDF measures up from
    // the bottom, so "/XYZ 0 100" on a 200-point page lands halfway down object 4, the second
    // page.
    return assemblePdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 320 200] >>",
        "<< /Type /Page /Parent 2 0 R /Contents 8 0 R /Resources << /Font << /F1 9 0 R >> >> /Annots [6 0 R "
        "7 0 R] >>",
        "<< /Type /Page /Parent 2 0 R >>",
        "<< /Type /Page /Parent 2 0 R >>",
        "<< /Type /Annot /Subtype /Link /Rect [20 80 220 130] /Border [0 0 0] /Dest [4 0 R /XYZ 0 100 0] >>",
        "<< /Type /Annot /Subtype /Link /Rect [20 20 220 60] /Border [0 0 0] /A << /S /URI /URI "
        "(mailto:me@example.com) >> >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    });
}

std::vector<QString> writePreviewFixtures(const QString& folder) {
    QDir().mkpath(folder);
    std::vector<QString> paths;
    // A file that cannot be written is left out without an error, so the list may come out
    // shorter.
    auto add = [&](const QString& name, const QByteArray& bytes) {
        const QString path = folder + u'/' + name;
        if (writeFile(path, bytes)) paths.push_back(path);
    };
    // Stored 900 × 600, shown turned a quarter (600 × 900).
    add(QStringLiteral("Rotated photo.jpg"), jpeg(photo(900, 600)));
    // paths.back() is the photo only directly after its add(), so this must stay the next step.
    writeExif(paths.back(), {{"Exif.Image.Orientation", QStringLiteral("6")}});
    std::vector<GifFrame> frames;
    // Each frame shifts the 20-pixel tiles by one step of 12: at x 40, y 20, frame 0 gives (2 + 1
    // + 0) % 12 * 20 = 60. The highest index, 220, fits a byte, and a thirteenth frame would equal
    // the first, so the loop has no jump.
    for (int i = 0; i < 12; ++i)
        frames.push_back({8, [i](int x, int y) { return quint8(((x / 20 + y / 20 + i) % 12) * 20); }});
    add(QStringLiteral("Spinning tiles.gif"), makeGif(240, 160, frames));
    add(QStringLiteral("Blink.png"), makeApng(240, 160, {{QColor(230, 90, 60)}, {QColor(240, 180, 50)}, {QColor(80, 170, 90)},
                                                      {QColor(60, 120, 220)}}));
    add(QStringLiteral("Letter.pdf"), pdfWithLink("mailto:me@example.com"));
    const QString movie = folder + QStringLiteral("/Clip.mp4");
    if (writeMovie(movie, 320, 240, 0, 30)) paths.push_back(movie);
    add(QStringLiteral("Tone.wav"), wav(2.0));
    // Its texture is on the web: the cube shows in its material colour, the texture never fetched.
    add(QStringLiteral("Scene.gltf"), gltfCube(QStringLiteral("https://example.com/wood.png")));
    // The font comes from the system; where it is not installed, the list has no TTF.
    QFile font(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf"));
    if (font.open(QIODevice::ReadOnly)) add(QStringLiteral("Serif.ttf"), font.readAll());
    add(QStringLiteral("Example.url"), "[InternetShortcut]\r\nURL=https://example.com/reading-list\r\n");
    add(QStringLiteral("Saved page.mhtml"),
        "From: <Saved by a browser>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"b\"\r\n\r\n"
        "--b\r\nContent-Type: text/html\r\n\r\n<html><body>Saved</body></html>\r\n--b--\r\n");
    add(QStringLiteral("Notes.txt"), "Shopping list\n- bread\n- apples\n\nCall the framer about the prints.\n");
    add(QStringLiteral("Model.usdz"), QByteArray("PK\x03\x04", 4) + QByteArray(200, '\0'));
    return paths;
}

bool PreviewLibrary::open() {
    const std::vector<QString> files = writePreviewFixtures(dir.filePath(QStringLiteral("fixtures")));
    {
        // The inner block lets go of this session before the store opens the same library.
        const std::shared_ptr<LibrarySession> session = LibrarySession::open(root());
        const QString assets = session->db().assetsPath();
        // Imported last first, so the first fixture is the newest and is displayed first.
        for (auto it = files.rbegin(); it != files.rend(); ++it) {
            try {
                const Asset asset = ImportService::ingest(*it, assets, std::nullopt, session->db());
                // Imports run backwards, so inserting at the front restores fixture order; both
                // lists must be extended together to keep their indexes matched.
                ids.insert(ids.begin(), asset.id);
                names_.insert(names_.begin(), QFileInfo(*it).fileName());
            } catch (const std::exception&) {
                // One failed import gives up the whole library and store stays null, so callers
                // must check the result first.
                return false;
            }
        }
        session->end();
    }
    StoreOptions options;
    options.libraryPath = root();
    options.settingsFile = dir.filePath(QStringLiteral("prefs.ini"));
    options.refreshDelayMs = 1;
    store = std::make_unique<LibraryStore>(options);
    return true;
}

QString PreviewLibrary::idOf(const QString& fileName) const {
    for (size_t i = 0; i < names_.size(); ++i)
        if (names_[i] == fileName) return ids[i];
    // An unknown name, or a fixture that was not written, gives an empty id.
    return {};
}

} // namespace ostrel::test
