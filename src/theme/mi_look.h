#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include "mi_font.h"
#include "mi_mood.h"
#include "mi_palette.h"
#include "mi_reading.h"
#include "mi_theme_pack.h"

/// Which of the look's two moods is in force; the app root decides `system`.
enum class MiBrightnessMode { system, light, dark };

[[nodiscard]] const QList<MiBrightnessMode>& miAllBrightnessModes();
[[nodiscard]] QString miName(MiBrightnessMode mode);
[[nodiscard]] QString miLabel(MiBrightnessMode mode);
/// The mode named exactly `name` (after trimming), else `light`.
[[nodiscard]] MiBrightnessMode miBrightnessModeFromName(const QString& name);

/// The look chosen on the phone. Default-constructed it is the default look,
/// used whenever no stored look can be read.
struct MiLook {
    const MiThemePack* themePack = nullptr; ///< catalog entry or none; carried, not applied
    MiAccent accent = MiAccent::coral;
    const MiFont* font = &MiFont::fallback(); ///< catalog entry, never null
    MiBrightnessMode mode = MiBrightnessMode::system;
    MiMood lightMood = MiMood::cream;
    MiMood darkMood = MiMood::dusk;
    MiReading reading;

    bool operator==(const MiLook&) const = default;

    /// Reads the eight keys of a stored appearance object. A value that is
    /// neither text nor null under any of them gives the default look as a
    /// whole, never a partial look.
    [[nodiscard]] static MiLook fromMap(const QJsonObject& map);
    /// The stored `appearance` value: an object with at least one key goes
    /// through fromMap; anything else is the default look.
    [[nodiscard]] static MiLook fromStored(const QJsonValue& appearance);
};
