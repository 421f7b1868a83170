#pragma once

#include <QList>
#include <QString>

/// Reading size; this client carries it but does not scale text by it.
enum class MiTextSize { xs, s, m, l, xl };
/// Reading weight: shifts every text style by whole steps of the font's weights.
enum class MiTextWeight { thin, normal, bold };

[[nodiscard]] const QList<MiTextSize>& miAllTextSizes();
[[nodiscard]] QString miName(MiTextSize size);
[[nodiscard]] QString miLabel(MiTextSize size);
[[nodiscard]] double miScale(MiTextSize size);
/// The size named exactly `name` (after trimming), else `m`.
[[nodiscard]] MiTextSize miTextSizeFromName(const QString& name);

[[nodiscard]] const QList<MiTextWeight>& miAllTextWeights();
[[nodiscard]] QString miName(MiTextWeight weight);
[[nodiscard]] QString miLabel(MiTextWeight weight);
/// -1, 0 or +1 weight steps.
[[nodiscard]] int miShift(MiTextWeight weight);
/// The weight named exactly `name` (after trimming), else `normal`.
[[nodiscard]] MiTextWeight miTextWeightFromName(const QString& name);

/// Reading preferences. The phone's third flag is always false here and
/// never read, so it is not modelled.
struct MiReading {
    MiTextSize textSize = MiTextSize::m;
    MiTextWeight textWeight = MiTextWeight::normal;
    bool operator==(const MiReading&) const = default;
};
