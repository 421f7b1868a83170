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

/// The text of the reaction chips.
[[nodiscard]] MiTextStyle miChipStyle();
