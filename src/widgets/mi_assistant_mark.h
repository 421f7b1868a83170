#pragma once

#include <QColor>
#include <QPainterPath>
#include <QRectF>
#include <QWidget>

#include "theme/mi_colors.h"

class QPainter;

/// The assistant's four-pointed sparkle: a big star and, over it, a smaller
/// one turned by an eighth of a turn. Painting depends on the colour only.
class MiSparkPainter {
  public:
    explicit MiSparkPainter(QColor color) : color_(color) {}

    [[nodiscard]] QColor color() const { return color_; }
    /// Paints both stars into `square` (centre and radius from its width).
    void paint(QPainter& painter, const QRectF& square) const;
    [[nodiscard]] bool shouldRepaint(const MiSparkPainter& old) const { return old.color_ != color_; }

    /// One star around `centre`: four tips at `radius * scale`, four inner
    /// points at 0.26 of that, curved through the centre, with a straight
    /// last edge back to the top tip (when `rotation` is 0).
    [[nodiscard]] static QPainterPath star(QPointF centre, qreal radius, qreal scale, qreal rotation);

  private:
    QColor color_;
};

/// Paints the assistant's mark into the centred square of `rect`: the accent
/// disc with its shadow and the sparkle, or (`plain`) the bare sparkle.
void miPaintAssistantMark(QPainter& painter, const QRectF& rect, const MiColors& colors, bool plain);

/// The assistant's mark as a widget, a square of `size` logical pixels.
class MiAssistantMark : public QWidget {
    Q_OBJECT
  public:
    explicit MiAssistantMark(int size, bool plain = false, QWidget* parent = nullptr);

    [[nodiscard]] int markSize() const { return size_; }
    [[nodiscard]] bool isPlain() const { return plain_; }
    [[nodiscard]] QSize sizeHint() const override { return {size_, size_}; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    int size_;
    bool plain_;
    MiColor accent_;
    MiColor onAccent_;
};
