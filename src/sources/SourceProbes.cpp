/*
 * Finds out whether a path's names ignore letter case by asking the disk for the same path with
 * one component's case swapped, without writing anything.
 */
#include "sources/SourceProbes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace ostrel::SourceProbes {

namespace {

bool statOf(const QString& path, struct stat& st) {
    return ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

} // namespace

std::optional<bool> caseInsensitive(const QString& path) {
    struct stat st {};
    if (!statOf(path, st)) return std::nullopt;
    QStringList parts = QDir::cleanPath(path).split(u'/');
    // Goes from the last component towards the root, so "/Data/2024" is tested as "/dATA/2024".
    for (qsizetype i = parts.size() - 1; i >= 0; --i) {
        QString swapped;
        bool letters = false;
        for (const QChar ch : parts[i]) {
            if (ch.isLower()) {
                swapped += ch.toUpper();
                letters = true;
            } else if (ch.isUpper()) {
                swapped += ch.toLower();
                letters = true;
            } else {
                swapped += ch;
            }
        }
        // Some letters, such as "ß", have no single-character counterpart; an unchanged name would
        // match itself and prove nothing.
        if (!letters || swapped == parts[i]) continue;
        QStringList other = parts;
        other[i] = swapped;
        struct stat alt {};
        if (!statOf(other.join(u'/'), alt)) return false;
        // Both spellings may exist as separate files, so only an equal device and inode count as a
        // match.
        return alt.st_dev == st.st_dev && alt.st_ino == st.st_ino;
    }
    return std::nullopt;
}

} // namespace ostrel::SourceProbes
