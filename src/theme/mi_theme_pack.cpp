/*
 * Holds the fixed catalog of theme packs and the lookups over it. miName turns an effect into its
 * text name, all() builds the five packs once in a function-local static, and from() searches that
 * list by trimmed id. from() returns a pointer into the static list, never a copy.
 */
#include "mi_theme_pack.h"

QString miName(MiThemeEffect effect) {
    switch (effect) {
    case MiThemeEffect::none:
        return QStringLiteral("none");
    case MiThemeEffect::petals:
        return QStringLiteral("petals");
    case MiThemeEffect::snow:
        return QStringLiteral("snow");
    case MiThemeEffect::fireflies:
        return QStringLiteral("fireflies");
    case MiThemeEffect::bubbles:
        return QStringLiteral("bubbles");
    case MiThemeEffect::stars:
        return QStringLiteral("stars");
    }
    // Reached only if `effect` holds a value outside the listed enumerators, such as a cast
    // integer; the caller then gets an empty string.
    return {};
}

const QList<MiThemePack>& MiThemePack::all() {
    // Built on first call and kept for the whole process, so pointers handed out by from() stay
    // valid. Each entry follows the struct's field order: id, name, description, accent, light
    // mood, dark mood, effect, scenery.
    static const QList<MiThemePack> packs{
        {QStringLiteral("cherry_blossom"), QStringLiteral("벚꽃 산책"), QStringLiteral("분홍 꽃잎이 흩날리는 봄날"),
         MiAccent::rose, MiMood::blush, MiMood::wine, MiThemeEffect::petals, MiThemeScenery::cherryBlossom},
        {QStringLiteral("first_snow"), QStringLiteral("첫눈"), QStringLiteral("하얗게 내려앉은 겨울 저녁"),
         MiAccent::midnight, MiMood::white, MiMood::dusk, MiThemeEffect::snow, MiThemeScenery::firstSnow},
        {QStringLiteral("summer_night"), QStringLiteral("여름밤"), QStringLiteral("반딧불이 반짝이는 숲"),
         MiAccent::sage, MiMood::matcha, MiMood::forest, MiThemeEffect::fireflies, MiThemeScenery::summerNight},
        {QStringLiteral("ocean_breeze"), QStringLiteral("바닷바람"), QStringLiteral("물방울이 떠오르는 푸른 바다"),
         MiAccent::ocean, MiMood::sky, MiMood::midnight, MiThemeEffect::bubbles, MiThemeScenery::oceanBreeze},
        {QStringLiteral("starry_sky"), QStringLiteral("별 헤는 밤"), QStringLiteral("보랏빛 하늘에 쏟아지는 별"),
         MiAccent::lavender, MiMood::lilac, MiMood::neon, MiThemeEffect::stars, MiThemeScenery::starrySky},
    };
    return packs;
}

const MiThemePack* MiThemePack::from(const QString& id) {
    // Trimming lets " first_snow " match first_snow; an empty or unknown id falls through to
    // nullptr.
    const QString trimmed = id.trimmed();
    for (const MiThemePack& p : all())
        if (p.id == trimmed)
            return &p;
    return nullptr;
}
