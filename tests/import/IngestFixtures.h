#pragma once

#include <QByteArray>
#include <QString>

#include <utility>
#include <vector>

// Documents, archives and whole sample folders for the thumbnail and ingest tests, made on the fly.
namespace ostrel::test {

// A one-page PDF with the given media box, an optional crop box ("" for none) and a /Rotate value.
QByteArray pdf(const QByteArray& mediaBox, const QByteArray& cropBox, int rotate);
// An EPS whose bounding box is w × h points; `body` is PostScript drawn inside it.
QByteArray eps(int w, int h, const QByteArray& body = "1 0 0 setrgbcolor 0 0 10000 10000 rectfill");
// A zip archive holding the given entries (stored or deflated by libzip's default).
QByteArray zipArchive(const std::vector<std::pair<QString, QByteArray>>& entries);
// A zip archive whose one entry expands to `expandedBytes` zero bytes.
QByteArray zipBomb(const QString& entry, qint64 expandedBytes);
// A JPEG with the real-world detail of a photograph (noise over gradients), w × h pixels.
QByteArray detailedJpeg(int w, int h, int seed, int quality = 90);

// Overwrites a big-endian field of the first MP4 box of type `box` (its four letters): `size` bytes
// (2 or 4) at `offset` counted from the start of the box's type. False when the box is not found.
bool patchBoxField(QByteArray& mp4, const QByteArray& box, int offset, quint32 value, int size = 4);

// Path of an installed TrueType font, empty when none is installed.
QString installedFont();

// Writes one sample of every kind into `folder` and returns the file names written (those the
// machine can't make, such as HEIC without an encoder, are left out).
std::vector<QString> writeCorpus(const QString& folder);

} // namespace ostrel::test
