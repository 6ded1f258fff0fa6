/*
 * Makes the interface's fonts at layout sizes, from a bundled face where the font database has it
 * and from a system font otherwise. The first call that needs to know runs present(), which loads
 * the font files from the program's resources and records which families exist; later calls just
 * read that record.
 */
#include "ui/Typeface.h"

#include "platform/Log.h"

#include <QDirIterator>
#include <QFontDatabase>

namespace ostrel::Typeface {

namespace {

void setLayoutSize(QFont& font, double size) {
    // Converts 96 dpi pixels to typographic points of 1/72 inch: a size of 16 becomes 12 points.
    font.setPointSizeF(size * 72.0 / 96.0);
}

QFont face(const char* family, double size, QFont::Weight weight) {
    QFont font{QString::fromLatin1(family)};
    setLayoutSize(font, size);
    font.setWeight(weight);
    return font;
}

// Which bundled families the font database has once registration ran. Asking the database on every
// call is a locked alias lookup, and painters ask once per row.
struct Present {
    bool mono = false;
    bool display = false;
    bool sans = false;
};

const Present& present() {
    // A function's static is initialised once, and other threads wait for it meanwhile. The record
    // is never refreshed, so a family added later goes unnoticed.
    static const Present faces = [] {
        QDirIterator files(QStringLiteral(":/ostrel/fonts"), {QStringLiteral("*.woff")}, QDir::Files,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            // A file that fails is logged and the loop goes on, so one bad file doesn't cost the
            // other faces.
            if (QFontDatabase::addApplicationFont(path) < 0)
                logLine(QStringLiteral("couldn’t load the font %1").arg(path));
        }
        // Asks by family name instead of counting loaded files, so a copy installed on the system
        // counts too.
        return Present{faceExists(QString::fromLatin1(monoFamily)),
                       faceExists(QString::fromLatin1(displayFamily)),
                       faceExists(QString::fromLatin1(sansFamily))};
    }();
    return faces;
}

} // namespace

bool registerBundledFaces() {
    const Present& faces = present();
    return faces.mono && faces.display && faces.sans;
}

bool faceExists(const QString& family) {
    return QFontDatabase::hasFamily(family);
}

QFont system(double size, QFont::Weight weight) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    setLayoutSize(font, size);
    font.setWeight(weight);
    return font;
}

QFont fallback(Face face, double size, QFont::Weight weight) {
    switch (face) {
    case Face::Mono: {
        QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        setLayoutSize(font, size);
        font.setWeight(weight);
        return font;
    }
    case Face::Display:
        return system(size, weight == QFont::Normal ? QFont::DemiBold : QFont::ExtraBold);
    case Face::Sans:
        break;
    }
    return system(size, weight);
}

QFont mono(double size, QFont::Weight weight) {
    if (present().mono) return face(monoFamily, size, weight);
    return fallback(Face::Mono, size, weight);
}

QFont display(double size, QFont::Weight weight) {
    if (present().display) return face(displayFamily, size, weight);
    return fallback(Face::Display, size, weight);
}

QFont sans(double size, QFont::Weight weight) {
    if (present().sans) return face(sansFamily, size, weight);
    return fallback(Face::Sans, size, weight);
}

} // namespace ostrel::Typeface
