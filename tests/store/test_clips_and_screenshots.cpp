// Browser clips and screenshots arriving in the store: the outcome each clip is answered with, the
// item it becomes (name, source address, no collection), the toasts, and screenshots taken through a
// stand-in capture tool on the search path.
#include "OrganiseFixture.h"
#include "import/ScreenCapture.h"
#include "platform/MainThread.h"
#include "platform/PrivateTemp.h"
#include "store/StoreImports.h"

#include <QBuffer>
#include <QHostAddress>
#include <QImage>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimeZone>

namespace ostrel::test {
namespace {

// The colour is the low 24 bits of the seed times an odd number, so different seeds below 2^24
// give different pictures. Seed 1 gives 0x3779B1 and seed 2 gives 0x6EF362; the product wraps at
// 32 bits, which unsigned arithmetic allows.
QByteArray pngBytes(int seed = 1) {
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(QColor::fromRgb(uint(0xFF000000u | uint(seed * 2654435761u))));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray jpegBytes() {
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

// Sends clips to the store and keeps the answer. `outcome` and `replies` are written on the main
// thread, where the test reads them, so they need no lock.
class ClipImportTest : public OrganiseTest {
protected:
    std::optional<ClipOutcome> outcome;
    int replies = 0;

    void clip(ClipPayload payload) {
        // Cleared for each clip, or the answer to an earlier one would end the wait below at once.
        outcome.reset();
        replies = 0;
        store->imports().handleClip(std::move(payload), [this](const ClipOutcome& o) {
            // The reply may come from a worker thread; the test reads it after the busy state ends.
            postToMain([this, o] {
                outcome = o;
                ++replies;
            });
        });
        // The answer and the end of the import are awaited together, as neither is taken to imply
        // the other. A timeout leaves this helper but not the test that called it.
        ASSERT_TRUE(waitUntil([&] { return outcome && !store->imports().importInFlight(); }, 30000));
        // The condition never holds, so this simply runs for 50 ms. Without it a second reply
        // would arrive after `replies` had been compared with 1.
        waitUntil([] { return false; }, 50); // let a late toast or a second reply arrive
    }

    // A name or address left out stays unset, which is not the same input as an empty string; the
    // naming cases below try both.
    static ClipPayload payload(const QByteArray& data, std::optional<QString> filename = {},
                               std::optional<QString> source = {}) {
        ClipPayload p;
        p.dataBase64 = QString::fromLatin1(data.toBase64());
        p.filename = std::move(filename);
        p.sourceURL = std::move(source);
        return p;
    }

    // An empty list also results when there is no private folder at all.
    QStringList privateTempFiles() const {
        const auto folder = PrivateTemp::folder();
        return folder ? QDir(*folder).entryList(QDir::Files) : QStringList{};
    }
};

TEST_F(ClipImportTest, AClipBecomesANamedItemInNoCollection) {
    // A folder is selected on purpose: the clip must not join it, which the empty collectionItem
    // table shows further down. The folder was added behind the store's back, so the store loads
    // it before it is selected.
    addFolder(QStringLiteral("T"), QStringLiteral("Target"));
    store->loadFolders();
    store->setSelection(Sel::folder(QStringLiteral("T")));
    // A marker text: if it is still there afterwards, saving the clip showed no toast.
    store->showToast(QStringLiteral("-"));
    // The name says jpg but the bytes are PNG. The item's extension comes from the bytes, and its
    // name loses just the last suffix: holiday.photo.jpg becomes holiday.photo.
    clip(payload(pngBytes(), QStringLiteral("holiday.photo.jpg"), QStringLiteral("https://example.com/a")));
    EXPECT_EQ(outcome, ClipOutcome::saved());
    EXPECT_EQ(replies, 1);
    EXPECT_EQ(toast(), QStringLiteral("-"));
    const QString id = text(QStringLiteral("SELECT id FROM asset"));
    EXPECT_EQ(text(QStringLiteral("SELECT name FROM asset")), QStringLiteral("holiday.photo"));
    EXPECT_EQ(text(QStringLiteral("SELECT ext FROM asset")), QStringLiteral("png"));
    EXPECT_EQ(text(QStringLiteral("SELECT sourceURL FROM asset")), QStringLiteral("https://example.com/a"));
    // A clip has no file of the user's behind it, so no source path may be recorded.
    EXPECT_EQ(text(QStringLiteral("SELECT sourcePath FROM asset")), QString());
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM collectionItem")), 0);
    EXPECT_TRUE(QFile::exists(root() + QStringLiteral("/assets/") + id + QStringLiteral("/original.png")));
    const QJsonObject side = sidecar(id);
    EXPECT_EQ(side.value(QStringLiteral("name")).toString(), QStringLiteral("holiday.photo"));
    EXPECT_EQ(side.value(QStringLiteral("sourceURL")).toString(), QStringLiteral("https://example.com/a"));
    EXPECT_TRUE(privateTempFiles().isEmpty());
    EXPECT_EQ(store->allCount(), 1);

    struct Case {
        std::optional<QString> filename;
        std::optional<QString> source;
        QString name;
    };
    // Without a usable file name, unset or empty, the item is named after the host of its address,
    // port and path left out. An address with no host, or none at all, leaves plain "Clip".
    const std::vector<Case> cases{
        {std::nullopt, QStringLiteral("https://www.example.org:8080/x/y?q=1"),
         QStringLiteral("Clip from www.example.org")},
        {QString(), QStringLiteral("https://pics.example.net/"),
         QStringLiteral("Clip from pics.example.net")},
        {std::nullopt, QStringLiteral("not a url"), QStringLiteral("Clip")},
        {std::nullopt, std::nullopt, QStringLiteral("Clip")},
    };
    // Starts at 2 because the clip above used seed 1, so no clip repeats the bytes of an earlier
    // one.
    int seed = 2;
    for (const Case& c : cases) {
        clip(payload(pngBytes(seed++), c.filename, c.source));
        EXPECT_EQ(outcome, ClipOutcome::saved());
        // The newest row is the clip just saved; rowid decides when two imports carry the same
        // time.
        EXPECT_EQ(text(QStringLiteral("SELECT name FROM asset ORDER BY importedAt DESC, rowid DESC LIMIT 1")),
                  c.name);
    }
}

TEST_F(ClipImportTest, RefusedClipsAreAnsweredAndToldOnce) {
    const QString invalidToast = QStringLiteral("Couldn’t save a browser clip — it wasn’t a valid image");
    struct Case {
        const char* what;
        QString base64;
    };
    const QString valid = QString::fromLatin1(pngBytes().toBase64());
    // Each text fails at a different point. The prefix and the line break put characters outside
    // the base64 alphabet into valid data, and they are refused rather than skipped. The 31 bytes
    // begin like a real PNG but are one short of the minimum of 32. The 4096 letters decode and
    // are long enough, yet are no image.
    const std::vector<Case> cases{
        {"data-URL prefix", QStringLiteral("data:image/png;base64,") + valid},
        {"line breaks", valid.left(20) + u'\n' + valid.mid(20)},
        {"garbage", QStringLiteral("!!!!")},
        {"fewer than 32 bytes", QString::fromLatin1(pngBytes().left(31).toBase64())},
        {"not an image", QString::fromLatin1(QByteArray(4096, 'z').toBase64())},
    };
    for (const Case& c : cases) {
        // Set again for each case, since all cases show the same message and one left from the
        // case before would pass for a new one.
        store->showToast(QStringLiteral("-"));
        ClipPayload p;
        p.dataBase64 = c.base64;
        clip(p);
        EXPECT_EQ(outcome, ClipOutcome::invalidImage()) << c.what;
        EXPECT_EQ(replies, 1) << c.what;
        EXPECT_EQ(toast(), invalidToast) << c.what;
    }
    EXPECT_FALSE(store->imports().isImporting());

    // A valid image this time, so the refusal can come only from the view-only state. That state
    // lasts for the rest of the test, so this part comes last.
    store->enterViewOnly(LibraryStore::ViewOnlyReason::openOnOtherMac);
    clip(payload(pngBytes()));
    // The answer to the browser and the toast in the app word the same refusal differently, so
    // both are compared.
    EXPECT_EQ(outcome, ClipOutcome::viewOnly(QStringLiteral(
                           "This library is open on another computer — clips can’t be saved")));
    EXPECT_EQ(toast(),
              QStringLiteral("Couldn’t save a browser clip — this library is open on another computer"));
    // Covers all six clips sent above: none of them left a row.
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM asset")), 0);
    EXPECT_TRUE(privateTempFiles().isEmpty());
}

// Plain functions with no store behind them, hence TEST and not the fixture.
TEST(ClipRules, ExtensionsNamesAndTexts) {
    ClipPayload p;
    // No type is named here, so the extension comes from the bytes alone.
    EXPECT_EQ(Imports::clipExtension(p, pngBytes()), QStringLiteral("png"));
    EXPECT_EQ(Imports::clipExtension(p, jpegBytes()), QStringLiteral("jpg"));
    EXPECT_EQ(Imports::clipExtension(p, "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>"),
              QStringLiteral("svg"));
    // 64 letters match no image format, so the named type decides in this and the next two checks.
    p.mime = QStringLiteral("image/gif");
    EXPECT_EQ(Imports::clipExtension(p, QByteArray(64, 'q')), QStringLiteral("gif"));
    p.mime = QStringLiteral("image/svg+xml");
    EXPECT_EQ(Imports::clipExtension(p, QByteArray(64, 'q')), QStringLiteral("svg"));
    // The type in capitals doesn't give jpg; the result falls back to png.
    p.mime = QStringLiteral("IMAGE/JPEG");
    EXPECT_EQ(Imports::clipExtension(p, QByteArray(64, 'q')), QStringLiteral("png"));
    // The bytes decide before the type the browser named.
    p.mime = QStringLiteral("image/gif");
    EXPECT_EQ(Imports::clipExtension(p, pngBytes()), QStringLiteral("png"));

    // A file address has no host, so it gives the same name as having no address.
    EXPECT_EQ(Imports::clipFallbackName(QStringLiteral("file:///tmp/x.png")), QStringLiteral("Clip"));
    // With no known reason the text stays general and names neither another computer nor a
    // read-only library.
    EXPECT_EQ(Imports::clipViewOnlyOutcome(std::nullopt),
              ClipOutcome::viewOnly(
                  QStringLiteral("This library can’t be edited right now — clips can’t be saved")));
    EXPECT_EQ(Imports::clipFailureToast(ClipOutcome::failed(), std::nullopt),
              QStringLiteral("Couldn’t save a browser clip — it couldn’t be added to the library"));
    // The toast is built from the reason; the text carried inside the outcome doesn't appear in
    // it.
    EXPECT_EQ(Imports::clipFailureToast(ClipOutcome::viewOnly(QStringLiteral("ignored")),
                                        LibraryStore::ViewOnlyReason::readOnly),
              QStringLiteral("Couldn’t save a browser clip — this library is read-only"));
    // Four characters decode to three bytes. Three characters without padding are refused, and so
    // is a space inside the text.
    EXPECT_EQ(Imports::decodeBase64(QStringLiteral("QUJD")), std::optional<QByteArray>("ABC"));
    EXPECT_FALSE(Imports::decodeBase64(QStringLiteral("QUJ")));
    EXPECT_FALSE(Imports::decodeBase64(QStringLiteral("QU D")));
    EXPECT_EQ(Imports::screenshotName(QDateTime(QDate(2026, 12, 15), QTime(4, 55, 26), QTimeZone::utc()),
                                      QTimeZone::utc()),
              QStringLiteral("Screenshot 2026-12-15 at 04.55.26"));
    // The same instant named in another zone: 04:55:26 UTC plus nine hours is 13.55.26 in Tokyo.
    EXPECT_EQ(Imports::screenshotName(QDateTime(QDate(2026, 12, 15), QTime(4, 55, 26), QTimeZone::utc()),
                                      QTimeZone(QByteArrayLiteral("Asia/Tokyo"))),
              QStringLiteral("Screenshot 2026-12-15 at 13.55.26"));
}

TEST_F(ClipImportTest, ALocalToolWithTheTokenSavesAClipThroughTheServer) {
    // Port 0 lets the system pick a free port. The probe has to close before the clip server
    // starts, because both listen on the same number.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    ClipServer::Options options;
    options.port = probe.serverPort();
    probe.close();
    options.tokenFile = dir.filePath(QStringLiteral("clip.token"));
    store->imports().startClipServer(options);
    ClipServer& server = *store->imports().clipServer();
    // The token file is read only after the server listens, and its bytes then go into the request
    // header unchanged.
    ASSERT_TRUE(waitUntil([&] { return server.isListening(); }));
    QFile tokenFile(options.tokenFile);
    ASSERT_TRUE(tokenFile.open(QIODevice::ReadOnly));
    const QByteArray token = tokenFile.readAll();

    const QByteArray body = payload(pngBytes(5), QStringLiteral("from-tool.png")).encode();
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, options.port);
    ASSERT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
    // The request is written by hand as a local program would send it: the port in Host, the token
    // in its own header, and a Content-Length that matches the body byte for byte.
    socket.write("POST /clip HTTP/1.1\r\nHost: localhost:" + QByteArray::number(options.port) +
                 "\r\nx-ostrel-token: " + token + "\r\nContent-Length: " + QByteArray::number(body.size()) +
                 "\r\n\r\n" + body);
    QByteArray received;
    // The reply may come in pieces, so they are gathered until the server closes the connection;
    // the end of the text can be checked only then.
    ASSERT_TRUE(waitUntil(
        [&] {
            received += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        30000));
    received += socket.readAll();
    EXPECT_TRUE(received.startsWith("HTTP/1.1 200 OK\r\n")) << received.toStdString();
    EXPECT_TRUE(received.endsWith(R"({"ok":true})"));
    // The reply reaches the socket independently of the import's busy state, so the catalog is
    // read once that has ended too.
    ASSERT_TRUE(waitUntil([&] { return !store->imports().importInFlight(); }));
    EXPECT_EQ(text(QStringLiteral("SELECT name FROM asset")), QStringLiteral("from-tool"));
}

// ---- Screenshots through a stand-in capture tool ---------------------------------------------------

class ScreenshotTest : public ClipImportTest {
protected:
    // The sole folder on PATH during these tests, so a capture tool installed on the machine can't
    // be found and run by mistake.
    QTemporaryDir tools;
    QByteArray savedPath;

    void SetUp() override {
        ClipImportTest::SetUp();
        savedPath = qgetenv("PATH");
        qputenv("PATH", tools.path().toUtf8());
        // With the portal off, a capture has to use a command-line tool. The tool is looked up
        // when a capture starts, since the tests install it after this point.
        auto capture = std::make_unique<ScreenCapture>(ScreenCapture::Options{.usePortal = false});
        store->imports().setScreenCapture(std::move(capture));
        QFile picture(tools.filePath(QStringLiteral("picture.png")));
        picture.open(QIODevice::WriteOnly);
        picture.write(pngBytes(77));
    }
    void TearDown() override {
        // The environment belongs to the whole process: later tests would inherit the changed PATH
        // if it weren't put back.
        qputenv("PATH", savedPath);
        ClipImportTest::TearDown();
    }

    // A "gnome-screenshot" that checks its arguments and copies the picture to the path after -f
    // (or writes nothing: the person cancelled).
    void installTool(bool captures) {
        const QString script = tools.filePath(QStringLiteral("gnome-screenshot"));
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Arguments other than -a -f end the script with status 3 and no picture. The shell and cp
        // are named by full path because PATH no longer leads to them.
        QByteArray body = "#!/bin/sh\n[ \"$1\" = -a ] && [ \"$2\" = -f ] || exit 3\n";
        if (captures)
            body += "exec /bin/cp '" + tools.filePath(QStringLiteral("picture.png")).toUtf8() + "' \"$3\"\n";
        file.write(body);
        // Closing writes out the buffered text, and the execute permission is needed before the
        // script can be started.
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    void capture() {
        store->imports().captureScreenshot();
        // The capture counts as running as soon as the call returns, even when no tool exists. If
        // it didn't, the wait below could end before anything had happened.
        EXPECT_TRUE(store->imports().screenshotInProgress());
        ASSERT_TRUE(waitUntil(
            [&] { return !store->imports().screenshotInProgress() && !store->imports().importInFlight(); },
            30000));
    }
};

TEST_F(ScreenshotTest, ACaptureBecomesANamedItem) {
    installTool(true);
    // Unsorted is selected, and its count of 1 at the end shows that the screenshot arrived there.
    store->setSelection(Sel::unsorted());
    // The name holds whole seconds: a capture at 12:00:00.7 is named 12.00.00, which would seem
    // earlier than the start without this second of slack.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    capture();
    EXPECT_EQ(toast(), QStringLiteral("Screenshot added to the library"));
    const QString name = text(QStringLiteral("SELECT name FROM asset"));
    // Skips the 11 characters of "Screenshot " and reads the rest as local time, like the two
    // times it is compared with.
    const QDateTime at = QDateTime::fromString(name.mid(11), QStringLiteral("yyyy-MM-dd 'at' HH.mm.ss"));
    EXPECT_TRUE(name.startsWith(QStringLiteral("Screenshot "))) << name.toStdString();
    EXPECT_TRUE(at.isValid() && at >= before && at <= QDateTime::currentDateTime()) << name.toStdString();
    EXPECT_EQ(text(QStringLiteral("SELECT sourcePath FROM asset")), QString());
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM collectionItem")), 0);
    EXPECT_TRUE(privateTempFiles().isEmpty());
    EXPECT_EQ(store->unsortedCount(), 1);
}

TEST_F(ScreenshotTest, ACaptureFinishedDuringALibrarySwitchWaitsForItAndLandsInTheNewLibrary) {
    bool switching = true;
    store->imports().setSwitchInProgress([&] { return switching; });
    const QString file = tools.filePath(QStringLiteral("capture.png"));
    QFile::copy(tools.filePath(QStringLiteral("picture.png")), file);
    // Holding the old session keeps its catalog readable after the store has moved to the next
    // one.
    const std::shared_ptr<LibrarySession> old = store->session();
    // Hands over a finished file directly, so the switch is already under way when it arrives and
    // no tool is run.
    store->imports().ingestScreenshot(file, QStringLiteral("Screenshot 1"));
    // Nothing is busy meanwhile: the switch is not refused for it.
    EXPECT_FALSE(store->imports().isImporting());
    // Three retries' worth of waiting, the switch still under way.
    waitUntil([] { return false; }, 3 * Imports::switchRetryMs);
    EXPECT_FALSE(store->imports().isImporting());
    // The picture exists nowhere else while it waits, so it must not be deleted before it has been
    // added.
    EXPECT_TRUE(QFile::exists(file));

    // The new session is in place before the switch is declared over. The other way round, a retry
    // in between could add the picture to the old library.
    store->replaceSession(LibrarySession::open(dir.filePath(QStringLiteral("Next"))));
    switching = false;
    ASSERT_TRUE(
        waitUntil([&] { return store->toast() == QStringLiteral("Screenshot added to the library"); }));
    // The store now reads the new catalog; the old one, read through its own session, must still
    // be empty.
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM asset WHERE name = 'Screenshot 1'")), 1);
    old->db().dbQueue().read(
        [](sql::Connection& c) { EXPECT_EQ(c.scalarInt(QStringLiteral("SELECT count(*) FROM asset")), 0); });
    EXPECT_FALSE(QFile::exists(file));
}

TEST_F(ScreenshotTest, CancelledMissingOrRefusedCaptures) {
    installTool(false);
    store->showToast(QStringLiteral("-"));
    capture();
    EXPECT_EQ(toast(), QStringLiteral("-")); // cancelled: nothing at all
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM asset")), 0);

    // With the script gone PATH leads to no tool, which is an error to report, unlike a cancelled
    // capture, which stays silent.
    QFile::remove(tools.filePath(QStringLiteral("gnome-screenshot")));
    capture();
    EXPECT_EQ(toast(), QStringLiteral("Couldn’t start screen capture"));

    // The working tool is put back so that the view-only state is the only thing that can stop the
    // capture.
    installTool(true);
    store->enterViewOnly(LibraryStore::ViewOnlyReason::readOnly);
    store->showToast(QStringLiteral("-"));
    // Called directly, as capture() expects a running capture and here none may start; the toast
    // is already there when the call returns.
    store->imports().captureScreenshot();
    EXPECT_FALSE(store->imports().screenshotInProgress());
    EXPECT_EQ(toast(), ViewOnly::toastText(LibraryStore::ViewOnlyReason::readOnly));
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM asset")), 0);
}

} // namespace
} // namespace ostrel::test
