/*
 * Lists the desktop applications for a file and starts one of them through GIO. The type is taken
 * from the file's name and decides which applications are looked up; the id in a listed App is
 * what launch resolves again later. Both ways of launching end in launchInfo, which logs a failure
 * and returns false.
 */
#include "previews/OpenWith.h"

#include "platform/Log.h"

#include <QFileInfo>
#include <QMimeDatabase>

// GIO names struct fields "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#pragma pop_macro("signals")

#include <algorithm>

namespace ostrel::OpenWith {

namespace {

bool launchInfo(GAppInfo* info, const QString& path) {
    if (!info) return false;
    GFile* file = g_file_new_for_path(QFile::encodeName(path).constData());
    GList* files = g_list_append(nullptr, file);
    GError* error = nullptr;
    const bool ok = g_app_info_launch(info, files, nullptr, &error);
    if (!ok) {
        logLine(QStringLiteral("opening %1 with %2 failed: %3")
                      .arg(path, QString::fromUtf8(g_app_info_get_id(info) ? g_app_info_get_id(info) : ""),
                           QString::fromUtf8(error ? error->message : "unknown error")));
        g_clear_error(&error);
    }
    // Frees just the list nodes; the file reference they point to is released separately on the
    // next line.
    g_list_free(files);
    g_object_unref(file);
    return ok;
}

App appOf(GAppInfo* info) {
    const char* id = g_app_info_get_id(info);
    const char* name = g_app_info_get_display_name(info);
    return {QString::fromUtf8(id ? id : ""), QString::fromUtf8(name ? name : "")};
}

} // namespace

QString contentType(const QString& path) {
    // MatchExtension keeps the lookup to the name, so the file is not opened and need not exist.
    static const QMimeDatabase types;
    return types.mimeTypeForFile(QFileInfo(path).fileName(), QMimeDatabase::MatchExtension).name();
}

std::vector<App> apps(const QString& path) {
    const QByteArray type = contentType(path).toUtf8();
    std::vector<App> result;
    GAppInfo* fallback = g_app_info_get_default_for_type(type.constData(), FALSE);
    if (fallback) {
        result.push_back(appOf(fallback));
    }
    GList* all = g_app_info_get_all_for_type(type.constData());
    for (GList* node = all; node; node = node->next) {
        auto* info = static_cast<GAppInfo*>(node->data);
        if (fallback && g_app_info_equal(info, fallback)) continue;
        App app = appOf(info);
        // Entries without an id could not be launched by id later. Duplicates are those equal in
        // both id and name.
        if (app.id.isEmpty() || std::find(result.begin(), result.end(), app) != result.end()) continue;
        result.push_back(std::move(app));
    }
    // The list owns a reference to each entry; the results hold copied strings, so they outlive
    // it.
    g_list_free_full(all, g_object_unref);
    if (fallback) g_object_unref(fallback);
    return result;
}

bool launch(const QString& appId, const QString& path) {
    GDesktopAppInfo* info = g_desktop_app_info_new(appId.toUtf8().constData());
    if (!info) return false;
    const bool ok = launchInfo(G_APP_INFO(info), path);
    g_object_unref(info);
    return ok;
}

bool launchDesktopFile(const QString& desktopFile, const QString& path) {
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(QFile::encodeName(desktopFile).constData());
    if (!info) return false;
    const bool ok = launchInfo(G_APP_INFO(info), path);
    g_object_unref(info);
    return ok;
}

} // namespace ostrel::OpenWith
