#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

namespace ui {

/// A small spinning arc; animates only while shown, so a hidden indicator
/// costs nothing.
class BusyIndicator : public QWidget {
    Q_OBJECT
  public:
    explicit BusyIndicator(QWidget* parent = nullptr);

    void setColor(const QColor& color);
    void setStrokeWidth(qreal width);
    [[nodiscard]] qreal strokeWidth() const { return stroke_; }
    [[nodiscard]] QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    QTimer timer_;
    QColor color_;
    qreal stroke_;
    int angle_ = 0;
};

} // namespace ui
