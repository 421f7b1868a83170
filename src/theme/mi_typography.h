#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QStringList>

/// One text style of the scale: size, weight, letter spacing and line
/// height, but no colour and no family (the theme supplies the family).
struct MiTextStyle {
    double size = 16;         ///< logical pixels
    int weight = 400;         ///< standard weight 100 … 900
    double letterSpacing = 0; ///< logical pixels
    double lineHeight = 1.0;  ///< multiple of the size

    [[nodiscard]] MiTextStyle withWeight(int w) const;
    [[nodiscard]] MiTextStyle withLineHeight(double h) const;
    /// The style as a QFont in `families` (first match wins).
    [[nodiscard]] QFont toFont(const QStringList& families) const;
    /// Line distance in logical pixels.
    [[nodiscard]] double lineSpacing() const { return size * lineHeight; }

    bool operator==(const MiTextStyle&) const = default;
};

/// The slots of the toolkit text theme, each a style and a colour.
struct MiTextTheme {
    struct Slot {
        MiTextStyle style;
        QColor color;
        bool operator==(const Slot&) const = default;
    };
    Slot displayLarge, displayMedium, displaySmall;
    Slot headlineMedium, headlineSmall;
    Slot titleLarge, titleMedium, titleSmall;
    Slot bodyLarge, bodyMedium, bodySmall;
    Slot labelLarge, labelMedium, labelSmall;

    bool operator==(const MiTextTheme&) const = default;
};

/// The app's fixed scale of ten text styles. The weight of every style is
/// shifted by the reading weight within the weights the current font has;
/// both settings are process-wide and written only by MiTheme.
class MiType {
  public:
    [[nodiscard]] static MiTextStyle display();
    [[nodiscard]] static MiTextStyle title1();
    [[nodiscard]] static MiTextStyle title2();
    [[nodiscard]] static MiTextStyle title3();
    [[nodiscard]] static MiTextStyle bodyStrong();
    [[nodiscard]] static MiTextStyle body();
    [[nodiscard]] static MiTextStyle callout();
    [[nodiscard]] static MiTextStyle label();
    [[nodiscard]] static MiTextStyle caption();
    [[nodiscard]] static MiTextStyle micro();

    [[nodiscard]] static MiTextTheme textTheme(const QColor& color, const QColor& secondaryColor);

    /// The adjusted weight for a base weight under the current settings.
    [[nodiscard]] static int _w(int base);
    /// The standard weight for any integer: the first step at or above it.
    [[nodiscard]] static int snap(int v);
    /// The entry of `available` closest to `value` (earlier wins ties), snapped.
    [[nodiscard]] static int _nearest(int value, const QList<int>& available);

    [[nodiscard]] static const QList<int>& available() { return _available; }
    [[nodiscard]] static int shift() { return _shift; }

  private:
    friend class MiTheme; // theme assembly arms the scale
    static QList<int> _available;
    static int _shift;
};

/// `weight` moved by `shift` places within the font's own weight list.
[[nodiscard]] int miShiftWeight(int weight, int shift, const QList<int>& available);
