/*
 * Two painting helpers for circular indicators. QPainter counts arc angles in sixteenths of a
 * degree, positive counterclockwise from three o'clock, so a negative start or span turns
 * clockwise.
 */
#include "ring_painting.h"

#include <cmath>

#include <QPainter>
#include <QPen>

namespace ui {

namespace {
constexpr int kSpinnerArcDegrees = 270;
constexpr int kSixteenths = 16; // QPainter's arcs count sixteenths of a degree
} // namespace

void paintSpinnerArc(QPainter& painter, const QRectF& box, int angle, const QColor& color, qreal stroke) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, stroke, Qt::SolidLine, Qt::RoundCap));
    painter.drawArc(box, -angle * kSixteenths, kSpinnerArcDegrees * kSixteenths);
}

void paintProgressRing(QPainter& painter, const QRectF& box, qreal share, const QColor& track, const QColor& color,
                       qreal stroke) {
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(track, stroke));
    painter.drawEllipse(box);
    painter.setPen(QPen(color, stroke, Qt::SolidLine, Qt::RoundCap));
    // Starts at twelve o'clock (90 degrees) with a negative span to run clockwise; share 0.25
    // gives -1440 sixteenths, ending at three o'clock.
    painter.drawArc(box, 90 * kSixteenths, -static_cast<int>(std::lround(share * 360 * kSixteenths)));
}

} // namespace ui
