#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace ui {

/// A QR code (error correction L, smallest version that fits) painted as
/// square modules on a white rounded tile.
class QrView : public QWidget {
    Q_OBJECT
  public:
    explicit QrView(QWidget* parent = nullptr);

    void setText(const QString& text);
    [[nodiscard]] QString text() const { return text_; }
    void setSide(int side);
    void setModuleColor(const QColor& color);

    /// The encoded modules, row by row; empty when the text cannot be encoded.
    [[nodiscard]] const QList<QList<bool>>& modules() const { return modules_; }

    [[nodiscard]] QSize sizeHint() const override { return {side_, side_}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString text_;
    QList<QList<bool>> modules_;
    int side_ = 148;
    QColor moduleColor_{0x11, 0x11, 0x11};
};

} // namespace ui
