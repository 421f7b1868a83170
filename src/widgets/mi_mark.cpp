#include "mi_mark.h"

#include "png_asset.h"

const QPixmap& miMarkPixmap() {
    static const QPixmap pixmap = QPixmap::fromImage(miPngAsset(QStringLiteral(":/icon/mireo_mark.png")));
    return pixmap;
}

QIcon miMarkIcon() {
    QIcon icon;
    // Each size from the next larger one: a quarter of the work of going from 512 px each time.
    QImage image = miMarkPixmap().toImage();
    for (const int side : {128, 64, 48, 32, 24, 16}) {
        image = image.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}
