#include "upload_progress.h"

#include <algorithm>

#include <QPainter>

#include <ui/ring_painting.h>

namespace {
constexpr qreal kDisc = 44;
constexpr qreal kRing = 30;
constexpr qreal kStroke = 3;
constexpr qreal kScrimAlpha = 0.35;
// A sliver of the ring shows from the start, so a slow first chunk still
// reads as "under way".
constexpr qreal kMinSweep = 0.04;
} // namespace

void miPaintUploadProgress(QPainter& p, const QPainterPath& box, qreal progress, const MiColors& c) {
    const QRectF r = box.boundingRect();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(c.scrim.withAlpha(kScrimAlpha * c.scrim.a).toQColor());
    p.drawPath(box);
    const QPointF center = r.center();
    p.setBrush(c.surface.toQColor());
    p.drawEllipse(center, kDisc / 2, kDisc / 2);
    const QRectF ring(center.x() - kRing / 2, center.y() - kRing / 2, kRing, kRing);
    ui::paintProgressRing(p, ring, std::clamp(progress, kMinSweep, 1.0), c.line.toQColor(), c.accent.toQColor(),
                          kStroke);
    p.restore();
}
