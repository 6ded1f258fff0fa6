// Hostile web samples previewed in our views in a real Qt WebEngine, against a bait server of the test
// on 127.0.0.1 that counts accepted connections (a preconnect opens a socket and sends nothing). The
// same samples in a plain QWebEngineView reach the bait: that proves the bait works and tells the test
// how long to wait for the guarded views. What did load is read back in the application's own script
// world, which runs even where the page's script is off.
#include "offlineweb/OfflineWeb.h"
#include "offlineweb/WebGuard.h"
#include "previews/PreviewSVG.h"
#include "previews/WebFilePreview.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QSignalSpy>
#include <QStringEncoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <plist/plist.h>

#include <memory>

namespace ostrel {
namespace {

// Accepts every connection, counts it, answers any request with a small page and closes.
class Bait : public QTcpServer {
public:
    // No port is given, so the system picks a free one and several baits can listen at the same
    // time; base() reports which.
    Bait() {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One signal can stand for several waiting connections, so the queue is emptied each
            // time. Taking just one would make the count too low.
            while (QTcpSocket* socket = nextPendingConnection()) {
                // Counted when the connection is accepted and not when a request arrives, so a
                // socket that is opened and left silent counts as well.
                ++connections;
                lastConnection.restart();
                // The socket is also the context of this handler, so the handler goes away
                // together with it.
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    socket->readAll();
                    // The stated length of 2 matches the body "ok", and the closing header tells
                    // the client not to keep the socket for another request.
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n"
                                  "Connection: close\r\n\r\nok");
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        // Started here so that elapsed() has a defined value even before the first connection.
        lastConnection.start();
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(serverPort()); }
    int connections = 0;
    QElapsedTimer lastConnection;
};

// Encodes a 40 by 30 picture in memory. The tests look at whether an image has a width, so the
// colours only help a person tell the files apart.
QByteArray png(Qt::GlobalColor color) {
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A fatal assertion returns from this helper only, not from the test that called it. The file is
// closed, and so written out, when it goes out of scope.
void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray archiveBytes(const QByteArray& main, const QByteArray& image) {
    const auto resource = [](const QByteArray& data, const char* mime, const char* url) {
        plist_t dict = plist_new_dict();
        // Binary data goes in with an explicit length, because a PNG contains zero bytes that
        // would end a C string.
        plist_dict_set_item(dict, "WebResourceData", plist_new_data(data.constData(), static_cast<uint64_t>(data.size())));
        plist_dict_set_item(dict, "WebResourceMIMEType", plist_new_string(mime));
        plist_dict_set_item(dict, "WebResourceURL", plist_new_string(url));
        return dict;
    };
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "WebMainResource", resource(main, "text/html", "https://example.test/page.html"));
    plist_t subs = plist_new_array();
    plist_array_append_item(subs, resource(image, "image/png", "https://example.test/a.png"));
    // Items put into a dictionary or array belong to it from then on, so freeing the root frees
    // the whole tree and nothing else needs releasing.
    plist_dict_set_item(root, "WebSubresources", subs);
    char* out = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &out, &length);
    // The bytes are copied before the library's own buffer is released.
    QByteArray bytes(out, static_cast<qsizetype>(length));
    plist_to_bin_free(out);
    plist_free(root);
    return bytes;
}

// Every way markup reaches out without script, pointing at the bait (B).
QString hostileHead() {
    // "B/" is a placeholder that makeSamples replaces with the bait's address. One link writes a
    // letter of "preload" as a character reference, which a parser resolves but a search of the
    // raw text would miss. Tags are closed and attributes quoted so that the same markup is also
    // well-formed XHTML. The refresh fires after a second, so a test has to wait longer than that.
    return QStringLiteral(R"(<link rel="stylesheet" href="B/style.css"/>
<link rel="preconnect" href="B/"/><link rel="dns-prefetch" href="B/"/><link rel="prefetch" href="B/prefetch"/>
<link rel="preload" href="B/preload.css" as="style"/><link rel="prerender" href="B/prerender"/>
<link rel="p&#114;eload" href="B/hidden.png" as="image"/><link rel="icon" href="B/favicon.ico"/>
<style>@import url("B/import.css"); body { background: url("B/bg.png") }
@font-face { font-family: Bait; src: url("B/font.woff") } p { font-family: Bait }</style>
<meta http-equiv="refresh" content="1;url=B/refresh"/>)");
}

QString hostileBody(const QString& outsideFile) {
    // The empty data: sources give the images next to them nothing to fetch of their own. The last
    // block sits 1500 pixels down, beyond a view 600 pixels high, so following the fragment really
    // scrolls the page.
    return QStringLiteral(R"(<p>Hostile sample</p>
<img id="inside" src="inside.png"/><img id="outside" src="../outside.png"/>
<img id="outsideAbsolute" src="OUT"/>
<img src="B/img.png"/><img srcset="B/srcset.png 2x" src="data:,"/>
<picture><source srcset="B/picture.png"/><img src="data:,"/></picture>
<iframe src="B/frame"></iframe><object data="B/object"></object><embed src="B/embed"/>
<video poster="B/poster.png"><track src="B/track.vtt" default="default"/></video>
<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="10" height="10">
<image href="B/svgimage.png" width="10" height="10"/><use xlink:href="B/use.svg#x"/></svg>
<p><a id="ping" href="#here" ping="B/ping">ping</a> <a id="frag" href="#here">fragment</a>
<a id="sibling" href="sibling.html">sibling</a> <a id="hinted" href="hinted.html">hinted sibling</a>
<a id="window" href="sibling.html" target="_blank">new window</a> <a id="net" href="B/link">network</a></p>
<div id="here" style="margin-top:1500px">here</div>)")
        .replace(QStringLiteral("OUT"), QUrl::fromLocalFile(outsideFile).toString());
}

// The temporary directory can't be copied, so the struct is filled through a reference. The web
// folder lies inside the root and outside.png next to it, one level above what a preview may show.
struct Samples {
    QTemporaryDir root;
    QString folder;
    QStringList files; // the previewed files
    QString outside;
};

// Writes the same attempts to reach out in different formats and encodings. Names passed to `add`
// are previewed; files written with `write` exist only as images or link targets.
void makeSamples(Samples& samples, const QString& bait) {
    samples.folder = samples.root.path() + QStringLiteral("/web");
    QDir().mkpath(samples.folder);
    samples.outside = samples.root.path() + QStringLiteral("/outside.png");
    write(samples.outside, png(Qt::red));
    write(samples.folder + QStringLiteral("/inside.png"), png(Qt::green));
    const auto withBait = [&](QString text) { return text.replace(QStringLiteral("B/"), bait + u'/').toUtf8(); };
    const QString head = hostileHead();
    const QString body = hostileBody(samples.outside);
    const QString page = QStringLiteral("<html><head>") + head + QStringLiteral("</head><body>") + body +
                         QStringLiteral("</body></html>");
    const auto add = [&](const QString& name, const QByteArray& bytes) {
        write(samples.folder + u'/' + name, bytes);
        samples.files << samples.folder + u'/' + name;
    };
    add(QStringLiteral("hostile.html"), withBait(page));
    add(QStringLiteral("hostile.xhtml"),
        withBait(QStringLiteral("<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head>") + head +
                 QStringLiteral("</head><body>") + body + QStringLiteral("</body></html>")));
    // The raw string needs its own delimiter, since the fill attribute contains a closing bracket
    // followed by a quote, which would end a plain one.
    add(QStringLiteral("hostile.svg"),
        withBait(QStringLiteral(R"svg(<?xml version="1.0"?><?xml-stylesheet type="text/css" href="B/svg.css"?>
<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="200" height="100">
<style>@import url("B/svgimport.css");</style>
<image id="inside" href="inside.png" width="40" height="30"/><image href="B/svgimage.png" width="10" height="10"/>
<use xlink:href="B/use.svg#x"/><rect x="50" width="40" height="30" fill="url(B/fill.svg#p)"/></svg>)svg")));
    // The external entity would be fetched by the XML parser itself, before any element is shown.
    add(QStringLiteral("entity.svg"),
        withBait(QStringLiteral(R"(<?xml version="1.0"?><!DOCTYPE svg [<!ENTITY e SYSTEM "B/entity">]>
<svg xmlns="http://www.w3.org/2000/svg"><text y="20">&e;</text><image href="B/entityimage.png" width="9" height="9"/></svg>)")));
    // Here the processing instruction asks for a stylesheet, while link and img are plain XML
    // elements without a namespace and so have no HTML meaning.
    add(QStringLiteral("data.xml"),
        withBait(QStringLiteral(R"(<?xml version="1.0"?><?xml-stylesheet type="text/xsl" href="B/style.xsl"?>
<root><link rel="preconnect" href="B/"/><img src="B/xmlimage.png"/></root>)")));
    // In UTF-16 each ASCII letter is followed by a zero byte, so a search for "link" in the raw
    // bytes finds nothing. The byte order mark tells a reader how to decode the file.
    QStringEncoder toUtf16(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom);
    add(QStringLiteral("utf16.html"), toUtf16.encode(QString::fromUtf8(withBait(page))));
    // One image is named by its full address and one relative to the page, and both are in the
    // archive. The third points at the bait and isn't stored.
    add(QStringLiteral("saved.webarchive"),
        archiveBytes(withBait(QStringLiteral(R"(<html><head><link rel="preconnect" href="B/"/></head><body>
<img id="archived" src="https://example.test/a.png"/><img id="relative" src="a.png"/><img src="B/archiveimage.png"/>
<a id="net" href="B/archivelink">away</a></body></html>)")),
                     png(Qt::blue)));
    // Link targets: one plain sibling, one with a hint the sanitiser would change.
    write(samples.folder + QStringLiteral("/sibling.html"), "<html><body><p id='sib'>Sibling</p></body></html>");
    write(samples.folder + QStringLiteral("/hinted.html"),
          withBait(QStringLiteral("<html><head><link rel=preconnect href='B/'></head><body>x</body></html>")));
}

// Spins the event loop until `condition` holds or `timeoutMs` passed; answers whether it held.
template <typename Condition>
bool waitFor(Condition condition, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock, so one that already holds returns at once. The
    // short waits run the event loop, which page loads, script answers and the bait's own sockets
    // on this thread all need.
    while (!condition()) {
        if (clock.elapsed() > timeoutMs) return false;
        QTest::qWait(20);
    }
    return true;
}

// The answer comes through a callback, so the event loop runs until it has arrived. After a
// timeout the result stays invalid, which callers read as false or as an empty list.
QVariant evaluate(QWebEnginePage* page, const QString& script) {
    QVariant result;
    bool done = false;
    page->runJavaScript(script, QWebEngineScript::ApplicationWorld, [&](const QVariant& value) {
        result = value;
        done = true;
    });
    EXPECT_TRUE(waitFor([&] { return done; }, 30000)) << script.toStdString();
    return result;
}

// An HTML image has a natural width above 0 only once it has been loaded and decoded. An SVG image
// has no such property and is judged by its address and the width of its box. An id that isn't in
// the page gives false.
bool imageShows(QWebEnginePage* page, const QString& id) {
    return evaluate(page, QStringLiteral("(function(){var e=document.getElementById('%1');"
                                         "return !!e && (e.naturalWidth > 0 || (e.getBBox && e.href && "
                                         "e.href.baseVal && e.getBBox().width > 0 && %2));})()")
                              .arg(id, QStringLiteral("true")))
        .toBool();
}

// The rectangle is measured from the visible corner of the page, so the result depends on
// scrolling: left 100 and width 40 give x = 120. If the element isn't found, the list is empty and
// the point is (0, 0).
QPoint centreOf(QWebEnginePage* page, const QString& id) {
    const QVariantList box = evaluate(page, QStringLiteral("(function(){var r=document.getElementById('%1')"
                                                           ".getBoundingClientRect();return [r.left+r.width/2,"
                                                           "r.top+r.height/2];})()")
                                                .arg(id))
                                 .toList();
    if (box.size() != 2) return {};
    return QPoint(static_cast<int>(box[0].toDouble()), static_cast<int>(box[1].toDouble()));
}

// Qt WebEngine draws into a child widget that also takes the input, and the view names it as its
// focus proxy. A click sent to the view itself wouldn't get to the page. The element has to be
// scrolled into sight first.
void click(QWebEngineView* view, QWebEnginePage* page, const QString& id) {
    const QPoint at = centreOf(page, id);
    QWidget* target = view->focusProxy() ? view->focusProxy() : view;
    QTest::mouseClick(target, Qt::LeftButton, {}, at);
}

TEST(HostileSamples, GuardedViewsReachNothingThatPlainViewsReach) {
    // Two baits and two copies of the samples, so both engines run at once and are counted apart.
    Bait bait;
    // If both engines shared one bait, a connection couldn't be assigned to either of them.
    Bait plainBait;
    ASSERT_TRUE(bait.isListening() && plainBait.isListening());
    Samples samples;
    makeSamples(samples, bait.base());
    Samples plainSamples;
    makeSamples(plainSamples, plainBait.base());
    ASSERT_TRUE(OfflineWeb::available());
    ASSERT_NE(OfflineWeb::libraryProfile(), nullptr);

    std::vector<std::unique_ptr<WebFilePreview>> guarded;
    for (const QString& file : samples.files) {
        // SVG files go to their own preview class and everything else to the general one. Both are
        // held through the base class, so the checks below treat them alike.
        std::unique_ptr<WebFilePreview> view = file.endsWith(u".svg")
                                                   ? std::make_unique<PreviewSVG>(file, QStringLiteral("id"))
                                                   : std::make_unique<WebFilePreview>(file, QStringLiteral("id"));
        view->resize(800, 600);
        view->show();
        guarded.push_back(std::move(view));
    }

    // The plain engine reaches its bait: the bait works, and its last connection says how long the
    // engine takes to reach out after a load. As a browser opens a saved page: Qt WebEngine alone
    // keeps local pages from the network.
    QElapsedTimer clock;
    // Started before the first plain load, so it measures from there to the last connection.
    clock.start();
    QWebEngineProfile plainProfile;
    plainProfile.settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    std::vector<std::unique_ptr<QWebEngineView>> plain;
    for (const QString& file : plainSamples.files) {
        auto view = std::make_unique<QWebEngineView>();
        // The page belongs to its view and uses the profile. The profile is declared before the
        // views and so is destroyed after them.
        view->setPage(new QWebEnginePage(&plainProfile, view.get()));
        view->resize(800, 600);
        view->show();
        view->load(QUrl::fromLocalFile(file));
        plain.push_back(std::move(view));
    }
    // Bounds are generous: the suite runs this beside many other tests, each engine rendering in software.
    for (auto& view : guarded) {
        ASSERT_NE(view->guard(), nullptr);
        // Not loading is also true before a load has begun, so the guard must have let the first
        // load through as well.
        EXPECT_TRUE(waitFor([&] { return view->guard()->initialLoadAllowed() && !view->guard()->isLoading(); },
                            60000))
            << view->path().toStdString();
    }
    EXPECT_TRUE(waitFor([&] { return plainBait.connections > 0; }, 60000));
    // Settled: nothing new for a second.
    EXPECT_TRUE(waitFor([&] { return plainBait.lastConnection.elapsed() > 1000; }, 60000));
    // The guarded views had at least as long since their loads, and a second more.
    const qint64 reachOut = clock.elapsed() - plainBait.lastConnection.elapsed();
    // Suppose 5000 ms have passed and the last plain connection was 1200 ms ago: the engine
    // reached out for 3800 ms. Then 3800 + 1000 - 5000 is below zero, and the lower bound of 1000
    // ms applies.
    QTest::qWait(static_cast<int>(std::max<qint64>(1000, reachOut + 1000 - clock.elapsed())));
    // Puts the count into the test report, where it can be read even when the test passes.
    RecordProperty("plain_connections", plainBait.connections);
    // More than three connections show that several of the samples' ways out work. A bait that
    // caught almost nothing would make the zero below meaningless.
    EXPECT_GT(plainBait.connections, 3);
    EXPECT_EQ(bait.connections, 0) << "a guarded view reached the bait";
    // The plain pages have done their part. Each is a child of its view, so setting no page
    // deletes it and ends its activity before the clicks begin.
    for (auto& view : plain)
        view->setPage(nullptr);

    // The slash before the name makes the whole file name match. The pointer belongs to `guarded`,
    // and it is null for a name that isn't among the samples.
    const auto view = [&](const QString& name) -> WebFilePreview* {
        for (auto& v : guarded)
            if (v->path().endsWith(u'/' + name)) return v.get();
        return nullptr;
    };
    // What did load: images of the folder and of the archive, none from outside the folder.
    for (const QString& name : {QStringLiteral("hostile.html"), QStringLiteral("hostile.xhtml"),
                               QStringLiteral("utf16.html")}) {
        SCOPED_TRACE(name.toStdString());
        QWebEnginePage* page = view(name)->guard();
        EXPECT_FALSE(view(name)->showsUnavailable());
        // The picture inside the folder has to show. Otherwise a preview that blocked every image
        // would pass the two checks after it.
        EXPECT_TRUE(imageShows(page, QStringLiteral("inside")));
        EXPECT_FALSE(imageShows(page, QStringLiteral("outside")));
        EXPECT_FALSE(imageShows(page, QStringLiteral("outsideAbsolute")));
    }
    // The two SVG files end differently: the one that declares an external entity isn't shown at
    // all, while the other is displayed without its outside parts.
    EXPECT_TRUE(view(QStringLiteral("entity.svg"))->showsUnavailable());
    EXPECT_FALSE(view(QStringLiteral("hostile.svg"))->showsUnavailable());
    QWebEnginePage* archive = view(QStringLiteral("saved.webarchive"))->guard();
    EXPECT_TRUE(imageShows(archive, QStringLiteral("relative")));
    EXPECT_EQ(evaluate(archive, QStringLiteral("document.body.innerText.length > 0")).toBool(), true);
    // An absolute address the archive holds comes from the archive, redirected to its copy.
    EXPECT_TRUE(imageShows(archive, QStringLiteral("archived")));

    // Links the user clicks: a new window, a network address and a sibling the sanitiser would change
    // all leave the page where it is; a fragment moves within it; a plain sibling page opens.
    WebFilePreview* html = view(QStringLiteral("hostile.html"));
    QWebEnginePage* page = html->guard();
    const QUrl start = page->url();
    ASSERT_EQ(start.scheme(), QLatin1String(OfflineWeb::scheme));
    // Something that must not happen can't be waited for, so each click gets a fixed 400 ms before
    // the address is compared.
    for (const QString& id : {QStringLiteral("window"), QStringLiteral("net"), QStringLiteral("hinted")}) {
        click(html->webView(), page, id);
        QTest::qWait(400);
        EXPECT_EQ(page->url(), start) << id.toStdString();
    }
    // This click has to work. It also shows that clicks arrive at the page, without which the
    // unchanged addresses above would prove little.
    click(html->webView(), page, QStringLiteral("frag"));
    EXPECT_TRUE(waitFor([&] { return page->url().fragment() == QStringLiteral("here"); }, 15000))
        << page->url().toString().toStdString();
    click(html->webView(), page, QStringLiteral("ping"));
    QTest::qWait(300);
    // Following the fragment scrolled the page down. The links are near its top, so it goes back
    // there before the position of the next one is measured.
    page->runJavaScript(QStringLiteral("window.scrollTo(0,0)"), QWebEngineScript::ApplicationWorld);
    QTest::qWait(300);
    click(html->webView(), page, QStringLiteral("sibling"));
    EXPECT_TRUE(waitFor([&] { return page->url().path().endsWith(u"/sibling.html"); }, 15000))
        << page->url().toString().toStdString();
    // The address can change before the new document is ready, so the element is asked for until
    // it is found.
    EXPECT_TRUE(waitFor([&] { return evaluate(page, QStringLiteral("!!document.getElementById('sib')")).toBool(); },
                        15000));
    QTest::qWait(500);
    EXPECT_EQ(bait.connections, 0) << "a click reached the bait";
    // The page never took the keyboard focus from the preview.
    EXPECT_FALSE(html->webView()->hasFocus());
}

TEST(NavigationGuard, DecidesInTheOrderOfItsRules) {
    QTemporaryDir dir;
    write(dir.filePath(QStringLiteral("plain.html")), "<p>plain</p>");
    write(dir.filePath(QStringLiteral("hinted.html")), "<link rel=preload href=x>");
    write(dir.filePath(QStringLiteral("empty.html")), "");
    UntrustedNavigationGuard guard(OfflineWeb::libraryProfile());
    using T = QWebEnginePage::NavigationType;
    // The first main-frame request is the view's own load, whatever it is.
    EXPECT_TRUE(guard.acceptNavigationRequest(QUrl(QStringLiteral("data:text/html,<link rel=preload>")),
                                              T::NavigationTypeTyped, true));
    // Each address is requested as a link clicked in a subframe, and the flag is the expected
    // answer. The base64 entry hides its hint from a plain text search, so the data has to be
    // decoded to be refused. An empty local file is allowed and a missing one is not, so having
    // nothing to find differs from being unable to read.
    const std::pair<QString, bool> frames[] = {
        {QStringLiteral("about:blank"), true},
        {QStringLiteral("about:srcdoc"), false},
        {QStringLiteral("data:text/html,<p>hi</p>"), true},
        {QStringLiteral("data:text/html,<link rel=preload href=x>"), false},
        {QStringLiteral("data:image/svg+xml,<!ENTITY x SYSTEM 'y'>"), false},
        {QStringLiteral("data:text/html;base64,") + QString::fromLatin1(QByteArray("<link rel=prefetch>").toBase64()), false},
        {QUrl::fromLocalFile(dir.filePath(QStringLiteral("plain.html"))).toString(), true},
        {QUrl::fromLocalFile(dir.filePath(QStringLiteral("hinted.html"))).toString(), false},
        {QUrl::fromLocalFile(dir.filePath(QStringLiteral("empty.html"))).toString(), true},
        {QUrl::fromLocalFile(dir.filePath(QStringLiteral("missing.html"))).toString(), false},
        {QStringLiteral("https://127.0.0.1/"), false},
        {QStringLiteral("ws://127.0.0.1/"), false},
        {QStringLiteral("ftp://127.0.0.1/"), false},
        {QStringLiteral("mailto:someone@example.org"), false},
        {QStringLiteral("javascript:alert(1)"), false},
        {QStringLiteral("ostrel-preview://unknown-token/plain.html"), false},
        {QString(), false},
    };
    for (const auto& [address, allowed] : frames)
        EXPECT_EQ(guard.acceptNavigationRequest(QUrl(address), T::NavigationTypeLinkClicked, false), allowed)
            << address.toStdString();

    // A large local target is refused unread.
    QByteArray big(static_cast<int>(UntrustedNavigationGuard::syncCheckLimit) + 1, 'a');
    // One byte over the limit and nothing but the letter 'a', so only the size can be the reason
    // for the refusal.
    write(dir.filePath(QStringLiteral("big.html")), big);
    EXPECT_FALSE(guard.acceptNavigationRequest(QUrl::fromLocalFile(dir.filePath(QStringLiteral("big.html"))),
                                               T::NavigationTypeLinkClicked, false));

    // The first address is the one asked for, the second the one being shown. They count as the
    // same document when they differ at most in the fragment and the first has one; a bare "#" is
    // enough. The same address without a fragment doesn't count, and neither does another path.
    EXPECT_TRUE(UntrustedNavigationGuard::sameDocument(QUrl(QStringLiteral("ostrel-preview://t/a.html#x")),
                                                       QUrl(QStringLiteral("ostrel-preview://t/a.html"))));
    EXPECT_TRUE(UntrustedNavigationGuard::sameDocument(QUrl(QStringLiteral("ostrel-preview://t/a.html#")),
                                                       QUrl(QStringLiteral("ostrel-preview://t/a.html#y"))));
    EXPECT_FALSE(UntrustedNavigationGuard::sameDocument(QUrl(QStringLiteral("ostrel-preview://t/a.html")),
                                                        QUrl(QStringLiteral("ostrel-preview://t/a.html"))));
    EXPECT_FALSE(UntrustedNavigationGuard::sameDocument(QUrl(QStringLiteral("ostrel-preview://t/b.html#x")),
                                                        QUrl(QStringLiteral("ostrel-preview://t/a.html"))));
}

TEST(PreviewScheme, ServesOnlyTheFolderOfThePreview) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("f"));
    QDir().mkpath(folder);
    write(folder + QStringLiteral("/a.html"), "<p>a</p>");
    write(dir.filePath(QStringLiteral("secret.txt")), "secret");
    // The link itself lies inside the folder and its target outside, so checking only the
    // requested path would let it through.
    QFile::link(dir.filePath(QStringLiteral("secret.txt")), folder + QStringLiteral("/link.txt"));
    OfflineWeb::PreviewContent content;
    // The folder is given in canonical form, with links in the temporary path resolved, and the
    // answers below are compared against that form.
    content.folder = QFileInfo(folder).canonicalFilePath();
    content.mainPath = QStringLiteral("/a.html");
    // The token takes the host's place in the address, so content is found by token first and by
    // path second.
    const QString token = OfflineWeb::registerContent(content);
    const auto file = [&](const QString& path) {
        return OfflineWeb::fileForUrl(QUrl(QStringLiteral("ostrel-preview://%1%2").arg(token, path)));
    };
    EXPECT_EQ(file(QStringLiteral("/a.html")), content.folder + QStringLiteral("/a.html"));
    EXPECT_EQ(file(QStringLiteral("/../secret.txt")), QString());
    // The same step upwards as before, with its dots percent-encoded.
    EXPECT_EQ(file(QStringLiteral("/%2E%2E/secret.txt")), QString());
    EXPECT_EQ(file(QStringLiteral("/link.txt")), QString()) << "a link that leaves the folder";
    EXPECT_EQ(file(QStringLiteral("/missing.html")), QString());
    // After the release the token means nothing any more, so even the page that was found before
    // gives an empty path.
    OfflineWeb::releaseContent(token);
    EXPECT_EQ(file(QStringLiteral("/a.html")), QString());
}

} // namespace
} // namespace ostrel
