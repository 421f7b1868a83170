#pragma once

#include <QImage>
#include <QWidget>

namespace ui {

/// One picture, fitted to the view at 1× and zoomed up to 4× with the wheel,
/// a pinch, a double-click or the + - 0 keys; dragged to pan while zoomed. The picture never
/// leaves a gap on an axis where it is larger than the view.
class ZoomableImageView : public QWidget {
    Q_OBJECT
  public:
    static constexpr qreal kMinZoom = 1.0;
    static constexpr qreal kMaxZoom = 4.0;
    static constexpr qreal kDoubleClickZoom = 2.0;

    explicit ZoomableImageView(QWidget* parent = nullptr);

    void setImage(const QImage& image);
    [[nodiscard]] const QImage& image() const { return image_; }
    void setBackground(const QColor& color);

    /// Zoom relative to the fitted size.
    [[nodiscard]] qreal zoom() const { return zoom_; }
    /// Zooms keeping the picture's point under `anchor` (view coordinates) in place.
    void setZoom(qreal zoom, const QPointF& anchor);
    void resetZoom();
    /// Where the picture is drawn, in view coordinates.
    [[nodiscard]] QRectF imageRect() const;

  signals:
    void zoomChanged(qreal zoom);

  protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    [[nodiscard]] qreal _fitScale() const;
    void _clampPan();
    void _panBy(const QPointF& delta);
    void _updateCursor();

    QImage image_;
    QImage fitted_; // the picture scaled down once for 1×, made when first painted
    QColor background_{Qt::black};
    qreal zoom_ = kMinZoom;
    QPointF pan_; // the picture's centre from the view's centre
    QPointF dragFrom_;
    bool dragging_ = false;
};

} // namespace ui
