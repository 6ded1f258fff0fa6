#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>

#include <functional>

namespace ostrel {

// The images whose originals could not be measured when the orientation repair (or a rebuild) last
// looked, kept in a file of the library's own (".ostrel-orientation-pending", one id a line) and read
// only when the repair runs, so a long list costs the start-up nothing. Stateless; any thread; the
// writes go to the library folder, so callers on a session's workers check its write gate first.
namespace OrientationPending {

inline constexpr const char* fileName = ".ostrel-orientation-pending";
// The most ids kept: a list this long is still read in a fraction of a second; ids beyond it are
// dropped (their images are measured again only by a rebuild).
inline constexpr qsizetype maxIds = 500000;

// The ids in the file, without duplicates or unsafe ids, at most `maxIds`; empty when there is none.
QStringList read(const QString& root);
// Replaces the file with `ids` (at most `maxIds`), or removes it when `ids` is empty. False when the
// file could not be written.
bool write(const QString& root, const QStringList& ids);
// Adds `ids` to the file's list.
bool add(const QString& root, const QStringList& ids);

// The file's safe ids in file order, `chunk` at a time, read a line at a time (a long list is never
// held whole); stops when `each` answers false.
void forEachChunk(const QString& root, qsizetype chunk, const std::function<bool(const QStringList&)>& each);
// A list being made for the file, kept as its lines (a few dozen bytes an id), at most `maxIds`.
class Lines {
public:
    void add(const QString& id);
    qsizetype count() const { return count_; }
    const QByteArray& bytes() const { return bytes_; }

private:
    QByteArray bytes_;
    qsizetype count_ = 0;
};
// Replaces the file with the lines, or removes it when there are none.
bool write(const QString& root, const Lines& lines);
// Moves the library's entry of the old preference ("orientationRepairPendingIds", a dictionary from
// library key to ids) into the library's file and removes the entry; the preference goes when it is
// empty. Main thread (it touches the preferences). False when the file could not be written (the entry
// stays).
bool migrateFromPreferences(QSettings& prefs, const QString& key, const QString& root);

} // namespace OrientationPending

} // namespace ostrel
