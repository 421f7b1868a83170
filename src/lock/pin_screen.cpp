#include "pin_screen.h"

#include <algorithm>

#include <QAbstractButton>
#include <QGridLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <state/state.h>

#include "lock/lock_providers.h"
#include "lock/lock_store.h"
#include "theme/mi_theme.h"
#include "widgets/centered_column.h"
#include "widgets/mi_logo.h"
#include "widgets/mi_text.h"

namespace {
constexpr int kLogoSize = 64;
constexpr int kDotSide = 13;
constexpr int kDotGap = 14;
constexpr int kKeyWidth = 76;
constexpr int kKeyHeight = 62;
constexpr qreal kKeyRadius = 16;
constexpr int kErrorLineHeight = 20;
const QString kDigitKeys = QStringLiteral("0123456789");

class SaveCheckFailed : public std::runtime_error {
  public:
    SaveCheckFailed() : std::runtime_error("저장 확인 실패") {}
};
} // namespace

/// Four circles: filled with the accent as far as digits are typed.
class MiPinScreen::Dots : public QWidget {
  public:
    explicit Dots(QWidget* parent) : QWidget(parent) {
        setFixedSize(kDigits * kDotSide + (kDigits - 1) * kDotGap + 2, kDotSide + 2);
    }
    void setFilled(int filled) {
        if (filled_ == filled)
            return;
        filled_ = filled;
        update();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        const auto& c = miColors(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        for (int i = 0; i < kDigits; ++i) {
            const QRectF r(1 + i * (kDotSide + kDotGap), 1, kDotSide, kDotSide);
            if (i < filled_) {
                p.setPen(Qt::NoPen);
                p.setBrush(c.accent.toQColor());
                p.drawEllipse(r);
            } else {
                p.setPen(QPen(c.lineStrong.toQColor(), 1.5));
                p.setBrush(Qt::NoBrush);
                p.drawEllipse(r.adjusted(0.75, 0.75, -0.75, -0.75));
            }
        }
    }

  private:
    int filled_ = 0;
};

/// One key of the pad: a 76 × 62 area with a rounded highlight while pressed.
class MiPinScreen::Key : public QAbstractButton {
  public:
    Key(const QString& label, bool backspace, QWidget* parent) : QAbstractButton(parent), backspace_(backspace) {
        setText(label);
        setAccessibleName(backspace ? QStringLiteral("지우기") : label);
        setFixedSize(kKeyWidth, kKeyHeight);
        setFocusPolicy(Qt::NoFocus);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        const auto& theme = miTheme(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (isDown()) {
            p.setPen(Qt::NoPen);
            p.setBrush(theme.colors.fill.toQColor());
            p.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), kKeyRadius, kKeyRadius);
        }
        if (backspace_) {
            // An outlined backspace: a tag pointing left with a cross in it.
            const QRectF r(width() / 2.0 - 13, height() / 2.0 - 9, 26, 18);
            QPainterPath tag;
            tag.moveTo(r.left(), r.center().y());
            tag.lineTo(r.left() + 8, r.top());
            tag.lineTo(r.right() - 3, r.top());
            tag.quadTo(r.right(), r.top(), r.right(), r.top() + 3);
            tag.lineTo(r.right(), r.bottom() - 3);
            tag.quadTo(r.right(), r.bottom(), r.right() - 3, r.bottom());
            tag.lineTo(r.left() + 8, r.bottom());
            tag.closeSubpath();
            p.setPen(QPen(theme.colors.inkSoft.toQColor(), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(Qt::NoBrush);
            p.drawPath(tag);
            const QPointF c(r.center().x() + 3, r.center().y());
            p.drawLine(c + QPointF(-3.5, -3.5), c + QPointF(3.5, 3.5));
            p.drawLine(c + QPointF(-3.5, 3.5), c + QPointF(3.5, -3.5));
            return;
        }
        p.setFont(theme.fontFor(MiType::title2()));
        p.setPen(theme.colors.ink.toQColor());
        p.drawText(rect(), Qt::AlignCenter, text());
    }

  private:
    bool backspace_;
};

MiPinScreen::MiPinScreen(state::Container& container, MiPinMode mode, std::function<void()> onDone, QWidget* parent)
    : QWidget(parent), container_(container), mode_(mode), onDone_(std::move(onDone)),
      step_(mode == MiPinMode::change ? Step::current : Step::fresh), clock_(container.read(pinClockProvider)),
      countdown_(new QTimer(this)) {
    countdown_->setInterval(1000);
    connect(countdown_, &QTimer::timeout, this, &MiPinScreen::_tick);
    setAutoFillBackground(true);
    setFocusPolicy(Qt::StrongFocus);
    auto* column = miCenteredColumn(this, kMaxWidth);
    auto* layout = static_cast<QVBoxLayout*>(column->layout());
    layout->setSpacing(10);
    layout->addStretch();
    layout->addWidget(new MiLogo(kLogoSize, false, column), 0, Qt::AlignHCenter);
    layout->addSpacing(14);
    title_ = new MiText(QString(), &MiType::bodyStrong, &MiColors::ink, column);
    title_->setAlignment(Qt::AlignCenter);
    layout->addWidget(title_);
    hint_ = new MiText(QString(), &MiType::caption, &MiColors::inkSoft, column);
    hint_->setAlignment(Qt::AlignCenter);
    layout->addWidget(hint_);
    layout->addSpacing(8);
    dots_ = new Dots(column);
    layout->addWidget(dots_, 0, Qt::AlignHCenter);
    errorLabel_ = new MiText(QString(), &MiType::caption, &MiColors::danger, column);
    errorLabel_->setAlignment(Qt::AlignCenter);
    errorLabel_->setFixedHeight(kErrorLineHeight); // the pad must not jump
    errorLabel_->setWordWrap(false);
    layout->addWidget(errorLabel_);

    auto* pad = new QWidget(column);
    auto* grid = new QGridLayout(pad);
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    const QString order = QStringLiteral("123456789");
    for (int i = 0; i < order.size(); ++i) {
        auto* key = new Key(order.mid(i, 1), false, pad);
        connect(key, &QAbstractButton::clicked, this, [this, d = order[i]] { _push(d); });
        grid->addWidget(key, i / 3, i % 3);
    }
    auto* zero = new Key(QStringLiteral("0"), false, pad);
    connect(zero, &QAbstractButton::clicked, this, [this] { _push(QLatin1Char('0')); });
    grid->addWidget(zero, 3, 1);
    auto* back = new Key(QString(), true, pad);
    connect(back, &QAbstractButton::clicked, this, &MiPinScreen::_back);
    grid->addWidget(back, 3, 2);
    layout->addWidget(pad, 0, Qt::AlignHCenter);
    layout->addStretch();

    _refresh();
    if (mode_ != MiPinMode::setup)
        _loadPause();
}

MiPinScreen::~MiPinScreen() = default;

QString MiPinScreen::_title() const {
    switch (step_) {
    case Step::current:
        return QStringLiteral("지금 비밀번호를 입력하세요");
    case Step::fresh:
        return mode_ == MiPinMode::unlock ? QStringLiteral("비밀번호를 입력하세요")
                                          : QStringLiteral("새 비밀번호 넉 자를 정하세요");
    case Step::again:
        return QStringLiteral("한 번 더 입력하세요");
    }
    return {};
}

QStringList MiPinScreen::_hint() const {
    if (mode_ != MiPinMode::setup)
        return {};
    return {QStringLiteral("자리를 비울 때 미레온을 잠글 수 있어요."), QStringLiteral("이 PC 에만 저장돼요.")};
}

void MiPinScreen::_push(QChar digit) {
    if (busy_ || entry_.size() >= kDigits || _pauseLeftMs() > 0)
        return;
    entry_.append(digit);
    error_.reset();
    _refresh();
    if (entry_.size() == kDigits)
        _submit();
}

void MiPinScreen::_back() {
    if (busy_ || entry_.isEmpty())
        return;
    entry_.chop(1);
    _refresh();
}

QCoro::Task<> MiPinScreen::_submit() {
    QPointer<MiPinScreen> self(this);
    busy_ = true;
    bool failed = false;
    try {
        co_await _run();
    } catch (...) {
        failed = true;
    }
    if (!self)
        co_return;
    if (failed) {
        busy_ = false;
        entry_.clear();
        error_ = kSaveFailed;
    }
    _refresh();
    emit settled();
}

QCoro::Task<> MiPinScreen::_run() {
    QPointer<MiPinScreen> self(this);
    // The container outlives every screen; keep what the steps need.
    QPointer<state::Container> container(&container_);
    const auto store = container_.read(lockStoreProvider);
    const QString entry = entry_;
    switch (step_) {
    case Step::again: {
        if (entry != first_) {
            busy_ = false;
            entry_.clear();
            first_.clear();
            step_ = Step::fresh;
            error_ = kMismatch;
            co_return;
        }
        co_await store->set(entry);
        const bool saved = co_await store->verify(entry);
        if (!saved)
            throw SaveCheckFailed();
        if (container)
            container->invalidate(pinSetProvider);
        if (!self)
            co_return;
        busy_ = false;
        if (onDone_)
            onDone_();
        co_return;
    }
    case Step::current: {
        const auto result = co_await store->attempt(entry, clock_());
        if (!self)
            co_return;
        busy_ = false;
        entry_.clear();
        if (result.ok)
            step_ = Step::fresh;
        else if (result.pausedUntil)
            _pauseUntil(result.pausedUntil);
        else
            error_ = kWrong;
        co_return;
    }
    case Step::fresh:
        if (mode_ == MiPinMode::unlock) {
            const auto result = co_await store->attempt(entry, clock_());
            if (!self)
                co_return;
            busy_ = false;
            if (result.ok) {
                if (container)
                    container->notifier(lockedProvider).unlock(); // the gate removes this screen
                co_return;
            }
            entry_.clear();
            if (result.pausedUntil)
                _pauseUntil(result.pausedUntil);
            else
                error_ = kWrong;
            co_return;
        }
        busy_ = false;
        first_ = entry;
        entry_.clear();
        step_ = Step::again;
        co_return;
    }
}

void MiPinScreen::_refresh() {
    title_->setText(_title());
    const auto hint = _hint();
    hint_->setText(hint.join(QLatin1Char('\n')));
    hint_->setVisible(!hint.isEmpty());
    dots_->setFilled(static_cast<int>(entry_.size()));
    errorLabel_->setText(waitText().value_or(error_.value_or(QString())));
}

std::optional<QString> MiPinScreen::waitText() const {
    const qint64 left = _pauseLeftMs();
    if (left <= 0)
        return std::nullopt;
    return miPinWaitText(left);
}

qint64 MiPinScreen::_pauseLeftMs() const {
    if (pausedUntil_ == 0)
        return 0;
    return std::clamp<qint64>(pausedUntil_ - clock_(), 0, MiPinThrottle::kLongestPauseMs);
}

void MiPinScreen::_pauseUntil(std::optional<qint64> untilMs) {
    pausedUntil_ = untilMs.value_or(0);
    error_.reset();
    countdown_->start();
}

void MiPinScreen::_tick() {
    if (_pauseLeftMs() <= 0) {
        pausedUntil_ = 0;
        countdown_->stop();
    }
    _refresh();
}

// A pause earned before this screen (or before a restart) still holds.
QCoro::Task<> MiPinScreen::_loadPause() {
    QPointer<MiPinScreen> self(this);
    const auto store = container_.read(lockStoreProvider);
    const qint64 now = clock_();
    const auto throttle = co_await store->throttle(now);
    if (!self || throttle.remainingMs(now) <= 0)
        co_return;
    _pauseUntil(std::max(pausedUntil_, now + throttle.remainingMs(now))); // a later one may have begun meanwhile
    _refresh();
}

void MiPinScreen::keyPressEvent(QKeyEvent* event) {
    if (event->isAutoRepeat()) {
        event->ignore();
        return;
    }
    const QString text = event->text();
    if (text.size() == 1 && kDigitKeys.contains(text)) {
        _push(text[0]);
        return;
    }
    if (event->key() == Qt::Key_Backspace) {
        _back();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MiPinScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    setFocus(Qt::OtherFocusReason);
}
