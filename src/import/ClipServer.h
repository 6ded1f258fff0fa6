#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QThread;

namespace ostrel {

// One clipped image as the browser extension sends it ("filename", "sourceURL", "dataBase64", "mime").
struct ClipPayload {
    std::optional<QString> filename;
    std::optional<QString> sourceURL;
    QString dataBase64;
    std::optional<QString> mime;
    bool operator==(const ClipPayload&) const = default;

    // Nothing when the body is not a JSON object, lacks "dataBase64" or has a value of the wrong type.
    static std::optional<ClipPayload> decode(const QByteArray& json);
    QByteArray encode() const; // optional keys only when present
};

// What became of a clip; the clip server turns it into the HTTP reply.
struct ClipOutcome {
    enum class Kind { viewOnly, saved, invalidImage, failed };
    Kind kind = Kind::failed;
    QString message; // viewOnly only
    bool operator==(const ClipOutcome&) const = default;

    static ClipOutcome viewOnly(QString message) { return {Kind::viewOnly, std::move(message)}; }
    static ClipOutcome saved() { return {Kind::saved, {}}; }
    static ClipOutcome invalidImage() { return {Kind::invalidImage, {}}; }
    static ClipOutcome failed() { return {Kind::failed, {}}; }
};

// The loopback HTTP/1.1 endpoint through which a browser extension, or a local tool that knows the
// per-launch token, hands a clipped image to the application: one request per connection, GET "/ping",
// OPTIONS and POST "/clip". It listens on 127.0.0.1 only, on its own thread, and keeps retrying when the
// port is taken. The token is written to "clip.token" in the data folder, owner-only from the moment
// the file exists. Requests whose Host is not this server (DNS rebinding), requests that name a header
// the server reads more than once, and connections from other users' processes are refused.
//
// At most `maxConnections` connections are served at a time. A request head must be whole within
// `headDeadline`, however it trickles in; a clip's body must keep arriving (a stall of `stallDeadline`
// closes it), and the whole request must be in within `connectionDeadline`. A connection arriving at the cap
// closes the one that has waited longest for its next byte, when that wait is at least
// `idleBeforeEviction`; when every place holds a request still streaming in or being answered, the
// newcomer waits its turn in the listener's queue. A complete request is never turned away.
//
// Threads: construct, start and destroy on the main thread. Clips are handed to `onClip` on the main
// thread; its reply function may be called from any thread, and only its first call counts.
class ClipServer {
public:
    struct Options {
        quint16 port = 41573;
        QString tokenFile; // empty: "clip.token" in the application's data folder
        std::chrono::milliseconds connectionDeadline{30000};
        std::chrono::milliseconds headDeadline{5000};
        std::chrono::milliseconds stallDeadline{5000};
        std::chrono::milliseconds idleBeforeEviction{250};
        std::chrono::milliseconds replyTimeout{30000};
        std::chrono::milliseconds firstRetry{2000};
        std::chrono::milliseconds longestRetry{60000};
        int maxConnections = 16;
    };
    using Reply = std::function<void(const ClipOutcome&)>;
    using Handler = std::function<void(ClipPayload payload, Reply reply)>;

    static constexpr qsizetype maxHead = 65536;
    static constexpr qint64 maxContentLength = 64LL * 1024 * 1024;
    static constexpr qint64 maxBuffer = 96LL * 1024 * 1024;
    static constexpr qint64 maxRead = 1024 * 1024;

    explicit ClipServer(Options options);
    ClipServer() : ClipServer(Options{}) {}
    ~ClipServer();
    ClipServer(const ClipServer&) = delete;
    ClipServer& operator=(const ClipServer&) = delete;

    // Starts listening on the server's thread; a second call does nothing.
    void start();
    // Set before or after start(); no handler: every clip is answered as failed.
    void setOnClip(Handler handler);
    const QString& sessionToken() const { return sessionToken_; }
    quint16 port() const { return options_.port; }
    QString tokenFile() const;
    // Whether the listener is bound now (any thread).
    bool isListening() const;

    // ---- The protocol, exposed for tests
    struct RequestHead {
        QString method;
        QString path;
        std::optional<QString> origin;
        std::optional<QString> token;
        std::optional<QString> host;
        qint64 contentLength = 0;
        qsizetype bodyStart = 0;
        bool operator==(const RequestHead&) const = default;
    };
    struct HeadResult {
        enum class Kind { head, incomplete, bad };
        Kind kind = Kind::incomplete;
        RequestHead head;
    };
    // `bad` also when a header the server reads (Host, Origin, Content-Length, the token) comes twice:
    // two values would leave it to the parser which one decides where the body ends, who is asking or
    // which host was meant.
    static HeadResult parseHead(const QByteArray& buffer);
    static bool isExtensionOrigin(const std::optional<QString>& origin);
    static bool constantTimeEqual(const QString& a, const QString& b);
    bool clipAllowed(const std::optional<QString>& origin, const std::optional<QString>& token) const;
    struct Response {
        QByteArray status;
        QByteArray json;
    };
    static Response response(const ClipOutcome& outcome);
    // One whole reply: status line, the fixed headers (CORS headers only for an extension origin), body.
    static QByteArray formatReply(const QByteArray& status, const QByteArray& body,
                                  const QByteArray& contentType, const std::optional<QString>& origin);
    // Writes the token owner-only: a fresh file made with O_EXCL and mode 0600 in a 0700 folder beside the
    // target, then renamed over it; the target's folder is made 0700 first. False (and logged) when it
    // could not be written safely.
    static bool publishToken(const QString& path, const QString& token);
    static QString defaultTokenFile();
    // The user owning the client end (127.0.0.1:clientPort) of a loopback connection to serverPort, from
    // the kernel's socket table; nothing when it can't be found.
    static std::optional<uint> loopbackPeerUid(quint16 clientPort, quint16 serverPort);

    struct Shared; // state shared with the server's thread and with reply functions
    class Worker;

private:
    Options options_;
    QString sessionToken_;
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<QThread> thread_;
    Worker* worker_ = nullptr;
};

} // namespace ostrel
