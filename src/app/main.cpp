// Entry point. The main window is not built yet: for now the program opens (creating it on first run)
// the default library, reports what it holds, and exits, releasing the library's lock.
#include "lifecycle/LibrarySession.h"
#include "platform/Allocator.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTextStream>

#include <exception>

int main(int argc, char** argv) {
    ostrel::keepFreedMemoryForReuse();
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Ostrel"));
    QCoreApplication::setApplicationName(QStringLiteral("Ostrel"));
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
