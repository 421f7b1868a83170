/*
 * Shows the partner's initial in a round, accent-tinted disc whose side is twice the radius. The
 * initial is the first grapheme cluster of the name, so a combined emoji or an accented letter
 * stays whole.
 */
#include "partner_avatar.h"

#include <QPainter>
#include <QTextBoundaryFinder>

#include "theme/mi_theme.h"

QString miPartnerInitial(const std::optional<MiProfile>& partner) {
    if (!partner || partner->name.isEmpty())
        return QStringLiteral("?");
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, partner->name);
    const auto end = finder.toNextBoundary();
    // When the finder returns no later boundary (-1), only the first UTF-16 unit is taken.
    return end > 0 ? partner->name.left(end) : partner->name.left(1);
}

QString miPartnerName(const std::optional<MiProfile>& partner) {
    return partner ? partner->name : QStringLiteral("연결 중…");
}

MiPartnerAvatar::MiPartnerAvatar(int radius, MiTextStyle (*style)(), QWidget* parent) : QWidget(parent), style_(style) {
    setFixedSize(2 * radius, 2 * radius);
}

void MiPartnerAvatar::setPartner(const std::optional<MiProfile>& partner) {
    const QString text = miPartnerInitial(partner);
    // Repaints only when the shown initial changes; a new profile with the same first letter
    // causes no paint.
    if (text == text_)
        return;
    text_ = text;
    update();
}

void MiPartnerAvatar::paintEvent(QPaintEvent*) {
    const auto& theme = miTheme(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(theme.colors.accentTint.toQColor());
    p.drawEllipse(QRectF(rect()));
    p.setPen(theme.colors.accent.toQColor());
    // The style is a function called on each paint, so the font follows the current theme.
    p.setFont(theme.fontFor(style_()));
    p.drawText(rect(), Qt::AlignCenter, text_);
}
