#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace ostrel::png {

// The pieces of a PNG file the program's own encoders write (thumbnails, board exports).
void appendBigEndian(QByteArray& out, quint32 value);
// A chunk: its length, the four-letter type, the data and the CRC of type and data.
void appendChunk(QByteArray& out, const char* type, QByteArrayView data);

} // namespace ostrel::png
