/*
 * Reads one directory entry by entry and hands on those whose names survive a round trip through
 * QString, with helpers that derive an extension, an identity and a time from an entry.
 */
#include "folders/DirListing.h"

#include <QFile>

#include <dirent.h>

namespace ostrel::DirListing {

bool list(const QString& dir, const std::function<Visit(const Entry&)>& visit,
          const std::function<void(const QString& path)>& unnamable, bool* lstatFailed) {
    const QByteArray dirBytes = QFile::encodeName(dir);
    DIR* handle = ::opendir(dirBytes.constData());
    if (!handle)
        return false;
    const QString prefix = dir.endsWith(u'/') ? dir : dir + u'/';
    const QByteArray bytePrefix = dirBytes.endsWith('/') ? dirBytes : dirBytes + '/';
    while (dirent* raw = ::readdir(handle)) {
        if (raw->d_name[0] == '.')
            continue;
        const QByteArray nameBytes(raw->d_name);
        Entry entry;
        entry.name = QFile::decodeName(nameBytes);
        entry.path = prefix + entry.name;
        // Decoding replaces bytes it can't represent, so encoding the result again gives other
        // bytes and the path would name no file, or another one.
        if (QFile::encodeName(entry.name) != nameBytes) {
            if (unnamable)
                unnamable(entry.path);
            continue;
        }
        if (::lstat((bytePrefix + nameBytes).constData(), &entry.st) != 0) {
            if (lstatFailed)
                *lstatFailed = true;
            continue;
        }
        if (S_ISLNK(entry.st.st_mode))
            continue;
        if (visit(entry) == Visit::stop)
            break;
    }
    ::closedir(handle);
    return true;
}

QString lowerExtension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    // A dot at index 0 counts as none: "a.tar.GZ" gives "gz", ".x" and "name" give an empty
    // string.
    return dot <= 0 ? QString() : name.mid(dot + 1).toLower();
}

QString fileIdentity(const struct stat& st) {
    // The device is cut to its low 32 bits and read as signed, so 4294967295 becomes "-1".
    return QString::number(qint32(quint32(st.st_dev))) + u':' + QString::number(quint64(st.st_ino));
}

double mtimeOf(const struct stat& st) { return double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9; }

} // namespace ostrel::DirListing
