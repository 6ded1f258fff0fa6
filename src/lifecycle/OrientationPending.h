#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>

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
// Moves the library's entry of the old preference ("orientationRepairPendingIds", a dictionary from
// library key to ids) into the library's file and removes the entry; the preference goes when it is
// empty. Main thread (it touches the preferences). False when the file could not be written (the entry
// stays).
bool migrateFromPreferences(QSettings& prefs, const QString& key, const QString& root);

} // namespace OrientationPending

} // namespace ostrel
