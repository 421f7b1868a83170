#include "mi_card.h"

#include <QPainter>

#include "theme/mi_colors.h"

MiCard::MiCard(qreal radius, QWidget* parent) : QWidget(parent), radius_(radius) {}

void MiCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(miColors(this).fill.toQColor());
    p.drawRoundedRect(QRectF(rect()), radius_, radius_);
}
