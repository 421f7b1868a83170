#include "mi_mood.h"

#include <array>

namespace {
struct MoodEntry {
    MiMood mood;
    QLatin1String name;
    const char* label;
    const char* description;
    MiBrightness brightness;
    MiMoodColors colors;
};

// Order matters: it is the order the phone lists the moods in.
const std::array<MoodEntry, 11> kMoods{{
    {MiMood::cream,
     QLatin1String("cream"),
     "크림",
     "종이처럼 따뜻하게",
     MiBrightness::light,
     {0xFFF7F3EC, 0xFFFFFCF6, 0xFFF1EBE0, 0xFFEAE2D4, 0xFFD6CBB6, 0xFF1E1A15, 0xFF7B7264, 0xFFB0A796}},
    {MiMood::white,
     QLatin1String("white"),
     "화이트",
     "맑고 차가운 기본",
     MiBrightness::light,
     {0xFFF4F5F7, 0xFFFFFFFF, 0xFFF0F1F4, 0xFFE9EBEF, 0xFFD3D8DF, 0xFF171A20, 0xFF767E8B, 0xFFAEB5C0}},
    {MiMood::blush,
     QLatin1String("blush"),
     "블러시",
     "은은한 핑크",
     MiBrightness::light,
     {0xFFFDF1F4, 0xFFFFFAFB, 0xFFF8E7EC, 0xFFF4DEE4, 0xFFE6C2CC, 0xFF25171C, 0xFF8B7077, 0xFFC0A5AC}},
    {MiMood::lilac,
     QLatin1String("lilac"),
     "라일락",
     "연보라 안개",
     MiBrightness::light,
     {0xFFF4F1FC, 0xFFFDFBFF, 0xFFEDE7F9, 0xFFE6DEF7, 0xFFCFC2EA, 0xFF1D1826, 0xFF77708A, 0xFFAEA6C2}},
    {MiMood::sky,
     QLatin1String("sky"),
     "스카이",
     "맑은 하늘빛",
     MiBrightness::light,
     {0xFFEEF4FB, 0xFFFAFCFF, 0xFFE4EDF7, 0xFFDCE7F3, 0xFFBFD2E6, 0xFF121A23, 0xFF6C7B8C, 0xFFA3B2C2}},
    {MiMood::matcha,
     QLatin1String("matcha"),
     "말차",
     "산뜻한 연둣빛",
     MiBrightness::light,
     {0xFFF0F6F0, 0xFFFBFEFB, 0xFFE6EFE5, 0xFFDFEADD, 0xFFC2D4BF, 0xFF141B14, 0xFF6E7D6C, 0xFFA6B3A3}},
    {MiMood::dusk,
     QLatin1String("dusk"),
     "더스크",
     "푸른 기가 도는 밤",
     MiBrightness::dark,
     {0xFF11141B, 0xFF1A1F29, 0xFF232935, 0xFF2B323F, 0xFF3D4657, 0xFFE9EDF4, 0xFF96A0B2, 0xFF667084}},
    {MiMood::midnight,
     QLatin1String("midnight"),
     "미드나잇",
     "완전히 어둡게",
     MiBrightness::dark,
     {0xFF08090B, 0xFF131417, 0xFF1C1E22, 0xFF232529, 0xFF35383E, 0xFFF2F4F7, 0xFF98A0AD, 0xFF69707C}},
    {MiMood::wine,
     QLatin1String("wine"),
     "와인",
     "깊은 자줏빛 밤",
     MiBrightness::dark,
     {0xFF150D11, 0xFF20151A, 0xFF2B1D24, 0xFF33232B, 0xFF4A343E, 0xFFF6ECEF, 0xFFAC9298, 0xFF7A6167}},
    {MiMood::neon,
     QLatin1String("neon"),
     "네온",
     "보랏빛으로 물든 밤",
     MiBrightness::dark,
     {0xFF0E0A17, 0xFF181123, 0xFF221830, 0xFF2C2040, 0xFF413058, 0xFFF0E9FB, 0xFFA095B8, 0xFF6E6386}},
    {MiMood::forest,
     QLatin1String("forest"),
     "포레스트",
     "짙은 숲의 밤",
     MiBrightness::dark,
     {0xFF0A1210, 0xFF131C18, 0xFF1C2721, 0xFF233029, 0xFF35473C, 0xFFE9F2EC, 0xFF8DA296, 0xFF617468}},
}};

const MoodEntry& entry(MiMood mood) {
    return kMoods.at(static_cast<std::size_t>(mood));
}
} // namespace

const QList<MiMood>& miAllMoods() {
    static const QList<MiMood> all = [] {
        QList<MiMood> list;
        for (const auto& m : kMoods)
            list << m.mood;
        return list;
    }();
    return all;
}

QString miName(MiMood mood) {
    return entry(mood).name;
}
QString miLabel(MiMood mood) {
    return QString::fromUtf8(entry(mood).label);
}
QString miDescription(MiMood mood) {
    return QString::fromUtf8(entry(mood).description);
}
MiBrightness miBrightness(MiMood mood) {
    return entry(mood).brightness;
}
const MiMoodColors& miMoodColors(MiMood mood) {
    return entry(mood).colors;
}

MiMood miMoodFromName(const QString& name, MiMood fallback) {
    const QString trimmed = name.trimmed();
    for (const auto& m : kMoods)
        if (m.name == trimmed)
            return m.mood;
    return fallback;
}
