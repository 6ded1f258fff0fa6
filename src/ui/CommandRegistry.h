#pragma once

#include <QHash>
#include <QKeySequence>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

namespace ostrel {

// A command as the window declares it before any subsystem provides it: the text its menu item shows,
// its shortcut, and whether it needs a writable library.
struct CommandSpec {
    QString id;
    QString text;
    QKeySequence shortcut;
    bool needsWritable = false; // disabled while the library is view-only
    bool checkable = false;     // a toggle with a check mark

    bool operator==(const CommandSpec&) const = default;
};

// What the subsystem that provides a command installs for it. Only `run` is required.
struct CommandHandler {
    // `argument` is what the item passes: a rating, a recent library's path, a board command; else
    // invalid.
    std::function<void(const QVariant& argument)> run;
    // Empty: enabled whenever installed (and writable when the spec needs it).
    std::function<bool()> enabled;
    // The check mark of a checkable command.
    std::function<bool()> checked;
    // The title as it reads now, for items whose title follows state; empty: the declared text.
    std::function<QString()> text;
};

// The application's commands by id. The window declares every command its menus and bars show (text,
// shortcut, writability); each subsystem's install step then provides the handlers and enabled states
// of its own commands. A declared command nobody installed stays disabled, never a stand-in that
// pretends; installing an id nobody declared is refused. Readers (menus, bars) ask for the state again
// whenever the published state they watch changes. Main thread.
class CommandRegistry : public QObject {
    Q_OBJECT
public:
    explicit CommandRegistry(QObject* parent = nullptr);

    // False (and nothing changes) for an empty id or one declared before.
    bool declare(CommandSpec spec);
    // False, with one log line, for an id nobody declared, one installed before, or a handler without
    // `run`.
    bool install(const QString& id, CommandHandler handler);
    bool install(const QString& id, std::function<void()> run, std::function<bool()> enabled = {});
    // The view-only gate of commands that need a writable library; until set, every library counts as
    // writable.
    void setWritable(std::function<bool()> writable);

    // Declared ids in declaration order.
    const QStringList& ids() const { return order_; }
    bool isDeclared(const QString& id) const { return commands_.contains(id); }
    // The declaration, or null for an unknown id.
    const CommandSpec* spec(const QString& id) const;
    bool isInstalled(const QString& id) const;
    // Installed, writable when its spec needs it, and its own enabled state says yes.
    bool isEnabled(const QString& id) const;
    bool isChecked(const QString& id) const;
    // The title as it reads now; empty for an unknown id.
    QString text(const QString& id) const;

    // Runs the command when it is enabled; false otherwise (unknown, not installed or disabled).
    bool trigger(const QString& id, const QVariant& argument = {});
    // Runs an installed command whatever its enabled state, for callers that report a refusal
    // themselves (the global screenshot shortcut shows why a view-only library takes nothing).
    bool invoke(const QString& id, const QVariant& argument = {});

signals:
    // A command was installed: its enabled state may have changed.
    void installed(const QString& id);

private:
    struct Entry {
        CommandSpec spec;
        CommandHandler handler;
    };
    const Entry* find(const QString& id) const;

    QHash<QString, Entry> commands_;
    QStringList order_;
    std::function<bool()> writable_;
};

} // namespace ostrel
