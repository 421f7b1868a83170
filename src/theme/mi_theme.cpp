#include "mi_theme.h"

#include <QWidget>

#include "desktop_app.h"

// The generated style sheet styles standard controls inside MiDesktopApp.
// Views opt in with these selectors (custom QWidget subclasses also need
// Qt::WA_StyledBackground for a background to show; re-polish after changing
// a dynamic property such as miError):
//   [miRole="appBar"]               app bar; QLabel[miRole="appBarTitle"] its title
//   QFrame[miRole="divider"]        1 px divider
//   [miRole="sheet"]                bottom sheet (top corners 30); [miRole="dragHandle"] its handle
//   QDialog, [miRole="dialog"]      dialog (radius 24); QLabel[miRole="dialogTitle"], [miRole="dialogContent"]
//   [miRole="snackBar"]             inverted snack bar (radius 14) and the QLabels in it
//   QLineEdit, QTextEdit, QPlainTextEdit   filled text fields; [miError="true"] the error borders
//   QPushButton[miVariant="filled"|"text"|"outlined"]   the three button kinds
//   QToolButton[miRole="icon"]      icon button (22 px icons)
//   QLabel[miRole="badge"]          count badge
//   [miRole="navBar"]               navigation bar; its checkable QToolButtons are the destinations
// Letter spacing and line height are not expressible in a style sheet;
// views that draw text themselves take them from MiType.

namespace {
constexpr int kFieldRadius = 20;
constexpr int kFieldPadV = 14;
constexpr int kFieldPadH = 16;
// Style sheets take whole pixels: 1.6 draws as 2, 1.2 as 1.
constexpr int kFocusBorder = 2;
constexpr int kErrorBorder = 1;

QString css(const MiColor& c) {
    const QColor q = c.toQColor();
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(q.red()).arg(q.green()).arg(q.blue()).arg(q.alpha());
}

QString fontCss(const MiTextStyle& s) {
    return QStringLiteral("font-size: %1px; font-weight: %2;").arg(qRound(s.size)).arg(s.weight);
}

QPalette makePalette(const MiColors& c) {
    QPalette p;
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        p.setColor(group, QPalette::Window, c.background);
        p.setColor(group, QPalette::WindowText, disabled ? c.inkFaint : c.ink);
        p.setColor(group, QPalette::Base, c.fill);
        p.setColor(group, QPalette::AlternateBase, c.surface);
        p.setColor(group, QPalette::Text, disabled ? c.inkFaint : c.ink);
        p.setColor(group, QPalette::PlaceholderText, c.inkFaint);
        p.setColor(group, QPalette::Button, c.fill);
        p.setColor(group, QPalette::ButtonText, disabled ? c.inkFaint : c.ink);
        p.setColor(group, QPalette::BrightText, c.onAccent);
        p.setColor(group, QPalette::Highlight, c.accent);
        p.setColor(group, QPalette::HighlightedText, c.onAccent);
        p.setColor(group, QPalette::Link, c.accent);
        p.setColor(group, QPalette::LinkVisited, c.accent);
        p.setColor(group, QPalette::ToolTipBase, c.ink);
        p.setColor(group, QPalette::ToolTipText, c.background);
        p.setColor(group, QPalette::Light, c.surface);
        p.setColor(group, QPalette::Midlight, c.line);
        p.setColor(group, QPalette::Mid, c.lineStrong);
        p.setColor(group, QPalette::Dark, c.lineStrong);
        p.setColor(group, QPalette::Shadow, c.shadow);
    }
    return p;
}

QString makeStyleSheet(const MiColors& c) {
    const MiColor hover = c.onAccent.withAlpha(0.08).over(c.accent);
    const MiColor pressed = c.onAccent.withAlpha(0.12).over(c.accent);
    const MiColor accentVeil = c.accent.withAlpha(0.08);
    const MiColor inkVeil = c.ink.withAlpha(0.06);

    QString s;
    s += QStringLiteral("[miRole=\"appBar\"] { background: %1; color: %2; border: none; }\n")
             .arg(css(c.background), css(c.ink));
    s +=
        QStringLiteral("QLabel[miRole=\"appBarTitle\"] { color: %1; %2 }\n").arg(css(c.ink), fontCss(MiType::title3()));
    s += QStringLiteral(
             "QFrame[miRole=\"divider\"] { background: %1; border: none; min-height: 1px; max-height: 1px; }\n")
             .arg(css(c.line));

    s += QStringLiteral(
             "[miRole=\"sheet\"] { background: %1; border: none; border-top-left-radius: 30px; "
             "border-top-right-radius: 30px; border-bottom-left-radius: 0px; border-bottom-right-radius: 0px; }\n")
             .arg(css(c.sheet));
    s += QStringLiteral(
             "[miRole=\"dragHandle\"] { background: %1; border-radius: 2px; min-height: 4px; max-height: 4px; "
             "min-width: 36px; max-width: 36px; }\n")
             .arg(css(c.lineStrong));

    s += QStringLiteral("QDialog, [miRole=\"dialog\"] { background: %1; border-radius: 24px; }\n").arg(css(c.sheet));
    s +=
        QStringLiteral("QLabel[miRole=\"dialogTitle\"] { color: %1; %2 }\n").arg(css(c.ink), fontCss(MiType::title3()));
    s += QStringLiteral("QLabel[miRole=\"dialogContent\"] { color: %1; %2 }\n")
             .arg(css(c.inkSoft), fontCss(MiType::callout()));

    s += QStringLiteral("[miRole=\"snackBar\"] { background: %1; border-radius: 14px; }\n").arg(css(c.ink));
    s += QStringLiteral("[miRole=\"snackBar\"] QLabel { background: transparent; color: %1; %2 }\n")
             .arg(css(c.background), fontCss(MiType::callout()));

    // Padding shrinks by the border width so the text does not move when a border appears.
    const QString fields = QStringLiteral("QLineEdit, QTextEdit, QPlainTextEdit");
    auto fieldState = [&](const QString& suffix, int border, const MiColor& color) {
        QStringList selectors;
        for (const QString& f : fields.split(QStringLiteral(", ")))
            selectors << f + suffix;
        return QStringLiteral("%1 { border: %2px solid %3; padding: %4px %5px; }\n")
            .arg(selectors.join(QStringLiteral(", ")))
            .arg(border)
            .arg(css(color))
            .arg(kFieldPadV - border)
            .arg(kFieldPadH - border);
    };
    s += QStringLiteral("%1 { background: %2; color: %3; border: none; border-radius: %4px; padding: %5px %6px; "
                        "selection-background-color: %7; selection-color: %8; %9 }\n")
             .arg(fields, css(c.fill), css(c.ink))
             .arg(kFieldRadius)
             .arg(kFieldPadV)
             .arg(kFieldPadH)
             .arg(css(c.accent), css(c.onAccent), fontCss(MiType::body()));
    s += fieldState(QStringLiteral(":focus"), kFocusBorder, c.accent);
    s += fieldState(QStringLiteral("[miError=\"true\"]"), kErrorBorder, c.danger);
    s += fieldState(QStringLiteral("[miError=\"true\"]:focus"), kFocusBorder, c.danger);

    s += QStringLiteral(
             "QPushButton[miVariant=\"filled\"] { background: %1; color: %2; border: none; border-radius: 20px; "
             "padding: 10px 24px; min-height: 20px; %3 }\n")
             .arg(css(c.accent), css(c.onAccent), fontCss(MiType::bodyStrong()));
    s += QStringLiteral("QPushButton[miVariant=\"filled\"]:hover { background: %1; }\n").arg(css(hover));
    s += QStringLiteral("QPushButton[miVariant=\"filled\"]:pressed { background: %1; }\n").arg(css(pressed));
    s += QStringLiteral("QPushButton[miVariant=\"filled\"]:disabled { background: %1; color: %2; }\n")
             .arg(css(c.fill), css(c.inkFaint));

    s += QStringLiteral("QPushButton[miVariant=\"text\"] { background: transparent; color: %1; border: none; "
                        "border-radius: 14px; padding: 8px 12px; %2 }\n")
             .arg(css(c.accent), fontCss(MiType::label()));
    s += QStringLiteral("QPushButton[miVariant=\"text\"]:hover, QPushButton[miVariant=\"text\"]:pressed "
                        "{ background: %1; }\n")
             .arg(css(accentVeil));
    s += QStringLiteral("QPushButton[miVariant=\"text\"]:disabled { color: %1; }\n").arg(css(c.inkFaint));

    s += QStringLiteral(
             "QPushButton[miVariant=\"outlined\"] { background: transparent; color: %1; border: 1px solid %2; "
             "border-radius: 20px; padding: 9px 23px; min-height: 20px; %3 }\n")
             .arg(css(c.ink), css(c.line), fontCss(MiType::bodyStrong()));
    s += QStringLiteral("QPushButton[miVariant=\"outlined\"]:hover, QPushButton[miVariant=\"outlined\"]:pressed "
                        "{ background: %1; }\n")
             .arg(css(inkVeil));
    s += QStringLiteral("QPushButton[miVariant=\"outlined\"]:disabled { color: %1; }\n").arg(css(c.inkFaint));

    s += QStringLiteral("QToolButton[miRole=\"icon\"] { background: transparent; color: %1; border: none; "
                        "border-radius: 8px; qproperty-iconSize: 22px 22px; }\n")
             .arg(css(c.ink));
    s += QStringLiteral("QToolButton[miRole=\"icon\"]:hover { background: %1; }\n").arg(css(inkVeil));

    s += QStringLiteral("QLabel[miRole=\"badge\"] { background: %1; color: %2; border-radius: 8px; padding: 0px 5px; "
                        "min-height: 16px; max-height: 16px; font-size: %3px; font-weight: 700; }\n")
             .arg(css(c.accent), css(c.onAccent))
             .arg(qRound(MiType::micro().size));

    s += QStringLiteral("[miRole=\"navBar\"] { background: %1; border: none; min-height: 62px; max-height: 62px; }\n")
             .arg(css(c.surface));
    s += QStringLiteral("[miRole=\"navBar\"] QToolButton { background: transparent; border: none; color: %1; "
                        "qproperty-iconSize: 24px 24px; font-size: %2px; font-weight: 500; }\n")
             .arg(css(c.inkFaint))
             .arg(qRound(MiType::micro().size));
    s +=
        QStringLiteral("[miRole=\"navBar\"] QToolButton:checked { color: %1; font-weight: 600; }\n").arg(css(c.accent));
    return s;
}
} // namespace

const QStringList& MiTheme::fontFallbacks() {
    static const QStringList list{QStringLiteral("Pretendard"),          QStringLiteral("Segoe UI Emoji"),
                                  QStringLiteral("Malgun Gothic"),       QStringLiteral("Apple Color Emoji"),
                                  QStringLiteral("Apple SD Gothic Neo"), QStringLiteral("Noto Color Emoji")};
    return list;
}

MiTheme MiTheme::forMood(MiMood mood, MiAccent accent, const MiFont& font, const MiReading& reading) {
    const MiBrightness brightness = miBrightness(mood);
    const quint32 accentColor = brightness == MiBrightness::dark ? miDarkColor(accent) : miLightColor(accent);
    return _build(MiColors::fromMood(mood, accentColor), brightness, font, reading);
}

MiTheme MiTheme::_build(const MiColors& colors, MiBrightness brightness, const MiFont& font, const MiReading& reading) {
    // Arm the scale first: every style below (and every style any view makes
    // later) reads these two settings.
    MiType::_available = font.weights;
    MiType::_shift = font.weights.size() >= 2 ? miShift(reading.textWeight) : 0;

    MiTheme t;
    t.colors = colors;
    t.brightness = brightness;
    t.font = &font;
    t.reading = reading;
    t.families = QStringList{font.family} + fontFallbacks();
    t.textTheme = MiType::textTheme(colors.ink, colors.inkSoft);
    t.palette = makePalette(colors);
    t.styleSheet = makeStyleSheet(colors);
    return t;
}

const MiTheme& MiTheme::fallback() {
    // Built once without arming: the scale's settings belong to the app's theme.
    static const MiTheme theme = [] {
        const auto available = MiType::_available;
        const int shift = MiType::_shift;
        MiTheme t = forMood(MiMood::cream, MiAccent::coral, MiFont::fallback(), MiReading{});
        MiType::_available = available;
        MiType::_shift = shift;
        return t;
    }();
    return theme;
}

const MiTheme& miTheme(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (const auto* app = qobject_cast<const MiDesktopApp*>(w))
            return app->theme();
    return MiTheme::fallback();
}
