#include "tray_badge.h"

#include <QFontMetricsF>
#include <QPainter>

#include "theme/mi_theme.h"
#include "theme/mi_typography.h"

QImage miTrayBadge(const QImage& icon, int count, const MiTheme& theme) {
    if (count <= 0 || icon.isNull())
        return icon;
    QImage out = icon.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const double side = out.height();
    const QString text = count > 99 ? QStringLiteral("99+") : QString::number(count);
    const double height = side * 0.62;
    QFont font = theme.fontFor(MiType::micro());
    font.setPixelSize(std::max(1, static_cast<int>(height * 0.72)));
    const double textWidth = QFontMetricsF(font).horizontalAdvance(text);
    const double width = std::min(static_cast<double>(out.width()), std::max(height, textWidth + height * 0.4));
    const QRectF disc(out.width() - width, 0, width, height);

    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(theme.colors.accent));
    p.drawRoundedRect(disc, height / 2, height / 2);
    p.setFont(font);
    p.setPen(QColor(theme.colors.onAccent));
    p.drawText(disc, Qt::AlignCenter, text);
    return out;
}
