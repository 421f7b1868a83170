#include "mi_colors.h"

#include <algorithm>
#include <cmath>

#include "mi_theme.h"

namespace {
constexpr quint32 kWhite = 0xFFFFFFFF;

int to8(double x) {
    return static_cast<int>(std::lround(std::clamp(x, 0.0, 1.0) * 255.0));
}
double mix(double from, double to, double t) {
    return from * (1 - t) + to * t;
}
} // namespace

MiColor MiColor::fromArgb(quint32 argb) {
    return {((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
            ((argb >> 24) & 0xFF) / 255.0};
}

quint32 MiColor::argb() const {
    return (quint32(to8(a)) << 24) | (quint32(to8(r)) << 16) | (quint32(to8(g)) << 8) | quint32(to8(b));
}

QString MiColor::name() const {
    return toQColor().name(QColor::HexArgb);
}

MiColor MiColor::withAlpha(double alpha) const {
    return {r, g, b, alpha};
}

MiColor MiColor::over(const MiColor& below) const {
    if (a == 0)
        return below;
    const double outA = a + below.a * (1 - a);
    auto channel = [&](double front, double back) { return (front * a + back * below.a * (1 - a)) / outA; };
    return {channel(r, below.r), channel(g, below.g), channel(b, below.b), outA};
}

MiColor MiColor::lerp(const MiColor& from, const MiColor& to, double t) {
    return {mix(from.r, to.r, t), mix(from.g, to.g, t), mix(from.b, to.b, t), mix(from.a, to.a, t)};
}

MiColors MiColors::fromMood(MiMood mood, quint32 accentColor) {
    const MiMoodColors& m = miMoodColors(mood);
    const bool dark = miBrightness(mood) == MiBrightness::dark;
    const MiColor A = MiColor::fromArgb(accentColor);
    const MiColor white = MiColor::fromArgb(kWhite);
    const MiColor surface = MiColor::fromArgb(m.surface);
    const MiColor background = MiColor::fromArgb(m.background);
    const MiColor ink = MiColor::fromArgb(m.ink);
    // Light moods set raised surfaces off with shadows, dark ones with a thin white veil.
    const MiColor raised = dark ? white.withAlpha(0.03).over(surface) : surface;
    const MiColor onAccent = dark ? background : white;

    MiColors c;
    c.background = background;
    c.surface = surface;
    c.fill = MiColor::fromArgb(m.fill);
    c.sheet = raised;
    c.line = MiColor::fromArgb(m.line);
    c.lineStrong = MiColor::fromArgb(m.lineStrong);
    c.ink = ink;
    c.inkSoft = MiColor::fromArgb(m.inkSoft);
    c.inkFaint = MiColor::fromArgb(m.inkFaint);
    c.accent = A;
    c.onAccent = onAccent;
    c.bubbleMine = A;
    c.onBubbleMine = onAccent;
    c.bubblePartner = dark ? white.withAlpha(0.06).over(surface) : surface;
    c.onBubblePartner = ink;
    c.assistantSurface = raised;
    c.assistantLine = A.withAlpha(dark ? 0.32 : 0.22);
    c.danger = MiColor::fromArgb(dark ? 0xFFFF6B78 : 0xFFF04452);
    c.success = MiColor::fromArgb(dark ? 0xFF3DD68C : 0xFF15B76B);
    c.shadow = MiColor::fromArgb(dark ? 0x66000000 : 0x14161B26);
    c.shadowSoft = MiColor::fromArgb(dark ? 0x33000000 : 0x0A161B26);
    c.accentTint = A.withAlpha(dark ? 0.18 : 0.09).over(surface);
    c.scrim = MiColor::fromArgb(dark ? 0xC2000000 : 0xB3000000);
    return c;
}

MiColors MiColors::lerp(const MiColors& o, double t) const {
    auto l = [t](const MiColor& from, const MiColor& to) { return MiColor::lerp(from, to, t); };
    MiColors c;
    c.background = l(background, o.background);
    c.surface = l(surface, o.surface);
    c.fill = l(fill, o.fill);
    c.sheet = l(sheet, o.sheet);
    c.line = l(line, o.line);
    c.lineStrong = l(lineStrong, o.lineStrong);
    c.ink = l(ink, o.ink);
    c.inkSoft = l(inkSoft, o.inkSoft);
    c.inkFaint = l(inkFaint, o.inkFaint);
    c.accent = l(accent, o.accent);
    c.onAccent = l(onAccent, o.onAccent);
    c.bubbleMine = l(bubbleMine, o.bubbleMine);
    c.onBubbleMine = l(onBubbleMine, o.onBubbleMine);
    c.bubblePartner = l(bubblePartner, o.bubblePartner);
    c.onBubblePartner = l(onBubblePartner, o.onBubblePartner);
    c.assistantSurface = l(assistantSurface, o.assistantSurface);
    c.assistantLine = l(assistantLine, o.assistantLine);
    c.danger = l(danger, o.danger);
    c.success = l(success, o.success);
    c.shadow = l(shadow, o.shadow);
    c.shadowSoft = l(shadowSoft, o.shadowSoft);
    c.accentTint = l(accentTint, o.accentTint);
    c.scrim = l(scrim, o.scrim);
    return c;
}

QList<MiShadowSpec> MiShadow::soft(const QColor& color) {
    return {{color, QPointF(0, 1), 2, 0}, {color, QPointF(0, 6), 16, 0}};
}

const MiColors& miColors(const QWidget* widget) {
    return miTheme(widget).colors;
}
