#include "sticker_image.h"

#include <cmath>

#include <QPainter>

#include <ui/image_cache.h>

MiStickerImage::MiStickerImage(MiSticker sticker, std::optional<int> size, const std::shared_ptr<ui::ImageCache>& cache,
                               QWidget* parent)
    : QWidget(parent), sticker_(std::move(sticker)), size_(size) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    const QUrl url = sticker_.imageUrl();
    if (!cache || url.isEmpty())
        return; // stays empty, as a picture that failed
    image_ = cache->cached(url);
    if (!image_.isNull())
        return;
    // Delivered later from the loop, and not at all once this view is gone.
    cache->load(url, this, [this](const QImage& image) {
        if (image.isNull())
            return;
        image_ = image;
        updateGeometry();
        update();
    });
}

QSize MiStickerImage::sizeFor(const QImage& image, std::optional<int> size) {
    if (!size)
        return image.isNull() ? QSize(0, 0) : image.deviceIndependentSize().toSize();
    if (image.isNull() || image.width() <= 0)
        return {*size, *size};
    const double h = *size * static_cast<double>(image.height()) / image.width();
    return {*size, std::max(1, static_cast<int>(std::lround(h)))};
}

QSize MiStickerImage::sizeHint() const {
    return sizeFor(image_, size_);
}

void MiStickerImage::paintImage(QPainter& p, const QRectF& box, const QImage& image, bool upscale) {
    if (image.isNull() || box.isEmpty())
        return;
    QSizeF drawn = image.deviceIndependentSize();
    if (upscale || drawn.width() > box.width() || drawn.height() > box.height())
        drawn = drawn.scaled(box.size(), Qt::KeepAspectRatio);
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(box.center() - QPointF(drawn.width() / 2, drawn.height() / 2), drawn), image);
    p.restore();
}

void MiStickerImage::paintEvent(QPaintEvent*) {
    if (image_.isNull())
        return;
    QPainter p(this);
    // With a size the view is sized to the picture; without one the picture
    // keeps its own size unless the view is smaller.
    paintImage(p, QRectF(rect()), image_, size_.has_value());
}
