/*
 * Keeps a claim on a library folder in a small JSON file, so that processes and machines can tell
 * whether someone else has the library open. A caller reads the record and asks for a verdict,
 * then acquires, refreshes the claim by heartbeat and finally releases it. The held record stays
 * with the caller and is passed back in; a random token in it shows whether the file still carries
 * the same claim. The rules in LibraryLockLogic work on their arguments alone, without touching
 * the disk or the clock.
 */
#include "catalog/LibraryLock.h"

#include "catalog/LibraryFiles.h"
#include "catalog/LibraryJson.h"
#include "platform/MachineId.h"
#include "platform/ProcessProbe.h"
#include "platform/SerialQueue.h"
#include "platform/Uuid.h"
#include "platform/VolumeInfo.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include <chrono>
#include <cmath>
#include <limits>

namespace ostrel {

namespace {

// Hashed in front of the machine id, so the lock file never carries the raw id and the value means
// nothing outside this application. Changing it gives every machine a new identity, so it carries a version.
constexpr char hostIdentityNamespace[] = "com.ostrel.library-lock.host-identity.v1:";

double nowSeconds() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() / 1e6;
}

QString computeThisHost() {
    QString id = MachineId::read().value_or(QString());
    // With no machine id, a random one is made once and kept in the settings. It has to persist:
    // with a new id on each launch, this machine's own old claims would look like another host's
    // and could not be cleared by checking their pid.
    if (id.isEmpty()) {
        QSettings settings;
        const QVariant kept = settings.value(QStringLiteral("libraryLockHostId"));
        if (kept.typeId() == QMetaType::QString && !kept.toString().isEmpty()) {
            id = kept.toString();
        } else {
            id = newUuid();
            settings.setValue(QStringLiteral("libraryLockHostId"), id);
        }
    }
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray(hostIdentityNamespace) + id.toUtf8(), QCryptographicHash::Sha256)
            .toHex());
}

} // namespace

namespace LibraryLock {

const QString& thisHost() {
    static const QString host = computeThisHost(); // thread-safe one-time initialisation
    return host;
}

SerialQueue& queue() {
    static SerialQueue lockQueue(QStringLiteral("com.ostrel.library-lock"));
    return lockQueue;
}

// Nothing is returned only for oversized data, broken JSON or a top level that is not an object.
// Missing or wrongly typed fields become empty values instead, so a record without a host still
// decodes, and verdict then counts it as free.
std::optional<LibraryLockInfo> decode(const QByteArray& data) {
    if (data.size() >= maxFileSize) return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();

    auto text = [&](const char* key) {
        const QJsonValue v = object.value(QLatin1String(key));
        return v.isString() ? v.toString() : QString();
    };
    auto number = [&](const char* key) -> std::optional<double> {
        const QJsonValue v = object.value(QLatin1String(key));
        if (!v.isDouble()) return std::nullopt;
        return v.toDouble();
    };

    LibraryLockInfo record;
    record.libraryId = text("libraryId");
    record.host = text("host");
    if (const auto pid = json::ObjectReader::asInteger(object.value(QLatin1String("pid")));
        pid && *pid >= std::numeric_limits<qint32>::min() && *pid <= std::numeric_limits<qint32>::max())
        record.pid = static_cast<qint32>(*pid);
    record.appPath = text("appPath");
    record.heartbeat = number("heartbeat").value_or(0);
    const QJsonValue released = object.value(QLatin1String("released"));
    record.released = released.isBool() && released.toBool();
    record.token = text("token");
    record.catalogModified = number("catalogModified");
    return record;
}

QByteArray encode(const LibraryLockInfo& record) {
    json::Object object{
        {QStringLiteral("libraryId"), record.libraryId}, {QStringLiteral("host"), record.host},
        {QStringLiteral("pid"), qint64(record.pid)},     {QStringLiteral("appPath"), record.appPath},
        {QStringLiteral("heartbeat"), record.heartbeat}, {QStringLiteral("released"), record.released},
        {QStringLiteral("token"), record.token},
    };
    if (record.catalogModified) object[QStringLiteral("catalogModified")] = *record.catalogModified;
    return json::serialize(object, json::Style::compact).value_or(QByteArray());
}

std::optional<LibraryLockInfo> read(const QString& root) {
    QFile file(root + u'/' + QLatin1String(fileName));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // Never read more than the limit: an oversized file counts as absent without being parsed.
    const QByteArray data = file.read(maxFileSize);
    // A read that fills the whole limit may have left more behind, so it is refused just as decode
    // refuses that size.
    if (data.size() >= maxFileSize || file.error() != QFileDevice::NoError) return std::nullopt;
    return decode(data);
}

bool write(const LibraryLockInfo& record, const QString& root) {
    const QByteArray data = encode(record);
    // encode gives empty data when a double in the record is not finite. Stopping here keeps an
    // empty file from replacing the lock on disk.
    if (data.isEmpty()) return false;
    // Not through QSaveFile: it writes to the target of a link standing at the lock's name. A failure
    // is the caller's to report (a claim not written, a heartbeat missed).
    return !LibraryFiles::write(root, QLatin1String(fileName), data).has_value();
}

// Writes the claim over whatever is there without judging it, so the verdict has to be asked
// beforehand. The library id carries over from `prior`, while the token is new each time; that new
// token is how an earlier holder's next heartbeat learns that it has lost the lock.
std::optional<LibraryLockInfo> acquire(const QString& root, const std::optional<LibraryLockInfo>& prior) {
    LibraryLockInfo record;
    record.libraryId = (prior && !prior->libraryId.isEmpty()) ? prior->libraryId : newUuid();
    record.host = thisHost();
    record.pid = ProcessProbe::currentPid();
    record.appPath = QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
    record.heartbeat = nowSeconds();
    record.released = false;
    record.token = newUuid();
    if (!write(record, root)) return std::nullopt;
    return record;
}

std::pair<HeartbeatResult, std::optional<LibraryLockInfo>> heartbeat(const QString& root,
                                                                     const LibraryLockInfo& held) {
    const std::optional<LibraryLockInfo> found = read(root);
    // Nobody has watched this record for a while, so 0 seconds unchanged is passed and staleness
    // rests on the wall clock. A missing or unreadable file does not count as lost; the claim is
    // written again below.
    if (LibraryLockLogic::superseded(found, held.token))
        return {HeartbeatResult{HeartbeatResultKind::lost, verdict(found, 0, true)}, found};

    LibraryLockInfo refreshed = held;
    refreshed.heartbeat = nowSeconds();
    refreshed.released = false;
    if (found && !found->libraryId.isEmpty()) refreshed.libraryId = found->libraryId;
    if (!write(refreshed, root)) return {HeartbeatResult{HeartbeatResultKind::failed}, held};
    return {HeartbeatResult{HeartbeatResultKind::refreshed}, refreshed};
}

void release(const QString& root, const LibraryLockInfo& held) {
    std::optional<LibraryLockInfo> found = read(root);
    if (!found) return;
    // An empty token is refused first, or it would match a record that has none. A claim already
    // released keeps its original time.
    if (held.token.isEmpty() || found->token != held.token || found->released) return;
    found->released = true;
    found->heartbeat = nowSeconds();
    // Release after the last write to the catalog: catalogCaughtUp on another machine waits for a
    // file at least as new as the time stored here.
    found->catalogModified = catalogModified(root);
    write(*found, root); // a failed write leaves the claim to go stale
}

// Tests run from certain to estimated. On this machine a dead pid frees the lock at once, and so
// does our own pid, since a process does not lock itself out. A pid from another host means
// nothing here, so such a claim is judged by time alone.
LibraryLockVerdict verdict(const std::optional<LibraryLockInfo>& record, double unchangedFor,
                           bool wallClock) {
    if (!record || record->released || record->host.isEmpty()) return LibraryLockVerdict::free;
    const bool here = record->host == thisHost();
    if (here) {
        if (record->pid == ProcessProbe::currentPid() || record->pid <= 0) return LibraryLockVerdict::free;
        if (!ProcessProbe::isAlive(record->pid)) return LibraryLockVerdict::free;
    }
    // `unchangedFor` does not depend on the other machine's clock, whereas the wall-clock test
    // below compares its heartbeat with our time and is right only as far as both clocks agree. An
    // age of exactly staleAfterSeconds still counts as held.
    if (unchangedFor > staleAfterSeconds) return LibraryLockVerdict::free;
    if (wallClock && nowSeconds() - record->heartbeat > staleAfterSeconds) return LibraryLockVerdict::free;
    return here ? LibraryLockVerdict::heldHere : LibraryLockVerdict::heldElsewhere;
}

bool staleUnobserved(const std::optional<LibraryLockInfo>& record) {
    return record && !record->released && !record->host.isEmpty() && record->host != thisHost() &&
           nowSeconds() - record->heartbeat > staleAfterSeconds;
}

std::optional<double> catalogModified(const QString& root) {
    const QFileInfo info(root + QStringLiteral("/library.sqlite"));
    if (!info.exists()) return std::nullopt;
    const QDateTime modified = info.lastModified();
    if (!modified.isValid()) return std::nullopt;
    return modified.toMSecsSinceEpoch() / 1000.0;
}

bool libraryMayBeShared(const QString& root, const std::optional<QString>& lastHost) {
    // Resolving links first lets a library reached through a link into a synced folder be
    // recognised by its real path. The result is empty when the path does not exist, hence the
    // fallback.
    QString path = QFileInfo(root).canonicalFilePath();
    if (path.isEmpty()) path = root;
    return LibraryLockLogic::mayBeReachedByAnotherMac(path, QDir::homePath(), VolumeInfo::isLocal(path),
                                                      /*ubiquitous=*/false, lastHost, thisHost());
}

} // namespace LibraryLock

namespace LibraryLockLogic {

bool catalogCaughtUp(const std::optional<LibraryLockInfo>& prior, const QString& thisHost,
                     std::optional<double> catalogModified) {
    if (!prior || !prior->released || prior->host.isEmpty() || prior->host == thisHost) return true;
    if (!catalogModified) return false;
    const double recorded = prior->catalogModified.value_or(prior->heartbeat);
    // Whole seconds are compared because a copied file may lose the fraction of its time:
    // 1700000000.0 on disk counts as caught up with a recorded 1700000000.73. Without a recorded
    // catalog time the heartbeat stands in, which release sets to the moment of release.
    return std::floor(*catalogModified) >= std::floor(recorded);
}

// A missing or hostless record supersedes nobody. Otherwise the claim stands only while the token
// matches and the record is not marked released.
bool superseded(const std::optional<LibraryLockInfo>& found, const QString& token) {
    if (!found || found->host.isEmpty()) return false;
    if (token.isEmpty()) return true;
    if (found->token == token) return found->released;
    return true;
}

bool mayBeReachedByAnotherMac(const QString& path, const QString& home, bool volumeIsLocal, bool ubiquitous,
                              const std::optional<QString>& lastHost, const QString& thisHost) {
    if (!volumeIsLocal || ubiquitous) return true;
    if (lastHost && !lastHost->isEmpty() && *lastHost != thisHost) return true;
    const QString lower = path.toLower();
    const QString lowerHome = home.toLower();
    if (lower.startsWith(lowerHome + QStringLiteral("/library/mobile documents")) ||
        lower.startsWith(lowerHome + QStringLiteral("/library/cloudstorage")))
        return true;
    static const QStringList exact = {
        QStringLiteral("dropbox"),       QStringLiteral("google drive"), QStringLiteral("googledrive"),
        QStringLiteral("my drive"),      QStringLiteral("onedrive"),     QStringLiteral("box"),
        QStringLiteral("box sync"),      QStringLiteral("pcloud drive"), QStringLiteral("mega"),
        QStringLiteral("megasync"),      QStringLiteral("sync"),         QStringLiteral("resilio sync"),
        QStringLiteral("synologydrive"), QStringLiteral("icloud drive"),
    };
    static const QStringList prefixes = {QStringLiteral("dropbox ("), QStringLiteral("onedrive - "),
                                         QStringLiteral("google drive"), QStringLiteral("synologydrive")};
    // Whole folder names are compared, so "box" matches a folder named Box but not "boxes". The
    // prefixes cover names with a suffix, such as "Dropbox (Work)".
    for (const QString& component : lower.split(u'/', Qt::SkipEmptyParts)) {
        if (exact.contains(component)) return true;
        for (const QString& prefix : prefixes)
            if (component.startsWith(prefix)) return true;
    }
    return false;
}

} // namespace LibraryLockLogic

} // namespace ostrel
