/*
 * Holds the theme choices (accent, light background, canvas background, forced scheme) in memory
 * and mirrors them in QSettings. The constructor reads the stored values, fills in defaults and
 * moves a former default background to the current one a single time. After that each setter
 * updates the member, signals the change and then writes the setting, so listeners should read the
 * object and not the settings.
 */
#include "store/StoreAppearance.h"

#include <QSettings>

namespace ostrel {

namespace {

const QString accentKey = QStringLiteral("accentHex");
const QString backgroundKey = QStringLiteral("lightBackgroundHex");
const QString movedKey = QStringLiteral("defaultBackgroundMoved1");
const QString canvasKey = QStringLiteral("canvasBackground");
const QString schemeKey = QStringLiteral("forcedScheme");
const QString defaultAccent = QStringLiteral("6366F1");
const QString defaultBackground = QStringLiteral("F4F6F9");
const QString formerDefaultBackground = QStringLiteral("FBFAF8");

// A value of another type counts as absent, so callers fall back to their default instead of using
// a converted number or list.
std::optional<QString> stringValue(QSettings& prefs, const QString& key) {
    QVariant value = prefs.value(key);
    if (value.typeId() != QMetaType::QString) return std::nullopt;
    return value.toString();
}

} // namespace

const std::vector<ColorPreset>& AppearancePrefs::accentPresets() {
    static const std::vector<ColorPreset> presets{
        {QStringLiteral("Blue"), QStringLiteral("4285F4")},
        {QStringLiteral("Indigo"), QStringLiteral("6366F1")},
        {QStringLiteral("Violet"), QStringLiteral("8B5CF6")},
        {QStringLiteral("Teal"), QStringLiteral("14B8A6")},
        {QStringLiteral("Emerald"), QStringLiteral("22C55E")},
        {QStringLiteral("Amber"), QStringLiteral("F59E0B")},
        {QStringLiteral("Rose"), QStringLiteral("F43F5E")},
        {QStringLiteral("Slate"), QStringLiteral("64748B")},
    };
    return presets;
}

const std::vector<ColorPreset>& AppearancePrefs::lightBackgrounds() {
    static const std::vector<ColorPreset> presets{
        {QStringLiteral("White"), QStringLiteral("FFFFFF")},
        {QStringLiteral("Cool White"), QStringLiteral("F4F6F9")},
        {QStringLiteral("Off-white"), QStringLiteral("FBFAF8")},
        {QStringLiteral("Cream"), QStringLiteral("F5EFE1")},
        {QStringLiteral("Blush"), QStringLiteral("FBECEF")},
        {QStringLiteral("Mint"), QStringLiteral("E9F3EC")},
        {QStringLiteral("Sky"), QStringLiteral("E9F1FC")},
        {QStringLiteral("Lavender"), QStringLiteral("EFEDFB")},
        {QStringLiteral("Sand"), QStringLiteral("F2F0EA")},
    };
    return presets;
}

// An absent key or any other text gives no forced scheme. An empty optional compares unequal to
// both words, so no separate check is needed.
std::optional<ColorScheme> AppearancePrefs::loadScheme(QSettings& prefs) {
    std::optional<QString> text = stringValue(prefs, schemeKey);
    if (text == QLatin1String("light")) return ColorScheme::light;
    if (text == QLatin1String("dark")) return ColorScheme::dark;
    return std::nullopt;
}

// No scheme is stored as a missing key, which loadScheme reads back as no scheme.
void AppearancePrefs::storeScheme(std::optional<ColorScheme> scheme, QSettings& prefs) {
    if (!scheme)
        prefs.remove(schemeKey);
    else
        prefs.setValue(schemeKey,
                       *scheme == ColorScheme::light ? QStringLiteral("light") : QStringLiteral("dark"));
}

// The settings object is held by reference and must outlive this one, since the setters write
// through it.
Appearance::Appearance(QSettings& prefs) : prefs_(prefs) {
    canvasBackground_ = stringValue(prefs_, canvasKey).value_or(QStringLiteral("dots"));
    accentHex_ = stringValue(prefs_, accentKey).value_or(defaultAccent);
    QString background = stringValue(prefs_, backgroundKey).value_or(defaultBackground);
    // The flag is accepted as a bool or as the text "true", because QSettings may return a stored
    // bool as a string, as its INI format does.
    const QVariant moved = prefs_.value(movedKey);
    const bool alreadyMoved =
        moved.toString() == QLatin1String("true") || (moved.typeId() == QMetaType::Bool && moved.toBool());
    if (!alreadyMoved) {
        // A stored FBFAF8 becomes F4F6F9 and is written back; other backgrounds stay as they are.
        if (background == formerDefaultBackground) {
            background = defaultBackground;
            prefs_.setValue(backgroundKey, background);
        }
        // Set even when nothing was moved. Otherwise a user who later picks Off-white, which is
        // also FBFAF8, would lose that choice at the next start.
        prefs_.setValue(movedKey, true);
    }
    lightBackgroundHex_ = background;
    forcedScheme_ = AppearancePrefs::loadScheme(prefs_);
}

void Appearance::setAccentHex(std::optional<QString> hex) {
    accentHex_ = hex;
    emit changed();
    if (hex)
        prefs_.setValue(accentKey, *hex);
    else
        prefs_.remove(accentKey);
}

void Appearance::setLightBackgroundHex(std::optional<QString> hex) {
    lightBackgroundHex_ = hex;
    emit changed();
    if (hex)
        prefs_.setValue(backgroundKey, *hex);
    else
        prefs_.remove(backgroundKey);
}

void Appearance::setCanvasBackground(QString background) {
    canvasBackground_ = background;
    emit changed();
    prefs_.setValue(canvasKey, background);
}

void Appearance::setForcedScheme(std::optional<ColorScheme> scheme) {
    forcedScheme_ = scheme;
    emit changed();
    AppearancePrefs::storeScheme(scheme, prefs_);
}

// Goes through the setters, so changed() is emitted three times, and a listener to the first still
// sees the old background and scheme. The default colours are stored as explicit values, while the
// scheme's key is removed. The canvas background is left alone.
void Appearance::resetThemeToDefaults() {
    setAccentHex(defaultAccent);
    setLightBackgroundHex(defaultBackground);
    setForcedScheme(std::nullopt);
}

} // namespace ostrel
