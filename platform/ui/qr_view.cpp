/*
 * Encodes text as a QR code with libqrencode (8-bit mode over the UTF-8 bytes, error correction L,
 * version chosen by the library) and keeps the result as a square matrix of booleans. Painting
 * fills a white rounded tile, then draws each dark module as a whole-pixel square, the code
 * centred in the smaller side of the widget.
 */
#include "qr_view.h"

#include <memory>

#include <QPainter>
#include <qrencode.h>

namespace ui {

namespace {
constexpr int kQuietZone = 10;
constexpr qreal kTileRadius = 12;
} // namespace

QrView::QrView(QWidget* parent) : QWidget(parent) {
    setFixedSize(side_, side_);
    setAccessibleName(QStringLiteral("QR"));
}

void QrView::setText(const QString& text) {
    if (text == text_)
        return;
    text_ = text;
    modules_.clear();
    const QByteArray utf8 = text.toUtf8();
    // The deleter frees the code on every path; a null result leaves modules_ empty, and only the
    // tile is painted.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(QRcode_encodeString8bit(utf8.constData(), 0, QR_ECLEVEL_L),
                                                         &QRcode_free);
    if (code) {
        const int n = code->width;
        modules_.reserve(n);
        for (int y = 0; y < n; ++y) {
            QList<bool> row(n);
            for (int x = 0; x < n; ++x)
                row[x] = (code->data[y * n + x] & 1) != 0;
            modules_.append(std::move(row));
        }
    }
    update();
}

void QrView::setSide(int side) {
    side_ = side;
    setFixedSize(side_, side_);
    update();
}

void QrView::setModuleColor(const QColor& color) {
    moduleColor_ = color;
    update();
}

void QrView::paintEvent(QPaintEvent* /*event*/) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(rect()), kTileRadius, kTileRadius);
    if (modules_.isEmpty())
        return;

    // Whole-pixel modules keep the code crisp for cameras; the rest of the
    // space goes to the margin.
    const int n = static_cast<int>(modules_.size());
    // Example: side 148, quiet zone 10 and a 25-module code give (148 - 20) / 25 = 5 px per module
    // and an origin of (148 - 125) / 2 = 11. A module never falls below one pixel.
    const int module = qMax(1, (qMin(width(), height()) - 2 * kQuietZone) / n);
    const int origin = (qMin(width(), height()) - module * n) / 2;
    // Without antialiasing the module edges land on whole pixels with no blending.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setBrush(moduleColor_);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            if (modules_[y][x])
                p.drawRect(origin + x * module, origin + y * module, module, module);
}

} // namespace ui
