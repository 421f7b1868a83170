#include "mi_logo.h"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "mi_mark.h"
#include "theme/mi_theme.h"

MiLogo::MiLogo(int size, bool withName, QWidget* parent) : QWidget(parent), size_(size), withName_(withName) {
    setAccessibleName(QStringLiteral("미레온"));
    if (withName_) {
        // The shadow belongs to the mark alone; a child mark keeps it off the name.
        setFixedSize(sizeHint());
        mark_ = new MiLogo(size, false, this);
    } else {
        setFixedSize(size, size);
        auto* effect = new QGraphicsDropShadowEffect(this);
        effect->setOffset(shadowOffset());
        effect->setBlurRadius(shadowBlurRadius());
        setGraphicsEffect(effect);
    }
    _updateColors();
}

double MiLogo::_sideMargin() const {
    return withName_ ? std::ceil(shadowBlurRadius()) : 0;
}

// Room above the mark for the part of its shadow the offset does not push down.
double MiLogo::_topMargin() const {
    return withName_ ? std::ceil(std::max(0.0, shadowBlurRadius() - shadowOffset().y())) : 0;
}

QRectF MiLogo::markRect() const {
    if (!withName_)
        return QRectF(0, 0, size_, size_);
    return QRectF(std::round((width() - size_) / 2.0), _topMargin(), size_, size_);
}

QRectF MiLogo::nameRect() const {
    if (!withName_)
        return {};
    const MiTextStyle style = MiType::title1();
    return QRectF(0, _topMargin() + size_ + kNameGapRatio * size_, width(), style.lineSpacing());
}

QGraphicsDropShadowEffect* MiLogo::shadowEffect() const {
    if (mark_)
        return mark_->shadowEffect();
    return qobject_cast<QGraphicsDropShadowEffect*>(graphicsEffect());
}

QSize MiLogo::sizeHint() const {
    if (!withName_)
        return {size_, size_};
    const QFontMetricsF metrics(miTheme(this).fontFor(MiType::title1()));
    const double nameWidth = metrics.horizontalAdvance(QStringLiteral("미레온"));
    const double w = std::max(size_ + 2 * _sideMargin(), nameWidth);
    const double h = _topMargin() + size_ + kNameGapRatio * size_ + MiType::title1().lineSpacing();
    return {static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(h))};
}

void MiLogo::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    if (withName_) {
        const MiTheme& theme = miTheme(this);
        p.setFont(theme.fontFor(MiType::title1()));
        p.setPen(theme.colors.ink);
        p.drawText(nameRect(), Qt::AlignHCenter | Qt::AlignVCenter, QStringLiteral("미레온"));
        return;
    }
    QPainterPath clip;
    const QRectF r = markRect();
    clip.addRoundedRect(r, cornerRadius(), cornerRadius());
    p.setClipPath(clip);
    // A missing asset still leaves a clean accent tile.
    p.fillRect(r, miColors(this).accent);
    const QPixmap& mark = miMarkPixmap(int(std::ceil(r.width() * devicePixelRatioF())));
    p.drawPixmap(r, mark, QRectF(mark.rect()));
}

void MiLogo::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)
        _updateColors();
}

void MiLogo::_updateColors() {
    if (auto* effect = qobject_cast<QGraphicsDropShadowEffect*>(graphicsEffect()))
        effect->setColor(miColors(this).shadow);
    if (withName_ && mark_) {
        mark_->setGeometry(markRect().toRect());
        mark_->_updateColors(); // a reparented child is not told itself
        update();
    }
}
