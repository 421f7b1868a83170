#pragma once

#include <QImage>
#include <QString>

/// A PNG of the program's own resources, read by Qt's built-in PNG reader.
/// Given only a path, Qt first loads every installed image plugin (WebP, TIFF,
/// SVG, …, with their libraries) to ask whether it reads the file.
[[nodiscard]] QImage miPngAsset(const QString& path);
