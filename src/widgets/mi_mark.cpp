#include "mi_mark.h"

#include "png_asset.h"

const QPixmap& miMarkPixmap() {
    static const QPixmap pixmap = QPixmap::fromImage(miPngAsset(QStringLiteral(":/icon/mireo_mark.png")));
    return pixmap;
}
