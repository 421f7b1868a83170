#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QRectF>

#include "theme/mi_colors.h"

class QPainter;

/// Small icons of the media views, drawn rather than shipped.
void miPaintSoundWave(QPainter& painter, const QRectF& box, const QColor& color);
/// A filled circle with the play triangle cut out of it.
void miPaintPlayCircle(QPainter& painter, const QRectF& box, const QColor& color);
void miPaintCross(QPainter& painter, const QRectF& box, const QColor& color);

/// A round icon button with a cross, tooltip and accessible name "닫기".
/// Its colour is a theme role, or a fixed colour where the theme does not
/// reach (the black viewer).
class MiCloseButton : public QAbstractButton {
    Q_OBJECT
  public:
    static constexpr int kSide = 32;
    static inline const QString kLabel = QStringLiteral("닫기");

    MiCloseButton(int iconSize, MiColor MiColors::*role, QWidget* parent);
    MiCloseButton(int iconSize, QColor color, QWidget* parent);

  protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    int iconSize_;
    MiColor MiColors::*role_ = nullptr;
    QColor color_;
};
