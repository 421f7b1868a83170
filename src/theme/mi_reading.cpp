#include "mi_reading.h"

#include <array>

namespace {
struct SizeEntry {
    MiTextSize size;
    QLatin1String name;
    const char* label;
    double scale;
};
const std::array<SizeEntry, 5> kSizes{{
    {MiTextSize::xs, QLatin1String("xs"), "작게", 0.9},
    {MiTextSize::s, QLatin1String("s"), "조금 작게", 0.95},
    {MiTextSize::m, QLatin1String("m"), "기본", 1.0},
    {MiTextSize::l, QLatin1String("l"), "조금 크게", 1.12},
    {MiTextSize::xl, QLatin1String("xl"), "크게", 1.25},
}};

struct WeightEntry {
    MiTextWeight weight;
    QLatin1String name;
    const char* label;
    int shift;
};
const std::array<WeightEntry, 3> kWeights{{
    {MiTextWeight::thin, QLatin1String("thin"), "얇게", -1},
    {MiTextWeight::normal, QLatin1String("normal"), "기본", 0},
    {MiTextWeight::bold, QLatin1String("bold"), "굵게", +1},
}};

const SizeEntry& entry(MiTextSize s) {
    return kSizes.at(static_cast<std::size_t>(s));
}
const WeightEntry& entry(MiTextWeight w) {
    return kWeights.at(static_cast<std::size_t>(w));
}
} // namespace

const QList<MiTextSize>& miAllTextSizes() {
    static const QList<MiTextSize> all{MiTextSize::xs, MiTextSize::s, MiTextSize::m, MiTextSize::l, MiTextSize::xl};
    return all;
}
QString miName(MiTextSize size) {
    return entry(size).name;
}
QString miLabel(MiTextSize size) {
    return QString::fromUtf8(entry(size).label);
}
double miScale(MiTextSize size) {
    return entry(size).scale;
}
MiTextSize miTextSizeFromName(const QString& name) {
    const QString trimmed = name.trimmed();
    for (const auto& s : kSizes)
        if (s.name == trimmed)
            return s.size;
    return MiTextSize::m;
}

const QList<MiTextWeight>& miAllTextWeights() {
    static const QList<MiTextWeight> all{MiTextWeight::thin, MiTextWeight::normal, MiTextWeight::bold};
    return all;
}
QString miName(MiTextWeight weight) {
    return entry(weight).name;
}
QString miLabel(MiTextWeight weight) {
    return QString::fromUtf8(entry(weight).label);
}
int miShift(MiTextWeight weight) {
    return entry(weight).shift;
}
MiTextWeight miTextWeightFromName(const QString& name) {
    const QString trimmed = name.trimmed();
    for (const auto& w : kWeights)
        if (w.name == trimmed)
            return w.weight;
    return MiTextWeight::normal;
}
