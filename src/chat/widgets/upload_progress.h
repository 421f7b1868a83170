#pragma once

#include <QPainterPath>
#include <QRectF>

#include "theme/mi_colors.h"

class QPainter;

/// Paints how far a picture's upload is over its box (clipped to `box`): the
/// picture dimmed, and a ring in the middle filling clockwise.
void miPaintUploadProgress(QPainter& painter, const QPainterPath& box, qreal progress, const MiColors& colors);
