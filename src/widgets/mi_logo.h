#pragma once

#include <QRectF>
#include <QWidget>

class QGraphicsDropShadowEffect;

/// The app's logo: the mark in a rounded square casting one shadow,
/// optionally with the product name under it.
class MiLogo : public QWidget {
    Q_OBJECT
  public:
    static constexpr double kCornerRatio = 0.225;
    static constexpr double kShadowOffsetRatio = 0.07;
    static constexpr double kShadowBlurRatio = 0.22;
    static constexpr double kNameGapRatio = 0.3;

    MiLogo(int size, bool withName, QWidget* parent = nullptr);

    [[nodiscard]] int logoSize() const { return size_; }
    [[nodiscard]] bool withName() const { return withName_; }
    [[nodiscard]] double cornerRadius() const { return kCornerRatio * size_; }
    [[nodiscard]] QPointF shadowOffset() const { return {0, kShadowOffsetRatio * size_}; }
    [[nodiscard]] double shadowBlurRadius() const { return kShadowBlurRatio * size_; }
    /// Where the mark sits in this view.
    [[nodiscard]] QRectF markRect() const;
    /// Where the name is drawn; empty without the name.
    [[nodiscard]] QRectF nameRect() const;
    /// The shadow of the mark.
    [[nodiscard]] QGraphicsDropShadowEffect* shadowEffect() const;

    [[nodiscard]] QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void _updateColors();
    [[nodiscard]] double _sideMargin() const;
    [[nodiscard]] double _topMargin() const;

    int size_;
    bool withName_;
    MiLogo* mark_ = nullptr; ///< with the name: the shadowed mark, so the name casts none
};
