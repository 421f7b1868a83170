/*
 * Implements the text scale. Each MiType style fixes a size, letter spacing and line height, and
 * passes its base weight through _w. _w snaps that weight to a standard step and moves it within
 * the font's available weights by the current shift. The statics _available and _shift hold that
 * process-wide state, and textTheme spreads the ten styles over the toolkit slots.
 */
#include "mi_typography.h"

#include <algorithm>
#include <cstdlib>

// Until armed, the font is taken to have only weight 400, so every style resolves to 400. For
// example, _w(700) snaps to 700, then takes the nearest and only entry, 400.
QList<int> MiType::_available{400};
int MiType::_shift = 0;

namespace {
MiTextStyle style(double size, int base, double spacing, double height) {
    return {size, MiType::_w(base), spacing, height};
}
} // namespace

MiTextStyle MiTextStyle::withWeight(int w) const {
    MiTextStyle s = *this;
    s.weight = w;
    return s;
}

MiTextStyle MiTextStyle::withLineHeight(double h) const {
    MiTextStyle s = *this;
    s.lineHeight = h;
    return s;
}

QFont MiTextStyle::toFont(const QStringList& families) const {
    QFont font;
    font.setFamilies(families);
    font.setPixelSize(qMax(1, qRound(size)));
    font.setWeight(static_cast<QFont::Weight>(weight));
    font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return font;
}

MiTextStyle MiType::display() {
    return style(32, 700, -0.7, 1.25);
}
MiTextStyle MiType::title1() {
    return style(24, 700, -0.5, 1.3);
}
MiTextStyle MiType::title2() {
    return style(20, 600, -0.4, 1.35);
}
MiTextStyle MiType::title3() {
    return style(17, 600, -0.3, 1.4);
}
MiTextStyle MiType::bodyStrong() {
    return style(16, 600, -0.2, 1.5);
}
MiTextStyle MiType::body() {
    return style(16, 400, -0.2, 1.5);
}
MiTextStyle MiType::callout() {
    return style(15, 400, -0.2, 1.5);
}
MiTextStyle MiType::label() {
    return style(14, 600, -0.1, 1.45);
}
MiTextStyle MiType::caption() {
    return style(13, 400, -0.1, 1.4);
}
MiTextStyle MiType::micro() {
    return style(11, 500, 0.0, 1.3);
}

MiTextTheme MiType::textTheme(const QColor& color, const QColor& secondaryColor) {
    MiTextTheme t;
    t.displayLarge = {display(), color};
    t.displayMedium = {title1(), color};
    t.displaySmall = {title2(), color};
    t.headlineMedium = {title2(), color};
    t.headlineSmall = {title3(), color};
    t.titleLarge = {title3(), color};
    t.titleMedium = {bodyStrong(), color};
    t.titleSmall = {label(), color};
    t.bodyLarge = {body(), color};
    t.bodyMedium = {callout(), color};
    t.bodySmall = {caption(), secondaryColor};
    t.labelLarge = {label(), color};
    t.labelMedium = {caption(), secondaryColor};
    t.labelSmall = {micro(), secondaryColor};
    return t;
}

int MiType::_w(int base) {
    return miShiftWeight(snap(base), _shift, _available);
}

// Example: 450 gives 500, 100 or less gives 100, and anything above 800 gives 900.
int MiType::snap(int v) {
    for (int step = 100; step < 900; step += 100)
        if (v <= step)
            return step;
    return 900;
}

// Example: value 650 in {400, 700, 500} keeps 700, because its distance of 50 beats 250 and 150.
int MiType::_nearest(int value, const QList<int>& available) {
    if (available.isEmpty())
        return snap(value);
    int best = available.front();
    for (int entry : available)
        if (std::abs(entry - value) < std::abs(best - value))
            best = entry;
    return snap(best);
}

// With no shift, or fewer than two weights to step through, the nearest weight is used. Otherwise
// the position is the last sorted entry at or below `weight`, or index 0 if there is none. It then
// moves by `shift` and is clamped to the list ends. Example: 600 in {300, 500, 700} sits at 500;
// shift 1 gives 700, and shift 5 clamps to 700.
int miShiftWeight(int weight, int shift, const QList<int>& available) {
    if (shift == 0 || available.size() < 2)
        return MiType::_nearest(weight, available);
    QList<int> sorted = available;
    std::sort(sorted.begin(), sorted.end());
    const int n = static_cast<int>(sorted.size());
    int position = 0;
    for (int i = 0; i < n; ++i)
        if (sorted[i] <= weight)
            position = i;
    return MiType::snap(sorted[std::clamp(position + shift, 0, n - 1)]);
}
