#include "busy_indicator.h"

#include <QPainter>

#include "ring_painting.h"

namespace ui {

namespace {
constexpr int kDiameter = 28;
constexpr qreal kStroke = 3;
constexpr int kFrameMs = 16;
constexpr int kStepDegrees = 6;
} // namespace

BusyIndicator::BusyIndicator(QWidget* parent)
    : QWidget(parent), color_(palette().color(QPalette::Highlight)), stroke_(kStroke) {
    setAccessibleName(QStringLiteral("loading"));
    timer_.setInterval(kFrameMs);
    connect(&timer_, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + kStepDegrees) % 360;
        update();
    });
}

void BusyIndicator::setColor(const QColor& color) {
    color_ = color;
    update();
}

void BusyIndicator::setStrokeWidth(qreal width) {
    stroke_ = width;
    update();
}

QSize BusyIndicator::sizeHint() const {
    return {kDiameter, kDiameter};
}

void BusyIndicator::paintEvent(QPaintEvent* /*event*/) {
    QPainter p(this);
    const qreal side = qMin(width(), height()) - stroke_;
    const QRectF arc((width() - side) / 2.0, (height() - side) / 2.0, side, side);
    paintSpinnerArc(p, arc, angle_, color_, stroke_);
}

void BusyIndicator::showEvent(QShowEvent* event) {
    timer_.start();
    QWidget::showEvent(event);
}

void BusyIndicator::hideEvent(QHideEvent* event) {
    timer_.stop();
    QWidget::hideEvent(event);
}

} // namespace ui
