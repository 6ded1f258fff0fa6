// Entry point. The main window is not built yet: for now the program reports where the default library
// lives and exits.
#include "platform/Allocator.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTextStream>

int main(int argc, char** argv) {
    ostrel::keepFreedMemoryForReuse();
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Ostrel"));
    QCoreApplication::setApplicationName(QStringLiteral("Ostrel"));
    const QString library =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Ostrel/DefaultLibrary");
    QTextStream(stdout) << "Ostrel is built, but its window is not there yet.\n"
                        << "The default library will live in " << library << "\n";
    return 0;
}
