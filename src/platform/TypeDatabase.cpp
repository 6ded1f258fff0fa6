/*
 * Turns a file name extension into a registered MIME type and tests that type against a small set
 * of families. The lookup yields a FileType holding the type's name and all its ancestors, and the
 * family test works on those strings alone, without going back to the database. The same test
 * picks between candidates when the caller prefers a family.
 */
#include "platform/TypeDatabase.h"

#include <QMimeDatabase>

namespace ostrel::TypeDatabase {
namespace {

// Movie and Video share one test, so the two families cannot be told apart here.
bool nameIn(const QString& name, Family family) {
    switch (family) {
    case Family::Font:
        return name.startsWith(u"font/") || name.startsWith(u"application/x-font") ||
               name == u"application/vnd.ms-opentype";
    case Family::Movie:
    case Family::Video:
        return name.startsWith(u"video/");
    case Family::Audio:
        return name.startsWith(u"audio/");
    case Family::Image:
        return name.startsWith(u"image/");
    case Family::PlainText:
        return name == u"text/plain";
    case Family::Html:
        return name == u"text/html";
    case Family::WebArchive:
        return name == u"application/x-webarchive";
    case Family::Xhtml:
        return name == u"application/xhtml+xml";
    case Family::Mhtml:
        return name == u"application/x-mimearchive" || name == u"multipart/related";
    }
    return false;
}

} // namespace

bool FileType::conformsTo(Family family) const {
    if (nameIn(identifier, family)) return true;
    for (const QString& parent : ancestors)
        if (nameIn(parent, family)) return true;
    return false;
}

std::optional<FileType> typeForExtension(const QString& ext, std::optional<Family> preferred) {
    const QString lower = ext.toLower();
    if (lower.isEmpty()) return std::nullopt;
    // Web archives have no entry in the shared MIME database; the system's web-archive type is declared
    // here so that such files are still recognised as web content.
    if (lower == u"webarchive") return FileType{QStringLiteral("application/x-webarchive"), {}};

    static const QMimeDatabase db;
    // The made-up name is matched by its pattern only; no file is opened.
    const QList<QMimeType> types = db.mimeTypesForFileName(QStringLiteral("file.") + lower);
    if (types.isEmpty()) return std::nullopt;
    std::optional<FileType> first;
    for (const QMimeType& type : types) {
        FileType candidate{type.name(), type.allAncestors()};
        if (!preferred || candidate.conformsTo(*preferred)) return candidate;
        // Kept in case no candidate fits: a preference orders the choice but never turns a known
        // extension into none.
        if (!first) first = candidate;
    }
    return first;
}

} // namespace ostrel::TypeDatabase
