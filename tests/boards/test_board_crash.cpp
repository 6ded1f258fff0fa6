#include "BoardFixture.h"

#include "catalog/BoardSidecar.h"
#include "catalog/sql/Sqlite.h"
#include "store/StoreBoards.h"
#include "store/StoreCollections.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>
#include <cstdio>

namespace ostrel::test {
namespace {

const char* const childVariable = "OSTREL_BOARD_CRASH_LIBRARY";
constexpr int editSpacingMs = 650;

// The child half: edits the board of the library named in the environment until it is killed, printing
// each element id with the time after the store's operation returned. Skipped when run on its own.
TEST(BoardCrash, ChildEditsUntilKilled) {
    const QString library = qEnvironmentVariable(childVariable);
    if (library.isEmpty()) GTEST_SKIP() << "runs as the child of BoardCrash.KilledEditorLosesNothingItReported";
    StoreOptions options;
    options.libraryPath = library;
    LibraryStore store(options);
    ASSERT_NE(store.db(), nullptr);
    const QString board = store.folders().at(0).id;
    for (int i = 0;; ++i) {
        const QString id = store.boards().addElement(board, CanvasElementKind::note, i * 10, 0, 200, 120,
                                                     QString::number(i), {}, {});
        std::printf("%s %lld\n", qPrintable(id), static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
        std::fflush(stdout);
        QElapsedTimer wait;
        wait.start();
        while (wait.elapsed() < editSpacingMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

TEST(BoardCrash, KilledEditorLosesNothingItReported) {
    if (qEnvironmentVariableIsSet(childVariable)) GTEST_SKIP();
    QTemporaryDir dir;
    const QString library = dir.filePath(QStringLiteral("Library"));
    QString board;
    {
        StoreOptions options;
        options.libraryPath = library;
        options.settingsFile = dir.filePath(QStringLiteral("prefs.ini"));
        LibraryStore store(options);
        board = store.collections().addFolder(QStringLiteral("Board"), std::nullopt);
        ASSERT_FALSE(board.isEmpty());
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(childVariable), library);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=BoardCrash.ChildEditsUntilKilled")});
    ASSERT_TRUE(child.waitForStarted());
    QList<std::pair<QString, qint64>> reported;
    QByteArray pending;
    QElapsedTimer running;
    running.start();
    // A loaded machine may take a while to start the child; once it edits, six edits take about 4 s.
    while (running.elapsed() < 60000 && reported.size() < 6) {
        child.waitForReadyRead(100);
        pending += child.readAllStandardOutput();
        while (pending.contains('\n')) {
            const qsizetype end = pending.indexOf('\n');
            const QList<QByteArray> parts = pending.left(end).split(' ');
            pending.remove(0, end + 1);
            if (parts.size() == 2 && parts[0].size() == 36) reported.append({QString::fromLatin1(parts[0]), parts[1].toLongLong()});
        }
    }
    ::kill(child.processId(), SIGKILL);
    const qint64 killedAt = QDateTime::currentMSecsSinceEpoch();
    child.waitForFinished();
    ASSERT_GE(reported.size(), 3);

    sql::Connection catalog(library + QStringLiteral("/library.sqlite"), sql::OpenMode::ReadOnly);
    for (const auto& [id, at] : reported)
        EXPECT_EQ(catalog.scalarInt(QStringLiteral("SELECT COUNT(*) FROM canvasElement WHERE id = ?"), {id}), 1) << id.toStdString();
    // The board file is whole and holds every edit its delayed write had time for (0.5 s after the edit;
    // half a second more for the write on a loaded machine).
    for (const QString& name : QDir(library + QStringLiteral("/boards")).entryList(QDir::Files | QDir::Hidden))
        EXPECT_TRUE(name.endsWith(QLatin1String(".json"))) << "left behind: " << name.toStdString();
    const auto data = BoardSidecarFile::readBounded(*BoardSidecarFile::filePath(library, board));
    ASSERT_TRUE(data);
    const std::optional<BoardSidecar> file = BoardSidecarFile::decode(*data);
    ASSERT_TRUE(file);
    QSet<QString> inFile;
    for (const CanvasElement& e : file->elements)
        inFile.insert(e.id);
    for (const auto& [id, at] : reported)
        if (killedAt - at > 1000) EXPECT_TRUE(inFile.contains(id)) << id.toStdString();
}

} // namespace
} // namespace ostrel::test
