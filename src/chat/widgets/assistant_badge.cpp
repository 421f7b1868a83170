/*
 * Draws the assistant's status pill: a rounded background, the assistant mark, the name and, while
 * disabled, the kResting label after it. `set` stores the name and state, refreshes the tooltip
 * and accessible name, then asks for new geometry and a repaint. `sizeHint` and `paintEvent`
 * compute the same horizontal layout from the same fonts: padding, mark, a 5 px gap, the name,
 * then a 4 px gap and the status. They must be changed together.
 */
#include "assistant_badge.h"

#include <algorithm>
#include <cmath>

#include <QPainter>

#include "theme/mi_theme.h"
#include "widgets/mi_assistant_mark.h"
#include "widgets/mi_text.h"

namespace {
constexpr int kPadH = 8;
constexpr int kPadV = 3;
constexpr int kMark = 14;
const QString kResting = QStringLiteral("쉬는 중");

QFont nameFont(const MiTheme& theme) {
    return theme.fontFor(MiType::micro().withWeight(MiType::_w(700)));
}
QFont statusFont(const MiTheme& theme) {
    return theme.fontFor(MiType::micro().withWeight(MiType::_w(500)));
}
} // namespace

QString miAssistantName(const std::optional<MiCouple>& couple) {
    // Falls back when there is no couple or its name is only whitespace. A name with spaces around
    // it is returned untrimmed.
    return couple && !couple->aiName.trimmed().isEmpty() ? couple->aiName : QStringLiteral("비서");
}

MiAssistantBadge::MiAssistantBadge(QWidget* parent) : QWidget(parent), name_(miAssistantName(std::nullopt)) {}

void MiAssistantBadge::set(const QString& name, bool enabled) {
    // The chat screen sets it again for every change of the conversation.
    if (name == name_ && enabled == enabled_ && !toolTip().isEmpty())
        return;
    // The first call always gets here, even with the constructor's values, because the tooltip is
    // still empty then.
    name_ = name;
    enabled_ = enabled;
    const QString tip = QStringLiteral("비서 ") + name + (enabled ? QString() : QStringLiteral(" — ") + kResting);
    setToolTip(miPlainTip(tip));
    setAccessibleName(tip);
    // The width depends on the name and on the state, so the layout must query sizeHint again.
    updateGeometry();
    update();
}

QSize MiAssistantBadge::sizeHint() const {
    const auto& theme = miTheme(this);
    qreal w = kMark + 5 + QFontMetricsF(nameFont(theme)).horizontalAdvance(name_);
    if (!enabled_)
        w += 4 + QFontMetricsF(statusFont(theme)).horizontalAdvance(kResting);
    // The height is the taller of the mark and one micro line, rounded up. For example, a 15.2 px
    // line gives 16, and with 2 * kPadV the pill is 22 px high.
    const int h = std::max<int>(kMark, static_cast<int>(std::ceil(MiType::micro().lineSpacing())));
    return {static_cast<int>(std::ceil(w)) + 2 * kPadH, h + 2 * kPadV};
}

void MiAssistantBadge::paintEvent(QPaintEvent*) {
    const auto& theme = miTheme(this);
    const auto& c = theme.colors;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // When enabled, the fill is the accent at 12% of its own alpha. When disabled, it is the plain
    // fill colour.
    p.setBrush(enabled_ ? c.accent.withAlpha(0.12 * c.accent.a).toQColor() : c.fill.toQColor());
    // A radius of half the height turns both ends into semicircles.
    p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    const QRectF mark(kPadH, (height() - kMark) / 2.0, kMark, kMark);
    p.save();
    // save/restore keeps the dimmed opacity on the mark only, not on the text drawn after it.
    p.setOpacity(enabled_ ? 1.0 : 0.35);
    miPaintAssistantMark(p, mark, c, false);
    p.restore();
    p.setFont(nameFont(theme));
    p.setPen(enabled_ ? c.accent.toQColor() : c.inkFaint.toQColor());
    const qreal x = mark.right() + 5;
    p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, name_);
    if (!enabled_) {
        const qreal sx = x + QFontMetricsF(nameFont(theme)).horizontalAdvance(name_) + 4;
        p.setFont(statusFont(theme));
        p.setPen(c.inkFaint.toQColor());
        p.drawText(QRectF(sx, 0, width() - sx, height()), Qt::AlignLeft | Qt::AlignVCenter, kResting);
    }
}
