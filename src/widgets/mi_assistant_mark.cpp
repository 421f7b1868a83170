#include "mi_assistant_mark.h"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include "theme/mi_theme.h"

namespace {
constexpr qreal kInnerPoint = 0.26;
constexpr qreal kSmallStarScale = 0.46;
constexpr qreal kSmallStarOpacity = 0.72;
constexpr qreal kDiscSparkle = 0.56;
constexpr qreal kPlainSparkle = 0.82;
constexpr double kLightStop = 0.22;
constexpr double kDarkStop = 0.18;
constexpr double kShadowAlpha = 0.34;
constexpr qreal kShadowOffset = 0.09;
constexpr qreal kShadowBlur = 0.34;

QRectF centredSquare(const QPointF& centre, qreal side) {
    return {centre.x() - side / 2, centre.y() - side / 2, side, side};
}

// A disc blurred by `blur`: full strength well inside the edge, half at the
// edge, nothing `blur` beyond it.
void paintSoftShadow(QPainter& p, const QPointF& centre, qreal radius, qreal blur, const MiColor& color) {
    const qreal outer = radius + blur;
    if (outer <= 0)
        return;
    QColor solid = color.toQColor();
    QColor half = solid;
    half.setAlphaF(solid.alphaF() / 2);
    QColor clear = solid;
    clear.setAlphaF(0);
    QRadialGradient g(centre, outer);
    g.setColorAt(0, solid);
    g.setColorAt(std::max<qreal>(0, (radius - blur) / outer), solid);
    g.setColorAt(radius / outer, half);
    g.setColorAt(1, clear);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(centre, outer, outer);
}
} // namespace

QPainterPath MiSparkPainter::star(QPointF centre, qreal radius, qreal scale, qreal rotation) {
    QPointF points[8];
    for (int i = 0; i < 8; ++i) {
        const qreal d = (i % 2 == 0) ? radius * scale : kInnerPoint * radius * scale;
        const qreal a = i * M_PI / 4 + rotation - M_PI / 2;
        points[i] = QPointF(centre.x() + d * std::cos(a), centre.y() + d * std::sin(a));
    }
    QPainterPath path;
    path.moveTo(points[0]);
    for (int i = 1; i < 8; ++i)
        path.quadTo(centre, points[i]);
    path.closeSubpath(); // the last edge, p7 → p0, stays straight
    return path;
}

void MiSparkPainter::paint(QPainter& p, const QRectF& square) const {
    const QPointF c = square.center();
    const qreal r = square.width() / 2;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color_);
    p.drawPath(star(c, r, 1.0, 0));
    p.setOpacity(p.opacity() * kSmallStarOpacity);
    p.drawPath(star(c, r, kSmallStarScale, M_PI / 4));
    p.restore();
}

void miPaintAssistantMark(QPainter& p, const QRectF& rect, const MiColors& colors, bool plain) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const qreal size = std::min(rect.width(), rect.height());
    const QRectF square = centredSquare(rect.center(), size);
    const MiSparkPainter sparkle(colors.onAccent.toQColor());
    if (plain) {
        sparkle.paint(p, centredSquare(square.center(), size * kPlainSparkle));
        p.restore();
        return;
    }
    const MiColor accent = colors.accent;
    paintSoftShadow(p, square.center() + QPointF(0, kShadowOffset * size), size / 2, kShadowBlur * size,
                    accent.withAlpha(kShadowAlpha * accent.a));
    QLinearGradient g(square.topLeft(), square.bottomRight());
    g.setColorAt(0, MiColor::lerp(accent, MiColor::fromArgb(0xFFFFFFFF), kLightStop).toQColor());
    g.setColorAt(0.5, accent.toQColor());
    g.setColorAt(1, MiColor::lerp(accent, MiColor::fromArgb(0xFF000000), kDarkStop).toQColor());
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(square);
    sparkle.paint(p, centredSquare(square.center(), size * kDiscSparkle));
    p.restore();
}

MiAssistantMark::MiAssistantMark(int size, bool plain, QWidget* parent) : QWidget(parent), size_(size), plain_(plain) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TranslucentBackground);
    const auto& c = miTheme(this).colors;
    accent_ = c.accent;
    onAccent_ = c.onAccent;
}

void MiAssistantMark::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::PaletteChange && event->type() != QEvent::ParentChange &&
        event->type() != QEvent::StyleChange)
        return;
    // Repaint only when the colours the mark is drawn with have changed.
    const auto& c = miTheme(this).colors;
    if (c.accent == accent_ && c.onAccent == onAccent_)
        return;
    accent_ = c.accent;
    onAccent_ = c.onAccent;
    update();
}

void MiAssistantMark::paintEvent(QPaintEvent* /*event*/) {
    QPainter p(this);
    miPaintAssistantMark(p, QRectF(rect()), miTheme(this).colors, plain_);
}
