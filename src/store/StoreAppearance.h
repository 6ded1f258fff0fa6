#pragma once

#include <QString>

#include <optional>
#include <vector>

class QSettings;

namespace ostrel {

class LibraryStore;

enum class ColorScheme { light, dark };

struct ColorPreset {
    QString name;
    QString hex;
};

namespace AppearancePrefs {

const std::vector<ColorPreset>& accentPresets();
const std::vector<ColorPreset>& lightBackgrounds();
std::optional<ColorScheme> loadScheme(QSettings& prefs);
void storeScheme(std::optional<ColorScheme> scheme, QSettings& prefs);

} // namespace AppearancePrefs

// The appearance preferences (accent, light background, canvas background, forced scheme), kept in
// the preferences as they change. Owned by the store and reached through `LibraryStore::appearance()`;
// main thread only.
class Appearance {
public:
    explicit Appearance(LibraryStore& store) : s_(store) {}
    Appearance(const Appearance&) = delete;
    Appearance& operator=(const Appearance&) = delete;

    void setAccentHex(std::optional<QString> hex);
    void setLightBackgroundHex(std::optional<QString> hex);
    void setCanvasBackground(QString background);
    void setForcedScheme(std::optional<ColorScheme> scheme);
    void resetThemeToDefaults();

private:
    friend class LibraryStore; // reads the preferences at start-up
    void loadAppearance();

    LibraryStore& s_;
};

} // namespace ostrel
