#include "mi_look.h"

#include <array>

namespace {
struct ModeEntry {
    MiBrightnessMode mode;
    QLatin1String name;
    const char* label;
};
const std::array<ModeEntry, 3> kModes{{
    {MiBrightnessMode::system, QLatin1String("system"), "기기 설정"},
    {MiBrightnessMode::light, QLatin1String("light"), "항상 밝게"},
    {MiBrightnessMode::dark, QLatin1String("dark"), "항상 어둡게"},
}};
const ModeEntry& entry(MiBrightnessMode mode) {
    return kModes.at(static_cast<std::size_t>(mode));
}

// The text under `key`, trimmed; absent and null read as empty. False when
// the value is of another type, which voids the whole stored look.
bool textAt(const QJsonObject& map, QLatin1String key, QString& out) {
    const QJsonValue value = map.value(key);
    if (value.isUndefined() || value.isNull()) {
        out.clear();
        return true;
    }
    if (!value.isString())
        return false;
    out = value.toString().trimmed();
    return true;
}
} // namespace

const QList<MiBrightnessMode>& miAllBrightnessModes() {
    static const QList<MiBrightnessMode> all{MiBrightnessMode::system, MiBrightnessMode::light, MiBrightnessMode::dark};
    return all;
}
QString miName(MiBrightnessMode mode) {
    return entry(mode).name;
}
QString miLabel(MiBrightnessMode mode) {
    return QString::fromUtf8(entry(mode).label);
}
MiBrightnessMode miBrightnessModeFromName(const QString& name) {
    const QString trimmed = name.trimmed();
    for (const auto& m : kModes)
        if (m.name == trimmed)
            return m.mode;
    return MiBrightnessMode::light;
}

MiLook MiLook::fromMap(const QJsonObject& map) {
    QString pack, accent, font, mode, lightMood, darkMood, textSize, textWeight;
    const bool allText =
        textAt(map, QLatin1String("theme_pack"), pack) && textAt(map, QLatin1String("accent"), accent) &&
        textAt(map, QLatin1String("font"), font) && textAt(map, QLatin1String("mode"), mode) &&
        textAt(map, QLatin1String("light_mood"), lightMood) && textAt(map, QLatin1String("dark_mood"), darkMood) &&
        textAt(map, QLatin1String("text_size"), textSize) && textAt(map, QLatin1String("text_weight"), textWeight);
    if (!allText)
        return MiLook{};

    MiLook look;
    look.themePack = MiThemePack::from(pack);
    look.accent = miAccentFromName(accent, MiAccent::coral);
    look.font = &MiFont::from(font);
    // A stored look without a usable mode is light, unlike the default look.
    look.mode = miBrightnessModeFromName(mode);
    // Moods are not checked against their slot's brightness.
    look.lightMood = miMoodFromName(lightMood, MiMood::cream);
    look.darkMood = miMoodFromName(darkMood, MiMood::dusk);
    look.reading = {miTextSizeFromName(textSize), miTextWeightFromName(textWeight)};
    return look;
}

MiLook MiLook::fromStored(const QJsonValue& appearance) {
    if (!appearance.isObject() || appearance.toObject().isEmpty())
        return MiLook{};
    return fromMap(appearance.toObject());
}
