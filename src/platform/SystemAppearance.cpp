/*
 * Keeps two appearance flags in step with the desktop's settings portal. The constructor
 * subscribes to changes and sends two asynchronous reads; the replies and the later signals both
 * end in apply, which unwraps the value and hands it to the matching setter. The setters emit
 * changed only when a flag really flips, so a repeated answer causes no work.
 */
#include "platform/SystemAppearance.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace ostrel {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString interfaceNamespace = QStringLiteral("org.gnome.desktop.interface");

// The portal wraps values in one or two variants depending on its version.
QVariant unwrap(QVariant value) {
    // Each pass peels one layer and a plain value leaves the loop at once; the bound stops at
    // three layers however deep the nesting goes.
    for (int depth = 0; depth < 3; ++depth) {
        if (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
            value = qvariant_cast<QDBusVariant>(value).variant();
            continue;
        }
        // A value Qt hasn't decoded yet arrives as a QDBusArgument. It is opened only when it
        // holds a variant; other contents are returned undecoded.
        if (value.userType() == qMetaTypeId<QDBusArgument>()) {
            const auto argument = qvariant_cast<QDBusArgument>(value);
            if (argument.currentType() == QDBusArgument::VariantType) {
                QDBusVariant inner;
                argument >> inner;
                value = inner.variant();
                continue;
            }
        }
        break;
    }
    return value;
}

} // namespace

SystemAppearance::SystemAppearance(bool askPortal, QObject* parent) : QObject(parent) {
    if (!askPortal) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    // Subscribing comes before the reads, so a change made while they are under way isn't missed.
    bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                SLOT(settingChanged(QString, QString, QVariant)));
    read(appearanceNamespace, QStringLiteral("color-scheme"));
    read(interfaceNamespace, QStringLiteral("enable-animations"));
}

void SystemAppearance::setPrefersDark(bool dark) {
    if (prefersDark_ == dark) return;
    prefersDark_ = dark;
    emit changed();
}

void SystemAppearance::setReduceMotion(bool reduce) {
    if (reduceMotion_ == reduce) return;
    reduceMotion_ = reduce;
    emit changed();
}

void SystemAppearance::read(const QString& nameSpace, const QString& key) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, QStringLiteral("Read"));
    call << nameSpace << key;
    // The call gives up after 2000 ms. The watcher is a child of this object, so destroying the
    // object early also drops the pending answer.
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, nameSpace, key] {
        watcher->deleteLater();
        QDBusPendingReply<QVariant> reply = *watcher;
        if (reply.isError()) return; // no portal, or no such setting: keep the defaults
        apply(nameSpace, key, reply.value());
    });
}

void SystemAppearance::settingChanged(const QString& nameSpace, const QString& key, const QVariant& value) {
    apply(nameSpace, key, value);
}

void SystemAppearance::apply(const QString& nameSpace, const QString& key, const QVariant& value) {
    const QVariant plain = unwrap(value);
    if (nameSpace == appearanceNamespace && key == QLatin1String("color-scheme")) {
        bool ok = false;
        const uint scheme = plain.toUInt(&ok);
        // Only 1 selects dark: 0, 2 or a value that can't be read as a number sets light, even if
        // dark was set before.
        setPrefersDark(ok && scheme == 1);
    } else if (nameSpace == interfaceNamespace && key == QLatin1String("enable-animations")) {
        // Other types are ignored, because toBool gives false for a value it can't convert and
        // that would turn animations off.
        if (plain.typeId() == QMetaType::Bool) setReduceMotion(!plain.toBool());
    }
}

} // namespace ostrel
