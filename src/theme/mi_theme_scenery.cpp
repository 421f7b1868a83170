/*
 * Maps each scenery value to its fixed text name; a value outside the enumerators reaches the
 * final return and yields an empty string.
 */
#include "mi_theme_scenery.h"

QString miName(MiThemeScenery scenery) {
    switch (scenery) {
    case MiThemeScenery::none:
        return QStringLiteral("none");
    case MiThemeScenery::cherryBlossom:
        return QStringLiteral("cherryBlossom");
    case MiThemeScenery::firstSnow:
        return QStringLiteral("firstSnow");
    case MiThemeScenery::summerNight:
        return QStringLiteral("summerNight");
    case MiThemeScenery::oceanBreeze:
        return QStringLiteral("oceanBreeze");
    case MiThemeScenery::starrySky:
        return QStringLiteral("starrySky");
    }
    return {};
}
