#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace ostrel {

// The system's type database as the import asks it: the registered type of a file name extension and
// whether it belongs to one of a few families. Backed by the shared MIME database (QMimeDatabase), whose
// parents stand in for type conformance. Thread-safe; no state of its own.
namespace TypeDatabase {

enum class Family { Font, Movie, Video, Audio, Image, PlainText, Html, WebArchive, Xhtml, Mhtml };

struct FileType {
    QString identifier; // the MIME type name, e.g. "image/jpeg"
    QStringList ancestors;
    bool conformsTo(Family family) const;
    bool operator==(const FileType&) const = default;
};

// The type registered for `ext` (no leading dot, any case), or none when the extension is unknown.
// When the database knows several types for one extension, the first that belongs to `preferred`
// wins (so ".ts" can be read as a transport stream rather than a translation file).
std::optional<FileType> typeForExtension(const QString& ext, std::optional<Family> preferred = {});

} // namespace TypeDatabase
} // namespace ostrel
