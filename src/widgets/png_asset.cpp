#include "png_asset.h"

#include <QImageReader>

QImage miPngAsset(const QString& path) {
    QImageReader reader(path, QByteArrayLiteral("png"));
    // Named format only: no plugin is asked.
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}
