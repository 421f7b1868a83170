#pragma once

#include <QColor>
#include <QPainterPath>

#include "chat/widgets/message_bubble.h"
#include "theme/mi_typography.h"

class QPainter;

/// The outline of a bubble with its own radius at each corner.
[[nodiscard]] QPainterPath miBubblePath(const QRectF& rect, const MiBubbleCorners& corners);

/// A cheap stand-in for a blurred shadow under `path`: the shape repeated
/// `layers` times, offset down to `offsetY`, in faint layers of `color`.
void miPaintShadow(QPainter& painter, const QPainterPath& path, const QColor& color, qreal offsetY, int layers);

/// The same shadow under a bubble of integer `rect`, drawn from pieces
/// rendered once per corner shape and colour, and per height for bubbles too
/// short to stretch (a nine-patch), instead of filling the outline again for
/// every layer. The pieces are composed once, so a faint layer may round one
/// step differently from painting the layers one by one. With `coveredInside`, the parts
/// the opaque bubble covers wholly are left out.
void miPaintBubbleShadow(QPainter& painter, const QRect& rect, const MiBubbleCorners& corners, const QColor& color,
                         int offsetY, int layers, bool coveredInside);

/// The text of the reaction chips.
[[nodiscard]] MiTextStyle miChipStyle();
