/*
 * Keeps the stamps of kept files for several libraries in one JSON text, reached through a pair of
 * read and write functions. Each access parses the whole text afresh and nothing is cached, so a
 * change made through another object on the same storage is seen by the next read. Changes replace
 * the whole text while the mutex is held, and an object left without entries is stored as an empty
 * text.
 */
#include "folders/KeptOriginals.h"

#include "folders/PathMatch.h"
#include "folders/SourceFolderUse.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>

namespace ostrel {

namespace {

// Empty text, broken JSON and a top level that is not an object all give an empty object, so
// callers see no entries rather than an error.
QJsonObject parse(const QString& text) {
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    return doc.isObject() ? doc.object() : QJsonObject{};
}

QString serialise(const QJsonObject& object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// A malformed entry is skipped by itself, so the sound ones beside it still load.
KeptOriginals::Entries entriesOf(const QJsonValue& inner) {
    KeptOriginals::Entries out;
    if (!inner.isObject())
        return out;
    const QJsonObject object = inner.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it->isArray())
            continue;
        const QJsonArray pair = it->toArray();
        if (pair.size() != 2 || !pair[0].isDouble() || !pair[1].isDouble())
            continue;
        const double size = pair[0].toDouble();
        // Converting a double outside the range of qint64 is undefined, so the bounds are tested
        // first. The largest qint64 rounds up to 2^63 as a double, which no longer fits, hence
        // ">=" at the top; the smallest is exactly -2^63, hence "<" at the bottom.
        if (!std::isfinite(size) || size < double(std::numeric_limits<qint64>::min()) ||
            size >= double(std::numeric_limits<qint64>::max()))
            continue;
        out.insert(it.key(), FileStamp{qint64(size), pair[1].toDouble()});
    }
    return out;
}

// Sizes are stored as JSON doubles, which are exact up to 2^53 bytes.
QJsonObject objectOf(const KeptOriginals::Entries& entries) {
    QJsonObject out;
    for (auto it = entries.begin(); it != entries.end(); ++it)
        out.insert(it.key(), QJsonArray{double(it->size), it->mtime});
    return out;
}

} // namespace

KeptOriginals::KeptOriginals(Storage storage) : storage_(std::move(storage)) {}

KeptOriginals::Storage KeptOriginals::settingsFile(const QString& fileName, QSettings::Format format) {
    return Storage{[fileName, format] {
                       QSettings settings(fileName, format);
                       return settings.value(QLatin1String(preferenceKey)).toString();
                   },
                   [fileName, format](const QString& text) {
                       QSettings settings(fileName, format);
                       // Removing the key for an empty text leaves no blank value behind, and a
                       // missing key reads back as the same empty text.
                       if (text.isEmpty())
                           settings.remove(QLatin1String(preferenceKey));
                       else
                           settings.setValue(QLatin1String(preferenceKey), text);
                       settings.sync();
                   }};
}

KeptOriginals::Storage KeptOriginals::inMemory() {
    // Both functions hold the same string, so copies of this Storage also share one text.
    auto text = std::make_shared<QString>();
    return Storage{[text] { return *text; }, [text](const QString& value) { *text = value; }};
}

QString KeptOriginals::libraryKey(const std::optional<QString>& libraryId, const QString& libraryRoot) {
    if (libraryId && !libraryId->isEmpty())
        return *libraryId;
    return QStringLiteral("path:") + SourceFolderUse::normalize(libraryRoot);
}

QString KeptOriginals::migrate(const QString& key, const QString& canonicalLibraryRoot) {
    if (key == canonicalLibraryRoot)
        return key;
    std::lock_guard lock(mutex_);
    QJsonObject all = parse(storage_.read());
    if (!all.contains(canonicalLibraryRoot))
        return key;
    // `take` removes the old key from `all` at once, so the write below drops it even when none of
    // its entries could be read.
    Entries merged = entriesOf(all.take(canonicalLibraryRoot));
    const Entries own = entriesOf(all.value(key));
    // Inserting the key's own entries last makes them overwrite. If the root path holds [10, 1]
    // for a file and `key` holds [12, 5], the result is [12, 5].
    for (auto it = own.begin(); it != own.end(); ++it)
        merged.insert(it.key(), *it);
    if (merged.isEmpty())
        all.remove(key);
    else
        all.insert(key, objectOf(merged));
    storage_.write(all.isEmpty() ? QString() : serialise(all));
    return key;
}

// The caller must hold `mutex_`. The mutex is not recursive, so code that already holds it has to
// use this function instead of `read`.
KeptOriginals::Entries KeptOriginals::readLocked(const QString& library) const {
    return entriesOf(parse(storage_.read()).value(library));
}

KeptOriginals::Entries KeptOriginals::read(const QString& library) const {
    std::lock_guard lock(mutex_);
    return readLocked(library);
}

void KeptOriginals::update(const QString& library, const std::function<void(Entries&)>& change) {
    std::lock_guard lock(mutex_);
    QJsonObject all = parse(storage_.read());
    const Entries before = entriesOf(all.value(library));
    Entries after = before;
    // `change` runs with the mutex held, so it must not call `read`, `update` or another locking
    // method of this object.
    change(after);
    if (after == before)
        return;
    if (after.isEmpty())
        all.remove(library);
    else
        all.insert(library, objectOf(after));
    storage_.write(all.isEmpty() ? QString() : serialise(all));
}

void KeptOriginals::prune(const QString& library, const QString& root) {
    // The prefix ends in "/", so pruning "/in" leaves entries under "/inbox" alone.
    const QString prefix = PathMatch::underPrefix(root);
    QStringList stale;
    // Works on a copy, so the mutex is free while the files are examined and other threads need
    // not wait for a slow drive.
    const Entries entries = read(library);
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (!it.key().startsWith(prefix))
            continue;
        const auto now = HotAdmission::fileStamp(it.key());
        if (!now || !now->matches(*it))
            stale.append(it.key());
    }
    if (stale.isEmpty())
        return;
    update(library, [&](Entries& e) {
        for (const QString& key : stale)
            e.remove(key);
    });
}

} // namespace ostrel
