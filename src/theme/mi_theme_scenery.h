#pragma once

#include <QString>

/// The illustrated scene of a theme pack. `none` is used by no pack; this
/// client carries the scenery but draws none.
enum class MiThemeScenery { none, cherryBlossom, firstSnow, summerNight, oceanBreeze, starrySky };

[[nodiscard]] QString miName(MiThemeScenery scenery);
