// The clip server on the wire: the exact bytes of each reply, the admission rules, the limits and
// deadlines, the token file, the retries while the port is taken, and a flood of malformed requests.
#include "Fixtures.h"

#include "import/ClipServer.h"
#include "support/TestLibrary.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::test {
namespace {

// Listening on port 0 makes the kernel pick an unused port. The probe lets go of it on return, so
// the number names a port that was free at that moment, not one that is reserved.
quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// A plain blocking client socket, so that connections can be held, and requests sent, from any thread
// without an event loop.
class RawClient {
public:
    // Connects in the constructor. On loopback the kernel completes the handshake as soon as the
    // connection is queued at the listener, so connected() being true does not mean the server has
    // accepted it yet.
    explicit RawClient(quint16 port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~RawClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    // The destructor closes the descriptor, so a copy would close the same number twice, perhaps
    // after it had been reused for another socket.
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return connected_; }
    // The kernel picks this port during connect. Together with the server's port it identifies the
    // connection in the socket table; 0 means the lookup failed.
    quint16 localPort() const {
        sockaddr_in address{};
        socklen_t size = sizeof(address);
        return ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0 ? ntohs(address.sin_port) : 0;
    }
    // A single send may take only part of the bytes, so the loop goes on from where the last one
    // stopped. MSG_NOSIGNAL turns writing to a connection the server has closed into a false
    // return; without it SIGPIPE would end the whole test process.
    bool send(const QByteArray& bytes) {
        for (qsizetype sent = 0; sent < bytes.size();) {
            const ssize_t n =
                ::send(fd_, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += n;
        }
        return true;
    }
    // Everything received until the server closes the connection; "<still open>" after `timeoutMs`.
    QByteArray receiveAll(int timeoutMs) {
        QByteArray received;
        // One deadline covers the whole reply, so a server that sends a byte now and then cannot
        // stretch the wait.
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            // poll takes a negative timeout as "wait forever", hence the floor of 0.
            const int ready = ::poll(&p, 1, int(std::max<qint64>(0, deadline.remainingTime())));
            // Bytes that did arrive are dropped here: a reply counts only when the server also
            // closes the connection. A poll error gives the same result.
            if (ready <= 0) return "<still open>";
            char chunk[4096];
            const ssize_t n = ::recv(fd_, chunk, sizeof(chunk), 0);
            // Both an orderly close (0) and a reset (negative) end the reply, and what came before
            // is returned. A close without a reply therefore gives an empty array.
            if (n <= 0) return received;
            received.append(chunk, n);
        }
    }

private:
    int fd_;
    bool connected_ = false;
};

// Holds one server per test, set up in a fixed order: change `options`, call start(), then send
// requests. The handler looks at `answer` at each clip, so a test can swap its behaviour while the
// server runs.
class ClipServerTest : public ::testing::Test {
protected:
    // Declared before the server and so destroyed after it: the folder holding the token file
    // outlives the server.
    QTemporaryDir dir;
    std::unique_ptr<ClipServer> server;
    ClipServer::Options options;
    // Counts handler calls, not requests: a clip that is refused or can't be decoded leaves it
    // unchanged.
    int clips = 0;
    ClipPayload lastPayload;
    // How the handler answers each clip; unset: it never answers.
    std::function<void(const ClipServer::Reply&)> answer = [](const ClipServer::Reply& reply) {
        reply(ClipOutcome::saved());
    };

    // Neither `data` nor `data/Ostrel` exists in the fresh folder, so unless a test makes them
    // first, publishing the token has to create both levels.
    void SetUp() override {
        options.port = freePort();
        options.tokenFile = dir.filePath(QStringLiteral("data/Ostrel/clip.token"));
    }

    // The handler is installed before the server starts, so no early clip can find it missing.
    // Waiting for isListening() matters because clients connect to the port right after this
    // returns.
    void start() {
        server = std::make_unique<ClipServer>(options);
        server->setOnClip([this](ClipPayload payload, ClipServer::Reply reply) {
            ++clips;
            lastPayload = std::move(payload);
            if (answer) answer(reply);
        });
        server->start();
        ASSERT_TRUE(waitUntil([&] { return server->isListening(); }));
    }

    // The port belongs to the value: the server refuses a request whose Host is missing or names
    // another host.
    QByteArray host() const { return "Host: 127.0.0.1:" + QByteArray::number(options.port) + "\r\n"; }

    // Puts the arguments in unchecked, so malformed requests can be built with it too. Lines in
    // `headers` must each end in CRLF, because the blank line's CRLF follows directly.
    QByteArray request(const QByteArray& method, const QByteArray& path, const QByteArray& headers = {},
                       const QByteArray& body = {}) const {
        QByteArray r = method + ' ' + path + " HTTP/1.1\r\n" + host() + headers;
        // Written only for a non-empty body. A test that declares a length of its own leaves
        // `body` empty and appends the bytes afterwards; passing both yields two Content-Length
        // lines, which one case does on purpose.
        if (!body.isEmpty()) r += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        return r + "\r\n" + body;
    }

    // Reads the token from the running server, so it can be called only after the server has been
    // created.
    QByteArray token() const { return "x-ostrel-token: " + server->sessionToken().toUtf8() + "\r\n"; }

    // Sends the bytes, optionally closes the sending side, and returns everything received until the
    // server closes the connection (empty when it closed without a reply).
    QByteArray exchange(const QByteArray& bytes, bool closeSending = false, int timeoutMs = 10000) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, options.port);
        // connectToHost returns before the connection exists, so its state has to be waited for.
        // The timeout applies to this wait and again to the one for the reply: a call can take up
        // to twice `timeoutMs`.
        if (!waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }, timeoutMs))
            return "<no connection>";
        socket.write(bytes);
        if (closeSending) {
            // write() may only fill Qt's buffer, while the shutdown below works on the bare
            // descriptor behind Qt's back. Bytes still in the buffer at that point could no longer
            // be sent.
            socket.flush();
            ::shutdown(int(socket.socketDescriptor()), SHUT_WR);
        }
        QByteArray received;
        const bool closed = waitUntil(
            [&] {
                received += socket.readAll();
                return socket.state() == QAbstractSocket::UnconnectedState;
            },
            timeoutMs);
        // Picks up bytes that arrived together with the close, after the last read in the loop.
        received += socket.readAll();
        // Partial data is discarded, so comparing with an expected reply also checks that the
        // server closed the connection.
        if (!closed) return "<still open>";
        return received;
    }

    // Spells out the header order as well as the values, since tests compare whole replies. The
    // CORS lines sit between Content-Type and Connection, and Content-Length counts bytes:
    // "Ostrel" gives 6.
    static QByteArray reply(const QByteArray& status, const QByteArray& type, const QByteArray& body,
                            const QByteArray& cors = {}) {
        return "HTTP/1.1 " + status + "\r\nContent-Length: " + QByteArray::number(body.size()) +
               "\r\nContent-Type: " + type + "\r\n" + cors + "Connection: close\r\n\r\n" + body;
    }
    // Expected only in replies to extension origins. The last line ends in CRLF so that the block
    // can be inserted into reply() as it is.
    static QByteArray cors(const QByteArray& origin) {
        return "Access-Control-Allow-Origin: " + origin +
               "\r\nVary: Origin\r\nAccess-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
               "Access-Control-Allow-Headers: Content-Type\r\n";
    }
};

// 50 bytes long, which the slow-body test relies on for its timing. The `extra` key is one the
// decoder has to ignore, and the missing source URL must come out as unset.
const QByteArray clipBody = R"({"dataBase64":"AAAA","filename":"a.png","extra":1})";
const QByteArray forbidden = R"({"ok":false,"error":"origin"})";

// Two rules are easy to mix up. A ping with the right token is answered even from a web origin,
// but a clip from a web origin is refused whatever token it carries. A ping with neither an
// extension origin nor the token gets an empty 204, not an error.
TEST_F(ClipServerTest, EachRouteAnswersWithExactBytes) {
    start();
    const QByteArray ext = "chrome-extension://abcdef";
    const QByteArray extHeader = "Origin: " + ext + "\r\n";
    const QByteArray webHeader = "Origin: https://example.com\r\n";
    const QByteArray bad = reply("400 Bad Request", "text/plain", {});
    struct Case {
        const char* what;
        QByteArray request;
        QByteArray reply;
    };
    // Built after start(), because many rows contain the session token. 67108865 is one byte over
    // the 64 MiB limit, and the 20-digit length does not fit in 64 bits. A line with nothing after
    // its colon is not a header at all, so an empty Content-Length gives 204 and a bare second
    // "Host:" is no duplicate, while a length of spaces is a header with a bad value and gives
    // 400.
    const std::vector<Case> cases{
        {"ping from an extension", request("GET", "/ping", extHeader),
         reply("200 OK", "text/plain", "Ostrel", cors(ext))},
        {"ping without origin or token", request("GET", "/ping"), reply("204 No Content", "text/plain", {})},
        {"ping with the token", request("GET", "/ping", token()), reply("200 OK", "text/plain", "Ostrel")},
        {"ping with the token and a web origin", request("GET", "/ping", token() + webHeader),
         reply("200 OK", "text/plain", "Ostrel")},
        {"ping with a wrong token", request("GET", "/ping", "x-ostrel-token: nope\r\n"),
         reply("204 No Content", "text/plain", {})},
        {"options", request("OPTIONS", "/anything", extHeader),
         reply("204 No Content", "text/plain", {}, cors(ext))},
        {"options from the web", request("OPTIONS", "/clip", webHeader),
         reply("204 No Content", "text/plain", {})},
        {"clip without token", request("POST", "/clip", {}, clipBody),
         reply("403 Forbidden", "application/json", forbidden)},
        {"clip from a web page with the token", request("POST", "/clip", token() + webHeader, clipBody),
         reply("403 Forbidden", "application/json", forbidden)},
        {"clip with a lower-case token",
         request("POST", "/clip", "x-ostrel-token: " + server->sessionToken().toLower().toUtf8() + "\r\n",
                 clipBody),
         reply("403 Forbidden", "application/json", forbidden)},
        {"clip over the length limit", request("POST", "/clip", token() + "Content-Length: 67108865\r\n"),
         reply("400 Bad Request", "text/plain", {})},
        {"negative length", request("POST", "/clip", token() + "Content-Length: -1\r\n"),
         reply("400 Bad Request", "text/plain", {})},
        {"20-digit length", request("POST", "/clip", token() + "Content-Length: 99999999999999999999\r\n"),
         reply("400 Bad Request", "text/plain", {})},
        {"length of spaces", request("GET", "/ping", "Content-Length:    \r\n"),
         reply("400 Bad Request", "text/plain", {})},
        {"length with nothing after the colon", request("GET", "/ping", "Content-Length:\r\n"),
         reply("204 No Content", "text/plain", {})},
        {"bad path", request("GET", "/ping?x=1"), reply("404 Not Found", "text/plain", {})},
        {"post of ping", request("POST", "/ping"), reply("404 Not Found", "text/plain", {})},
        {"get of clip", request("GET", "/clip"), reply("404 Not Found", "text/plain", {})},
        {"lower-case method", request("get", "/ping"), reply("404 Not Found", "text/plain", {})},
        {"undecodable clip", request("POST", "/clip", token(), "[1,2]"),
         reply("400 Bad Request", "application/json", R"({"ok":false})")},
        {"clip without a length", request("POST", "/clip", token()),
         reply("400 Bad Request", "application/json", R"({"ok":false})")},
        {"one-word request line", "GARBAGE\r\n\r\n", reply("400 Bad Request", "text/plain", {})},
        {"no host", "GET /ping HTTP/1.1\r\n\r\n",
         reply("403 Forbidden", "application/json", R"({"ok":false,"error":"host"})")},
        {"another host",
         "GET /ping HTTP/1.1\r\nHost: evil.example:" + QByteArray::number(options.port) + "\r\n\r\n",
         reply("403 Forbidden", "application/json", R"({"ok":false,"error":"host"})")},
        // A header the server reads, given twice, is refused whichever value would have won.
        {"two hosts", request("GET", "/ping", "host: evil.example\r\n"), bad},
        {"the same host twice", request("GET", "/ping", host()), bad},
        {"two lengths", request("POST", "/clip", token() + "Content-Length: 5\r\n", clipBody), bad},
        {"two origins", request("POST", "/clip", extHeader + webHeader, clipBody), bad},
        {"two tokens", request("GET", "/ping", token() + "X-Ostrel-Token: nope\r\n"), bad},
        {"a second host line that is no header", request("GET", "/ping", token() + "Host:\r\n"),
         reply("200 OK", "text/plain", "Ostrel")},
        {"localhost",
         "GET /ping HTTP/1.1\r\nHOST: LocalHost:" + QByteArray::number(options.port) +
             "\r\nX-OSTREL-TOKEN:\t" + server->sessionToken().toUtf8() + " \r\nno colon here\r\n\r\n",
         reply("200 OK", "text/plain", "Ostrel")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(exchange(c.request), c.reply) << c.what;
    // Not one of the rows may reach the handler, not even the clips that pass admission and then
    // fail to decode.
    EXPECT_EQ(clips, 0);
}

// Follows an admitted clip from the wire to the handler and back, then checks the remaining
// outcomes directly through ClipServer::response().
TEST_F(ClipServerTest, AdmittedClipsAreAnsweredByTheHandlerOnce) {
    start();
    const QByteArray ext = "moz-extension://xyz";
    // No token is sent: an extension origin is enough for admission, and the reply repeats that
    // origin in its CORS lines.
    EXPECT_EQ(exchange(request("POST", "/clip", "Origin: " + ext + "\r\n", clipBody)),
              reply("200 OK", "application/json", R"({"ok":true})", cors(ext)));
    EXPECT_EQ(clips, 1);
    EXPECT_EQ(lastPayload.dataBase64, QStringLiteral("AAAA"));
    EXPECT_EQ(lastPayload.filename, std::optional<QString>(QStringLiteral("a.png")));
    EXPECT_FALSE(lastPayload.sourceURL);

    // An origin of only spaces counts as none: the token decides. Bytes after the body are ignored.
    answer = [](const ClipServer::Reply& r) {
        r(ClipOutcome::viewOnly(QStringLiteral(R"(This "library" \ — clips can’t be saved)")));
        r(ClipOutcome::saved()); // a second answer sends nothing
    };
    // Content-Length covers only the 50 bytes of `clipBody`, so the junk lies beyond the declared
    // body. The expected JSON escapes the quotes and the backslash but keeps the dash and the
    // curly apostrophe as UTF-8, and the length in the reply counts those bytes, not characters.
    EXPECT_EQ(
        exchange(request("POST", "/clip", token() + "Origin:    \r\n", clipBody) + "trailing junk"),
        reply(
            "409 Conflict", "application/json",
            QStringLiteral(
                R"({"ok":false,"reason":"library_view_only","message":"This \"library\" \\ — clips can’t be saved"})")
                .toUtf8()));

    const auto invalid = ClipServer::response(ClipOutcome::invalidImage());
    EXPECT_EQ(invalid.status, "422 Unprocessable Entity");
    EXPECT_EQ(QString::fromUtf8(invalid.json),
              QStringLiteral(
                  R"({"ok":false,"reason":"invalid_image","message":"Couldn’t save — not a valid image"})"));
    const auto failed = ClipServer::response(ClipOutcome::failed());
    EXPECT_EQ(failed.status, "500 Internal Server Error");
    EXPECT_EQ(
        QString::fromUtf8(failed.json),
        QStringLiteral(
            R"({"ok":false,"reason":"failed","message":"Couldn’t save the image to Ostrel — check disk space"})"));
}

TEST_F(ClipServerTest, AClipWithoutAnAnswerFailsAtTheReplyTimeout) {
    options.replyTimeout = std::chrono::milliseconds(200);
    start();
    // Keeps the reply function alive after the handler has returned. That is what a slow handler
    // does, and it allows the call after the connection is gone.
    ClipServer::Reply late;
    answer = [&](const ClipServer::Reply& r) { late = r; };
    // The expected body comes from response(), whose exact text another test checks, so a
    // timed-out clip must look just like a failed one.
    const QByteArray failed = reply("500 Internal Server Error", "application/json",
                                    ClipServer::response(ClipOutcome::failed()).json);
    EXPECT_EQ(exchange(request("POST", "/clip", token(), clipBody)), failed);
    late(ClipOutcome::saved()); // after the timeout: nothing more

    // No handler at all: failed at once.
    server->setOnClip({});
    EXPECT_EQ(exchange(request("POST", "/clip", token(), clipBody)), failed);
}

TEST_F(ClipServerTest, MalformedRequestsAreAnsweredOrDroppedWithinTheDeadline) {
    // Short enough that the stalled client below is let go quickly; the cases that close their
    // sending side don't depend on it.
    options.connectionDeadline = std::chrono::milliseconds(300);
    start();
    const QByteArray bad = reply("400 Bad Request", "text/plain", {});
    // A head with bare LF line ends never completes: after 64 KiB it is refused.
    EXPECT_EQ(exchange("GET /ping HTTP/1.1\n" + host() + QByteArray(70 * 1024, 'a')), bad);
    // A 70 KB head whose blank line arrives with it is still parsed.
    EXPECT_EQ(exchange(request("GET", "/ping", "X-Pad: " + QByteArray(70 * 1024, 'p') + "\r\n")),
              reply("204 No Content", "text/plain", {}));
    // Not UTF-8.
    EXPECT_EQ(exchange(request("GET", "/ping", "X-Bad: \xff\xfe\r\n")), bad);
    // A truncated head, a body shorter than declared: no reply once the client stops sending.
    EXPECT_EQ(exchange("GET /ping HTTP/1.1\r\n" + host(), true), QByteArray());
    // 13 of the 100 declared bytes are sent before the client shuts its side. The clip must not be
    // handed on with half a body, and no error is sent either.
    EXPECT_EQ(
        exchange(request("POST", "/clip", token() + "Content-Length: 100\r\n") + "{\"dataBase64\"", true),
        QByteArray());
    // A client that stalls is closed at the deadline without a reply.
    QElapsedTimer timer;
    timer.start();
    // The sending side stays open, so only the server's deadline can end this exchange.
    EXPECT_EQ(exchange("GET /pi"), QByteArray());
    // Shows that the server waited and did not drop the client at once. The bound is 50 ms under
    // the 300 ms deadline to allow for a timer that fires a little early.
    EXPECT_GE(timer.elapsed(), 250);
    // Chunked bodies are not understood: the admitted clip has an empty body.
    EXPECT_EQ(exchange(request("POST", "/clip", token() + "Transfer-Encoding: chunked\r\n") +
                       "4\r\nAAAA\r\n0\r\n\r\n"),
              reply("400 Bad Request", "application/json", R"({"ok":false})"));
    // NUL bytes in the head are just bytes.
    EXPECT_EQ(exchange(request("GET", QByteArray("/pi\0ng", 6))), reply("404 Not Found", "text/plain", {}));
    // An ordinary ping at the end shows that the malformed requests above left the server working.
    EXPECT_EQ(exchange(request("GET", "/ping")), reply("204 No Content", "text/plain", {}));
}

// Sets two different limits against each other: a head has a fixed total time, however steadily it
// arrives, while a body is limited only by the gap between its pieces.
TEST_F(ClipServerTest, AHeadHasSecondsAndABodyAsLongAsItKeepsComing) {
    options.headDeadline = std::chrono::milliseconds(1000);
    options.stallDeadline = std::chrono::milliseconds(1000);
    start();
    // A head trickling in a byte at a time is closed, unanswered, at the head deadline.
    const QByteArray whole = request("POST", "/clip", token(), clipBody);
    // Index of the first body byte, just past the blank line; it splits `whole` into head and body
    // for the three parts below.
    const qsizetype bodyStart = whole.indexOf("\r\n\r\n") + 4;
    {
        RawClient trickle(options.port);
        ASSERT_TRUE(trickle.connected());
        std::atomic<bool> stop{false};
        // Sends from a second thread because receiveAll blocks this one. With a five-digit port
        // the head is about 120 bytes, so at 50 ms a byte it would take some 6 s, far beyond the 1
        // s head deadline.
        std::thread sender([&] {
            for (qsizetype at = 0; at < bodyStart && !stop; ++at) {
                if (!trickle.send(whole.mid(at, 1))) return;
                QThread::msleep(50);
            }
        });
        QElapsedTimer timer;
        timer.start();
        EXPECT_EQ(trickle.receiveAll(20000), QByteArray());
        // Set before the join, so the sender stops at its next byte and does not work through the
        // rest of the head. It may have stopped already if a send failed on the closed connection.
        stop = true;
        sender.join();
        EXPECT_GE(timer.elapsed(), 900);
        // Finishing before the whole head could have been sent proves that the deadline closed the
        // connection, not the end of the head.
        EXPECT_LT(timer.elapsed(), bodyStart * 50);
    }
    // A body that stops coming is closed at the stall deadline.
    EXPECT_EQ(exchange(whole.left(bodyStart + 4)), QByteArray());

    // A body that keeps coming, a little at a time, is read to its end however long it takes.
    RawClient slow(options.port);
    ASSERT_TRUE(slow.connected());
    ASSERT_TRUE(slow.send(whole.left(bodyStart)));
    QElapsedTimer timer;
    timer.start();
    // 50 body bytes in steps of 4 make 13 pieces, the last of 2 bytes. With about 100 ms before
    // each, the body takes some 1.3 s, while no single gap comes near the 1 s stall deadline.
    for (qsizetype at = bodyStart; at < whole.size(); at += 4) {
        // A condition that is never true makes this a plain pause of 100 ms.
        waitUntil([] { return false; }, 100);
        ASSERT_TRUE(slow.send(whole.mid(at, 4)));
    }
    // Guards the test itself: the body must have taken longer than either 1 s deadline, or its
    // acceptance would prove nothing.
    EXPECT_GT(timer.elapsed(), 1200);
    ASSERT_TRUE(waitUntil([&] { return clips == 1; }));
    EXPECT_EQ(slow.receiveAll(10000), reply("200 OK", "application/json", R"({"ok":true})"));
}

TEST_F(ClipServerTest, AFloodOfConnectionsAndFuzzedRequestsLeavesItAnswering) {
    // The flood's sockets send nothing, so this is how long one of them can hold a place before
    // the server lets it go.
    options.connectionDeadline = std::chrono::milliseconds(500);
    start();
    // 1,000 connections at once: beyond the cap they wait in the listener's queue.
    std::vector<std::unique_ptr<QTcpSocket>> flood;
    for (int i = 0; i < 1000; ++i) {
        flood.push_back(std::make_unique<QTcpSocket>());
        flood.back()->connectToHost(QHostAddress::LocalHost, options.port);
    }
    // The result is ignored on purpose: refused connections count as settled too, and the wait
    // only lets the burst run its course. The check that matters is the ping afterwards.
    waitUntil(
        [&] {
            return std::all_of(flood.begin(), flood.end(), [](const auto& s) {
                return s->state() == QAbstractSocket::ConnectedState ||
                       s->state() == QAbstractSocket::UnconnectedState;
            });
        },
        20000);
    flood.clear();
    // The flood's connections, closed by their peers, are still being taken from the queue and let go
    // for a while: the server must be answering again within the bound.
    const QByteArray pong = reply("200 OK", "text/plain", "Ostrel");
    EXPECT_TRUE(
        waitUntil([&] { return exchange(request("GET", "/ping", token()), false, 10000) == pong; }, 60000));

    // A fixed seed makes the same choices on each run, so the index printed by a failing assertion
    // points to the same mix again.
    QRandomGenerator random(1234);
    // Fragments of real requests, so that some mixes get past the request line and into header and
    // length handling. The NUL needs its explicit size, or the piece would be empty.
    const std::vector<QByteArray> pieces{"GET",
                                         "POST",
                                         "OPTIONS",
                                         "/ping",
                                         "/clip",
                                         " ",
                                         "\r\n",
                                         "\n",
                                         ":",
                                         "Content-Length",
                                         "Origin",
                                         "x-ostrel-token",
                                         "Host",
                                         "chrome-extension://a",
                                         "-5",
                                         "999999999999999999999",
                                         "{",
                                         "}",
                                         "\"dataBase64\"",
                                         QByteArray("\0", 1),
                                         "\xff",
                                         "HTTP/1.1",
                                         "\r\n\r\n",
                                         host()};
    int answered = 0;
    for (int i = 0; i < 3000; ++i) {
        QByteArray bytes;
        // The upper bound is exclusive: 1 to 23 pieces, about one in five of them 1 to 39 random
        // bytes.
        const int count = int(random.bounded(1, 24));
        for (int j = 0; j < count; ++j) {
            if (random.bounded(5) == 0) {
                QByteArray noise(int(random.bounded(1, 40)), '\0');
                for (char& c : noise)
                    c = char(random.bounded(256));
                bytes += noise;
            } else {
                bytes += pieces[random.bounded(int(pieces.size()))];
            }
        }
        // Closing the sending side tells the server that nothing more is coming, so an incomplete
        // head is dropped at once. Waiting for the 500 ms deadline each time would make 3,000
        // rounds very slow.
        const QByteArray got = exchange(bytes, true, 5000);
        ASSERT_NE(got, "<still open>") << i;
        ASSERT_NE(got, "<no connection>") << i;
        // An empty result is allowed: the bytes never formed a full head. Whatever is sent must at
        // least begin as an HTTP reply.
        if (!got.isEmpty()) {
            ++answered;
            ASSERT_TRUE(got.startsWith("HTTP/1.1 ")) << got.toStdString();
        }
    }
    // Without this the loop would also pass if the server dropped each request unanswered.
    EXPECT_GT(answered, 0);
    EXPECT_TRUE(
        waitUntil([&] { return exchange(request("GET", "/ping", token()), false, 10000) == pong; }, 60000));
}

// A quarter of a second for the idle connections to count as idle, and the rest to close them. Without
// eviction the ping would wait for the idle heads' deadline, set far beyond the bound in the test, so a
// loaded machine's slower turns can't be mistaken for the fault. Under a sanitizer every system call and
// allocation takes many times as long.
constexpr std::chrono::milliseconds idleHeadDeadline{20000};
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr qint64 pingBoundMs = 10000;
#else
constexpr qint64 pingBoundMs = 3000;
#endif

TEST_F(ClipServerTest, IdleConnectionsNeverShutOutAPingOrAClip) {
    options.headDeadline = idleHeadDeadline;
    options.connectionDeadline = idleHeadDeadline;
    start();
    // 300 connections that sent a request line, or nothing at all, and then keep still.
    std::vector<std::unique_ptr<RawClient>> idle;
    // One in three stays silent, so 100 connections send nothing and 200 send a request line
    // without finishing the head.
    for (int i = 0; i < 300; ++i) {
        idle.push_back(std::make_unique<RawClient>(options.port));
        ASSERT_TRUE(idle.back()->connected()) << i;
        if (i % 3 != 0) {
            ASSERT_TRUE(idle.back()->send("GET /ping HTTP/1.1\r\n"));
        }
    }

    // A ping is answered at once: the idlest connections make room for it.
    QElapsedTimer timer;
    // Started before the ping connects, so time spent waiting for a place counts against the
    // bound.
    timer.start();
    RawClient ping(options.port);
    ASSERT_TRUE(ping.connected());
    ASSERT_TRUE(ping.send(request("GET", "/ping", token())));
    EXPECT_EQ(ping.receiveAll(10000), reply("200 OK", "text/plain", "Ostrel"));
    EXPECT_LT(timer.elapsed(), pingBoundMs);

    // 40 clips posted at once, the idle connections still held: the handler answers them in rounds of
    // as many as the cap lets in, so the others have to wait their turn, and not one is turned away.
    constexpr int clipCount = 40;
    std::vector<ClipServer::Reply> held;
    int mostHeld = 0;
    // Collects replies until the cap is reached, then answers the whole round. The check on
    // `clips` releases a last round that is not full: with a cap of 16, for example, the rounds
    // would be 16, 16 and 8, and the final 8 would otherwise wait for clips that never come.
    answer = [&](const ClipServer::Reply& r) {
        held.push_back(r);
        mostHeld = std::max(mostHeld, int(held.size()));
        if (int(held.size()) == options.maxConnections || clips == clipCount) {
            // std::exchange empties `held` before the first reply goes out, so clips let in by the
            // freed places start a new round and don't change the list being walked.
            for (const ClipServer::Reply& h : std::exchange(held, {}))
                h(ClipOutcome::saved());
        }
    };
    std::vector<QByteArray> replies(clipCount);
    std::atomic<bool> posted{false};
    // Posts and reads on its own thread, since receiveAll blocks, while this thread stays in
    // waitUntil. All 40 requests are sent before the first reply is read; otherwise the clips
    // would come one by one and never fill a round.
    std::thread poster([&] {
        std::vector<std::unique_ptr<RawClient>> posts;
        for (int i = 0; i < clipCount; ++i) {
            posts.push_back(std::make_unique<RawClient>(options.port));
            posts.back()->send(request("POST", "/clip", token(), clipBody));
        }
        for (int i = 0; i < clipCount; ++i)
            replies[size_t(i)] = posts[size_t(i)]->receiveAll(30000);
        posted = true;
    });
    const bool finished = waitUntil([&] { return posted.load(); }, 60000);
    // Joined before the assertion, because returning from the test with a joinable std::thread
    // would terminate the process. The join also makes `replies` readable here without a lock.
    poster.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(clips, clipCount);
    // Clips held the full number of places at once, so the idle connections had given up theirs,
    // and the cap was never exceeded.
    EXPECT_EQ(mostHeld, options.maxConnections);
    const QByteArray saved = reply("200 OK", "application/json", R"({"ok":true})");
    for (int i = 0; i < clipCount; ++i)
        EXPECT_EQ(replies[size_t(i)], saved) << i;
}

// Whether the server's end of the loopback connection from `clientPort` to `serverPort` has taken every
// byte sent so far off the kernel's receive queue (the "rx_queue" column of /proc/net/tcp).
bool serverReadEverything(quint16 serverPort, quint16 clientPort) {
    QFile table(QStringLiteral("/proc/net/tcp"));
    // An unreadable table counts as "not read yet", so the caller's wait times out and the test
    // fails instead of passing unchecked.
    if (!table.open(QIODevice::ReadOnly)) return false;
    const QByteArray local = "0100007F:" + QByteArray::number(serverPort, 16).toUpper().rightJustified(4, '0');
    const QByteArray remote = "0100007F:" + QByteArray::number(clientPort, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Both ends of a loopback connection are listed with the addresses swapped; the server's
        // end has the server's port in the local column. Field 4 is "tx:rx" in hex, so
        // "00000000:0000001A" means 26 bytes still unread. The size check skips blank lines.
        if (fields.size() > 4 && fields[1] == local && fields[2] == remote)
            return fields[4].split(':').value(1).toULongLong(nullptr, 16) == 0;
    }
    return false;
}

// Every place is taken by a clip the handler has not answered yet: a ping waits for a place, its
// request arriving whole in the meantime, and is answered once a clip's reply frees one.
TEST_F(ClipServerTest, ARequestThatWaitedForAPlaceIsAnswered) {
    start();
    std::vector<ClipServer::Reply> held;
    answer = [&](const ClipServer::Reply& r) { held.push_back(r); };
    std::vector<std::unique_ptr<RawClient>> posts;
    for (int i = 0; i < options.maxConnections; ++i) {
        posts.push_back(std::make_unique<RawClient>(options.port));
        ASSERT_TRUE(posts.back()->send(request("POST", "/clip", token(), clipBody)));
    }
    // The handler must have seen every post before the ping connects, or the ping could take a
    // place that is still free.
    ASSERT_TRUE(waitUntil([&] { return clips == options.maxConnections; }));
    RawClient ping(options.port);
    ASSERT_TRUE(ping.send(request("GET", "/ping", token())));
    // Replies are released only once the ping has left the kernel's queue. From then on no new
    // bytes will arrive to wake the server for this connection, so it has to act on what it has
    // already read.
    ASSERT_TRUE(waitUntil([&] { return serverReadEverything(options.port, ping.localPort()); }));
    for (const ClipServer::Reply& h : std::exchange(held, {}))
        h(ClipOutcome::saved());
    const QByteArray saved = reply("200 OK", "application/json", R"({"ok":true})");
    for (const auto& post : posts)
        EXPECT_EQ(post->receiveAll(10000), saved);
    EXPECT_EQ(ping.receiveAll(10000), reply("200 OK", "text/plain", "Ostrel"));
}

TEST_F(ClipServerTest, TheTokenFileIsOwnerOnlyAndReplacesWhateverWasThere) {
    const QString decoy = dir.filePath(QStringLiteral("decoy"));
    QFile(decoy).open(QIODevice::WriteOnly);
    QDir().mkpath(QFileInfo(options.tokenFile).absolutePath());
    // Puts a link to the decoy where the token belongs. Writing through it would leave the token
    // in the decoy, which the size check further down would show.
    ASSERT_EQ(
        ::symlink(QFile::encodeName(decoy).constData(), QFile::encodeName(options.tokenFile).constData()), 0);
    start();
    QFile token(options.tokenFile);
    ASSERT_TRUE(token.open(QIODevice::ReadOnly));
    EXPECT_EQ(token.readAll(), server->sessionToken().toUtf8());
    EXPECT_EQ(server->sessionToken().size(), 36);
    struct stat st {};
    // lstat looks at the path itself; stat would follow a surviving link and report the decoy as a
    // regular file.
    ASSERT_EQ(::lstat(QFile::encodeName(options.tokenFile).constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(QFileInfo(decoy).size(), 0); // the link was replaced, never followed
    // Nothing of the staging folder is left.
    EXPECT_EQ(QDir(QFileInfo(options.tokenFile).absolutePath())
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("clip.token")});
}

// Calls publishToken directly, without a running server, on folders that start out with different
// permissions. Each must end as 0700 with a 0600 token in it.
TEST(ClipToken, ItsFolderIsOwnerOnlyWhateverMadeItFirst) {
    QTemporaryDir dir;
    // The mask includes the sticky bit, so the 01777 folder passes only if that is removed as
    // well. A failed stat returns 07777, which matches neither expected mode.
    auto mode = [](const QString& path) {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 07777u;
    };
    // Made by the server, made before it with the usual umask, open to everyone, or with a library in it.
    struct Case {
        const char* folder;
        int madeWith; // -1: not made beforehand
    };
    for (const Case& c : {Case{"new/Ostrel", -1}, Case{"umask", 0755}, Case{"open", 0777},
                          Case{"sticky", 01777}, Case{"with-library", 0750}}) {
        SCOPED_TRACE(c.folder);
        const QString folder = dir.filePath(QString::fromLatin1(c.folder));
        if (c.madeWith >= 0) {
            ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/DefaultLibrary")));
            // Set separately because the mode of a newly made folder is subject to the umask;
            // chmod is not.
            ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), mode_t(c.madeWith)), 0);
        }
        const QString token = folder + QStringLiteral("/clip.token");
        ASSERT_TRUE(ClipServer::publishToken(token, QStringLiteral("T")));
        EXPECT_EQ(mode(folder), 0700u);
        EXPECT_EQ(mode(token), 0600u);
        if (c.madeWith >= 0) {
            // Permissions are tightened in place: the folder must not be replaced, as it may
            // already hold other data.
            EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/DefaultLibrary")));
        }
    }
    // A file where the folder should be gets no token.
    ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("file")), "x"));
    EXPECT_FALSE(
        ClipServer::publishToken(dir.filePath(QStringLiteral("file/clip.token")), QStringLiteral("T")));
}

TEST_F(ClipServerTest, ATakenPortIsRetriedUntilItFrees) {
    // Short enough to leave room for a failed retry during the 300 ms in which the port stays
    // taken.
    options.firstRetry = std::chrono::milliseconds(50);
    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, options.port));
    // Built by hand because start() would insist on a listening server, which can't happen while
    // the squatter holds the port.
    server = std::make_unique<ClipServer>(options);
    server->start();
    waitUntil([] { return false; }, 300);
    EXPECT_FALSE(server->isListening());
    // The token file appears only once the server listens, so it never announces a token for a
    // port that something else is holding.
    EXPECT_FALSE(QFile::exists(options.tokenFile));
    squatter.close();
    ASSERT_TRUE(waitUntil([&] { return server->isListening(); }, 10000));
    EXPECT_TRUE(QFile::exists(options.tokenFile));
}

TEST_F(ClipServerTest, ThePeersUserIsFoundInTheSocketTable) {
    start();
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, options.port);
    ASSERT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
    // Client and server share this process, so the client socket's owner is the test's own
    // effective user. The client's port comes first, the server's second.
    EXPECT_EQ(ClipServer::loopbackPeerUid(socket.localPort(), options.port),
              std::optional<uint>(::geteuid()));
    // No connection joins these two ports, and that must give no user at all rather than a default
    // one such as 0.
    EXPECT_EQ(ClipServer::loopbackPeerUid(1, 2), std::nullopt);
}

// Checks the parsing and admission rules as plain function calls, so exact limits can be tested
// without sockets or timing.
TEST(ClipProtocol, HeadParsingAndAdmission) {
    using K = ClipServer::HeadResult::Kind;
    EXPECT_EQ(ClipServer::parseHead("GET /ping HTTP/1.1\r\n").kind, K::incomplete);
    // Without a blank line, 65536 bytes still count as a head in progress; the next byte makes it
    // bad.
    EXPECT_EQ(ClipServer::parseHead(QByteArray(65536, 'a')).kind, K::incomplete);
    EXPECT_EQ(ClipServer::parseHead(QByteArray(65537, 'a')).kind, K::bad);
    // The length is exactly the 64 MiB limit and is accepted, leading plus sign included. Header
    // names match in mixed case, and the origin loses its surrounding spaces.
    const auto parsed =
        ClipServer::parseHead("POST /clip HTTP/1.1\r\ncontent-LENGTH: +67108864\r\norigin:  x \r\n\r\nbody");
    ASSERT_EQ(parsed.kind, K::head);
    EXPECT_EQ(parsed.head.contentLength, 67108864);
    EXPECT_EQ(parsed.head.origin, std::optional<QString>(QStringLiteral("x")));
    // 21 bytes of request line, 27 of length header, 13 of origin header and 2 for the blank line:
    // 63, where "body" begins.
    EXPECT_EQ(parsed.head.bodyStart, 63);
    EXPECT_EQ(ClipServer::parseHead("GET /ping\r\nContent-Length: 12a\r\n\r\n").kind, K::bad);
    // These four headers may appear only once. The repeat is in lower case, so the duplicate check
    // has to ignore case too.
    for (const char* name : {"Host", "Origin", "Content-Length", "X-Ostrel-Token"}) {
        const QByteArray header = QByteArray(name) + ": 1\r\n";
        EXPECT_EQ(ClipServer::parseHead("GET /ping\r\n" + header + "\r\n").kind, K::head) << name;
        EXPECT_EQ(ClipServer::parseHead("GET /ping\r\n" + header + header.toLower() + "\r\n").kind, K::bad)
            << name;
    }

    EXPECT_TRUE(ClipServer::isExtensionOrigin(QStringLiteral("Safari-Web-Extension://q")));
    // The scheme itself has to match; its name inside a web host is not enough.
    EXPECT_FALSE(ClipServer::isExtensionOrigin(QStringLiteral("https://chrome-extension.com")));
    EXPECT_FALSE(ClipServer::isExtensionOrigin(QString()));
    EXPECT_TRUE(ClipServer::constantTimeEqual(QString(), QString()));
    EXPECT_FALSE(ClipServer::constantTimeEqual(QStringLiteral("abc"), QStringLiteral("ab")));
    EXPECT_FALSE(ClipServer::constantTimeEqual(QStringLiteral("abc"), QStringLiteral("abd")));

    // Never started, yet it already has a session token, so admission can be checked without a
    // port.
    ClipServer server;
    const QString t = server.sessionToken();
    EXPECT_TRUE(server.clipAllowed(std::nullopt, t));
    // An empty origin counts as absent and leaves the decision to the token, while a web origin is
    // refused even with the right one.
    EXPECT_TRUE(server.clipAllowed(QString(), t));
    EXPECT_FALSE(server.clipAllowed(std::nullopt, t.left(35)));
    EXPECT_FALSE(server.clipAllowed(QStringLiteral("https://a.b"), t));
    EXPECT_TRUE(server.clipAllowed(QStringLiteral("chrome-extension://z"), std::nullopt));

    // A JSON null is treated like a missing key. A value of the wrong type is not: it makes the
    // whole payload invalid, even for an optional field such as the filename.
    EXPECT_EQ(ClipPayload::decode(R"({"dataBase64":"QQ==","mime":"image/png","sourceURL":null})"),
              (ClipPayload{std::nullopt, std::nullopt, QStringLiteral("QQ=="), QStringLiteral("image/png")}));
    EXPECT_FALSE(ClipPayload::decode(R"({"filename":"a"})"));
    EXPECT_FALSE(ClipPayload::decode(R"({"dataBase64":5})"));
    EXPECT_FALSE(ClipPayload::decode(R"({"dataBase64":"A","filename":3})"));
    EXPECT_FALSE(ClipPayload::decode("not json"));
}

} // namespace
} // namespace ostrel::test
