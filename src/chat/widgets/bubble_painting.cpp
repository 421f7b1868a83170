#include "bubble_painting.h"

#include <algorithm>

#include <QPainter>

#include "chat/widgets/message_bubble.h"

QPainterPath miBubblePath(const QRectF& r, const MiBubbleCorners& c) {
    QPainterPath path;
    path.moveTo(r.left() + c.topLeft, r.top());
    path.lineTo(r.right() - c.topRight, r.top());
    path.arcTo(QRectF(r.right() - 2 * c.topRight, r.top(), 2 * c.topRight, 2 * c.topRight), 90, -90);
    path.lineTo(r.right(), r.bottom() - c.bottomRight);
    path.arcTo(
        QRectF(r.right() - 2 * c.bottomRight, r.bottom() - 2 * c.bottomRight, 2 * c.bottomRight, 2 * c.bottomRight), 0,
        -90);
    path.lineTo(r.left() + c.bottomLeft, r.bottom());
    path.arcTo(QRectF(r.left(), r.bottom() - 2 * c.bottomLeft, 2 * c.bottomLeft, 2 * c.bottomLeft), 270, -90);
    path.lineTo(r.left(), r.top() + c.topLeft);
    path.arcTo(QRectF(r.left(), r.top(), 2 * c.topLeft, 2 * c.topLeft), 180, -90);
    path.closeSubpath();
    return path;
}

void miPaintShadow(QPainter& p, const QPainterPath& path, const QColor& color, qreal offsetY, int layers) {
    QColor c = color;
    const qreal alpha = c.alphaF() / layers;
    p.save();
    p.setPen(Qt::NoPen);
    for (int i = 1; i <= layers; ++i) {
        c.setAlphaF(alpha);
        p.setBrush(c);
        p.drawPath(path.translated(0, offsetY * i / layers));
    }
    p.restore();
}

MiTextStyle miChipStyle() {
    return MiTextStyle{11, MiType::_w(500), 0, 1.3};
}

void MiMessageBubble::drawText(QPainter& p, QPointF at, const QColor& color, const QColor& selectionColor,
                               std::pair<int, int> selection) const {
    p.setPen(color);
    QList<QTextLayout::FormatRange> ranges;
    const int from = std::min(selection.first, selection.second);
    const int to = std::max(selection.first, selection.second);
    if (to > from) {
        QTextLayout::FormatRange range;
        range.start = from;
        range.length = to - from;
        range.format.setBackground(selectionColor);
        range.format.setForeground(color);
        ranges.append(range);
    }
    textLayout_.draw(&p, at, ranges);
}

void MiMessageBubble::paintMeta(QPainter& p, QPoint origin, const MiColors& colors) const {
    if (metaRect_.isEmpty())
        return;
    const auto micro = MiType::micro();
    p.setFont(micro.toFont(families_));
    const QRectF r = QRectF(metaRect_).translated(origin);
    const Qt::Alignment align = (mine_ && form_ != Form::assistant) ? Qt::AlignRight : Qt::AlignLeft;
    const QString status = statusText();
    qreal y = r.top();
    if (!status.isEmpty()) {
        MiColor color = colors.accent;
        if (message_->sendState == MiSendState::sending)
            color = colors.inkFaint;
        else if (message_->sendState == MiSendState::failed)
            color = colors.danger;
        p.setPen(color.toQColor());
        p.drawText(QRectF(r.left(), y, r.width(), micro.lineSpacing()), align | Qt::AlignVCenter, status);
        y += micro.lineSpacing();
    }
    p.setPen(colors.inkFaint.toQColor());
    p.drawText(QRectF(r.left(), y, r.width(), micro.lineSpacing()), align | Qt::AlignVCenter, timeText());
}

void MiMessageBubble::paintChips(QPainter& p, QPoint origin, const MiColors& colors) const {
    if (chipRects_.isEmpty())
        return;
    p.setFont(miChipStyle().toFont(families_));
    for (const auto& chip : chipRects_) {
        const QRectF r = chip.rect.translated(origin);
        p.setPen(QPen(colors.line.toQColor(), 1));
        p.setBrush(colors.surface.toQColor());
        p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), r.height() / 2, r.height() / 2);
        p.setPen(colors.inkSoft.toQColor());
        p.drawText(r, Qt::AlignCenter, chip.label);
    }
}
