#pragma once

#include <QList>
#include <QString>

#include "mi_mood.h"
#include "mi_palette.h"
#include "mi_theme_scenery.h"

/// The particle effect of a theme pack. `none` is used by no pack; this
/// client carries the effect but draws none.
enum class MiThemeEffect { none, petals, snow, fireflies, bubbles, stars };

[[nodiscard]] QString miName(MiThemeEffect effect);

/// A bundle chosen on the phone: one accent, a light and a dark mood, an
/// effect and a scenery. Looks refer to catalog entries, never to copies.
struct MiThemePack {
    QString id; ///< wire value
    QString name;
    QString description;
    MiAccent accent;
    MiMood lightMood;
    MiMood darkMood;
    MiThemeEffect effect;
    MiThemeScenery scenery;

    [[nodiscard]] static const QList<MiThemePack>& all();
    /// The pack with `id` (after trimming), else none.
    [[nodiscard]] static const MiThemePack* from(const QString& id);
};
