#include "tray_badge.h"

#include <QFontMetricsF>
#include <QPainter>

#include "theme/mi_theme.h"
#include "theme/mi_typography.h"

namespace {
struct Badge {
    QString text;
    QFont font;
    QRectF disc;
};

Badge badgeFor(const QImage& icon, int count, const MiTheme& theme) {
    const double side = icon.height();
    const QString text = count > 99 ? QStringLiteral("99+") : QString::number(count);
    const double height = side * 0.62;
    QFont font = theme.fontFor(MiType::micro());
    font.setPixelSize(std::max(1, static_cast<int>(height * 0.72)));
    const double textWidth = QFontMetricsF(font).horizontalAdvance(text);
    const double width = std::min(static_cast<double>(icon.width()), std::max(height, textWidth + height * 0.4));
    return {text, font, QRectF(icon.width() - width, 0, width, height)};
}
} // namespace

QImage miTrayBadge(const QImage& icon, int count, const MiTheme& theme) {
    if (count <= 0 || icon.isNull())
        return icon;
    QImage out = icon.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const Badge badge = badgeFor(out, count, theme);
    const double radius = badge.disc.height() / 2;

    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(theme.colors.accent));
    p.drawRoundedRect(badge.disc, radius, radius);
    p.setFont(badge.font);
    p.setPen(QColor(theme.colors.onAccent));
    p.drawText(badge.disc, Qt::AlignCenter, badge.text);
    return out;
}

QImage miTrayTemplateBadge(const QImage& icon, int count, const MiTheme& theme) {
    if (count <= 0 || icon.isNull())
        return icon;
    QImage out = icon.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const Badge badge = badgeFor(out, count, theme);
    const double radius = badge.disc.height() / 2;
    const double ring = std::max(1.0, out.height() / 18.0);

    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    const QRectF ringed = badge.disc.adjusted(-ring, -ring, ring, ring);
    p.drawRoundedRect(ringed, radius + ring, radius + ring);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setBrush(QColor(Qt::black));
    p.drawRoundedRect(badge.disc, radius, radius);
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.setFont(badge.font);
    p.setPen(QColor(Qt::black));
    p.drawText(badge.disc, Qt::AlignCenter, badge.text);
    return out;
}
