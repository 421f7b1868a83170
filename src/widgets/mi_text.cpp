#include "mi_text.h"

#include <QEvent>
#include <QTextDocument>

#include "theme/mi_theme.h"

MiText::MiText(const QString& text, MiTextStyle (*style)(), Role color, QWidget* parent)
    : QLabel(parent), style_(style), color_(color) {
    setTextFormat(Qt::PlainText);
    setText(text);
    setWordWrap(true);
    _apply();
}

void MiText::setRole(Role color) {
    color_ = color;
    _apply();
}

void MiText::setLetterSpacing(double spacing) {
    letterSpacing_ = spacing;
    _apply();
}

void MiText::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)
        _apply();
}

void MiText::_apply() {
    const auto& theme = miTheme(this);
    QFont font = theme.fontFor(style_());
    if (letterSpacing_ != 0)
        font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing_);
    if (font != this->font())
        setFont(font);
    const QString sheet = QStringLiteral("color: %1; background: transparent;").arg((theme.colors.*color_).name());
    if (sheet != styleSheet())
        setStyleSheet(sheet);
}

QString miPlainTip(const QString& text) {
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}
