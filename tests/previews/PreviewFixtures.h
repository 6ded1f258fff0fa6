#pragma once

// A small library of one item per kind the preview routes, made by the import itself (copies,
// thumbnails, facts), for driving the preview window and for its gallery.
#include "store/LibraryStore.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace ostrel::test {

// A one-page PDF with a "mailto:" link over its text.
QByteArray pdfWithLink(const QByteArray& uri);
// A three-page PDF, 320 × 200 points a page, whose first page has a link to the middle of the second
// (its area 20…220 across, 70…120 down from the top) and a "mailto:" link (20…220 across, 140…180 down).
QByteArray pdfWithInternalLink();

// Writes the fixture files into `folder`; answers their paths, in display order: an EXIF-rotated
// photo, a GIF, an APNG, a PDF with a mailto link, an MP4, a WAV, a glTF with an "https:" texture, a
// TTF, a ".url", an MHTML page, a text file and a ".usdz".
std::vector<QString> writePreviewFixtures(const QString& folder);

class PreviewLibrary {
public:
    QTemporaryDir dir;
    std::unique_ptr<LibraryStore> store;
    std::vector<QString> ids; // imported items, in fixture order

    QString root() const { return dir.filePath(QStringLiteral("Library")); }
    // Imports every fixture and opens the store; the first fixture is displayed first.
    bool open();
    // The id of the item imported from the fixture with that file name.
    QString idOf(const QString& fileName) const;

private:
    std::vector<QString> names_;
};

} // namespace ostrel::test
