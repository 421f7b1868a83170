/*
 * Paints the top-bar icon buttons by hand. While the pointer is over the button, it fills a circle
 * behind the icon. It then strokes one of four line icons inside a kIconSize square centred in the
 * button. The label and the fixed side kSide go to MiIconButton, so only the drawing happens here.
 * The hover circle follows underMouse() at paint time, so it relies on the base class repainting
 * on enter and leave.
 */
#include "bar_button.h"

#include <QPainter>
#include <QPainterPath>

#include "theme/mi_colors.h"

MiBarButton::MiBarButton(Icon icon, const QString& label, QWidget* parent)
    : MiIconButton(label, kSide, parent), icon_(icon) {}

void MiBarButton::paintEvent(QPaintEvent*) {
    const auto& c = miColors(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (underMouse()) {
        p.setPen(Qt::NoPen);
        p.setBrush(c.fill.toQColor());
        p.drawEllipse(QRectF(rect()));
    }
    // Every icon coordinate is a fraction of s or a small pixel inset from the box. Changing
    // kIconSize scales all four icons together.
    const qreal s = kIconSize;
    const QRectF box(QRectF(rect()).center() - QPointF(s / 2, s / 2), QSizeF(s, s));
    QPen pen(c.inkSoft.toQColor(), 1.7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (icon_) {
    case Icon::search:
        p.drawEllipse(QRectF(box.left() + 1, box.top() + 1, s * 0.62, s * 0.62));
        // The handle runs from inside the lens at 0.58 of the box to its bottom-right corner,
        // inset by 1 px so the round cap stays inside.
        p.drawLine(QPointF(box.left() + s * 0.58, box.top() + s * 0.58), box.bottomRight() - QPointF(1, 1));
        break;
    case Icon::photos: {
        // The frame is inset more vertically than horizontally, which gives the photo a landscape
        // shape.
        const QRectF frame = box.adjusted(1, 2.5, -1, -2.5);
        p.drawRoundedRect(frame, 3, 3);
        QPainterPath hills;
        hills.moveTo(frame.left() + 2, frame.bottom() - 2);
        hills.lineTo(frame.left() + s * 0.35, frame.center().y());
        hills.lineTo(frame.left() + s * 0.55, frame.bottom() - 4);
        hills.lineTo(frame.left() + s * 0.7, frame.center().y() + 1.5);
        hills.lineTo(frame.right() - 2, frame.bottom() - 2);
        p.drawPath(hills);
        p.drawEllipse(QPointF(frame.right() - 4.5, frame.top() + 4), 1.5, 1.5);
        break;
    }
    case Icon::lock: {
        const QRectF body(box.left() + 2.5, box.top() + s * 0.45, s - 5, s * 0.5);
        p.drawRoundedRect(body, 2.5, 2.5);
        // The upper half of an ellipse 0.75·s high forms the shackle. The two side lines start at
        // its midline, 1 + s·0.375 from the top, and run down to the body.
        p.drawArc(QRectF(box.center().x() - s * 0.25, box.top() + 1, s * 0.5, s * 0.75), 0, 180 * 16);
        p.drawLine(QPointF(box.center().x() - s * 0.25, box.top() + 1 + s * 0.375),
                   QPointF(box.center().x() - s * 0.25, body.top()));
        p.drawLine(QPointF(box.center().x() + s * 0.25, box.top() + 1 + s * 0.375),
                   QPointF(box.center().x() + s * 0.25, body.top()));
        break;
    }
    case Icon::settings: {
        const QPointF c0 = box.center();
        // Eight short spokes, one every 45 degrees, are drawn by rotating the painter about the
        // centre. save/restore undoes each rotation.
        for (int i = 0; i < 8; ++i) {
            p.save();
            p.translate(c0);
            p.rotate(i * 45);
            p.drawLine(QPointF(0, -s * 0.32), QPointF(0, -s * 0.47));
            p.restore();
        }
        p.drawEllipse(c0, s * 0.3, s * 0.3);
        p.drawEllipse(c0, s * 0.12, s * 0.12);
        break;
    }
    }
}
