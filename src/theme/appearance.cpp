#include "appearance.h"

#include <QPointer>

#include <supabase/client.h>

#include "core/supabase.h"

#include <array>

#include "auth/auth_providers.h"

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

namespace {
// The user's profile row, `appearance` only; none when there is no row or
// the column is not an object.
QCoro::Task<std::optional<QJsonObject>> readAppearance(QPointer<supabase::Client> client, QString userId) {
    if (!client)
        co_return std::nullopt;
    auto query = client->from(QStringLiteral("profiles"));
    query.select(QStringLiteral("appearance")).eq(QStringLiteral("id"), userId).maybeSingle();
    const QJsonValue row = co_await query.execute();
    const QJsonValue appearance = row.toObject().value(QStringLiteral("appearance"));
    if (!appearance.isObject())
        co_return std::nullopt;
    const QJsonObject stored = appearance.toObject();
    co_return stored;
}
} // namespace

const state::Provider<MiAppearanceSource> appearanceSourceProvider{
    "appearanceSourceProvider", [](const state::Ref& ref) -> MiAppearanceSource {
        QPointer<supabase::Client> client;
        try {
            client = ref.read(supabaseProvider);
        } catch (...) { // no backend: everyone has the default look
        }
        return [client](QString userId) { return readAppearance(client, std::move(userId)); };
    }};

namespace {
QCoro::Task<MiLook> fetchLook(state::Ref ref) {
    const auto user = ref.watch(currentUserProvider);
    if (!user)
        co_return MiLook{};
    const MiAppearanceSource source = ref.read(appearanceSourceProvider);
    const QString userId = user->id;
    // Failures are silent and give the default look as a whole.
    try {
        // The call stays out of the co_await expression: GCC 12 may destroy
        // temporaries of that expression twice.
        QCoro::Task<std::optional<QJsonObject>> pending = source(userId);
        std::optional<QJsonObject> stored = co_await std::move(pending);
        if (!stored)
            co_return MiLook{};
        co_return MiLook::fromStored(QJsonValue(*stored));
    } catch (...) {
        co_return MiLook{};
    }
}
} // namespace

const state::FutureProvider<MiLook> lookProvider{"lookProvider", fetchLook};
