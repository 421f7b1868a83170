#include "trio_controls.h"

#include <cmath>

#include <QPainter>

#include "theme/mi_theme.h"
#include "widgets/mi_assistant_mark.h"
#include "widgets/mi_text.h"

namespace {
constexpr int kMark = 22;
constexpr int kTrioPadH = 10;
constexpr int kTrioGap = 5;
constexpr int kDotsPeriodMs = 1400;
constexpr int kDot = 4;
constexpr int kDotGap = 3;
} // namespace

MiTrioButton::MiTrioButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(kSide);
    anim_.setDuration(180);
    anim_.setEasingCurve(QEasingCurve::OutCubic);
    anim_.setStartValue(0.0);
    anim_.setEndValue(1.0);
    connect(&anim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        t_ = v.toReal();
        setFixedWidth(_widthFor(t_));
        update();
    });
    setFixedWidth(kSide);
}

void MiTrioButton::set(bool on, bool unavailable, const QString& name) {
    setToolTip(miPlainTip(name + QStringLiteral("랑 셋이 얘기하기")));
    setAccessibleName(name + QStringLiteral("랑 셋이 얘기하기"));
    setEnabled(!unavailable);
    unavailable_ = unavailable;
    if (name != name_) {
        name_ = name;
        setFixedWidth(_widthFor(t_));
    }
    if (on != on_) {
        on_ = on;
        anim_.stop();
        anim_.setStartValue(t_);
        anim_.setEndValue(on ? 1.0 : 0.0);
        anim_.start();
    }
    update();
}

void MiTrioButton::paintEvent(QPaintEvent*) {
    const auto& c = miColors(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (unavailable_)
        p.setOpacity(0.32);
    if (t_ > 0) {
        QColor fill = c.accent.toQColor();
        fill.setAlphaF(static_cast<float>(fill.alphaF() * t_));
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    }
    const qreal pad = (kSide - kMark) / 2.0 + (kTrioPadH - (kSide - kMark) / 2.0) * t_;
    const QRectF mark(pad, (height() - kMark) / 2.0, kMark, kMark);
    miPaintAssistantMark(p, mark, c, on_);
    if (on_ && t_ > 0.5) {
        p.setPen(c.onAccent.toQColor());
        p.setFont(miTheme(this).fontFor(MiType::micro().withWeight(MiType::_w(700))));
        p.drawText(QRectF(mark.right() + kTrioGap, 0, width() - mark.right() - kTrioGap, height()),
                   Qt::AlignLeft | Qt::AlignVCenter, name_);
    }
}

int MiTrioButton::_widthFor(qreal t) const {
    const QFont font = miTheme(this).fontFor(MiType::micro().withWeight(MiType::_w(700)));
    const int pill =
        2 * kTrioPadH + kMark + kTrioGap + static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(name_)));
    return static_cast<int>(std::round(kSide + (pill - kSide) * t));
}

MiTrioBar::MiTrioBar(QWidget* parent) : QWidget(parent) {
    dots_.setStartValue(0.0);
    dots_.setEndValue(1.0);
    dots_.setDuration(kDotsPeriodMs);
    dots_.setLoopCount(-1);
    connect(&dots_, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void MiTrioBar::setName(const QString& name) {
    name_ = name;
    setAccessibleName(text());
    update();
}

QSize MiTrioBar::sizeHint() const {
    const auto caption = MiType::caption();
    return {200, std::max(kMark, static_cast<int>(std::ceil(caption.lineSpacing()))) + 2 * kPadV + 1};
}

void MiTrioBar::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    dots_.start();
}

void MiTrioBar::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    dots_.stop();
}

void MiTrioBar::paintEvent(QPaintEvent*) {
    const auto& c = miColors(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), c.assistantSurface.toQColor());
    p.fillRect(QRect(0, 0, width(), 1), c.assistantLine.toQColor());
    const QRectF mark(kPadH, (height() - kMark) / 2.0, kMark, kMark);
    miPaintAssistantMark(p, mark, c, false);
    const qreal dotsW = 3 * kDot + 2 * kDotGap;
    const qreal textX = mark.right() + 10;
    const QFont font = miTheme(this).fontFor(MiType::caption().withWeight(MiType::_w(600)));
    const QFontMetricsF fm(font);
    const qreal textMax = std::max<qreal>(0, width() - kPadH - textX - 8 - dotsW);
    const QString shown = fm.elidedText(text(), Qt::ElideRight, textMax);
    p.setFont(font);
    p.setPen(c.ink.toQColor());
    p.drawText(QRectF(textX, 0, textMax, height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
    const qreal v = dots_.currentValue().toReal();
    qreal x = textX + fm.horizontalAdvance(shown) + 8;
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 3; ++i) {
        qreal m = std::fmod(v + 0.18 * i, 1.0);
        if (m >= 0.5)
            m = 1 - m;
        QColor dot = c.accent.toQColor();
        dot.setAlphaF(static_cast<float>(dot.alphaF() * (0.35 + 0.65 * 2 * m)));
        p.setBrush(dot);
        p.drawEllipse(QRectF(x, height() / 2.0 - kDot / 2.0, kDot, kDot));
        x += kDot + kDotGap;
    }
}
