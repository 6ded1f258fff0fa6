/*
 * Keeps one entry per command id, filled in two steps: a declaration stores the spec with an empty
 * handler, and a later install puts the handler in, once. An entry whose handler has no `run`
 * counts as not installed. State is computed on each question by calling the installed functions,
 * so nothing here can go stale. The normal way to run a command goes through the enabled check and
 * then into the unchecked path.
 */
#include "ui/CommandRegistry.h"

#include "platform/Log.h"

namespace ostrel {

CommandRegistry::CommandRegistry(QObject* parent) : QObject(parent) {}

bool CommandRegistry::declare(CommandSpec spec) {
    if (spec.id.isEmpty() || commands_.contains(spec.id)) return false;
    order_.append(spec.id);
    // Copied first: the next line moves the spec away while the id is still needed as the key.
    const QString id = spec.id;
    commands_.insert(id, Entry{std::move(spec), {}});
    return true;
}

bool CommandRegistry::install(const QString& id, CommandHandler handler) {
    auto entry = commands_.find(id);
    if (entry == commands_.end()) {
        logLine(QStringLiteral("no command “%1” is declared; its handler is ignored").arg(id));
        return false;
    }
    if (entry->handler.run) {
        logLine(
            QStringLiteral("the command “%1” is installed already; the second handler is ignored").arg(id));
        return false;
    }
    if (!handler.run) {
        logLine(QStringLiteral("the command “%1” was installed without a handler").arg(id));
        return false;
    }
    entry->handler = std::move(handler);
    // Sent after the handler is stored, so a slot that asks for the state gets the new answer.
    emit installed(id);
    return true;
}

bool CommandRegistry::install(const QString& id, std::function<void()> run, std::function<bool()> enabled) {
    // An empty `run` has to be caught before the wrapping below: the lambda would make it look
    // present, pass the check in the other overload and throw once the command ran.
    if (!run) return install(id, CommandHandler{});
    return install(
        id, CommandHandler{[run = std::move(run)](const QVariant&) { run(); }, std::move(enabled), {}, {}});
}

void CommandRegistry::setWritable(std::function<bool()> writable) {
    writable_ = std::move(writable);
}

const CommandRegistry::Entry* CommandRegistry::find(const QString& id) const {
    auto entry = commands_.constFind(id);
    return entry == commands_.constEnd() ? nullptr : &*entry;
}

const CommandSpec* CommandRegistry::spec(const QString& id) const {
    const Entry* entry = find(id);
    return entry ? &entry->spec : nullptr;
}

bool CommandRegistry::isInstalled(const QString& id) const {
    const Entry* entry = find(id);
    return entry && entry->handler.run;
}

bool CommandRegistry::isEnabled(const QString& id) const {
    const Entry* entry = find(id);
    if (!entry || !entry->handler.run) return false;
    // The library gate comes first; when it refuses, the command's own `enabled` is not asked.
    if (entry->spec.needsWritable && writable_ && !writable_()) return false;
    return !entry->handler.enabled || entry->handler.enabled();
}

bool CommandRegistry::isChecked(const QString& id) const {
    const Entry* entry = find(id);
    return entry && entry->handler.checked && entry->handler.checked();
}

QString CommandRegistry::text(const QString& id) const {
    const Entry* entry = find(id);
    if (!entry) return {};
    return entry->handler.text ? entry->handler.text() : entry->spec.text;
}

bool CommandRegistry::trigger(const QString& id, const QVariant& argument) {
    // Asked again at this moment, so a menu item still drawn as enabled cannot run a command that
    // has since become disabled.
    if (!isEnabled(id)) return false;
    return invoke(id, argument);
}

bool CommandRegistry::invoke(const QString& id, const QVariant& argument) {
    const Entry* entry = find(id);
    if (!entry || !entry->handler.run) return false;
    // A copy: the handler may install commands, which may move the entry.
    const auto run = entry->handler.run;
    run(argument);
    return true;
}

} // namespace ostrel
