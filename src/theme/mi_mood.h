#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

/// Whether a mood is drawn light or dark.
enum class MiBrightness { light, dark };

/// The eight opaque neutral colours of a mood, 0xAARRGGBB.
struct MiMoodColors {
    quint32 background;
    quint32 surface;
    quint32 fill;
    quint32 line;
    quint32 lineStrong;
    quint32 ink;
    quint32 inkSoft;
    quint32 inkFaint;
};

/// The eleven moods; member names are the wire values.
enum class MiMood { cream, white, blush, lilac, sky, matcha, dusk, midnight, wine, neon, forest };

[[nodiscard]] const QList<MiMood>& miAllMoods();
[[nodiscard]] QString miName(MiMood mood);
[[nodiscard]] QString miLabel(MiMood mood);
[[nodiscard]] QString miDescription(MiMood mood);
[[nodiscard]] MiBrightness miBrightness(MiMood mood);
[[nodiscard]] const MiMoodColors& miMoodColors(MiMood mood);
/// The mood named exactly `name` (after trimming), else `fallback`.
[[nodiscard]] MiMood miMoodFromName(const QString& name, MiMood fallback);
