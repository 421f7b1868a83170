#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

/// The eight accents; member names are the wire values. The labels of
/// `sage`, `midnight` and `clay` deliberately do not translate the names.
enum class MiAccent { coral, lavender, sage, amber, midnight, rose, ocean, clay };

[[nodiscard]] const QList<MiAccent>& miAllAccents();
[[nodiscard]] QString miName(MiAccent accent);
[[nodiscard]] QString miLabel(MiAccent accent);
/// 0xAARRGGBB used with light moods.
[[nodiscard]] quint32 miLightColor(MiAccent accent);
/// 0xAARRGGBB used with dark moods.
[[nodiscard]] quint32 miDarkColor(MiAccent accent);
/// The first accent named exactly `name` (after trimming), else `fallback`.
[[nodiscard]] MiAccent miAccentFromName(const QString& name, MiAccent fallback = MiAccent::coral);
