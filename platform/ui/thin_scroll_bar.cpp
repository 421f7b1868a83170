#include "thin_scroll_bar.h"

#include <algorithm>
#include <chrono>

#include <QPainter>
#include <QStyleOptionSlider>

namespace ui {

namespace {
constexpr int kEdgeInset = 2; // between the thumb and the window's edge

qint64 steadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The style hit-tests from this geometry: no arrow buttons, the whole length
// for the thumb to travel. Painting follows the same rectangles.
QString geometrySheet() {
    return QStringLiteral("QScrollBar:vertical { width: %1px; margin: 0; border: none; background: transparent; }"
                          "QScrollBar:horizontal { height: %1px; margin: 0; border: none; background: transparent; }"
                          "QScrollBar::handle:vertical { min-height: %2px; }"
                          "QScrollBar::handle:horizontal { min-width: %2px; }"
                          "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; "
                          "background: none; }"
                          "QScrollBar::add-page, QScrollBar::sub-page { background: none; }")
        .arg(ThinScrollBar::kExtent)
        .arg(ThinScrollBar::kMinThumb);
}
} // namespace

ThinScrollBar::ThinScrollBar(Qt::Orientation orientation, QWidget* parent)
    : QScrollBar(orientation, parent), clock_(&steadyMs) {
    setStyleSheet(geometrySheet());
    setAttribute(Qt::WA_Hover);
    // Neither the style's own menu (in English) nor the view's from under it.
    setContextMenuPolicy(Qt::PreventContextMenu);
    connect(&timer_, &QTimer::timeout, this, &ThinScrollBar::step);
    connect(this, &QAbstractSlider::sliderPressed, this, &ThinScrollBar::_wake);
    connect(this, &QAbstractSlider::sliderReleased, this, &ThinScrollBar::_wake);
}

void ThinScrollBar::setColorSource(ColorSource source) {
    colorSource_ = std::move(source);
    update();
}

void ThinScrollBar::setClock(Clock clock) {
    clock_ = std::move(clock);
    since_ = clock_();
}

QColor ThinScrollBar::thumbColor() const {
    const Colors colors =
        colorSource_ ? colorSource_(*this) : Colors{palette().color(QPalette::Mid), palette().color(QPalette::Dark)};
    return isHeld() ? colors.active : colors.thumb;
}

QRect ThinScrollBar::thumbRect() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect slider = style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
    const int t = thumbThickness();
    if (orientation() == Qt::Vertical) {
        const int x = layoutDirection() == Qt::RightToLeft ? kEdgeInset : width() - kEdgeInset - t;
        return {x, slider.top() + kEdgeInset, t, std::max(0, slider.height() - 2 * kEdgeInset)};
    }
    return {slider.left() + kEdgeInset, height() - kEdgeInset - t, std::max(0, slider.width() - 2 * kEdgeInset), t};
}

void ThinScrollBar::_wake() {
    opacity_ = 1;
    phase_ = Phase::shown;
    since_ = clock_();
    // Held, it stays shown without a timer; letting go wakes it again.
    if (isHeld())
        timer_.stop();
    else
        timer_.start(kIdleMs);
    update();
}

void ThinScrollBar::step() {
    const qint64 now = clock_();
    if (isHeld()) {
        timer_.stop();
        return;
    }
    switch (phase_) {
    case Phase::shown:
        if (now - since_ < kIdleMs) {
            timer_.start(static_cast<int>(kIdleMs - (now - since_)));
            return;
        }
        phase_ = Phase::fading;
        since_ = now;
        timer_.start(kFrameMs);
        return;
    case Phase::fading: {
        const qreal t = std::clamp(static_cast<qreal>(now - since_) / kFadeMs, 0.0, 1.0);
        opacity_ = 1 - t;
        update();
        if (t >= 1) {
            phase_ = Phase::resting;
            timer_.stop();
        }
        return;
    }
    case Phase::resting:
        timer_.stop();
        return;
    }
}

void ThinScrollBar::paintEvent(QPaintEvent*) {
    if (opacity_ <= 0 || maximum() <= minimum())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(opacity_);
    p.setPen(Qt::NoPen);
    const QRectF thumb = thumbRect();
    const qreal radius = thumbThickness() / 2.0;
    if (isHeld()) {
        // The track shows while the pointer is on the bar, to aim at.
        QColor track = thumbColor();
        track.setAlphaF(track.alphaF() * 0.15f);
        p.setBrush(track);
        const QRectF all = orientation() == Qt::Vertical
                               ? QRectF(thumb.left(), kEdgeInset, thumb.width(), height() - 2 * kEdgeInset)
                               : QRectF(kEdgeInset, thumb.top(), width() - 2 * kEdgeInset, thumb.height());
        p.drawRoundedRect(all, radius, radius);
    }
    p.setBrush(thumbColor());
    p.drawRoundedRect(thumb, radius, radius);
}

void ThinScrollBar::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    _wake();
    QScrollBar::enterEvent(event);
}

void ThinScrollBar::leaveEvent(QEvent* event) {
    hovered_ = false;
    _wake();
    QScrollBar::leaveEvent(event);
}

void ThinScrollBar::sliderChange(SliderChange change) {
    QScrollBar::sliderChange(change);
    if (change == SliderValueChange || change == SliderRangeChange)
        _wake();
}

void ThinScrollBar::showEvent(QShowEvent* event) {
    QScrollBar::showEvent(event);
    _wake();
}

} // namespace ui
