/*
 * Sorts files into asset kinds by the extension of their names, never by their content, and tells
 * whether the image reader or the media demuxers can take a given image or video extension. Both
 * answers use the same type lookup, which the fixed extension lists steer and supplement. The
 * lists are built once, on first use, and only read afterwards.
 */
#include "import/ImportService.h"

#include "import/ImageSource.h"
#include "import/MediaProbe.h"
#include "platform/TypeDatabase.h"

#include <QFileInfo>
#include <QSet>

namespace ostrel::ImportService {
namespace {

using TypeDatabase::Family;

// Entries are lower case without a dot, so an extension must be lower-cased before it is looked
// up.
struct ExtensionSets {
    QSet<QString> fontExts{"ttf", "otf", "ttc", "woff", "woff2"};
    QSet<QString> modelExts{"fbx", "obj",  "3ds", "3mf",  "dae",  "ifc",  "ply", "stl",
                            "glb", "gltf", "usd", "usdz", "usdc", "usda", "abc", "scn"};
    QSet<QString> docExts{"doc",     "docx",  "ppt", "pptx", "potx", "xls", "xlsx", "key",
                          "numbers", "pages", "txt", "rtf",  "md",   "csv", "eddx", "emmx"};
    QSet<QString> webExts{"html", "htm", "mhtml", "mht", "url", "webloc"};
    QSet<QString> videoExts{"mp4",  "mov", "m4v", "mpg", "mpeg", "m2v",  "avi", "mkv",
                            "webm", "flv", "f4v", "ts",  "mts",  "m2ts", "3gp"};
    QSet<QString> audioExts{"mp3", "m4a", "aac", "wav", "aiff", "aif", "flac", "ogg"};
    // HTML, web archive, XHTML and MHTML; the database here can construct all four.
    std::vector<Family> webTypes{Family::Html, Family::WebArchive, Family::Xhtml, Family::Mhtml};
};

const ExtensionSets& sets() {
    static const ExtensionSets instance;
    return instance;
}

// When the database offers several types for one extension, a name from the video or audio list
// prefers the type of that family.
std::optional<TypeDatabase::FileType> typeFor(const QString& ext) {
    const ExtensionSets& s = sets();
    std::optional<Family> preferred;
    if (s.videoExts.contains(ext))
        preferred = Family::Video;
    else if (s.audioExts.contains(ext))
        preferred = Family::Audio;
    return TypeDatabase::typeForExtension(ext, preferred);
}

} // namespace

// Takes what follows the last dot, case kept: "a.tar.GZ" gives "GZ". A dot at index 0 doesn't
// count, so ".png" has no extension.
QString pathExtension(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0) return {};
    return name.mid(dot + 1);
}

// The first match wins, so the order matters: "svg" is settled before the general image test could
// claim it, and "csv" is a document whatever type the database gives it.
AssetKind kind(const QString& path) {
    const ExtensionSets& s = sets();
    const QString ext = pathExtension(path).toLower();
    const std::optional<TypeDatabase::FileType> type = typeFor(ext);

    if (s.fontExts.contains(ext)) return AssetKind::font;
    if (type && type->conformsTo(Family::Font)) return AssetKind::font;
    if (ext == u"svg") return AssetKind::svg;
    if (ext == u"pdf" || ext == u"ai" || ext == u"eps") return AssetKind::pdf;
    if (s.modelExts.contains(ext)) return AssetKind::model;
    if (s.webExts.contains(ext)) return AssetKind::web;
    if (type) {
        for (Family web : s.webTypes)
            if (type->conformsTo(web)) return AssetKind::web;
    }
    if (s.docExts.contains(ext)) return AssetKind::document;
    if (ext == u"psb" || ext == u"psdt") return AssetKind::image;
    if (type) {
        if (type->conformsTo(Family::Movie) || type->conformsTo(Family::Video)) return AssetKind::video;
        if (type->conformsTo(Family::Audio)) return AssetKind::audio;
        if (type->conformsTo(Family::Image)) return AssetKind::image;
        if (type->conformsTo(Family::PlainText)) return AssetKind::document;
    }
    // Reached when the database has no type for the extension, or one outside the families tested
    // above; the lists then decide.
    if (s.videoExts.contains(ext)) return AssetKind::video;
    if (s.audioExts.contains(ext)) return AssetKind::audio;
    return AssetKind::file;
}

bool systemDecodes(const QString& ext, AssetKind kind) {
    const QString lower = ext.toLower();
    const std::optional<TypeDatabase::FileType> type = typeFor(lower);
    if (!type) return false;
    switch (kind) {
    case AssetKind::image: {
        // Fetched on the first image query and kept for the life of the process.
        static const QStringList decodable = ImageSource::decodableTypes();
        return decodable.contains(type->identifier);
    }
    case AssetKind::video:
        // The demuxers may match either the extension or the identifier, passed as the MIME type,
        // but the type must be video or audio as well.
        return (type->conformsTo(Family::Video) || type->conformsTo(Family::Audio)) &&
               MediaProbe::demuxes(lower, type->identifier);
    // Audio ends here too, so it answers false even where a demuxer would accept it.
    default:
        return false;
    }
}

} // namespace ostrel::ImportService
