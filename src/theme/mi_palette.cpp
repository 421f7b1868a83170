#include "mi_palette.h"

#include <array>

namespace {
struct AccentEntry {
    MiAccent accent;
    QLatin1String name;
    const char* label;
    quint32 light;
    quint32 dark;
};

const std::array<AccentEntry, 8> kAccents{{
    {MiAccent::coral, QLatin1String("coral"), "코랄", 0xFFFA5252, 0xFFFF8787},
    {MiAccent::lavender, QLatin1String("lavender"), "라벤더", 0xFF7048E8, 0xFF9775FA},
    {MiAccent::sage, QLatin1String("sage"), "민트", 0xFF0CA678, 0xFF38D9A9},
    {MiAccent::amber, QLatin1String("amber"), "앰버", 0xFFF76707, 0xFFFFA94D},
    {MiAccent::midnight, QLatin1String("midnight"), "블루", 0xFF4C6EF5, 0xFF748FFC},
    {MiAccent::rose, QLatin1String("rose"), "로즈", 0xFFE64980, 0xFFF783AC},
    {MiAccent::ocean, QLatin1String("ocean"), "오션", 0xFF1098AD, 0xFF3BC9DB},
    {MiAccent::clay, QLatin1String("clay"), "자두", 0xFFAE3EC9, 0xFFDA77F2},
}};

const AccentEntry& entry(MiAccent accent) {
    return kAccents.at(static_cast<std::size_t>(accent));
}
} // namespace

const QList<MiAccent>& miAllAccents() {
    static const QList<MiAccent> all = [] {
        QList<MiAccent> list;
        for (const auto& a : kAccents)
            list << a.accent;
        return list;
    }();
    return all;
}

QString miName(MiAccent accent) {
    return entry(accent).name;
}
QString miLabel(MiAccent accent) {
    return QString::fromUtf8(entry(accent).label);
}
quint32 miLightColor(MiAccent accent) {
    return entry(accent).light;
}
quint32 miDarkColor(MiAccent accent) {
    return entry(accent).dark;
}

MiAccent miAccentFromName(const QString& name, MiAccent fallback) {
    const QString trimmed = name.trimmed();
    for (const auto& a : kAccents)
        if (a.name == trimmed)
            return a.accent;
    return fallback;
}
