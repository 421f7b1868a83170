/*
 * Paints three small vector icons, a five-bar sound wave, a filled circle with a play triangle cut
 * out and a cross, each inside a box the caller gives, saving and restoring the painter so the
 * caller's pen and brush come back unchanged. MiCloseButton draws the cross centred in its fixed
 * square and shows a faint circle of the same colour while hovered or focused. Its colour is read
 * at each paint either from a theme role or from a fixed colour.
 */
#include "media_icons.h"

#include <array>

#include <QPainter>
#include <QPainterPath>

namespace {
constexpr qreal kWaveStroke = 1.8;
constexpr qreal kCrossStroke = 1.8;
constexpr qreal kHoverAlpha = 0.12;
} // namespace

void miPaintSoundWave(QPainter& p, const QRectF& box, const QColor& color) {
    // Five bars, tallest in the middle.
    static constexpr std::array<qreal, 5> kHeights = {0.35, 0.7, 1.0, 0.6, 0.3};
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, kWaveStroke, Qt::SolidLine, Qt::RoundCap));
    // Each bar sits in the middle of an equal slot: a 20-wide box has step 4 and bars at 2, 6, 10,
    // 14 and 18 from its left.
    const qreal step = box.width() / static_cast<qreal>(kHeights.size());
    // Round caps reach half a stroke beyond each end of a line, so the stroke width is taken off
    // first to keep the tallest bar inside the box.
    const qreal usable = box.height() - kWaveStroke;
    for (size_t i = 0; i < kHeights.size(); ++i) {
        const qreal x = box.left() + step * (static_cast<qreal>(i) + 0.5);
        const qreal half = usable * kHeights[i] / 2;
        p.drawLine(QPointF(x, box.center().y() - half), QPointF(x, box.center().y() + half));
    }
    p.restore();
}

void miPaintPlayCircle(QPainter& p, const QRectF& box, const QColor& color) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // With odd-even filling the triangle, which lies inside the ellipse, becomes a hole.
    path.setFillRule(Qt::OddEvenFill);
    const qreal r = box.width() / 2;
    path.addEllipse(box);
    const QPointF c = box.center();
    // Corners are fractions of the radius taken from the width, so the shape stays in proportion
    // only in a square box.
    QPolygonF triangle({c + QPointF(-r * 0.3, -r * 0.42), c + QPointF(r * 0.45, 0), c + QPointF(-r * 0.3, r * 0.42)});
    path.addPolygon(triangle);
    path.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(path);
    p.restore();
}

void miPaintCross(QPainter& p, const QRectF& box, const QColor& color) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, kCrossStroke, Qt::SolidLine, Qt::RoundCap));
    // A quarter off each side: in a 16-wide box the cross spans the middle 8 by 8.
    const qreal inset = box.width() * 0.25;
    const QRectF r = box.adjusted(inset, inset, -inset, -inset);
    p.drawLine(r.topLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomLeft());
    p.restore();
}

MiCloseButton::MiCloseButton(int iconSize, MiColor MiColors::*role, QWidget* parent)
    : QAbstractButton(parent), iconSize_(iconSize), role_(role) {
    setToolTip(kLabel);
    setAccessibleName(kLabel);
    setFixedSize(kSide, kSide);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

// The role is null, so paintEvent falls back to color_.
MiCloseButton::MiCloseButton(int iconSize, QColor color, QWidget* parent) : MiCloseButton(iconSize, nullptr, parent) {
    color_ = color;
}

void MiCloseButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    // The hover circle depends on underMouse, so entering and leaving must repaint.
    update();
}

void MiCloseButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    update();
}

void MiCloseButton::paintEvent(QPaintEvent* /*event*/) {
    // The role is read through the current theme at each paint, so a theme change shows on the
    // next repaint.
    const QColor color = role_ ? (miColors(this).*role_).toQColor() : color_;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (underMouse() || hasFocus()) {
        QColor hover = color;
        hover.setAlphaF(kHoverAlpha);
        p.setPen(Qt::NoPen);
        p.setBrush(hover);
        p.drawEllipse(QRectF(rect()));
    }
    const qreal s = iconSize_;
    miPaintCross(p, QRectF(QRectF(rect()).center() - QPointF(s / 2, s / 2), QSizeF(s, s)), color);
}
