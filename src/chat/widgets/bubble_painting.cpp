#include "bubble_painting.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>

#include "chat/widgets/message_bubble.h"

QPainterPath miBubblePath(const QRectF& r, const MiBubbleCorners& c) {
    QPainterPath path;
    // The outline starts just after the top-left curve and goes clockwise. Each arc's box is twice
    // its radius, so each corner curve ends where the next straight edge begins.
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
    // Each layer gets an equal share of the colour's alpha. For example, alpha 0.3 over 3 layers
    // gives 0.1 per layer, drawn at offsetY/3, 2·offsetY/3 and offsetY, so areas covered by
    // several layers come out darker.
    const float alpha = c.alphaF() / static_cast<float>(layers);
    p.save();
    p.setPen(Qt::NoPen);
    for (int i = 1; i <= layers; ++i) {
        c.setAlphaF(alpha);
        p.setBrush(c);
        p.drawPath(path.translated(0, offsetY * i / layers));
    }
    p.restore();
}

namespace {

/// How far the corners reach in from each edge.
QMargins cornerMargins(const MiBubbleCorners& c) {
    // QMargins takes left, top, right, bottom. Each side uses the larger radius of its two
    // corners, rounded up to whole pixels.
    return {static_cast<int>(std::ceil(std::max(c.topLeft, c.bottomLeft))),
            static_cast<int>(std::ceil(std::max(c.topLeft, c.topRight))),
            static_cast<int>(std::ceil(std::max(c.topRight, c.bottomRight))),
            static_cast<int>(std::ceil(std::max(c.bottomLeft, c.bottomRight)))};
}

} // namespace

void miPaintBubbleShadow(QPainter& p, const QRect& rect, const MiBubbleCorners& corners, const QColor& color,
                         int offsetY, int layers, bool coveredInside) {
    const QMargins c = cornerMargins(corners);
    // One stretchable column between the corners; a bubble too short for a
    // stretchable row (one or two lines of text) is its own size class.
    const bool rowStretch = rect.height() > c.top() + c.bottom();
    // The sample is the corners plus one stretchable pixel. With all radii 18, it is 18+1+18 = 37
    // wide, and for a tall bubble 37 high. A short bubble uses its own full height instead.
    const QSize shape(c.left() + 1 + c.right(), rowStretch ? c.top() + 1 + c.bottom() : rect.height());
    // A bubble narrower than the sample has no middle column to stretch, so the path is filled
    // layer by layer directly.
    if (rect.width() < shape.width()) {
        miPaintShadow(p, miBubblePath(QRectF(rect), corners), color, offsetY, layers);
        return;
    }
    // The height is only part of the key so that short bubbles get one sample per height. Tall
    // bubbles all share the same sample.
    const QString key = QStringLiteral("mi-bubble-shadow:%1,%2,%3,%4:%5:%6:%7:%8")
                            .arg(corners.topLeft)
                            .arg(corners.topRight)
                            .arg(corners.bottomRight)
                            .arg(corners.bottomLeft)
                            .arg(color.rgba(), 8, 16)
                            .arg(offsetY)
                            .arg(layers)
                            .arg(shape.height());
    QPixmap sample;
    if (!QPixmapCache::find(key, &sample)) {
        // The extra offsetY rows below hold the lowest shifted layer, which extends past the
        // shape.
        QImage image(shape.width(), shape.height() + offsetY, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter ip(&image);
        ip.setRenderHint(QPainter::Antialiasing);
        miPaintShadow(ip, miBubblePath(QRectF(QPointF(0, 0), QSizeF(shape)), corners), color, offsetY, layers);
        ip.end();
        sample = QPixmap::fromImage(image);
        QPixmapCache::insert(key, sample);
    }
    // A short bubble has a single row whose source and destination are the whole sample height, so
    // it is only stretched sideways.
    const int rows = rowStretch ? 3 : 1;
    // The bottom piece includes the shadow's tail below the shape.
    const int bottom = c.bottom() + offsetY;
    const int xs[3] = {0, c.left(), c.left() + 1};
    const int ws[3] = {c.left(), 1, c.right()};
    const int xd[3] = {rect.left(), rect.left() + c.left(), rect.right() + 1 - c.right()};
    const int wd[3] = {c.left(), rect.width() - c.left() - c.right(), c.right()};
    const int ys[3] = {0, c.top(), c.top() + 1};
    const int hs[3] = {rowStretch ? c.top() : sample.height(), 1, bottom};
    const int yd[3] = {rect.top(), rect.top() + c.top(), rect.bottom() + 1 + offsetY - bottom};
    // The middle row fills whatever remains. With a rect 100 high, top 18, offset 4 and bottom
    // 18+4 = 22, it is 100+4-18-22 = 64. The pieces add up to 18+64+22 = 104, which is the rect
    // plus the offset.
    const int hd[3] = {rowStretch ? c.top() : sample.height(), rect.height() + offsetY - c.top() - bottom, bottom};
    for (int row = 0; row < rows; ++row)
        for (int col = 0; col < 3; ++col) {
            // Between the corners the bubble's straight edges cover the shadow.
            if (coveredInside && rowStretch && (row == 1 || (row == 0 && col == 1)))
                continue;
            const QRect source(xs[col], ys[row], ws[col], hs[row]);
            const QRect dest(xd[col], yd[row], wd[col], hd[row]);
            if (dest.isEmpty())
                continue;
            // Pieces of the same size are copied without scaling, which keeps the corners
            // pixel-exact.
            if (dest.size() == source.size())
                p.drawPixmap(dest.topLeft(), sample, source);
            else
                p.drawPixmap(dest, sample, source);
        }
}

MiTextStyle miChipStyle() {
    return MiTextStyle{11, MiType::_w(500), 0, 1.3};
}

void MiMessageBubble::_drawText(QPainter& p, QPointF at, const QColor& color, const QColor& selectionColor,
                                std::pair<int, int> selection) const {
    p.setPen(color);
    QList<QTextLayout::FormatRange> ranges;
    // Anchor and cursor can come in either order. Equal ends give no range, so nothing is
    // highlighted.
    const int from = std::min(selection.first, selection.second);
    const int to = std::max(selection.first, selection.second);
    if (to > from) {
        QTextLayout::FormatRange range;
        range.start = from;
        range.length = to - from;
        range.format.setBackground(selectionColor);
        // The foreground is set to the normal colour so selected text keeps its colour over the
        // highlight.
        range.format.setForeground(color);
        ranges.append(range);
    }
    textLayout_.draw(&p, at, ranges);
}

void MiMessageBubble::_paintMeta(QPainter& p, QPoint origin, const MiColors& colors) const {
    if (metaRect_.isEmpty())
        return;
    const auto micro = MiType::micro();
    // The status and time lines are shaped on the first paint after they were cleared, and only
    // once labels_ is set. Later paints reuse them.
    if (timeLine_.isEmpty() && labels_) {
        const QFont font = micro.toFont(families_);
        statusLine_ = labels_->line(statusText(), font);
        timeLine_ = labels_->line(timeText(), font);
    }
    const qreal lineSpacing = micro.lineSpacing();
    const QRectF r = QRectF(metaRect_).translated(origin);
    // Own messages align right, except in the assistant form, which aligns left like the others.
    const Qt::Alignment align = (mine_ && form_ != Form::assistant) ? Qt::AlignRight : Qt::AlignLeft;
    qreal y = r.top();
    if (!statusLine_.isEmpty()) {
        // The status is accent by default, inkFaint while sending, and danger once sending has
        // failed.
        MiColor color = colors.accent;
        if (message_->sendState == MiSendState::sending)
            color = colors.inkFaint;
        else if (message_->sendState == MiSendState::failed)
            color = colors.danger;
        p.setPen(color.toQColor());
        statusLine_.draw(p, QRectF(r.left(), y, r.width(), lineSpacing), align);
        // The time line sits one micro line below the status when there is a status, otherwise at
        // the top.
        y += lineSpacing;
    }
    p.setPen(colors.inkFaint.toQColor());
    timeLine_.draw(p, QRectF(r.left(), y, r.width(), lineSpacing), align);
}

void MiMessageBubble::_paintChips(QPainter& p, QPoint origin, const MiColors& colors) const {
    if (chipRects_.isEmpty())
        return;
    for (const auto& chip : chipRects_) {
        const QRectF r = chip.rect.translated(origin);
        p.setPen(QPen(colors.line.toQColor(), 1));
        p.setBrush(colors.surface.toQColor());
        // The half-pixel inset puts the 1 px outline on pixel centres. A radius of half the height
        // makes a pill.
        p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), r.height() / 2, r.height() / 2);
        p.setPen(colors.inkSoft.toQColor());
        chip.label.draw(p, r, Qt::AlignHCenter);
    }
}
