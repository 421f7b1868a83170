/*
 * Runs the sign-in screen: it builds a centered column with a logo, a fixed-size card, a hint, a
 * one-line note and an error label, then asks for a link session at once. The card stacks three
 * pages (spinner, retry, code), and _rebuild picks one from loading_, link_, expired_ and error_
 * and refreshes every label. _open is the only thing that changes that state. It clears the state,
 * requests a session, shows it or an error, then waits for the link. A one-second timer calls
 * _rebuild so the countdown keeps moving.
 */
#include "sign_in_screen.h"

#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <state/state.h>
#include <ui/busy_indicator.h>
#include <ui/qr_view.h>

#include "theme/mi_theme.h"
#include "widgets/centered_column.h"
#include "widgets/mi_logo.h"
#include "widgets/mi_text.h"

namespace {
constexpr int kLogoSize = 88;
constexpr int kCardSide = 216;
constexpr qreal kCardRadius = 24;
constexpr int kQrSide = 148;
constexpr int kSpinnerSide = 24;
constexpr qreal kSpinnerStroke = 2.4;
constexpr int kCodeLetterSpacing = 3;
constexpr int kTickMs = 1000;
const QString kHintWaiting = QStringLiteral("잠시만요");
const QString kHintLink = QStringLiteral("휴대폰 미레온 → 더보기 → PC 로그인");
const QString kOnce = QStringLiteral("한 번만 하면 다음부터는 바로 열려요");
} // namespace

/// The code in title3 with letter spacing; every character in a cell as wide
/// as the widest digit, so the figures line up as tabular ones do (Qt 6.4
/// cannot switch the font's own tabular figures on).
class MiSignInScreen::CodeText : public QWidget {
  public:
    explicit CodeText(QWidget* parent) : QWidget(parent) {}
    void setCode(const QString& code) {
        code_ = code;
        setAccessibleName(code);
        updateGeometry();
        update();
    }
    [[nodiscard]] QString code() const { return code_; }
    [[nodiscard]] QSize sizeHint() const override {
        const QFontMetricsF m(font());
        // The width is one cell plus the spacing per character. For example, 6 characters with a
        // 10.2 px cell give 6 × 13.2 = 79.2, which rounds up to 80.
        return QSize(qCeil(static_cast<double>(code_.size()) * (_cell(m) + kCodeLetterSpacing)), qCeil(m.height()));
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setFont(font());
        p.setPen(miColors(this).ink);
        const QFontMetricsF m(font());
        const double w = _cell(m) + kCodeLetterSpacing;
        // Centers the whole run, then shifts right by half the spacing so the gap is split between
        // the two outer edges. For width 100, w 13 and 6 characters: (100 − 78) / 2 + 1.5 = 12.5.
        double x = (width() - w * static_cast<double>(code_.size())) / 2 + kCodeLetterSpacing / 2.0;
        for (const QChar c : code_) {
            p.drawText(QRectF(x, 0, _cell(m), height()), Qt::AlignCenter, QString(c));
            x += w;
        }
    }
    void changeEvent(QEvent* event) override {
        // The font is taken from the theme again whenever the palette or parent changes, so the
        // code follows theme switches and the styling of its new parent.
        if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)
            setFont(miTheme(this).fontFor(MiType::title3()));
        QWidget::changeEvent(event);
    }

  private:
    // Non-digit characters also get this digit-based cell, so every character sits in the same
    // width.
    static double _cell(const QFontMetricsF& m) {
        double widest = 0;
        for (char d = '0'; d <= '9'; ++d)
            widest = std::max(widest, m.horizontalAdvance(QLatin1Char(d)));
        return widest;
    }
    QString code_;
};

/// The framed box in the middle: spinner, retry or the code.
class MiSignInScreen::Card : public QWidget {
  public:
    // The stacked layout is installed on the card itself, so its pages fill the fixed square.
    explicit Card(QWidget* parent) : QWidget(parent), stack_(new QStackedLayout(this)) {
        setFixedSize(kCardSide, kCardSide);

        auto* spinnerPage = new QWidget(this);
        auto* spinnerLayout = new QVBoxLayout(spinnerPage);
        spinner = new ui::BusyIndicator(spinnerPage);
        spinner->setFixedSize(kSpinnerSide, kSpinnerSide);
        spinner->setStrokeWidth(kSpinnerStroke);
        spinnerLayout->addWidget(spinner, 0, Qt::AlignCenter);

        auto* retryPage = new QWidget(this);
        auto* retryLayout = new QVBoxLayout(retryPage);
        retryLayout->addStretch();
        expiredText = new MiText(QStringLiteral("코드가 만료됐어요"), &MiType::callout, &MiColors::inkSoft, retryPage);
        expiredText->setAlignment(Qt::AlignCenter);
        retryLayout->addWidget(expiredText);
        retry = new QPushButton(retryPage);
        // The look of the button is chosen through this dynamic property rather than a subclass.
        retry->setProperty("miVariant", QStringLiteral("filled"));
        retryLayout->addWidget(retry, 0, Qt::AlignCenter);
        retryLayout->addStretch();

        auto* codePage = new QWidget(this);
        auto* codeLayout = new QVBoxLayout(codePage);
        codeLayout->setContentsMargins(0, 10, 0, 8);
        codeLayout->setSpacing(4);
        qr = new ui::QrView(codePage);
        qr->setSide(kQrSide);
        codeLayout->addWidget(qr, 0, Qt::AlignHCenter);
        code = new CodeText(codePage);
        codeLayout->addWidget(code, 0, Qt::AlignHCenter);
        countdown = new MiText(QString(), &MiType::micro, &MiColors::inkSoft, codePage);
        countdown->setAlignment(Qt::AlignCenter);
        countdown->setWordWrap(false);
        codeLayout->addWidget(countdown);

        // Insertion order sets the indices 0, 1 and 2 that CardPage and cardContent rely on.
        stack_->addWidget(spinnerPage);
        stack_->addWidget(retryPage);
        stack_->addWidget(codePage);
    }
    void show(int page) { stack_->setCurrentIndex(page); }
    [[nodiscard]] int page() const { return stack_->currentIndex(); }

    ui::BusyIndicator* spinner;
    MiText* expiredText;
    QPushButton* retry;
    ui::QrView* qr;
    CodeText* code;
    MiText* countdown;

  protected:
    void paintEvent(QPaintEvent*) override {
        const auto& c = miColors(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(c.line.toQColor(), 1));
        p.setBrush(c.surface.toQColor());
        // Insetting by half a pixel puts the 1 px antialiased border on pixel centers, so it is
        // not clipped at the widget edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCardRadius, kCardRadius);
    }

  private:
    QStackedLayout* stack_;
};

namespace {
// These values must match the order in which the Card constructor adds its pages.
enum CardPage { kSpinnerPage = 0, kRetryPage = 1, kCodePage = 2 };
}

MiSignInScreen::MiSignInScreen(state::Container& container, QWidget* parent) : QWidget(parent), container_(container) {
    setAutoFillBackground(true);
    auto* column = miCenteredColumn(this, kMaxWidth);
    auto* layout = static_cast<QVBoxLayout*>(column->layout());
    layout->setSpacing(16);
    layout->addStretch();
    layout->addWidget(new MiLogo(kLogoSize, true, column), 0, Qt::AlignHCenter);
    layout->addSpacing(12);
    card_ = new Card(column);
    layout->addWidget(card_, 0, Qt::AlignHCenter);
    hint_ = new MiText(kHintWaiting, &MiType::callout, &MiColors::ink, column);
    hint_->setAlignment(Qt::AlignCenter);
    layout->addWidget(hint_);
    auto* once = new MiText(kOnce, &MiType::caption, &MiColors::inkSoft, column);
    once->setAlignment(Qt::AlignCenter);
    layout->addWidget(once);
    errorLabel_ = new MiText(QString(), &MiType::caption, &MiColors::danger, column);
    errorLabel_->setAlignment(Qt::AlignCenter);
    layout->addWidget(errorLabel_);
    layout->addStretch();

    // Retry reruns the whole request, replacing any session or error.
    connect(card_->retry, &QPushButton::clicked, this, [this] { _open(); });
    ticker_.setInterval(kTickMs);
    connect(&ticker_, &QTimer::timeout, this, &MiSignInScreen::_rebuild);

    // loading_ starts true, so this first pass shows the spinner before any request is made.
    _rebuild();
    _open();
    ticker_.start();
}

MiSignInScreen::~MiSignInScreen() = default;

QCoro::Task<> MiSignInScreen::_open() {
    // Guards every step after a co_await: once the screen is destroyed, self reads null and no
    // member is touched.
    QPointer<MiSignInScreen> self(this);
    // Resetting before the request means the spinner shows and no old code or error stays visible
    // while waiting.
    loading_ = true;
    error_.reset();
    expired_ = false;
    link_.reset();
    _rebuild();

    std::shared_ptr<MiLinker> linker;
    std::optional<MiLinkSession> started;
    try {
        linker = container_.read(linkRepositoryProvider);
        started = co_await linker->start();
    } catch (...) {
        started.reset();
    }
    if (!self)
        co_return;
    loading_ = false;
    if (!started) {
        error_ = kFailureText;
        _rebuild();
        co_return;
    }
    link_ = started;
    _rebuild();

    // isCurrent compares code and secret with the session now shown. After a retry has replaced
    // link_, an older wait reports itself stale and leaves the screen alone.
    const MiLinkSession mine = *started;
    auto isCurrent = [self, mine] {
        return self && self->link_ && self->link_->code == mine.code && self->link_->secret == mine.secret;
    };
    bool linked = false;
    try {
        linked = co_await linker->waitFor(mine, isCurrent);
    } catch (...) {
        linked = false;
    }
    // A successful link leaves the screen as it is. A wait that ended without linking, or threw,
    // turns the still-current session into the expired retry page.
    if (!isCurrent() || linked)
        co_return;
    link_.reset();
    expired_ = true;
    _rebuild();
}

void MiSignInScreen::_rebuild() {
    // Loading takes precedence, then "no session" (the retry page), then the code page.
    if (loading_) {
        card_->show(kSpinnerPage);
    } else if (!link_) {
        card_->show(kRetryPage);
        // The expired notice and the "new code" label appear only after a session lapsed; a failed
        // request shows the plain retry label.
        card_->expiredText->setVisible(expired_);
        card_->retry->setText(expired_ ? QStringLiteral("새 코드 받기") : QStringLiteral("다시 시도"));
    } else {
        card_->show(kCodePage);
        card_->qr->setText(link_->code);
        card_->code->setCode(link_->code);
        card_->countdown->setText(countdownText());
    }
    hint_->setText(hintText());
    errorLabel_->setText(error_.value_or(QString()));
    // The label is hidden, not just emptied, when there is no error, so it takes no room in the
    // column.
    errorLabel_->setVisible(error_.has_value());
}

QString MiSignInScreen::cardContent() const {
    switch (card_->page()) {
    case kSpinnerPage:
        return QStringLiteral("spinner");
    case kRetryPage:
        return QStringLiteral("retry");
    // Only the code page reaches this branch.
    default:
        return QStringLiteral("code");
    }
}

QString MiSignInScreen::countdownText() const {
    if (!link_)
        return {};
    // Whole seconds left. For example, 125 seconds formats as "2:05" before the suffix, with
    // seconds padded to two digits.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(link_->left()).count();
    return QStringLiteral("%1:%2 남음").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString MiSignInScreen::hintText() const {
    return link_ ? kHintLink : kHintWaiting;
}

QPushButton* MiSignInScreen::retryButton() const {
    return card_->retry;
}
