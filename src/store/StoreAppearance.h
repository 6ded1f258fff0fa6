#pragma once

#include "store/StoreStates.h"

#include <QObject>
#include <QString>

#include <optional>
#include <vector>

class QSettings;

namespace ostrel {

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

// The appearance preferences (accent, light background, canvas background, forced scheme): read from
// the preferences when made, kept there as they change. Owned by the store and reached through
// `LibraryStore::appearance()`; the store publishes its values under its own getters and relays
// `changed` as `appearanceChanged`. Main thread only.
class Appearance : public QObject {
    Q_OBJECT
public:
    // Reads the initial values without writing them back; the one write is the move of the former
    // default background, done at most once per user account.
    explicit Appearance(QSettings& prefs);
    Appearance(const Appearance&) = delete;
    Appearance& operator=(const Appearance&) = delete;

    const std::optional<QString>& accentHex() const { return accentHex_; }
    const std::optional<QString>& lightBackgroundHex() const { return lightBackgroundHex_; }
    const QString& canvasBackground() const { return canvasBackground_; }
    std::optional<ColorScheme> forcedScheme() const { return forcedScheme_; }

    void setAccentHex(std::optional<QString> hex);
    void setLightBackgroundHex(std::optional<QString> hex);
    void setCanvasBackground(QString background);
    void setForcedScheme(std::optional<ColorScheme> scheme);
    void resetThemeToDefaults();

signals:
    void changed();

private:
    QSettings& prefs_;
    std::optional<QString> accentHex_;
    std::optional<QString> lightBackgroundHex_;
    QString canvasBackground_;
    std::optional<ColorScheme> forcedScheme_;
};

} // namespace ostrel
