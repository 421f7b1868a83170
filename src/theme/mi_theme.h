#pragma once

#include <QFont>
#include <QPalette>
#include <QString>
#include <QStringList>

#include "mi_colors.h"
#include "mi_font.h"
#include "mi_mood.h"
#include "mi_palette.h"
#include "mi_reading.h"
#include "mi_typography.h"

class QWidget;

/// The theme the whole window is drawn with: the colour roles, the text
/// scale armed with the look's font, and the standard controls' styles as a
/// palette plus one generated style sheet (selectors listed in mi_theme.cpp).
class MiTheme {
  public:
    MiColors colors;
    MiBrightness brightness = MiBrightness::light;
    const MiFont* font = &MiFont::fallback();
    MiReading reading;
    QStringList families; ///< the font's family, then fontFallbacks()
    MiTextTheme textTheme;
    QPalette palette;
    QString styleSheet;

    /// Used wherever a family is set, after the look's own family.
    [[nodiscard]] static const QStringList& fontFallbacks();

    /// Also arms the process-wide MiType settings with the font and reading.
    [[nodiscard]] static MiTheme forMood(MiMood mood, MiAccent accent, const MiFont& font, const MiReading& reading);
    [[nodiscard]] static MiTheme _build(const MiColors& colors, MiBrightness brightness, const MiFont& font,
                                        const MiReading& reading);

    /// The theme of the default look's light mood; what widgets shown outside
    /// the app draw with.
    [[nodiscard]] static const MiTheme& fallback();

    /// Colour-scheme primary: the accent.
    [[nodiscard]] QColor primary() const { return colors.accent; }
    /// `style` in the theme's families.
    [[nodiscard]] QFont fontFor(const MiTextStyle& style) const { return style.toFont(families); }
    /// Plain text of standard controls: the text theme's body medium.
    [[nodiscard]] QFont baseFont() const { return fontFor(textTheme.bodyMedium.style); }
};

/// The theme of the nearest MiDesktopApp above `widget`, else MiTheme::fallback().
[[nodiscard]] const MiTheme& miTheme(const QWidget* widget);
