#pragma once

#include <QColor>
#include <QList>
#include <QPointF>
#include <QtGlobal>

#include "mi_mood.h"

class QWidget;

/// A colour worked in real channels from 0 to 1. Mixed colours stay exact
/// until drawn; drawing rounds each channel as round(x·255).
struct MiColor {
    double r = 0, g = 0, b = 0, a = 1;

    [[nodiscard]] static MiColor fromArgb(quint32 argb);
    /// 0xAARRGGBB as drawn.
    [[nodiscard]] quint32 argb() const;
    [[nodiscard]] QColor toQColor() const { return QColor::fromRgba(argb()); }
    operator QColor() const { return toQColor(); } // NOLINT(google-explicit-constructor): views paint with it
    /// `#AARRGGBB` for style sheets.
    [[nodiscard]] QString name() const;

    /// This colour with its opacity replaced by `alpha` (0 … 1).
    [[nodiscard]] MiColor withAlpha(double alpha) const;
    /// Source-over composition of this colour on `below`.
    [[nodiscard]] MiColor over(const MiColor& below) const;
    /// Channel by channel, opacity included; exact at t = 0 and t = 1.
    [[nodiscard]] static MiColor lerp(const MiColor& from, const MiColor& to, double t);

    bool operator==(const MiColor&) const = default;
};

/// The 23 colour roles every view draws with, derived from a mood and one
/// accent colour.
struct MiColors {
    MiColor background;       ///< window, app bar, canvas
    MiColor surface;          ///< panels, top bar, composer, cards
    MiColor fill;             ///< filled controls, placeholders
    MiColor sheet;            ///< bottom sheets and dialogs
    MiColor line;             ///< hairlines, dividers, borders
    MiColor lineStrong;       ///< drag handle, empty PIN dots
    MiColor ink;              ///< primary text and icons
    MiColor inkSoft;          ///< secondary text and icons
    MiColor inkFaint;         ///< hints, times, disabled labels
    MiColor accent;           ///< primary buttons, focus, selection, badges
    MiColor onAccent;         ///< drawn on `accent`
    MiColor bubbleMine;       ///< own bubbles
    MiColor onBubbleMine;     ///< text on own bubbles
    MiColor bubblePartner;    ///< partner's bubbles
    MiColor onBubblePartner;  ///< text on partner's bubbles
    MiColor assistantSurface; ///< assistant pieces
    MiColor assistantLine;    ///< accent-tinted edge of assistant pieces
    MiColor danger;           ///< errors, failed states
    MiColor success;          ///< success marks
    MiColor shadow;           ///< ordinary shadow
    MiColor shadowSoft;       ///< faint shadow: partner bubbles, floating bars
    MiColor accentTint;       ///< accent mixed into the surface
    MiColor scrim;            ///< dimming layer

    /// `accentColor` is the accent's light or dark colour, picked by the
    /// mood's brightness.
    [[nodiscard]] static MiColors fromMood(MiMood mood, quint32 accentColor);
    /// Every role interpolated towards `other` at `t` (0 … 1).
    [[nodiscard]] MiColors lerp(const MiColors& other, double t) const;

    bool operator==(const MiColors&) const = default;
};

/// One drop shadow, in logical pixels.
struct MiShadowSpec {
    QColor color;
    QPointF offset;
    double blurRadius = 0;
    double spread = 0;
    bool operator==(const MiShadowSpec&) const = default;
};

struct MiShadow {
    /// Two shadows without spread: (0, 1) blur 2, then (0, 6) blur 16.
    [[nodiscard]] static QList<MiShadowSpec> soft(const QColor& color);
};

/// The colours of the theme `widget` is shown in (the nearest MiDesktopApp
/// above it). Outside the app (tests, previews) the default look's light
/// colours.
[[nodiscard]] const MiColors& miColors(const QWidget* widget);
