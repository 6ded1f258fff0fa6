// The program itself on the launches that ask before any window shows: the default library present
// only as item files (its catalog missing), a remembered library that no longer exists or lies on a
// removable drive that isn't connected, and the unavailable-library alert behind them. Each question
// must come up as a real dialog and hold the launch until it is answered (OSTREL_TEST_ANSWERS clicks its
// buttons); nothing may crash once main returns. Also: --version, --help and unknown options need no
// display, and Help opened as root leaves the program running and quitting cleanly.
#include "catalog/LibraryLock.h"
#include "support/FakeDrives.h"
#include "support/QtPrinters.h"
#include "support/TestHome.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#ifdef OSTREL_APP_PATH

namespace {

struct ProgramRun {
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QStringList questions; // the messages of the alerts shown, in order
    bool painted = false;
    QString errors;
};

class LaunchProgram : public ::testing::Test {
protected:
    QTemporaryDir home;

    QString defaultLibrary() const {
        return home.filePath(QStringLiteral(".local/share/Ostrel/DefaultLibrary"));
    }

    static void writeFile(const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    void remember(const QString& library) {
        writeFile(home.filePath(QStringLiteral(".config/Ostrel/Ostrel.conf")),
                  "[General]\ncurrentLibraryPath=" + library.toUtf8() + "\n");
    }

    QProcessEnvironment environment() const {
        return ostrel::test::programEnvironment(home.path(), {"OSTREL_TEST_ANSWERS", "OSTREL_TEST_COMMANDS",
                                                              // The program must cope with Chromium as a user
                                                              // would start it.
                                                              "QTWEBENGINE_DISABLE_SANDBOX",
                                                              "QTWEBENGINE_CHROMIUM_FLAGS"});
    }

    ProgramRun run(const QStringList& answers, QProcessEnvironment env = {}) {
        if (env.isEmpty()) env = environment();
        env.insert(QStringLiteral("OSTREL_TEST_ANSWERS"), answers.join(u'|'));
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(OSTREL_APP_PATH), {QStringLiteral("--quit-after-first-paint")});
        ProgramRun result;
        if (!program.waitForFinished(60000)) {
            program.kill();
            program.waitForFinished();
            result.errors = QStringLiteral("did not end");
            return result;
        }
        result.exitCode = program.exitCode();
        result.status = program.exitStatus();
        for (const QByteArray& line : program.readAllStandardOutput().split('\n')) {
            if (line.startsWith("question: ")) result.questions.append(QString::fromUtf8(line.mid(10)));
            if (line.startsWith("first-paint ")) result.painted = true;
        }
        result.errors = QString::fromUtf8(program.readAllStandardError());
        return result;
    }

    bool lockReleased(const QString& library) const {
        const auto lock = ostrel::LibraryLock::read(library);
        return lock && lock->released;
    }
};

const QString missingCatalog = QStringLiteral("This library’s database is missing");
const QString notFound = QStringLiteral("Library not found");

} // namespace

// Every launch question, answered through the dialog's buttons: the answer decides whether the window
// opens, and the program ends normally either way.
TEST_F(LaunchProgram, EachLaunchQuestionIsShownAndItsAnswerIsFollowed) {
    struct Case {
        const char* name;
        bool rememberMissing; // a remembered library that no longer exists
        QStringList answers;
        QStringList questions; // expected, in order
        bool painted;
        int exitCode;
    };
    const QString gone = home.filePath(QStringLiteral("Gone Library"));
    const std::vector<Case> cases = {
        {"missing catalog, rebuild",
         false,
         {QStringLiteral("Rebuild Library from Files")},
         {missingCatalog},
         true,
         0},
        {"missing catalog, open anyway", false, {QStringLiteral("Open Anyway")}, {missingCatalog}, true, 0},
        {"missing catalog, cancel then quit",
         false,
         {QStringLiteral("Cancel"), QStringLiteral("Quit")},
         {missingCatalog, missingCatalog},
         false,
         1},
        {"missing catalog, cancel, try again, open anyway",
         false,
         {QStringLiteral("Cancel"), QStringLiteral("Try Again"), QStringLiteral("Open Anyway")},
         {missingCatalog, missingCatalog, missingCatalog},
         true,
         0},
        {"library not found, open default",
         true,
         {QStringLiteral("Open Default Library")},
         {notFound},
         true,
         0},
        {"library not found, quit", true, {QStringLiteral("Quit")}, {notFound}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(home.path()).removeRecursively();
        QDir().mkpath(home.path());
        if (c.rememberMissing) {
            remember(gone);
        } else {
            // The default library as a sync would leave it: an item's files, no catalog yet.
            writeFile(defaultLibrary() + QStringLiteral("/assets/A1/metadata.json"), "{}");
        }
        const ProgramRun result = run(c.answers);
        EXPECT_EQ(result.status, QProcess::NormalExit) << result.errors.toStdString();
        EXPECT_EQ(result.exitCode, c.exitCode) << result.errors.toStdString();
        EXPECT_EQ(result.questions, c.questions) << result.errors.toStdString();
        EXPECT_EQ(result.painted, c.painted) << result.errors.toStdString();
        if (c.painted) {
            EXPECT_TRUE(QFile::exists(defaultLibrary() + QStringLiteral("/library.sqlite")));
            EXPECT_TRUE(lockReleased(defaultLibrary()));
        }
    }
}

// Without an answer the question stays up: the launch neither opens a library nor ends.
TEST_F(LaunchProgram, AnUnansweredQuestionHoldsTheLaunch) {
    remember(home.filePath(QStringLiteral("Gone Library")));
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("OSTREL_TEST_ANSWERS"), QString());
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(OSTREL_APP_PATH), {QStringLiteral("--quit-after-first-paint")});
    ASSERT_TRUE(program.waitForStarted(10000));
    QByteArray out;
    while (!out.contains("question: Library not found") && program.waitForReadyRead(30000))
        out += program.readAllStandardOutput();
    ASSERT_TRUE(out.contains("question: Library not found")) << program.readAllStandardError().data();
    EXPECT_FALSE(program.waitForFinished(2000)) << program.readAllStandardError().data();
    EXPECT_FALSE(QDir(defaultLibrary()).exists());
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
}

// --version, --help and an unknown option answer without a display (no platform plugin can start
// here) and with one: an unknown option prints the usage on standard error and exits with 2.
TEST_F(LaunchProgram, OptionsAreAnsweredWithoutADisplay) {
    struct Case {
        QStringList arguments;
        bool display;
        int exitCode;
        const char* out; // what standard output starts with
        const char* err; // what standard error holds
    };
    const Case cases[] = {
        {{"--version"}, false, 0, "Ostrel ", ""},
        {{"--help"}, false, 0, "Usage: ostrel", ""},
        {{"-reverse", "--version"}, false, 0, "Ostrel ", ""}, // Qt's own options are Qt's
        {{"--bogus"}, false, 2, "", "unknown option --bogus\n\nUsage: ostrel"},
        {{"--bogus"}, true, 2, "", "unknown option --bogus"},
        {{"--version", "-x"}, false, 2, "", "unknown option -x"},
        {{"--style=fusion", "--help"}, false, 0, "Usage: ostrel", ""},
        {{"--reverse=1"}, false, 2, "", "unknown option --reverse=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString() + (c.display ? " (offscreen)" : " (no display)"));
        QProcessEnvironment env = environment();
        if (!c.display) {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            env.remove(QStringLiteral("DISPLAY"));
            env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        }
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(OSTREL_APP_PATH), c.arguments);
        ASSERT_TRUE(program.waitForFinished(20000));
        const QByteArray out = program.readAllStandardOutput();
        const QByteArray err = program.readAllStandardError();
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << err.data();
        EXPECT_EQ(program.exitCode(), c.exitCode) << err.data();
        EXPECT_TRUE(out.startsWith(c.out)) << out.data();
        EXPECT_TRUE(err.contains(c.err)) << err.data();
        EXPECT_FALSE(QDir(defaultLibrary()).exists()); // nothing opened
    }
}

// A remembered library on a removable drive that isn't connected: the program asks with the
// unavailable-library alert and writes nothing anywhere, whether the drive's mount point is gone or
// left empty; with the drive mounted it opens the library. The drives' folders and the mount table are
// the test's own (OSTREL_TEST_DRIVE_ROOT, OSTREL_TEST_MOUNTINFO).
TEST_F(LaunchProgram, ALibraryOnADriveThatIsNotConnectedIsAskedAboutAndNeverMade) {
    const QString system = home.filePath(QStringLiteral("system"));
    const QString table = home.filePath(QStringLiteral("mountinfo"));
    struct Case {
        const char* library;
        const char* mountPoint;
        bool mountPointLeft;
        bool mounted;
    };
    const Case cases[] = {
        {"/mnt/drive", "/mnt/drive", false, false},
        {"/mnt/drive", "/mnt/drive", true, false},
        {"/mnt/drive/Libraries/Main", "/mnt/drive", true, false},
        {"/media/user/Drive", "/media/user/Drive", false, false},
        {"/run/media/user/Drive/Library", "/run/media/user/Drive", true, false},
        {"/mnt/drive/Libraries/Main", "/mnt/drive", true, true},
    };
    for (const Case& c : cases) {
        const QString library = system + QLatin1String(c.library);
        const char* state = c.mounted ? ", mounted" : c.mountPointLeft ? ", empty mount point" : "";
        SCOPED_TRACE(library.toStdString() + state);
        QDir(home.path()).removeRecursively();
        QDir().mkpath(home.path());
        for (const char* parent : {"/mnt", "/media/user", "/run/media/user"})
            QDir().mkpath(system + QLatin1String(parent));
        if (c.mountPointLeft) QDir().mkpath(system + QLatin1String(c.mountPoint));
        if (c.mounted) writeFile(library + QStringLiteral("/assets/.keep"), {}); // the drive's library
        ostrel::test::writeMountInfo(table, c.mounted ? QStringList{system + QLatin1String(c.mountPoint)}
                                                      : QStringList{});
        remember(library);
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("OSTREL_TEST_DRIVE_ROOT"), system);
        env.insert(QStringLiteral("OSTREL_TEST_MOUNTINFO"), table);
        const QStringList before = ostrel::test::entriesBelow(system);
        const ProgramRun result = run({QStringLiteral("Try Again"), QStringLiteral("Quit")}, env);
        EXPECT_EQ(result.status, QProcess::NormalExit) << result.errors.toStdString();
        if (c.mounted) {
            EXPECT_EQ(result.exitCode, 0) << result.errors.toStdString();
            EXPECT_TRUE(result.questions.isEmpty()) << result.questions.join(u'\n').toStdString();
            EXPECT_TRUE(result.painted);
            EXPECT_TRUE(QFile::exists(library + QStringLiteral("/library.sqlite")));
            EXPECT_TRUE(lockReleased(library));
            continue;
        }
        EXPECT_EQ(result.exitCode, 1) << result.errors.toStdString();
        EXPECT_EQ(result.questions, QStringList(2, QStringLiteral("Can’t open your library")))
            << result.errors.toStdString();
        EXPECT_FALSE(result.painted);
        EXPECT_EQ(ostrel::test::entriesBelow(system), before);
        EXPECT_FALSE(QDir(defaultLibrary()).exists());
    }
}

// As root Chromium refuses to start and takes the process with it: Help must open without it, the
// program must live on and quit through its sequence.
TEST_F(LaunchProgram, HelpAsRootOpensWithoutTheWebEngineAndTheProgramQuitsCleanly) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root cannot start the web engine";
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("OSTREL_TEST_COMMANDS"), QStringLiteral("showHelp"));
    const ProgramRun result = run({}, env);
    EXPECT_EQ(result.status, QProcess::NormalExit) << result.errors.toStdString();
    EXPECT_EQ(result.exitCode, 0) << result.errors.toStdString();
    EXPECT_TRUE(result.painted);
    EXPECT_EQ(result.errors.count(QStringLiteral("help shown without the web engine")), 1)
        << result.errors.toStdString();
    EXPECT_TRUE(lockReleased(defaultLibrary()));
}

#endif
