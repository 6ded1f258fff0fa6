/*
 * Builds PNG chunks in a byte array, appending each one after whatever the array already holds.
 */
#include "import/PngChunks.h"

#include <zlib.h>

namespace ostrel::png {

void appendBigEndian(QByteArray& out, quint32 value) {
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    out.append(bytes, 4);
}

void appendChunk(QByteArray& out, const char* type, QByteArrayView data) {
    appendBigEndian(out, quint32(data.size()));
    // The CRC leaves out the length field, so its start is marked only after that is written.
    const qsizetype start = out.size();
    out.append(type, 4);
    out.append(data);
    appendBigEndian(out, quint32(::crc32(0, reinterpret_cast<const Bytef*>(out.constData() + start),
                                         uInt(out.size() - start))));
}

} // namespace ostrel::png
