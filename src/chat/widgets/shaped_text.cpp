/*
 * Shapes a string once into a one-line QTextLayout and reuses it for both drawing and measuring;
 * copies of MiShapedText share that layout. MiShapedTextCache keeps shaped lines and widths by
 * text for one font at a time: a different font empties both maps, and a map that reaches its cap
 * is emptied whole before the next insert.
 */
#include "shaped_text.h"

#include <QPainter>

MiShapedText::MiShapedText(const QString& text, const QFont& font) {
    // Empty text leaves no layout: width 0, and draw does nothing.
    if (text.isEmpty())
        return;
    auto layout = std::make_shared<QTextLayout>(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::ManualWrap);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    layout->beginLayout();
    // Manual wrap and no line width give one line exactly as wide as the text.
    layout->createLine(); // one line, as wide as the text
    layout->endLayout();
    width_ = layout->lineAt(0).horizontalAdvance();
    layout_ = std::move(layout);
}

void MiShapedText::draw(QPainter& p, const QRectF& rect, Qt::Alignment align) const {
    if (!layout_)
        return;
    const QTextLine line = layout_->lineAt(0);
    // As drawText places one line: centred on its ascent and descent.
    const qreal y = (rect.height() - (line.ascent() + line.descent())) / 2;
    qreal x = 0;
    if (align & Qt::AlignRight)
        x = rect.width() - width_;
    else if (align & Qt::AlignHCenter)
        x = (rect.width() - width_) / 2;
    layout_->draw(&p, QPointF(rect.left() + x, rect.top() + y));
}

void MiShapedTextCache::_useFont(const QFont& font) {
    if (font == font_)
        return;
    lines_.clear();
    widths_.clear();
    font_ = font;
}

MiShapedText MiShapedTextCache::line(const QString& text, const QFont& font) {
    _useFont(font);
    if (const auto it = lines_.constFind(text); it != lines_.cend())
        return *it;
    if (lines_.size() >= kMaxLines)
        lines_.clear(); // the rows painted next shape theirs again
    MiShapedText shaped(text, font);
    if (widths_.size() >= kMaxWidths)
        widths_.clear();
    // Widths are kept even when lines_ has just been emptied, so measuring again needs no shaping.
    widths_.insert(text, shaped.width());
    return *lines_.insert(text, shaped);
}

qreal MiShapedTextCache::width(const QString& text, const QFont& font) {
    _useFont(font);
    if (const auto it = widths_.constFind(text); it != widths_.cend())
        return *it;
    return line(text, font).width();
}
