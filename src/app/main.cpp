// Entry point. The main window is not built yet: for now the program opens (creating it on first run)
// the default library, reports what it holds, and exits, releasing the library's lock.
#include "lifecycle/LibrarySession.h"
#include "platform/Allocator.h"
#include "platform/Log.h"
#include "shell/SingleInstanceGuard.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QStandardPaths>
#include <QTextStream>

#include <exception>

int main(int argc, char** argv) {
    ostrel::keepFreedMemoryForReuse();
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Ostrel"));
    QCoreApplication::setApplicationName(QStringLiteral("Ostrel"));
    // A second copy brings the running one forward and ends here, before it opens a library, reads or
    // writes the library lock or takes a port. The guard lives until main returns: it holds the lock.
    ostrel::SingleInstanceGuard guard(QStringLiteral("com.ostrel"));
    const auto outcome = guard.claim();
    if (outcome == ostrel::SingleInstanceGuard::Outcome::HandedOver ||
        outcome == ostrel::SingleInstanceGuard::Outcome::OwnerUnreachable)
        return 0;
    // Ties the windows to data/ostrel.desktop (the Wayland app id, the taskbar entry and its icon).
    QGuiApplication::setDesktopFileName(QStringLiteral("ostrel"));
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/ostrel/app/ostrel.svg")));
    const QString library = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                            QStringLiteral("/Ostrel/DefaultLibrary");
    QTextStream out(stdout);
    out << "Ostrel is built, but its window is not there yet.\n";
    try {
        const std::shared_ptr<ostrel::LibrarySession> session = ostrel::LibrarySession::open(library);
        ostrel::LibraryDatabase& db = session->db();
        const qint64 items = db.dbQueue().read([](ostrel::sql::Connection& c) {
            return c.scalarInt(QStringLiteral("SELECT count(*) FROM asset")).value_or(0);
        });
        const bool writable = db.access() == ostrel::LibraryDatabase::Access::writable;
        out << "Default library: " << library << " (" << items << " items, "
            << (writable ? "writable" : "view-only") << ")\n";
    } catch (const std::exception& e) {
        ostrel::logLine(
            QStringLiteral("couldn’t open the library at %1: %2").arg(library, QString::fromUtf8(e.what())));
        return 1;
    }
    return 0;
}
