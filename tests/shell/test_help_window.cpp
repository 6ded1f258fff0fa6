/*
 * Runs the help window through its network check and into one of two ends: the bundled guide on
 * screen, or a refusal. ShownHelp builds and shows a window and waits until it has settled, so
 * that most of the web engine tests start from a known state. Loads and searches finish on later
 * turns of the event loop, so the tests connect a QSignalSpy before the action and then wait on it
 * with a time limit. The request interceptor is also tested by itself against a real local server,
 * and the last test runs the window with no web engine.
 */
#include "shell/HelpWindow.h"
#include "offlineweb/OfflineWeb.h"

#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QWebEngineFindTextResult>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

// Compared for exact equality below, so an address with a fragment such as #keys would not count
// as this one.
const QUrl guideUrl(QStringLiteral("qrc:/ostrel/help/OstrelGuide.html"));

// A help window whose guide has finished loading (or was refused).
struct ShownHelp {
    HelpWindow window;
    explicit ShownHelp(HelpWindow::Options options = {}) : window(options) {
        // Both spies are connected before show(), because a signal sent during that call would
        // otherwise be missed and the waits below would run to their limits.
        QSignalSpy ready(&window, &HelpWindow::ready);
        QSignalSpy loaded(window.page(), &QWebEnginePage::loadFinished);
        window.show();
        // The state may have left Checking by the time show() returns, and then there is no signal
        // to wait for. EXPECT is used because googletest's fatal assertions cannot be used in a
        // constructor; the tests therefore check the state again themselves.
        if (window.state() == HelpWindow::State::Checking) EXPECT_TRUE(ready.wait(20000));
        if (window.state() == HelpWindow::State::Showing) {
            // The probe's own loadFinished may be in the spy already; wait for the guide's.
            while (window.page()->url() != guideUrl || loaded.isEmpty() || !loaded.last().at(0).toBool())
                if (!loaded.wait(20000)) break;
        }
    }
};

} // namespace

TEST(OfflineRequestInterceptor, NoRequestLeavesForTheNetwork) {
    QTcpServer server;
    // With no port given, the system picks a free one. A listening server matters: were nothing
    // there, the load would fail even with no block in place.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    const QUrl local(QStringLiteral("http://127.0.0.1:%1/page").arg(server.serverPort()));

    QWebEngineProfile profile;
    OfflineRequestInterceptor interceptor;
    profile.setUrlRequestInterceptor(&interceptor);
    {
        // The inner scope destroys the page before the profile, the order Qt WebEngine requires.
        QWebEnginePage page(&profile);
        QSignalSpy loaded(&page, &QWebEnginePage::loadFinished);
        page.load(local);
        ASSERT_TRUE(loaded.wait(20000));
        EXPECT_FALSE(loaded.last().at(0).toBool());
        EXPECT_EQ(interceptor.blockedCount(), 1);
        EXPECT_EQ(interceptor.lastBlocked(), local);
        // Here the timeout is the passing result: 200 ms go by and no connection arrives.
        EXPECT_FALSE(server.waitForNewConnection(200)) << "the server on this machine was reached";

        // The same page and interceptor now load an allowed address. The count staying at 1 shows
        // that allowed requests are not counted.
        page.load(guideUrl);
        ASSERT_TRUE(loaded.wait(20000));
        EXPECT_TRUE(loaded.last().at(0).toBool()) << "the bundled guide loads";
        EXPECT_EQ(interceptor.blockedCount(), 1);
    }

    // These are rules for requests, not for navigation: data: passes here but is refused as a link
    // target in NavigationStaysInsideTheBundledGuide. The localhost rows show that this machine
    // gets no exception.
    const std::pair<const char*, bool> cases[] = {
        {"qrc:/ostrel/help/OstrelGuide.html", true},
        {"data:text/plain,hi", true},
        {"https://example.org/", false},
        {"http://localhost/", false},
        {"ws://localhost/", false},
        {"ftp://example.org/", false},
        {"file:///etc/passwd", false},
    };
    for (const auto& [address, allowed] : cases)
        EXPECT_EQ(OfflineRequestInterceptor::isAllowed(QUrl(QString::fromLatin1(address))), allowed)
            << address;
}

TEST(HelpWindow, ShowsTheGuideOnlyAfterProvingTheNetworkBlock) {
    ShownHelp help;
    ASSERT_EQ(help.window.state(), HelpWindow::State::Showing);
    EXPECT_EQ(help.window.page()->url(), guideUrl);
    EXPECT_EQ(help.window.page()->title(), QStringLiteral("Ostrel Help"));
    EXPECT_EQ(help.window.windowTitle(), QStringLiteral("Ostrel Help"));
    EXPECT_EQ(help.window.size(), QSize(940, 760));
    // At least one, not exactly one, so further blocked requests do not fail the test.
    EXPECT_GE(help.window.interceptor()->blockedCount(), 1) << "the probe was blocked";
}

// Here the block is switched off through the options; the next test removes it after construction.
// Both must end in Refused.
TEST(HelpWindow, FailsClosedWithoutTheNetworkBlock) {
    ShownHelp help(HelpWindow::Options{.blockNetwork = false});
    EXPECT_EQ(help.window.state(), HelpWindow::State::Refused);
    EXPECT_FALSE(help.window.refusalText().isEmpty());
    EXPECT_NE(help.window.page()->url(), guideUrl) << "the guide must not load without the block";
}

TEST(HelpWindow, RefusesWhenTheProbeIsNotBlocked) {
    // The block is taken away after it was installed: the probe request is then not seen by the
    // interceptor, and the guide must not load.
    HelpWindow window;
    // This must come before show(), so the probe meets a profile without the interceptor.
    // ShownHelp cannot be used, as it shows the window in its constructor.
    window.page()->profile()->setUrlRequestInterceptor(nullptr);
    QSignalSpy ready(&window, &HelpWindow::ready);
    window.show();
    // The ready signal marks the end of the check, whatever its result: it is sent for a refusal
    // too.
    ASSERT_TRUE(ready.wait(30000));
    EXPECT_EQ(window.state(), HelpWindow::State::Refused);
    EXPECT_NE(window.page()->url(), guideUrl);
}

TEST(HelpWindow, NavigationStaysInsideTheBundledGuide) {
    ShownHelp help;
    ASSERT_EQ(help.window.state(), HelpWindow::State::Showing);
    BundledPage* page = help.window.page();
    // Two rows guard against a careless prefix match: "help/../icons" starts with the guide's
    // folder but resolves outside it, and "helpers" starts with "help" but is another folder.
    const std::pair<const char*, bool> cases[] = {
        {"qrc:/ostrel/help/OstrelGuide.html#keys", true},
        {"qrc:/ostrel/help/guide.css", true},
        {"qrc:/ostrel/icons/outline/x.svg", false},
        {"qrc:/ostrel/help/../icons/outline/x.svg", false},
        {"qrc:/ostrel/helpers/page.html", false},
        {"https://example.org/", false},
        {"file:///etc/passwd", false},
        {"data:text/html,<p>hi</p>", false},
        {"javascript:alert(1)", false},
    };
    // Calling the method directly tests the decision without starting a load. The count of
    // refusals is read after this loop, so whatever these calls add to it is already in the
    // baseline.
    for (const auto& [address, accepted] : cases)
        EXPECT_EQ(page->acceptNavigationRequest(QUrl(QString::fromLatin1(address)),
                                                QWebEnginePage::NavigationTypeLinkClicked, true),
                  accepted)
            << address;

    // A real navigation away is refused and the guide stays.
    const int refusedBefore = page->refusedNavigations();
    QSignalSpy loaded(page, &QWebEnginePage::loadFinished);
    page->load(QUrl(QStringLiteral("https://example.org/")));
    // The result is ignored on purpose: the wait just gives the navigation time to be handled, and
    // the checks below decide.
    loaded.wait(5000);
    EXPECT_GT(page->refusedNavigations(), refusedBefore);
    EXPECT_EQ(page->url(), guideUrl);
}

TEST(HelpWindow, FindBarOpensSearchesAndCloses) {
    ShownHelp help;
    ASSERT_EQ(help.window.state(), HelpWindow::State::Showing);
    help.window.activateWindow();
    QSignalSpy found(help.window.page(), &QWebEnginePage::findTextFinished);

    help.window.find(true); // empty query: nothing happens
    EXPECT_FALSE(found.wait(300));

    EXPECT_FALSE(help.window.findBarShown());
    help.window.openFind();
    EXPECT_TRUE(help.window.findBarShown());
    // Focus depends on the window becoming active, which the window system may do later, so it is
    // polled.
    EXPECT_TRUE(QTest::qWaitFor([&] { return help.window.findField()->hasFocus(); }, 2000));

    help.window.findField()->setText(QStringLiteral("library")); // search as you type
    ASSERT_TRUE(found.wait(10000));
    const auto first = found.last().at(0).value<QWebEngineFindTextResult>();
    EXPECT_GT(first.numberOfMatches(), 1);
    // Matches are numbered from 1. The two key presses below go from 1 to 2 and back to 1.
    EXPECT_EQ(first.activeMatch(), 1);

    QTest::keyClick(help.window.findField(), Qt::Key_Return); // next
    ASSERT_TRUE(found.wait(10000));
    EXPECT_EQ(found.last().at(0).value<QWebEngineFindTextResult>().activeMatch(), 2);

    QTest::keyClick(help.window.findField(), Qt::Key_Return, Qt::ShiftModifier); // previous
    ASSERT_TRUE(found.wait(10000));
    EXPECT_EQ(found.last().at(0).value<QWebEngineFindTextResult>().activeMatch(), 1);

    help.window.findField()->setText(QStringLiteral("LIBRARY")); // case is not told apart
    ASSERT_TRUE(found.wait(10000));
    EXPECT_EQ(found.last().at(0).value<QWebEngineFindTextResult>().numberOfMatches(),
              first.numberOfMatches());

    help.window.closeFind();
    EXPECT_FALSE(help.window.findBarShown());
    EXPECT_EQ(help.window.query(), QStringLiteral("LIBRARY")) << "the query is kept";
    help.window.find(true); // Ctrl+G still searches the kept query
    EXPECT_TRUE(found.wait(10000));
}

// Where the web engine cannot run (as root), the guide shows in a text browser: no web engine object
// exists, links within the guide work, every other address opens nothing, and find searches it.
TEST(HelpWindowWithoutWebEngine, ShowsTheGuideFollowsItsOwnLinksOnlyAndFinds) {
    HelpWindow window(HelpWindow::Options{.web = false});
    // A small window leaves the guide taller than the view, so there is room to scroll.
    window.resize(600, 400);
    window.show();
    // Nothing is waited for: without the web engine the guide is showing as soon as show()
    // returns.
    ASSERT_EQ(window.state(), HelpWindow::State::Showing);
    EXPECT_EQ(window.view(), nullptr);
    EXPECT_EQ(window.page(), nullptr);
    EXPECT_TRUE(window.findChildren<QWebEngineView*>().isEmpty());
    EXPECT_TRUE(window.findChildren<QWebEngineProfile*>().isEmpty());
    QTextBrowser* text = window.textView();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->source(), guideUrl);
    EXPECT_TRUE(text->toPlainText().contains(QStringLiteral("Your library")));

    // A section of the guide scrolls into view; a web address changes nothing.
    QScrollBar* scroll = text->verticalScrollBar();
    ASSERT_EQ(scroll->value(), 0);
    // Sending the signal directly stands for a click on a link and spares the test from finding
    // that link on screen.
    emit text->anchorClicked(QUrl(QStringLiteral("#privacy")));
    EXPECT_GT(scroll->value(), 0);
    // The position is above zero, so a jump back to the top would be noticed as well.
    const int at = scroll->value();
    emit text->anchorClicked(QUrl(QStringLiteral("https://example.com/")));
    emit text->anchorClicked(QUrl(QStringLiteral("file:///etc/passwd")));
    EXPECT_EQ(text->source(), guideUrl);
    EXPECT_EQ(scroll->value(), at);

    // Find: not case-sensitive, wraps past the end.
    window.openFind();
    window.findField()->setText(QStringLiteral("LIBRARY"));
    EXPECT_EQ(text->textCursor().selectedText().toLower(), QStringLiteral("library"));
    // From the end of the document there is nothing left to find going forward, so a match whose
    // position is before the end proves that the search wrapped.
    QTextCursor end(text->document());
    end.movePosition(QTextCursor::End);
    text->setTextCursor(end);
    window.find(true);
    EXPECT_EQ(text->textCursor().selectedText().toLower(), QStringLiteral("library"));
    EXPECT_LT(text->textCursor().position(), end.position());
}
