#include "zoomable_image_view.h"

#include <algorithm>
#include <cmath>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QWheelEvent>

namespace ui {

namespace {
constexpr qreal kNotchesPerDoubling = 4; // four wheel notches double the zoom
constexpr qreal kKeyStep = 1.25;
} // namespace

ZoomableImageView::ZoomableImageView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_AcceptTouchEvents, false);
    setFocusPolicy(Qt::StrongFocus);
}

void ZoomableImageView::setImage(const QImage& image) {
    image_ = image;
    fitted_ = QImage();
    zoom_ = kMinZoom;
    pan_ = {};
    _updateCursor();
    update();
}

void ZoomableImageView::setBackground(const QColor& color) {
    background_ = color;
    update();
}

qreal ZoomableImageView::_fitScale() const {
    if (image_.isNull() || width() <= 0 || height() <= 0)
        return 0;
    return std::min(qreal(width()) / image_.width(), qreal(height()) / image_.height());
}

QRectF ZoomableImageView::imageRect() const {
    const qreal scale = _fitScale() * zoom_;
    const QSizeF size(image_.width() * scale, image_.height() * scale);
    const QPointF centre = QRectF(rect()).center() + pan_;
    return {centre - QPointF(size.width() / 2, size.height() / 2), size};
}

void ZoomableImageView::_clampPan() {
    const QRectF r = imageRect();
    const qreal maxX = std::max(0.0, (r.width() - width()) / 2);
    const qreal maxY = std::max(0.0, (r.height() - height()) / 2);
    pan_.setX(std::clamp(pan_.x(), -maxX, maxX));
    pan_.setY(std::clamp(pan_.y(), -maxY, maxY));
}

void ZoomableImageView::setZoom(qreal zoom, const QPointF& anchor) {
    zoom = std::clamp(zoom, kMinZoom, kMaxZoom);
    if (image_.isNull() || zoom == zoom_)
        return;
    // The picture point under the anchor stays under it.
    const QPointF centre = QRectF(rect()).center();
    const QPointF fromCentre = anchor - (centre + pan_);
    const QPointF newCentre = anchor - fromCentre * (zoom / zoom_);
    zoom_ = zoom;
    pan_ = newCentre - centre;
    _clampPan();
    _updateCursor();
    update();
    emit zoomChanged(zoom_);
}

void ZoomableImageView::resetZoom() {
    pan_ = {};
    setZoom(kMinZoom, QRectF(rect()).center());
    pan_ = {};
    update();
}

void ZoomableImageView::_panBy(const QPointF& delta) {
    pan_ += delta;
    _clampPan();
    update();
}

void ZoomableImageView::_updateCursor() {
    if (zoom_ > kMinZoom)
        setCursor(dragging_ ? Qt::ClosedHandCursor : Qt::OpenHandCursor);
    else
        unsetCursor();
}

bool ZoomableImageView::event(QEvent* event) {
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        switch (gesture->gestureType()) {
        case Qt::ZoomNativeGesture:
            setZoom(zoom_ * (1 + gesture->value()), gesture->position());
            return true;
        case Qt::SmartZoomNativeGesture:
            setZoom(zoom_ > kMinZoom ? kMinZoom : kDoubleClickZoom, gesture->position());
            return true;
        default:
            break;
        }
    }
    return QWidget::event(event);
}

void ZoomableImageView::paintEvent(QPaintEvent* /*event*/) {
    QPainter p(this);
    p.fillRect(rect(), background_);
    if (image_.isNull())
        return;
    const QRectF target = imageRect();
    const qreal dpr = devicePixelRatioF();
    // At 1× a large photo is drawn from a copy scaled down once with area
    // averaging: sharper than bilinear sampling and cheaper every frame.
    if (zoom_ == kMinZoom && _fitScale() * dpr < 1) {
        const QSize pixels = (target.size() * dpr).toSize();
        if (fitted_.size() != pixels)
            fitted_ = image_.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        p.drawImage(target, fitted_);
        return;
    }
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, image_);
}

void ZoomableImageView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _clampPan();
}

void ZoomableImageView::wheelEvent(QWheelEvent* event) {
    const QPoint pixels = event->pixelDelta();
    if (!pixels.isNull() && zoom_ > kMinZoom && !(event->modifiers() & Qt::ControlModifier)) {
        _panBy(pixels); // a touchpad's two-finger scroll pans a zoomed picture
    } else {
        const qreal notches = event->angleDelta().y() / 120.0;
        setZoom(zoom_ * std::pow(2.0, notches / kNotchesPerDoubling), event->position());
    }
    event->accept();
}

void ZoomableImageView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && zoom_ > kMinZoom) {
        dragging_ = true;
        dragFrom_ = event->position();
        _updateCursor();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void ZoomableImageView::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    _panBy(event->position() - dragFrom_);
    dragFrom_ = event->position();
}

void ZoomableImageView::mouseReleaseEvent(QMouseEvent* event) {
    if (dragging_ && event->button() == Qt::LeftButton) {
        dragging_ = false;
        _updateCursor();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void ZoomableImageView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    if (zoom_ > kMinZoom)
        resetZoom();
    else
        setZoom(kDoubleClickZoom, event->position());
}

void ZoomableImageView::keyPressEvent(QKeyEvent* event) {
    const QPointF centre = QRectF(rect()).center();
    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        setZoom(zoom_ * kKeyStep, centre);
        break;
    case Qt::Key_Minus:
        setZoom(zoom_ / kKeyStep, centre);
        break;
    case Qt::Key_0:
        resetZoom();
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

} // namespace ui
