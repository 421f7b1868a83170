#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace ui {

/// A spinner's arc in `box`: three quarters of a circle with round ends,
/// starting `angle` degrees clockwise from three o'clock. Leaves the painter
/// antialiased with the arc's pen.
void paintSpinnerArc(QPainter& painter, const QRectF& box, int angle, const QColor& color, qreal stroke);

/// How far something is, as a ring in `box`: the whole circle in `track` and
/// over it, from twelve o'clock clockwise, `share` (0 to 1) of it in `color`
/// with round ends. Leaves the painter's pen and brush changed.
void paintProgressRing(QPainter& painter, const QRectF& box, qreal share, const QColor& track, const QColor& color,
                       qreal stroke);

} // namespace ui
