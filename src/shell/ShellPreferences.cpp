/*
 * Reads and writes the shell's keys in the QSettings passed in, checking the stored type on
 * reading so that a foreign value yields the default.
 */
#include "shell/ShellPreferences.h"

#include <QSettings>

namespace ostrel::ShellPreferences {

namespace {
constexpr const char* sidebarKey = "ostrel.sidebarShown";
constexpr const char* captureKey = "ostrel.captureShortcutAnywhere";
constexpr const char* frameKey = "ostrel.windowFrame";
} // namespace

bool readBool(QSettings& prefs, const char* key, bool fallback) {
    const QVariant value = prefs.value(QLatin1String(key));
    // The type is checked because toBool() alone would turn a text such as "yes" into true.
    if (value.typeId() == QMetaType::Bool) return value.toBool();
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        // The match is exact: "True" or "1" gives the fallback.
        if (text == QLatin1String("true")) return true;
        if (text == QLatin1String("false")) return false;
    }
    return fallback;
}

bool sidebarShown(QSettings& prefs) {
    return readBool(prefs, sidebarKey, true);
}

void setSidebarShown(QSettings& prefs, bool shown) {
    prefs.setValue(QLatin1String(sidebarKey), shown);
}

bool captureAnywhere(QSettings& prefs) {
    return readBool(prefs, captureKey, true);
}

void setCaptureAnywhere(QSettings& prefs, bool anywhere) {
    prefs.setValue(QLatin1String(captureKey), anywhere);
}

QByteArray windowFrame(QSettings& prefs) {
    const QVariant value = prefs.value(QLatin1String(frameKey));
    // A value of another type counts as no kept frame, so the caller gets an empty array.
    return value.typeId() == QMetaType::QByteArray ? value.toByteArray() : QByteArray();
}

void setWindowFrame(QSettings& prefs, const QByteArray& frame) {
    prefs.setValue(QLatin1String(frameKey), frame);
}

} // namespace ostrel::ShellPreferences
