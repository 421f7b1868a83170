/*
 * Builds the update strip: an icon, a text line, a stacked busy/ring progress box, and the update
 * and close buttons. A WidgetWatcher feeds updateProvider values into _build, which stores the
 * offered update. _apply then recomputes text, visibility and controls from the shared fields
 * update_, dismissed_, downloading_, progress_ and error_. The update button starts the _run
 * coroutine, which hands the update to the runner and reports progress and the final answer back
 * through _apply. The close button only sets dismissed_.
 */
#include "update_banner.h"

#include <algorithm>
#include <cmath>

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStackedLayout>

#include <state/state.h>
#include <state/widget_watcher.h>
#include <ui/busy_indicator.h>
#include <ui/ring_painting.h>

#include "theme/mi_theme.h"

namespace {
constexpr int kPadLeft = 16;
constexpr int kPadRight = 8;
constexpr int kPadV = 6;
constexpr int kGap = 10;
constexpr int kIcon = 16;
constexpr int kCircle = 16;
constexpr int kCloseButton = 26;
constexpr int kTextButtonPadH = 8;
constexpr int kTextButtonHeight = 26;
constexpr double kTintAlpha = 0.18;
constexpr qreal kRingStroke = 2;

MiTextStyle buttonStyle() {
    // Caption size with a bold base weight, passed through _w so it follows the font's weights and
    // the reading shift like the scale's own styles.
    return MiType::caption().withWeight(MiType::_w(700));
}

// Turns the pointer into a hand and repaints on hover.
template <class Button> void makeClickable(Button* button, const QString& label) {
    // Tab-only focus keeps mouse clicks from taking focus. WA_Hover makes Qt repaint on enter and
    // leave, so the underMouse checks in the paint routines take effect.
    button->setCursor(Qt::PointingHandCursor);
    button->setAccessibleName(label);
    button->setFocusPolicy(Qt::TabFocus);
    button->setAttribute(Qt::WA_Hover);
}
} // namespace

/// The upgrade sign: an arrow up over a short bar, in `accent`.
class MiUpdateBanner::Icon : public QWidget {
  public:
    explicit Icon(QWidget* parent) : QWidget(parent) { setFixedSize(kIcon, kIcon); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Coordinates are fractions of the icon side, so the arrowhead, shaft and base bar scale
        // with kIcon; for example, the shaft runs from 2.24 to 10.88 pixels down.
        const qreal s = kIcon;
        p.setPen(QPen(miColors(this).accent.toQColor(), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        QPainterPath arrow;
        arrow.moveTo(s * 0.22, s * 0.42);
        arrow.lineTo(s * 0.5, s * 0.14);
        arrow.lineTo(s * 0.78, s * 0.42);
        arrow.moveTo(s * 0.5, s * 0.14);
        arrow.lineTo(s * 0.5, s * 0.68);
        arrow.moveTo(s * 0.2, s * 0.88);
        arrow.lineTo(s * 0.8, s * 0.88);
        p.drawPath(arrow);
    }
};

/// One line of caption text, cut with an ellipsis when it does not fit.
class MiUpdateBanner::Line : public QWidget {
  public:
    explicit Line(QWidget* parent) : QWidget(parent) { setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred); }
    void set(const QString& text, bool danger) {
        // _apply calls set on every state change, so unchanged input returns early to skip a
        // needless geometry update and repaint.
        if (text == text_ && danger == danger_)
            return;
        text_ = text;
        danger_ = danger;
        setAccessibleName(text);
        updateGeometry();
        update();
    }
    [[nodiscard]] QString text() const { return text_; }
    [[nodiscard]] QSize sizeHint() const override {
        const QFontMetricsF m(miTheme(this).fontFor(MiType::caption()));
        // Preferred width is the full text advance rounded up. Height comes from the caption's
        // line spacing, so it matches minimumSizeHint.
        return {static_cast<int>(std::ceil(m.horizontalAdvance(text_))), minimumSizeHint().height()};
    }
    [[nodiscard]] QSize minimumSizeHint() const override {
        // A zero minimum width lets the row squeeze the line below its text width; paintEvent then
        // elides the text to fit.
        return {0, static_cast<int>(std::ceil(MiType::caption().lineSpacing()))};
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        const auto& theme = miTheme(this);
        QPainter p(this);
        p.setRenderHint(QPainter::TextAntialiasing);
        const QFont font = theme.fontFor(MiType::caption());
        p.setFont(font);
        p.setPen((danger_ ? theme.colors.danger : theme.colors.ink).toQColor());
        // Eliding to the actual width rather than the hint keeps the text on one line when the row
        // gives it less room.
        const QString shown = QFontMetrics(font).elidedText(text_, Qt::ElideRight, width());
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shown);
    }

  private:
    QString text_;
    bool danger_ = false;
};

/// A bold text button in `accent`.
class MiUpdateBanner::TextButton : public QAbstractButton {
  public:
    TextButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
        setText(text);
        makeClickable(this, text);
    }
    [[nodiscard]] QSize sizeHint() const override {
        const QFontMetricsF m(miTheme(this).fontFor(buttonStyle()));
        return {static_cast<int>(std::ceil(m.horizontalAdvance(text()))) + 2 * kTextButtonPadH, kTextButtonHeight};
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        const auto& theme = miTheme(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (underMouse() || isDown()) {
            p.setPen(Qt::NoPen);
            // The hover fill scales the accent's own alpha, so a translucent accent stays
            // proportionally faint.
            p.setBrush(theme.colors.accent.withAlpha(0.08 * theme.colors.accent.a).toQColor());
            p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        }
        p.setFont(theme.fontFor(buttonStyle()));
        p.setPen(theme.colors.accent.toQColor());
        p.drawText(rect(), Qt::AlignCenter, text());
    }
};

/// A small cross in `inkFaint`; its tooltip is "나중에".
class MiUpdateBanner::CloseButton : public QAbstractButton {
  public:
    explicit CloseButton(QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(kCloseButton, kCloseButton);
        setToolTip(kLater);
        makeClickable(this, kLater);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        const auto& c = miColors(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (underMouse() || isDown()) {
            p.setPen(Qt::NoPen);
            p.setBrush(c.ink.withAlpha(0.06 * c.ink.a).toQColor());
            p.drawEllipse(QRectF(rect()));
        }
        p.setPen(QPen(c.inkFaint.toQColor(), 1.6, Qt::SolidLine, Qt::RoundCap));
        const QPointF centre = QRectF(rect()).center();
        const qreal arm = 4.5;
        p.drawLine(centre + QPointF(-arm, -arm), centre + QPointF(arm, arm));
        p.drawLine(centre + QPointF(-arm, arm), centre + QPointF(arm, -arm));
    }
};

/// The download's share as an arc growing clockwise from the top.
class MiUpdateBanner::Ring : public QWidget {
  public:
    explicit Ring(QWidget* parent) : QWidget(parent) { setFixedSize(kCircle, kCircle); }
    void setValue(double value) {
        value_ = value;
        update();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        const auto& c = miColors(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Inset by half of kRingStroke on each side, so a stroke of that width drawn along box
        // still fits within the 16-pixel widget.
        const QRectF box =
            QRectF(rect()).adjusted(kRingStroke / 2, kRingStroke / 2, -kRingStroke / 2, -kRingStroke / 2);
        ui::paintProgressRing(p, box, value_, c.accent.withAlpha(0.2 * c.accent.a).toQColor(), c.accent.toQColor(),
                              kRingStroke);
    }

  private:
    double value_ = 0;
};

MiUpdateBanner::MiUpdateBanner(state::Container& container, QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    // One pixel more below for the border line.
    row->setContentsMargins(kPadLeft, kPadV, kPadRight, kPadV + 1);
    row->setSpacing(kGap);
    row->addWidget(new Icon(this), 0, Qt::AlignVCenter);
    line_ = new Line(this);
    row->addWidget(line_, 1);

    // The busy indicator and the ring share one fixed 16-pixel box in a stacked layout, so
    // switching between them never shifts the buttons.
    progressBox_ = new QWidget(this);
    progressBox_->setFixedSize(kCircle, kCircle);
    auto* circles = new QStackedLayout(progressBox_);
    circles->setContentsMargins(0, 0, 0, 0);
    busy_ = new ui::BusyIndicator(progressBox_);
    busy_->setFixedSize(kCircle, kCircle);
    ring_ = new Ring(progressBox_);
    circles->addWidget(busy_);
    circles->addWidget(ring_);
    row->addWidget(progressBox_, 0, Qt::AlignVCenter);

    auto* controls = new QHBoxLayout;
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(2);
    updateButton_ = new TextButton(kUpdateNow, this);
    controls->addWidget(updateButton_, 0, Qt::AlignVCenter);
    closeButton_ = new CloseButton(this);
    controls->addWidget(closeButton_, 0, Qt::AlignVCenter);
    row->addLayout(controls);

    connect(updateButton_, &QAbstractButton::clicked, this, [this] { _run(); });
    connect(closeButton_, &QAbstractButton::clicked, this, [this] {
        // Only hides the strip while update_ is kept. Nothing in this class clears dismissed_, so
        // later provider values keep the strip hidden.
        dismissed_ = true;
        _apply();
    });

    setVisible(false);
    watcher_ = new state::WidgetWatcher(container, this, [this](state::WidgetWatcher& w) { _build(w); });
    watcher_->rebuild();
}

bool MiUpdateBanner::isShowing() const {
    return update_.has_value() && !dismissed_;
}
QString MiUpdateBanner::text() const {
    return line_->text();
}
QAbstractButton* MiUpdateBanner::updateButton() const {
    return updateButton_;
}
QAbstractButton* MiUpdateBanner::closeButton() const {
    return closeButton_;
}
QWidget* MiUpdateBanner::progressCircle() const {
    return progressBox_;
}
bool MiUpdateBanner::isIndeterminate() const {
    // Zero, which _run sets when a download starts, and any negative reported value both mean no
    // progress yet, so the spinner shows instead of the ring.
    return progress_ <= 0;
}

void MiUpdateBanner::_build(state::WidgetWatcher& w) {
    const auto value = w.watch(updateProvider);
    const auto* update = value.valueOrNull();
    // A null result clears update_, which makes isShowing false and hides the strip.
    update_ = update ? *update : std::nullopt;
    _apply();
}

void MiUpdateBanner::_apply() {
    // Every state change goes through here, so everything is recomputed from the fields rather
    // than updated piecemeal.
    if (!isShowing()) {
        setVisible(false);
        return;
    }
    // The error outranks both the download text and the announcement; error_ holds the runner's
    // answer once a download ends.
    if (error_) {
        line_->set(*error_, true);
    } else if (downloading_) {
        // Example: progress 0.456 shows 46. Values outside 0..1 are clamped first, so 1.3 shows
        // 100.
        const auto percent = std::lround(std::clamp(progress_, 0.0, 1.0) * 100);
        line_->set(QStringLiteral("내려받는 중이에요 %1% · 다 받으면 미레온이 잠깐 닫혔다 다시 열려요").arg(percent),
                   false);
    } else {
        line_->set(QStringLiteral("새 버전 ") + update_->version + QStringLiteral(" 이 나왔어요"), false);
    }
    progressBox_->setVisible(downloading_);
    if (downloading_) {
        auto* circles = static_cast<QStackedLayout*>(progressBox_->layout());
        circles->setCurrentWidget(isIndeterminate() ? static_cast<QWidget*>(busy_) : ring_);
        ring_->setValue(std::clamp(progress_, 0.0, 1.0));
    }
    // The buttons are hidden during a download, so neither a second run nor a dismissal can be
    // started while one is under way.
    updateButton_->setVisible(!downloading_);
    closeButton_->setVisible(!downloading_);
    busy_->setColor(miColors(this).accent.toQColor());
    setVisible(true);
    update();
}

QCoro::Task<> MiUpdateBanner::_run() {
    if (downloading_ || !update_)
        co_return;
    // The banner may be destroyed while the coroutine is suspended. The QPointer lets both the
    // progress callback and the code after the await check for that before touching members.
    QPointer<MiUpdateBanner> self(this);
    downloading_ = true;
    progress_ = 0;
    error_.reset();
    _apply();
    // Copied before the await, so a _build that replaces update_ mid-download cannot change what
    // is being installed.
    MiUpdate update = *update_;
    MiUpdateProgress onProgress = [self](double value) {
        if (!self)
            return;
        self->progress_ = value;
        self->_apply();
    };
    auto running = run_(std::move(update), std::move(onProgress));
    // The answer is the runner's error text, or nullopt on success. As error_ it is shown in the
    // danger colour, and the buttons return for another try.
    std::optional<QString> answer = co_await std::move(running);
    if (!self)
        co_return;
    downloading_ = false;
    error_ = std::move(answer);
    _apply();
}

void MiUpdateBanner::paintEvent(QPaintEvent* /*event*/) {
    const auto& c = miColors(this);
    QPainter p(this);
    // The background is the accent tint at kTintAlpha of its own alpha. The bottom pixel row is
    // the border line that the layout's extra bottom margin leaves room for.
    p.fillRect(rect(), c.accentTint.withAlpha(kTintAlpha * c.accentTint.a).toQColor());
    p.fillRect(QRect(0, height() - 1, width(), 1), c.line.toQColor());
}
