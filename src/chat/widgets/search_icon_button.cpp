/*
 * Paints the search bar's two icon buttons in theme colours: a left arrow in the ink colour for
 * back, or a faint disc crossed by an X in the surface colour for clear.
 */
#include "search_icon_button.h"

#include <QPainter>

#include "theme/mi_colors.h"

MiSearchIconButton::MiSearchIconButton(Icon icon, const QString& tip, QWidget* parent)
    : MiIconButton(tip, kSide, parent), icon_(icon) {}

void MiSearchIconButton::paintEvent(QPaintEvent*) {
    const auto& c = miColors(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF mid = QRectF(rect()).center();
    if (icon_ == Icon::back) {
        // The arrow spans 0.7 of a 20-pixel box: a 14-pixel shaft, and two heads running from its
        // left end to 6 pixels above and 6 below, 6 pixels to the right.
        const qreal s = 20;
        p.setPen(QPen(c.ink.toQColor(), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawLine(mid + QPointF(-s * 0.35, 0), mid + QPointF(s * 0.35, 0));
        p.drawLine(mid + QPointF(-s * 0.35, 0), mid + QPointF(-s * 0.05, -s * 0.3));
        p.drawLine(mid + QPointF(-s * 0.35, 0), mid + QPointF(-s * 0.05, s * 0.3));
        return;
    }
    // A 17-pixel disc; each arm of the cross reaches 0.4 of the radius, about 3.4 pixels, from the
    // centre on both axes.
    const qreal r = 17 / 2.0;
    p.setPen(Qt::NoPen);
    p.setBrush(c.inkFaint.toQColor());
    p.drawEllipse(mid, r, r);
    p.setPen(QPen(c.surface.toQColor(), 1.6, Qt::SolidLine, Qt::RoundCap));
    const qreal k = r * 0.4;
    p.drawLine(mid + QPointF(-k, -k), mid + QPointF(k, k));
    p.drawLine(mid + QPointF(-k, k), mid + QPointF(k, -k));
}
