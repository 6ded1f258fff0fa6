#include "import/ClipServer.h"

#include "platform/Log.h"
#include "platform/MainThread.h"
#include "platform/Uuid.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel {

namespace {

// Strips spaces and tabs alone, the blanks HTTP allows around a header value; QString::trimmed
// would take line breaks and other white space too. Text made only of blanks comes back empty.
QString trimmed(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text[begin] == u' ' || text[begin] == u'\t'))
        ++begin;
    while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    return text.mid(begin, end - begin);
}

// A decimal integer with an optional sign; -1 for anything else, an empty value or an overflow.
qint64 contentLengthValue(const QString& text) {
    if (text.isEmpty()) return -1;
    qsizetype i = 0;
    bool negative = false;
    if (text[0] == u'+' || text[0] == u'-') {
        negative = text[0] == u'-';
        i = 1;
    }
    // A sign with no digit after it is not a number.
    if (i == text.size()) return -1;
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9') return -1;
        // Tests before multiplying, because signed overflow is undefined. The largest qint64 is
        // 9223372036854775807: from 922337203685477580 a next digit 7 still fits, while for 8 the
        // bound drops to 922337203685477579 and the text is refused.
        if (value > (std::numeric_limits<qint64>::max() - (c - u'0')) / 10) return -1;
        value = value * 10 + (c - u'0');
    }
    // "-5" comes back as -5 and "-0" as 0. parseHead refuses whatever is below zero, so a negative
    // length and a malformed one end alike.
    return negative ? -value : value;
}

// Strict decoding: Stateless makes a sequence cut off at the end an error, where the decoder would
// otherwise hold it back for a next call. Empty input gives empty text, not nullopt.
std::optional<QString> decodeUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

// The uid owning the client end (127.0.0.1:clientPort → 127.0.0.1:serverPort) of a loopback
// connection, from the kernel's socket table: one exact sock_diag query, else /proc/net/tcp.
// What the kernel's socket table said: the uid, no such socket (the peer is already gone), or no
// answer at all (netlink sockets are not available here).
struct DiagAnswer {
    bool answered = false;
    std::optional<uid_t> uid;
};

// Sends one request without the dump flag, so the kernel looks up a single socket instead of
// listing its table. If the socket, the send or the receive fails, `answered` stays false and
// peerUid turns to /proc.
DiagAnswer uidFromSockDiag(quint16 clientPort, quint16 serverPort) {
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return {};
    struct Request {
        nlmsghdr header;
        inet_diag_req_v2 body;
    } request{};
    request.header.nlmsg_len = sizeof(request);
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.body.sdiag_family = AF_INET;
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = ~0u;
    // The socket asked about is the client's end, so the client's port is the source here. With
    // the ports swapped the query would find this server's own end and report this process's user.
    request.body.id.idiag_sport = htons(clientPort);
    request.body.id.idiag_dport = htons(serverPort);
    request.body.id.idiag_src[0] = htonl(INADDR_LOOPBACK);
    request.body.id.idiag_dst[0] = htonl(INADDR_LOOPBACK);
    request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    DiagAnswer answer;
    if (::sendto(fd, &request, sizeof(request), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) ==
        ssize_t(sizeof(request))) {
        // The buffer is read through nlmsghdr pointers, so it needs that type's alignment.
        alignas(nlmsghdr) char buffer[8192];
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        auto* header = reinterpret_cast<nlmsghdr*>(buffer);
        int left = int(n);
        // The test of n keeps a failed recv, which returns -1, from being parsed as a message.
        for (; n > 0 && NLMSG_OK(header, left); header = NLMSG_NEXT(header, left)) {
            if (header->nlmsg_type == NLMSG_ERROR) {
                const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
                answer.answered = error->error == -ENOENT; // no such socket: an answer all the same
                break;
            }
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) break;
            // A message too short to hold an inet_diag_msg is not read; the uid would come from
            // bytes the kernel did not send.
            if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) break;
            const auto* message = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
            answer.answered = true;
            if (ntohs(message->id.idiag_sport) == clientPort &&
                ntohs(message->id.idiag_dport) == serverPort) {
                answer.uid = message->idiag_uid;
                break;
            }
        }
    }
    ::close(fd);
    return answer;
}

std::optional<uid_t> uidFromProcNetTcp(quint16 clientPort, quint16 serverPort) {
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray local =
        "0100007F:" + QByteArray::number(clientPort, 16).toUpper().rightJustified(4, '0');
    const QByteArray remote =
        "0100007F:" + QByteArray::number(serverPort, 16).toUpper().rightJustified(4, '0');
    table.readLine(); // column titles
    while (!table.atEnd()) {
        // The columns are padded with runs of spaces, which simplified() reduces to one so that
        // the indexes hold: 1 is the local address, 2 the remote one, 7 the uid.
        const QList<QByteArray> fields = table.readLine().simplified().split(' ');
        if (fields.size() > 7 && fields[1] == local && fields[2] == remote) {
            bool ok = false;
            const uint uid = fields[7].toUInt(&ok);
            if (ok) return uid_t(uid);
        }
    }
    return std::nullopt;
}

// The table is read through /proc only where netlink gives no answer: a peer that already left is not
// looked for there, which would cost a pass over every socket of the machine per connection.
std::optional<uid_t> peerUid(quint16 clientPort, quint16 serverPort) {
    const DiagAnswer answer = uidFromSockDiag(clientPort, serverPort);
    if (answer.answered) return answer.uid;
    return uidFromProcNetTcp(clientPort, serverPort);
}

} // namespace

// ---- Payload and outcome -------------------------------------------------------------------------

std::optional<ClipPayload> ClipPayload::decode(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    ClipPayload payload;
    const QJsonValue data = object.value(QLatin1String("dataBase64"));
    // The image data is the one required field. It is kept as base64 text and not decoded here, so
    // an empty or malformed string gets past this point.
    if (!data.isString()) return std::nullopt;
    payload.dataBase64 = data.toString();
    // Returns false only for a value of the wrong type, which refuses the whole payload: "mime": 5
    // fails, while a missing or null "mime" leaves the field empty.
    auto optionalText = [&](QLatin1String key, std::optional<QString>& into) {
        const QJsonValue value = object.value(key);
        if (value.isUndefined() || value.isNull()) return true;
        if (!value.isString()) return false;
        into = value.toString();
        return true;
    };
    if (!optionalText(QLatin1String("filename"), payload.filename) ||
        !optionalText(QLatin1String("sourceURL"), payload.sourceURL) ||
        !optionalText(QLatin1String("mime"), payload.mime))
        return std::nullopt;
    return payload;
}

// Fields without a value are left out rather than written as null. decode() reads both the same
// way, so a payload survives the round trip.
QByteArray ClipPayload::encode() const {
    QJsonObject object;
    if (filename) object.insert(QLatin1String("filename"), *filename);
    if (sourceURL) object.insert(QLatin1String("sourceURL"), *sourceURL);
    object.insert(QLatin1String("dataBase64"), dataBase64);
    if (mime) object.insert(QLatin1String("mime"), *mime);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// ---- Protocol ------------------------------------------------------------------------------------

ClipServer::HeadResult ClipServer::parseHead(const QByteArray& buffer) {
    // Called with the whole buffer after each chunk until the blank line that ends the head has
    // come, so it starts from the first byte each time and keeps nothing between calls.
    HeadResult result;
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        // More bytes may still complete the head, but once maxHead is passed without its end the
        // request is refused instead of being collected further.
        result.kind = buffer.size() > maxHead ? HeadResult::Kind::bad : HeadResult::Kind::incomplete;
        return result;
    }
    // Set in advance, so that the early returns below refuse the request; only the last lines turn
    // it into a usable head.
    result.kind = HeadResult::Kind::bad;
    const std::optional<QString> text = decodeUtf8(buffer.left(end));
    if (!text) return result;
    const QStringList lines = text->split(QStringLiteral("\r\n"));
    const QStringList request = lines.first().split(u' ', Qt::SkipEmptyParts);
    if (request.size() < 2) return result;
    RequestHead& head = result.head;
    head.method = request[0];
    head.path = request[1];
    // An offset in bytes, taken from the raw buffer and not from the decoded text, whose length
    // can differ. For "GET /ping HTTP/1.1", a line break, "Host: x" and the blank line, `end` is
    // 27 and the body starts at 31.
    head.bodyStart = end + 4;
    bool hasLength = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString& line = lines[i];
        const qsizetype colon = line.indexOf(u':');
        // A line without a colon, or with nothing before or after it, is no header.
        if (colon <= 0 || colon == line.size() - 1) continue;
        // Header names are case-insensitive in HTTP, hence the lower case; the value keeps its
        // own, which matters for the token.
        const QString name = trimmed(line.left(colon)).toLower();
        const QString value = trimmed(line.mid(colon + 1));
        // Refuses a second header of the same name. With two origins, hosts or tokens, the one
        // checked here might not be the one the sender's side meant.
        auto once = [&](std::optional<QString>& field) {
            if (field) return false;
            field = value;
            return true;
        };
        if (name == QLatin1String("content-length")) {
            // Marks the length as seen and refuses a repeat, even one with the same value: two
            // lengths leave it open where the body ends.
            if (std::exchange(hasLength, true)) return result;
            head.contentLength = contentLengthValue(value);
        } else if (name == QLatin1String("origin")) {
            if (!once(head.origin)) return result;
        } else if (name == QLatin1String("x-ostrel-token")) {
            if (!once(head.token)) return result;
        } else if (name == QLatin1String("host")) {
            if (!once(head.host)) return result;
        }
    }
    // process() reserves memory for the announced length, so the range is checked here, before a
    // byte of the body is waited for.
    if (head.contentLength < 0 || head.contentLength > maxContentLength) return result;
    result.kind = HeadResult::Kind::head;
    return result;
}

// Compares the scheme alone, in lower case; which extension it is plays no part. Besides admitting
// clips, the result decides whether formatReply lets the sender's script read the reply.
bool ClipServer::isExtensionOrigin(const std::optional<QString>& origin) {
    if (!origin || origin->isEmpty()) return false;
    const QString lower = origin->toLower();
    return lower.startsWith(QLatin1String("chrome-extension://")) ||
           lower.startsWith(QLatin1String("safari-web-extension://")) ||
           lower.startsWith(QLatin1String("moz-extension://"));
}

// Gathers the differences of all bytes before answering, so the time taken does not tell how many
// leading characters of a guessed token were right. Different lengths do return at once.
bool ClipServer::constantTimeEqual(const QString& a, const QString& b) {
    const QByteArray x = a.toUtf8();
    const QByteArray y = b.toUtf8();
    if (x.size() != y.size()) return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < x.size(); ++i)
        difference |= static_cast<unsigned char>(x[i] ^ y[i]);
    return difference == 0;
}

// An origin, when there is one, decides alone: a web page's origin is refused even with the right
// token. The token counts only for a request without an origin, as from a program that is not a
// browser.
bool ClipServer::clipAllowed(const std::optional<QString>& origin,
                             const std::optional<QString>& token) const {
    if (!origin || origin->isEmpty()) return token && constantTimeEqual(*token, sessionToken_);
    return isExtensionOrigin(origin);
}

ClipServer::Response ClipServer::response(const ClipOutcome& outcome) {
    switch (outcome.kind) {
    case ClipOutcome::Kind::saved:
        return {"200 OK", R"({"ok":true})"};
    case ClipOutcome::Kind::invalidImage:
        return {"422 Unprocessable Entity",
                QStringLiteral(
                    R"({"ok":false,"reason":"invalid_image","message":"Couldn’t save — not a valid image"})")
                    .toUtf8()};
    case ClipOutcome::Kind::failed:
        return {
            "500 Internal Server Error",
            QStringLiteral(
                R"({"ok":false,"reason":"failed","message":"Couldn’t save the image to Ostrel — check disk space"})")
                .toUtf8()};
    case ClipOutcome::Kind::viewOnly: {
        QString message = outcome.message;
        // Backslashes go first. A message a"b becomes a\"b; in the other order the backslash just
        // added would itself be doubled, and the quote would end the JSON string early.
        message.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
        return {"409 Conflict", (QStringLiteral(R"({"ok":false,"reason":"library_view_only","message":")") +
                                 message + QStringLiteral(R"("})"))
                                    .toUtf8()};
    }
    }
    return {"500 Internal Server Error", {}};
}

// The origin is echoed rather than answered with a wildcard, and Vary tells caches that the reply
// depends on it. Other origins get no Access-Control headers, so a browser keeps the reply from
// their scripts. The length counts the body's UTF-8 bytes, and "Connection: close" matches
// respond(), which disconnects after writing.
QByteArray ClipServer::formatReply(const QByteArray& status, const QByteArray& body,
                                   const QByteArray& contentType, const std::optional<QString>& origin) {
    QByteArray reply = "HTTP/1.1 " + status + "\r\n";
    reply += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    reply += "Content-Type: " + contentType + "\r\n";
    if (isExtensionOrigin(origin)) {
        reply += "Access-Control-Allow-Origin: " + origin->toUtf8() + "\r\n";
        reply += "Vary: Origin\r\n";
        reply += "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n";
        reply += "Access-Control-Allow-Headers: Content-Type\r\n";
    }
    reply += "Connection: close\r\n\r\n";
    reply += body;
    return reply;
}

QString ClipServer::defaultTokenFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Ostrel/clip.token");
}

// Makes the folder private, writes the token in a staging folder inside it, then renames it into
// place. A failure on the way is logged, returns false and leaves a token file already at `path`
// as it was.
bool ClipServer::publishToken(const QString& path, const QString& token) {
    const QString folder = QFileInfo(path).absolutePath();
    const QByteArray folderBytes = QFile::encodeName(folder);
    if (!QDir(folder).exists()) {
        // Parent folders get the usual permissions; the last one is made by mkdir so that it is
        // owner-only from the start. EEXIST is accepted because something else may create the
        // folder after the check above.
        QDir().mkpath(QFileInfo(folder).absolutePath());
        if (::mkdir(folderBytes.constData(), 0700) != 0 && errno != EEXIST) {
            logLine(QStringLiteral("ClipServer couldn’t create ") + folder + QStringLiteral(": ") +
                    QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
    }
    // The token's folder is made owner-only whoever made it first (the default library's creation
    // leaves it as the umask says, usually 0755). A folder of someone else's gets no token.
    struct stat folderStat {};
    const bool ours = ::stat(folderBytes.constData(), &folderStat) == 0 && S_ISDIR(folderStat.st_mode) &&
                      folderStat.st_uid == ::geteuid();
    // chmod runs only when group or others hold some permission: 0755 & 077 is 055, so the folder
    // is changed, while 0700 & 077 is 0 and it is left alone.
    if (!ours || ((folderStat.st_mode & 077) != 0 && ::chmod(folderBytes.constData(), 0700) != 0)) {
        logLine(QStringLiteral("ClipServer didn’t write the token: ") + folder +
                QStringLiteral(" can’t be made private"));
        return false;
    }
    // The token is written into a private folder beside the target and renamed over it, so the file
    // at the target is always whole and was never readable by anyone else.
    const QString staging = folder + QStringLiteral("/.clip-token-") + newUuid();
    const QByteArray stagingBytes = QFile::encodeName(staging);
    if (::mkdir(stagingBytes.constData(), 0700) != 0) {
        logLine(QStringLiteral("ClipServer couldn’t write the token file: ") +
                QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    const QByteArray fileBytes = stagingBytes + "/clip.token";
    bool written = false;
    const int fd = ::open(fileBytes.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        struct stat st {};
        // The mode is read back after being set, because a filesystem without Unix permissions may
        // not keep it. Nothing is written until the file is known to be private.
        const bool restricted = ::fchmod(fd, 0600) == 0 && ::fstat(fd, &st) == 0 && (st.st_mode & 077) == 0 &&
                                st.st_uid == ::geteuid();
        if (!restricted) {
            logLine(QStringLiteral("ClipServer couldn’t make the token file private; it was removed"));
        } else {
            const QByteArray bytes = token.toUtf8();
            // A short write counts as a failure. The sync comes before the rename, so that a crash
            // cannot leave the final name on a file whose contents never reached the disk.
            written = ::write(fd, bytes.constData(), size_t(bytes.size())) == ssize_t(bytes.size()) &&
                      ::fsync(fd) == 0;
        }
        ::close(fd);
        if (written && ::rename(fileBytes.constData(), QFile::encodeName(path).constData()) != 0)
            written = false;
        // Has to come before the rmdir below, which removes only an empty folder. After a
        // successful rename there is nothing left to unlink.
        if (!written) ::unlink(fileBytes.constData());
    }
    if (!written) logLine(QStringLiteral("ClipServer couldn’t write the token file ") + path);
    ::rmdir(stagingBytes.constData());
    return written;
}

// ---- The server's thread -------------------------------------------------------------------------

struct ClipServer::Shared {
    // Guards `worker` and `handler`, which are used from several threads; `listening` is atomic
    // and read without it. The server, the worker and clips on their way to the handler own this
    // struct, while a Reply holds it weakly.
    std::mutex mutex;
    Worker* worker = nullptr; // null once the server is being destroyed
    Handler handler;
    std::atomic<bool> listening{false};
};

// Lives on the server's thread once start() has moved it there, and its methods run there, so its
// members need no lock. It may keep a reference to the server because ~ClipServer waits for the
// worker's deletion before its own members go.
class ClipServer::Worker : public QObject {
public:
    Worker(const ClipServer& owner, std::shared_ptr<Shared> shared)
        : owner_(owner), options_(owner.options_), shared_(std::move(shared)),
          retryDelay_(options_.firstRetry) {
        // The timers are children of the worker so that moveToThread takes them along; a timer can
        // be started only from the thread it belongs to.
        retryTimer_ = new QTimer(this);
        retryTimer_->setSingleShot(true);
        connect(retryTimer_, &QTimer::timeout, this, &Worker::startListener);
        admissionRetry_ = new QTimer(this);
        admissionRetry_->setSingleShot(true);
        connect(admissionRetry_, &QTimer::timeout, this, &Worker::admit);
    }
    ~Worker() override { shared_->listening = false; }

    // Also the slot of the retry timer, so it may run many times; with a listener in place it does
    // nothing.
    void startListener() {
        if (listener_) return;
        retryTimer_->stop();
        auto* server = new QTcpServer(this);
        // Connections beyond the cap wait their turn in the kernel's queue, untouched, rather than in
        // Qt's list of accepted sockets, where a peer's half-close would make Qt close them unanswered.
        // A short kernel queue would drop their handshakes, which a client retries only seconds later.
        server->setMaxPendingConnections(1);
        server->setListenBacklogSize(1024);
        if (!server->listen(QHostAddress(QHostAddress::LocalHost), options_.port)) {
            logLine(QStringLiteral("ClipServer failed to start on port %1: %2")
                        .arg(options_.port)
                        .arg(server->errorString()));
            // Nothing is connected to this object yet, so it can be deleted at once. The error
            // handler below runs inside the server's own signal and has to use deleteLater.
            delete server;
            scheduleRetry();
            return;
        }
        listener_ = server;
        connect(server, &QTcpServer::newConnection, this, &Worker::admit);
        connect(server, &QTcpServer::acceptError, this, [this, server](QAbstractSocket::SocketError) {
            if (listener_ != server) return;
            logLine(QStringLiteral("ClipServer listener on port %1 failed: %2 — retrying in %3s")
                        .arg(options_.port)
                        .arg(server->errorString())
                        .arg(retryDelay_.count() / 1000));
            // Cleared before closing, so that admit() and scheduleAdmission() see no listener and
            // a further error from the same server is ignored. Connections already admitted carry
            // on.
            listener_ = nullptr;
            shared_->listening = false;
            server->close();
            server->deleteLater();
            scheduleRetry();
        });
        // Success resets the delay, so a later failure starts again from the shortest wait.
        // `listening` is set last: whoever sees it true knows the attempt to publish the token is
        // over.
        retryDelay_ = options_.firstRetry;
        publishToken(owner_.tokenFile(), owner_.sessionToken());
        shared_->listening = true;
    }

    void answer(quint64 id, const ClipOutcome& outcome);

private:
    class Connection;

    // Doubles the wait after each use up to the longest one. With a first delay of 1 s and a
    // longest of 5 s, the waits would be 1, 2, 4, 5 and 5 s.
    void scheduleRetry() {
        const std::chrono::milliseconds wait = retryDelay_;
        retryDelay_ = std::min(wait * 2, options_.longestRetry);
        retryTimer_->start(wait);
    }

    void admit();
    void scheduleAdmission();
    bool evictIdlest();
    void retryAdmissionWhenIdle();
    void dispatch(Connection* connection, ClipPayload payload);
    // Frees the connection's place. The next round of admission is queued and not run here,
    // because this may be called from inside admit() through an eviction.
    void forget(quint64 id) {
        connections_.remove(id);
        scheduleAdmission();
    }

    const ClipServer& owner_;
    // Must stay declared before retryDelay_, whose initialiser reads it.
    Options options_;
    std::shared_ptr<Shared> shared_;
    QTcpServer* listener_ = nullptr;
    QTimer* retryTimer_ = nullptr;
    std::chrono::milliseconds retryDelay_;
    // Holds the connections that take up a place. finish() removes the entry before the object is
    // deleted, so a pointer found here is valid, and ids are not reused, so a late reply cannot
    // reach another connection.
    QHash<quint64, Connection*> connections_;
    QTimer* admissionRetry_ = nullptr;
    bool admissionQueued_ = false;
    quint64 nextId_ = 1;
    bool unknownPeerLogged_ = false;
};

// One request on one connection: the head, for an admitted clip its body, one reply, then closed.
class ClipServer::Worker::Connection : public QObject {
public:
    Connection(Worker& worker, quint64 id, QTcpSocket* socket)
        : QObject(&worker), worker_(worker), id_(id), socket_(socket) {
        // The socket arrives as a child of the listener; taking it over lets the request outlive a
        // listener that fails and is deleted.
        socket_->setParent(this);
        deadline_ = new QTimer(this);
        deadline_->setSingleShot(true);
        connect(deadline_, &QTimer::timeout, this, [this] { drop(); });
        deadline_->start(worker_.options_.connectionDeadline);
        progress_ = new QTimer(this);
        progress_->setSingleShot(true);
        connect(progress_, &QTimer::timeout, this, [this] { drop(); });
        progress_->start(worker_.options_.headDeadline);
        lastByte_.start();
        connect(socket_, &QTcpSocket::readyRead, this, &Connection::read);
        connect(socket_, &QTcpSocket::readChannelFinished, this, &Connection::peerFinished);
        // Between routing and the reply an error is deliberately ignored: the handler is still at
        // work, and respond() ends the connection when its answer comes. The same holds for
        // `disconnected` below.
        connect(socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
            if (replied_)
                finish();
            else if (!routed_)
                drop();
        });
        connect(socket_, &QTcpSocket::disconnected, this, [this] {
            if (replied_ || !routed_) finish();
        });
    }

    // Once the worker holds the connection: what already arrived is read now.
    void begin() {
        read();
        // A peer that left while its connection waited for a place, before its request was whole. A
        // request answered just now is closing with its reply on the way: it ends when that is sent.
        if (!finished_ && !routed_ && socket_->state() != QAbstractSocket::ConnectedState) drop();
    }

    quint64 id() const { return id_; }
    // Valid only once the head has been parsed; answer() may use it because a connection is
    // dispatched after that.
    const std::optional<QString>& origin() const { return head_->origin; }

    // How long the request has waited for its next byte; nothing once it is whole (or answered) and
    // while bytes wait to be read, so that a request still streaming in never counts as idle. The
    // kernel's own time since the last data arrived is used where it is known: bytes that came while
    // the connection waited in the queue count from when they came.
    std::optional<std::chrono::milliseconds> idleFor() const {
        if (routed_ || replied_ || finished_) return std::nullopt;
        if (socket_->bytesAvailable() > 0) return std::nullopt;
        const int fd = int(socket_->socketDescriptor());
        if (fd < 0) return std::nullopt;
        int pending = 0;
        // Counts bytes the kernel has received but Qt has not yet taken over, which
        // bytesAvailable() does not show.
        if (::ioctl(fd, FIONREAD, &pending) == 0 && pending > 0) return std::nullopt;
        tcp_info info{};
        socklen_t size = sizeof(info);
        // A kernel may fill in less of tcp_info than the headers declare, so the returned size
        // must reach past the field before its value is used.
        if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
            size >= socklen_t(offsetof(tcp_info, tcpi_last_data_recv) + sizeof(info.tcpi_last_data_recv)))
            return std::chrono::milliseconds(info.tcpi_last_data_recv);
        return std::chrono::milliseconds(lastByte_.elapsed());
    }

    void respond(const QByteArray& status, const QByteArray& body, const QByteArray& contentType,
                 const std::optional<QString>& origin) {
        // The first reply wins; a later one, such as an outcome for a request already dropped,
        // does nothing.
        if (replied_) return;
        replied_ = true;
        routed_ = true;
        stopDeadlines();
        // disconnectFromHost closes only after the written bytes are sent, so the order matters.
        // abort() would throw the reply away.
        socket_->write(formatReply(status, body, contentType, origin));
        socket_->disconnectFromHost();
        // A peer that never reads its reply must not keep the connection open.
        QTimer::singleShot(worker_.options_.connectionDeadline, this, [this] { finish(); });
        if (socket_->state() == QAbstractSocket::UnconnectedState) finish();
    }

    // Closed without a reply.
    void drop() {
        // A reply may still be on its way out, and finish() would cut it off. Setting the flag in
        // turn keeps a later respond() from writing to a closed socket.
        if (replied_) return;
        replied_ = true;
        stopDeadlines();
        finish();
    }

private:
    void stopDeadlines() {
        deadline_->stop();
        progress_->stop();
    }

    void finish() {
        if (finished_) return;
        // Set first, because abort() can emit signals whose slots call finish() again. Deletion is
        // deferred since callers such as read() and begin() still use the object after this
        // returns.
        finished_ = true;
        socket_->abort();
        worker_.forget(id_);
        deleteLater();
    }

    void read() {
        // Stops as soon as the request is routed, so bytes sent after it are not collected.
        while (!routed_ && !finished_) {
            const QByteArray chunk = socket_->read(maxRead);
            if (chunk.isEmpty()) break;
            // A head has its few seconds whatever trickles in; a clip's body may take longer while its
            // bytes keep coming.
            if (head_) progress_->start(worker_.options_.stallDeadline);
            lastByte_.start();
            buffer_.append(chunk);
            // Covers head and body together; a request that outgrows it is closed without a reply.
            if (buffer_.size() > maxBuffer) {
                drop();
                return;
            }
            process();
        }
        // Read dry: a newcomer waiting for a place may now find this connection idle.
        worker_.scheduleAdmission();
    }

    void peerFinished() {
        // The peer may have closed only its sending side, with its last bytes still unread. They
        // can complete the request, which is then answered as usual; a request still incomplete is
        // dropped.
        read();
        if (!routed_) drop();
    }

    void process() {
        // The head is parsed to the end once; later chunks go straight to the body check. Host and
        // permission are settled here, so a refused clip is answered without its body being waited
        // for or stored.
        if (!head_) {
            const HeadResult parsed = parseHead(buffer_);
            if (parsed.kind == HeadResult::Kind::incomplete) return;
            if (parsed.kind == HeadResult::Kind::bad) {
                respond("400 Bad Request", {}, "text/plain", std::nullopt);
                return;
            }
            head_ = parsed.head;
            if (!hostAllowed()) {
                respond("403 Forbidden", R"({"ok":false,"error":"host"})", "application/json", std::nullopt);
                return;
            }
            admittedClip_ = head_->method == QLatin1String("POST") && head_->path == QLatin1String("/clip") &&
                            worker_.owner_.clipAllowed(head_->origin, head_->token);
            if (!admittedClip_) {
                route({});
                return;
            }
            buffer_.reserve(head_->bodyStart + head_->contentLength);
            progress_->start(worker_.options_.stallDeadline);
        }
        // With a body starting at byte 200 and a length of 1000, 1199 bytes keep waiting and 1200
        // are routed; anything beyond is cut off. A clip of length 0 passes at once and fails in
        // decode() with a 400.
        if (buffer_.size() - head_->bodyStart >= head_->contentLength) {
            stopDeadlines();
            route(buffer_.mid(head_->bodyStart, head_->contentLength));
        }
    }

    // A page on another name that resolves to this computer (DNS rebinding) names that host here.
    bool hostAllowed() const {
        // The port must be named too: for port 8123, "localhost:8123" passes and "localhost" does
        // not. A request without a Host header is refused.
        if (!head_->host) return false;
        const QString host = head_->host->toLower();
        const QString port = u':' + QString::number(worker_.options_.port);
        return host == QStringLiteral("127.0.0.1") + port || host == QStringLiteral("localhost") + port;
    }

    void route(const QByteArray& body) {
        routed_ = true;
        stopDeadlines();
        const QString& method = head_->method;
        const QString& path = head_->path;
        const std::optional<QString>& origin = head_->origin;
        // Browsers ask with OPTIONS before some cross-origin requests. It is answered for any
        // path, and the reply's headers carry the permission or its absence.
        if (method == QLatin1String("OPTIONS")) {
            respond("204 No Content", {}, "text/plain", origin);
        } else if (method == QLatin1String("GET") && path == QLatin1String("/ping")) {
            // The name is given to an extension or a holder of the token; others get an empty 204.
            const bool known =
                isExtensionOrigin(origin) ||
                (head_->token && constantTimeEqual(*head_->token, worker_.owner_.sessionToken()));
            if (known)
                respond("200 OK", "Ostrel", "text/plain", origin);
            else
                respond("204 No Content", {}, "text/plain", origin);
        } else if (method == QLatin1String("POST") && path == QLatin1String("/clip")) {
            if (!admittedClip_) {
                respond("403 Forbidden", R"({"ok":false,"error":"origin"})", "application/json", origin);
                return;
            }
            std::optional<ClipPayload> payload = ClipPayload::decode(body);
            buffer_ = QByteArray(); // the body may be large; the payload holds what is needed
            if (!payload) {
                respond("400 Bad Request", R"({"ok":false})", "application/json", origin);
                return;
            }
            // No reply is written yet: the connection stays open until answer() finds it by id, at
            // the latest when the reply timeout fires.
            worker_.dispatch(this, std::move(*payload));
        } else {
            respond("404 Not Found", {}, "text/plain", origin);
        }
    }

    Worker& worker_;
    quint64 id_;
    QTcpSocket* socket_;
    QTimer* deadline_ = nullptr; // the whole request
    QTimer* progress_ = nullptr; // the head, then each next byte of the body
    QElapsedTimer lastByte_;
    QByteArray buffer_;
    std::optional<RequestHead> head_;
    bool admittedClip_ = false;
    // These flags turn true and do not turn back: routed_ ends reading, replied_ bars another
    // reply, finished_ means the worker has let go. drop() goes straight to the last two without
    // routed_.
    bool routed_ = false;
    bool replied_ = false;
    bool finished_ = false;
};

void ClipServer::Worker::scheduleAdmission() {
    if (admissionQueued_ || !listener_ || !listener_->hasPendingConnections()) return;
    admissionQueued_ = true;
    // Queued so that admit() runs from the event loop and not in the middle of a connection's read
    // or close. admissionQueued_ keeps many reads from piling up rounds.
    QMetaObject::invokeMethod(this, &Worker::admit, Qt::QueuedConnection);
}

// Takes waiting connections from the listener while there is a place for them, making one by closing
// the idlest connection at the cap. What can't be placed stays queued, in order, for the next round.
void ClipServer::Worker::admit() {
    // Cleared before the loop, so that a place freed during this round can queue another.
    admissionQueued_ = false;
    if (!listener_) return;
    while (listener_->hasPendingConnections()) {
        // An eviction removes its connection from the hash before returning: at a cap of 4, one
        // goes, 3 remain and the newcomer is the fourth.
        if (connections_.size() >= options_.maxConnections && !evictIdlest()) {
            retryAdmissionWhenIdle();
            return;
        }
        QTcpSocket* socket = listener_->nextPendingConnection();
        if (!socket) break;
        const std::optional<uid_t> uid = peerUid(socket->peerPort(), options_.port);
        // Another user's connection is closed before any of its bytes are handled. An unknown uid
        // passes, leaving the decision to the host, origin and token checks.
        if (uid && *uid != ::geteuid()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        if (!uid && !unknownPeerLogged_) {
            unknownPeerLogged_ = true;
            logLine(QStringLiteral("ClipServer couldn’t tell which user a connection comes from; "
                                   "answering it by origin and token alone"));
        }
        const quint64 id = nextId_++;
        auto* connection = new Connection(*this, id, socket);
        // Inserted before begin(), which may answer or drop the connection straight away. finish()
        // would then have nothing to remove, and a later insert would keep a pointer to a deleted
        // object.
        connections_.insert(id, connection);
        connection->begin();
    }
}

bool ClipServer::Worker::evictIdlest() {
    Connection* idlest = nullptr;
    // Starts below zero so that an idle time of 0 can still be chosen when the threshold is 0.
    // With a threshold of 500 ms and idle times of 300, 700 and 900, the 900 one is closed.
    std::chrono::milliseconds longest{-1};
    for (Connection* connection : std::as_const(connections_)) {
        const std::optional<std::chrono::milliseconds> idle = connection->idleFor();
        if (!idle || *idle < options_.idleBeforeEviction || *idle <= longest) continue;
        idlest = connection;
        longest = *idle;
    }
    if (!idlest) return false;
    // Done after the loop because drop() removes the entry from the hash being walked.
    idlest->drop();
    return true;
}

// A read that leaves a connection quiet, and a connection that ends, try again by themselves; the
// timer covers a quiet connection that only has to wait long enough to count as idle.
void ClipServer::Worker::retryAdmissionWhenIdle() {
    std::optional<std::chrono::milliseconds> soonest;
    for (Connection* connection : std::as_const(connections_)) {
        const std::optional<std::chrono::milliseconds> idle = connection->idleFor();
        if (!idle) continue;
        // With a threshold of 2000 ms and idle times of 500 and 1700, the waits are 1500 and 300,
        // and the timer is set to 305. A connection that passed the threshold meanwhile gives a
        // negative wait, raised to 0 below.
        const std::chrono::milliseconds wait = options_.idleBeforeEviction - *idle;
        if (!soonest || wait < *soonest) soonest = wait;
    }
    if (!soonest) return;
    // The kernel counts in scheduler ticks: a few milliseconds more make sure the wait has passed.
    admissionRetry_->start(std::max(*soonest, std::chrono::milliseconds(0)) + std::chrono::milliseconds(5));
}

void ClipServer::Worker::dispatch(Connection* connection, ClipPayload payload) {
    // Shared by all copies of the reply, so the handler's answer and the timeout compete for one
    // claim and the loser does nothing.
    auto claimed = std::make_shared<std::atomic<bool>>(false);
    const quint64 id = connection->id();
    std::weak_ptr<Shared> weak = shared_;
    Reply reply = [weak, claimed, id](const ClipOutcome& outcome) {
        if (claimed->exchange(true)) return;
        const std::shared_ptr<Shared> shared = weak.lock();
        if (!shared) return;
        // Held while the call is posted: the destructor clears `worker` under the same mutex, so
        // the worker cannot be deleted between the check and the post. This is what lets a handler
        // reply from any thread, even after the server is gone.
        std::lock_guard lock(shared->mutex);
        if (!shared->worker) return;
        Worker* worker = shared->worker;
        // Queued on the server's thread; dropped by Qt when the worker is gone before it runs.
        QMetaObject::invokeMethod(
            worker, [worker, id, outcome] { worker->answer(id, outcome); }, Qt::QueuedConnection);
    };
    const qint64 timeoutSeconds = options_.replyTimeout.count() / 1000;
    // The connection is the timer's context, so the timeout disappears with it. The check of
    // `claimed` only avoids a false log line; the claim itself is made inside reply.
    QTimer::singleShot(options_.replyTimeout, connection, [reply, claimed, timeoutSeconds] {
        if (claimed->load()) return;
        logLine(QStringLiteral("ClipServer: no reply to POST /clip within %1s — answering failed")
                    .arg(timeoutSeconds));
        reply(ClipOutcome::failed());
    });
    std::shared_ptr<Shared> shared = shared_;
    postToMain([shared, payload = std::move(payload), reply]() mutable {
        Handler handler;
        {
            // The handler is copied and then called without the lock. One that replies at once
            // takes the same mutex, which is not recursive, and would block itself.
            std::lock_guard lock(shared->mutex);
            handler = shared->handler;
        }
        if (handler)
            handler(std::move(payload), reply);
        else
            reply(ClipOutcome::failed());
    });
}

void ClipServer::Worker::answer(quint64 id, const ClipOutcome& outcome) {
    // The connection may have ended while the handler worked; its id is then unknown and the
    // outcome is discarded.
    Connection* connection = connections_.value(id);
    if (!connection) return;
    const Response r = response(outcome);
    connection->respond(r.status, r.json, "application/json", connection->origin());
}

// ---- ClipServer ----------------------------------------------------------------------------------

ClipServer::ClipServer(Options options)
    : options_(std::move(options)), sessionToken_(newUuid()), shared_(std::make_shared<Shared>()) {}

ClipServer::~ClipServer() {
    if (!thread_) return;
    {
        // From here on replies find no worker and post nothing more to it. A clip already handed
        // to postToMain can still reach the handler, whose reply then has no effect.
        std::lock_guard lock(shared_->mutex);
        shared_->worker = nullptr;
    }
    // The worker and its sockets belong to the server's thread and are deleted there.
    QMetaObject::invokeMethod(
        worker_, [worker = worker_] { delete worker; }, Qt::BlockingQueuedConnection);
    // Only after the blocking call above, which needs the thread's event loop to run it. For the
    // same reason the server must not be destroyed from its own thread, which would wait for
    // itself.
    thread_->quit();
    thread_->wait();
}

void ClipServer::start() {
    // A second call does nothing. The worker is registered in Shared before the thread starts, so
    // the first clip's reply already finds it.
    if (thread_) return;
    thread_ = std::make_unique<QThread>();
    thread_->setObjectName(QStringLiteral("ostrel.clipserver.state"));
    worker_ = new Worker(*this, shared_);
    worker_->moveToThread(thread_.get());
    {
        std::lock_guard lock(shared_->mutex);
        shared_->worker = worker_;
    }
    // Started from the thread's own start, not by a posted call: nothing crosses threads but the
    // thread's creation.
    QObject::connect(thread_.get(), &QThread::started, worker_, &Worker::startListener, Qt::DirectConnection);
    thread_->start();
}

void ClipServer::setOnClip(Handler handler) {
    // The handler may be set or replaced while the server runs; a clip uses the one in place when
    // it is delivered. Without one, clips are answered as failed.
    std::lock_guard lock(shared_->mutex);
    shared_->handler = std::move(handler);
}

QString ClipServer::tokenFile() const {
    return options_.tokenFile.isEmpty() ? defaultTokenFile() : options_.tokenFile;
}

std::optional<uint> ClipServer::loopbackPeerUid(quint16 clientPort, quint16 serverPort) {
    // Nullopt covers both a peer that has gone and a lookup that gave no answer; the caller cannot
    // tell them apart.
    if (auto uid = peerUid(clientPort, serverPort)) return uint(*uid);
    return std::nullopt;
}

bool ClipServer::isListening() const {
    return shared_->listening.load();
}

} // namespace ostrel
