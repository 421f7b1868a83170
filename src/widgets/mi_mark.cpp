#include "mi_mark.h"

#include "png_asset.h"

namespace {
QPixmap decode(const char* path) {
    return QPixmap::fromImage(miPngAsset(QString::fromLatin1(path)));
}
} // namespace

const QPixmap& miMarkPixmap(int side) {
    if (side <= 128) {
        static const QPixmap small = decode(":/icon/mireo_mark_128.png");
        return small;
    }
    if (side <= 256) {
        static const QPixmap medium = decode(":/icon/mireo_mark_256.png");
        return medium;
    }
    static const QPixmap full = decode(":/icon/mireo_mark.png");
    return full;
}

QIcon miMarkIcon() {
    QIcon icon;
    // Each size from the next larger one: a fraction of the work of going
    // from the large picture each time.
    QImage image = miMarkPixmap(128).toImage();
    icon.addPixmap(QPixmap::fromImage(image));
    for (const int side : {64, 48, 32, 24, 16}) {
        image = image.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}
