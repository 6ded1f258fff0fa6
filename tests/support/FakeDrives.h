#pragma once

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QString>
#include <QStringList>

namespace ostrel::test {

// A mount table as /proc/self/mountinfo writes it: the system disk at "/" and one removable drive at
// each of `mountPoints` (absolute paths, as the program would see them).
inline QByteArray mountInfoWithDrives(const QStringList& mountPoints) {
    QByteArray text = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n";
    int id = 40;
    for (const QString& point : mountPoints)
        text +=
            QByteArray::number(id++) + " 22 8:17 / " + QFile::encodeName(point) + " rw - vfat /dev/sdb1 rw\n";
    return text;
}

inline void writeMountInfo(const QString& file, const QStringList& mountPoints) {
    QFile out(file);
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate)) out.write(mountInfoWithDrives(mountPoints));
}

// Every entry below `root` (hidden ones too), sorted: for "nothing was written there".
inline QStringList entriesBelow(const QString& root) {
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out.append(it.next());
    out.sort();
    return out;
}

} // namespace ostrel::test
