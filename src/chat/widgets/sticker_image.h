#pragma once

#include <memory>
#include <optional>

#include <QImage>
#include <QWidget>

#include "chat/stickers.h"

namespace ui {
class ImageCache;
}

/// Draws one sticker from the app's picture cache: `size` wide at the
/// picture's own aspect ratio, or, without a size, at its natural size scaled
/// down to fit the view. While the picture loads, and when it cannot be
/// loaded, nothing is drawn: a `size` square keeps the place, and without a
/// size the view takes no room.
class MiStickerImage : public QWidget {
    Q_OBJECT
  public:
    MiStickerImage(MiSticker sticker, std::optional<int> size, const std::shared_ptr<ui::ImageCache>& cache,
                   QWidget* parent = nullptr);

    [[nodiscard]] const MiSticker& sticker() const { return sticker_; }
    [[nodiscard]] bool hasImage() const { return !image_.isNull(); }
    [[nodiscard]] QSize sizeHint() const override;

    /// The room a sticker takes: `size` wide at the picture's aspect ratio
    /// (a square while there is no picture); without a size the picture's
    /// own size, or nothing.
    [[nodiscard]] static QSize sizeFor(const QImage& image, std::optional<int> size);
    /// Draws `image` centred in `box` with its aspect ratio kept, scaled to
    /// fit; with `upscale` false a smaller picture keeps its own size.
    static void paintImage(QPainter& painter, const QRectF& box, const QImage& image, bool upscale);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    MiSticker sticker_;
    std::optional<int> size_;
    QImage image_;
};
