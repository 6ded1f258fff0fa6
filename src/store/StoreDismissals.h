#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace ostrel {

class LibraryStore;
class LibraryDatabase;

namespace DismissalRules {

struct FileStamp {
    qint64 size = 0;
    double mtime = 0; // content modification time, seconds since 1970
    bool operator==(const FileStamp&) const = default;
};

// Size and modification time of a regular file; nothing for anything else or when unreadable.
std::optional<FileStamp> fileStamp(QString path);
// The dismissed paths under `folder` whose files are unchanged; deletes the lapsed ones. Any thread.
QSet<QString> activeDismissals(LibraryDatabase& db, QString folder);

} // namespace DismissalRules

// Source files under watched and live folders whose items the user removed, so folder passes do not
// import them again. Owned by the store and reached through `LibraryStore::dismissals()`; main thread.
class Dismissals {
public:
    struct Candidate {
        QString path;
        QString folder; // canonical root of the watched or live folder
        DismissalRules::FileStamp stamp;
        bool operator==(const Candidate&) const = default;
    };
    using Candidates = QHash<QString, Candidate>; // by item id

    explicit Dismissals(LibraryStore& store) : s_(store) {}
    Dismissals(const Dismissals&) = delete;
    Dismissals& operator=(const Dismissals&) = delete;

    // Finds the source files under watched and live folders of items about to be removed and writes
    // their dismissals at once.
    Candidates dismissalCandidates(QStringList ids, bool convertedOriginals);
    // Keeps the dismissals of the removed items and withdraws the others.
    void recordDismissals(const Candidates& candidates, QSet<QString> removed);

private:
    LibraryStore& s_;
};

} // namespace ostrel
