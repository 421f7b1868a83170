#include "settings_sheet.h"

#include <QAbstractButton>
#include <QCoroSignal>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <state/state.h>
#include <state/widget_watcher.h>
#include <ui/window_shape.h>

#include "auth/auth_repository.h"
#include "lock/lock_providers.h"
#include "lock/lock_store.h"
#include "lock/pin_screen.h"
#include "settings/pc_settings.h"
#include "theme/mi_theme.h"
#include "widgets/mi_card.h"
#include "widgets/mi_text.h"

namespace {
constexpr qreal kDialogRadius = 24;
constexpr qreal kCardRadius = 20;
constexpr int kIconSize = 18;
constexpr int kSwitchWidth = 44;
constexpr int kSwitchHeight = 26;

// Small line icons, drawn rather than shipped.
void drawIcon(QPainter& p, const QString& kind, const QRectF& r, const QColor& color) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    const double w = r.width();
    if (kind == QStringLiteral("lock")) {
        p.drawRoundedRect(QRectF(r.left() + w * 0.18, r.top() + w * 0.45, w * 0.64, w * 0.48), 2, 2);
        p.drawArc(QRectF(r.left() + w * 0.3, r.top() + w * 0.1, w * 0.4, w * 0.6), 0, 180 * 16);
    } else if (kind == QStringLiteral("password")) {
        for (int i = 0; i < 3; ++i)
            p.drawEllipse(QPointF(r.left() + w * (0.22 + 0.28 * i), r.center().y()), w * 0.08, w * 0.08);
        p.drawLine(QPointF(r.left() + w * 0.1, r.bottom() - w * 0.12),
                   QPointF(r.right() - w * 0.1, r.bottom() - w * 0.12));
    } else if (kind == QStringLiteral("chevron")) {
        p.drawLine(QPointF(r.left() + w * 0.38, r.top() + w * 0.22), QPointF(r.left() + w * 0.64, r.center().y()));
        p.drawLine(QPointF(r.left() + w * 0.64, r.center().y()), QPointF(r.left() + w * 0.38, r.bottom() - w * 0.22));
    } else if (kind == QStringLiteral("close")) {
        p.drawLine(r.topLeft() + QPointF(w * 0.25, w * 0.25), r.bottomRight() - QPointF(w * 0.25, w * 0.25));
        p.drawLine(r.topRight() + QPointF(-w * 0.25, w * 0.25), r.bottomLeft() + QPointF(w * 0.25, -w * 0.25));
    } else if (kind == QStringLiteral("logout")) {
        p.drawPolyline(QPolygonF(
            {QPointF(r.left() + w * 0.5, r.top() + w * 0.15), QPointF(r.left() + w * 0.15, r.top() + w * 0.15),
             QPointF(r.left() + w * 0.15, r.bottom() - w * 0.15), QPointF(r.left() + w * 0.5, r.bottom() - w * 0.15)}));
        p.drawLine(QPointF(r.left() + w * 0.4, r.center().y()), QPointF(r.right() - w * 0.1, r.center().y()));
        p.drawPolyline(
            QPolygonF({QPointF(r.right() - w * 0.3, r.top() + w * 0.3), QPointF(r.right() - w * 0.1, r.center().y()),
                       QPointF(r.right() - w * 0.3, r.bottom() - w * 0.3)}));
    }
    p.restore();
}

class IconView : public QWidget {
  public:
    IconView(QString kind, int size, MiColor MiColors::*role, QWidget* parent)
        : QWidget(parent), kind_(std::move(kind)), role_(role) {
        setFixedSize(size, size);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        drawIcon(p, kind_, QRectF(rect()), miColors(this).*role_);
    }

  private:
    QString kind_;
    MiColor MiColors::*role_;
};

// A titled card: the title, the children on one rounded card, a footnote.
class Group : public QWidget {
  public:
    Group(const QString& title, const QString& footnote, QWidget* parent) : QWidget(parent) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        layout->addWidget(new MiText(title, &MiType::label, &MiColors::inkSoft, this));
        card = new MiCard(kCardRadius, this);
        cardLayout = new QVBoxLayout(card);
        cardLayout->setContentsMargins(4, 4, 4, 4);
        cardLayout->setSpacing(0);
        layout->addWidget(card);
        layout->addWidget(new MiText(footnote, &MiType::micro, &MiColors::inkFaint, this));
    }
    MiCard* card;
    QVBoxLayout* cardLayout;
};
class Relay : public QObject {
    Q_OBJECT
  signals:
    void done();
};
} // namespace

/// A painted on/off switch.
class MiSettingsDialog::Switch : public QAbstractButton {
  public:
    explicit Switch(QWidget* parent) : QAbstractButton(parent) {
        setCheckable(true);
        setFixedSize(kSwitchWidth, kSwitchHeight);
        setCursor(Qt::PointingHandCursor);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        const auto& c = miColors(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(isEnabled() ? 1.0 : 0.45);
        p.setPen(Qt::NoPen);
        p.setBrush((isChecked() ? c.accent : c.lineStrong).toQColor());
        p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        const double d = height() - 6;
        const double x = isChecked() ? width() - d - 3 : 3;
        p.setBrush((isChecked() ? c.onAccent : c.surface).toQColor());
        p.drawEllipse(QRectF(x, 3, d, d));
    }
};

/// Title, subtitle and a switch at the end.
class MiSettingsDialog::SwitchRow : public QWidget {
  public:
    SwitchRow(const QString& title, QWidget* parent) : QWidget(parent) {
        setObjectName(title);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(14, 10, 14, 10);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        titleText = new MiText(title, &MiType::body, &MiColors::ink, this);
        subtitleText = new MiText(QString(), &MiType::micro, &MiColors::inkFaint, this);
        texts->addWidget(titleText);
        texts->addWidget(subtitleText);
        row->addLayout(texts, 1);
        toggle = new Switch(this);
        toggle->setAccessibleName(title);
        row->addWidget(toggle, 0, Qt::AlignVCenter);
    }
    void show(const QString& subtitle, bool value, bool enabled) {
        subtitleText->setText(subtitle);
        toggle->setChecked(value);
        toggle->setEnabled(enabled);
        titleText->setRole(enabled ? &MiColors::ink : &MiColors::inkFaint);
    }
    MiText* titleText;
    MiText* subtitleText;
    Switch* toggle;
};

/// A tappable row: icon, title with subtitle, chevron.
class MiSettingsDialog::ActionRow : public QAbstractButton {
  public:
    ActionRow(const QString& title, const QString& subtitle, const QString& icon, QWidget* parent)
        : QAbstractButton(parent) {
        setObjectName(title);
        setAccessibleName(title);
        setCursor(Qt::PointingHandCursor);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(14, 10, 10, 10);
        row->setSpacing(12);
        row->addWidget(new IconView(icon, kIconSize, &MiColors::inkSoft, this));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(new MiText(title, &MiType::body, &MiColors::ink, this));
        texts->addWidget(new MiText(subtitle, &MiType::micro, &MiColors::inkFaint, this));
        row->addLayout(texts, 1);
        row->addWidget(new IconView(QStringLiteral("chevron"), kIconSize, &MiColors::inkFaint, this));
    }
    [[nodiscard]] QSize sizeHint() const override { return layout()->sizeHint(); }

  protected:
    void paintEvent(QPaintEvent*) override {
        if (!isDown() && !underMouse())
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(miColors(this).line.toQColor());
        p.drawRoundedRect(QRectF(rect()), kCardRadius, kCardRadius);
    }
};

MiSettingsDialog::MiSettingsDialog(state::Container& container, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), container_(container) {
    setModal(true);
    // Rounded corners: translucent where the window system composites, else
    // a shape mask (an X server without a compositor paints them black).
    ui::roundWindow(this, kDialogRadius);
    setWindowTitle(QStringLiteral("설정"));
    setFixedWidth(kMaxWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 18, 22, 20);
    layout->setSpacing(16);

    auto* header = new QHBoxLayout;
    header->addWidget(new MiText(QStringLiteral("설정"), &MiType::title3, &MiColors::ink, this), 1);
    auto* close = new QToolButton(this);
    close->setProperty("miRole", QStringLiteral("icon"));
    close->setToolTip(QStringLiteral("닫기"));
    close->setAccessibleName(QStringLiteral("닫기"));
    close->setFixedSize(32, 32);
    auto* closeIcon = new IconView(QStringLiteral("close"), 20, &MiColors::inkSoft, close);
    closeIcon->move(6, 6);
    closeIcon->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    header->addWidget(close);
    layout->addLayout(header);

    auto* alerts =
        new Group(QStringLiteral("알림"), QStringLiteral("이 PC 에만 적용돼요. 휴대폰 알림은 그대로예요."), this);
    notify_ = new SwitchRow(QStringLiteral("메시지 알림"), alerts->card);
    notifyBody_ = new SwitchRow(QStringLiteral("알림에 내용 보이기"), alerts->card);
    alerts->cardLayout->addWidget(notify_);
    alerts->cardLayout->addWidget(notifyBody_);
    layout->addWidget(alerts);
    connect(notify_->toggle, &QAbstractButton::clicked, this,
            [this](bool on) { container_.notifier(pcSettingsProvider).setNotify(on); });
    connect(notifyBody_->toggle, &QAbstractButton::clicked, this,
            [this](bool on) { container_.notifier(pcSettingsProvider).setNotifyBody(on); });

    auto* lock = new Group(QStringLiteral("잠금"), QStringLiteral("잠가도 알림은 와요. 그때는 내용을 감춰요."), this);
    auto* lockNow = new ActionRow(QStringLiteral("지금 잠그기"), QStringLiteral("트레이 아이콘을 오른쪽 눌러도 잠겨요"),
                                  QStringLiteral("lock"), lock->card);
    auto* changePin = new ActionRow(QStringLiteral("비밀번호 바꾸기"), QStringLiteral("숫자 넉 자"),
                                    QStringLiteral("password"), lock->card);
    lockAtStart_ = new SwitchRow(QStringLiteral("시작할 때 잠그기"), lock->card);
    lock->cardLayout->addWidget(lockNow);
    lock->cardLayout->addWidget(changePin);
    lock->cardLayout->addWidget(lockAtStart_);
    layout->addWidget(lock);
    connect(lockAtStart_->toggle, &QAbstractButton::clicked, this,
            [this](bool on) { container_.notifier(pcSettingsProvider).setLockAtStart(on); });
    connect(lockNow, &QAbstractButton::clicked, this, [this] { _choose(MiSettingsAction::lock); });
    connect(changePin, &QAbstractButton::clicked, this, [this] { _choose(MiSettingsAction::changePin); });

    auto* logout = new QPushButton(this);
    logout->setObjectName(QStringLiteral("이 PC 에서 로그아웃"));
    logout->setProperty("miVariant", QStringLiteral("text"));
    logout->setAccessibleName(QStringLiteral("이 PC 에서 로그아웃"));
    auto* logoutRow = new QHBoxLayout(logout);
    logoutRow->setContentsMargins(8, 4, 8, 4);
    logoutRow->setSpacing(6);
    logoutRow->addWidget(new IconView(QStringLiteral("logout"), 16, &MiColors::inkFaint, logout));
    auto* logoutText = new MiText(QStringLiteral("이 PC 에서 로그아웃"), &MiType::caption, &MiColors::inkSoft, logout);
    logoutText->setWordWrap(false);
    logoutText->setAttribute(Qt::WA_TransparentForMouseEvents);
    logoutRow->addWidget(logoutText);
    logout->setMinimumSize(logoutRow->sizeHint());
    layout->addWidget(logout, 0, Qt::AlignLeft);
    connect(logout, &QPushButton::clicked, this, [this] { _choose(MiSettingsAction::signOut); });

    auto* watcher = new state::WidgetWatcher(container_, this, [this](state::WidgetWatcher& w) { _build(w); });
    watcher->rebuild();
}

void MiSettingsDialog::_build(state::WidgetWatcher& w) {
    const MiPcSettings s = w.watch(pcSettingsProvider);
    notify_->show(QStringLiteral("오른쪽 아래에 작게 떠요"), s.notify, true);
    notifyBody_->show(s.notifyBody ? QStringLiteral("보낸 말이 그대로 보여요")
                                   : QStringLiteral("「새 메시지가 왔어요」만 보여요"),
                      s.notifyBody, s.notify);
    lockAtStart_->show(QStringLiteral("열 때마다 비밀번호부터 물어요"), s.lockAtStart, true);
}

void MiSettingsDialog::_choose(MiSettingsAction action) {
    action_ = action;
    accept();
}

void MiSettingsDialog::done(int result) {
    QDialog::done(result);
    emit closed();
}

QWidget* MiSettingsDialog::findRow(const QString& title) const {
    return findChild<QWidget*>(title);
}

void MiSettingsDialog::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(miColors(this).surface.toQColor());
    p.drawRoundedRect(QRectF(rect()), kDialogRadius, kDialogRadius);
}

QCoro::Task<> miShowSettings(QWidget* context, state::Container* container,
                             std::function<void(QWidget* page)> openPage) {
    QPointer<QWidget> guard(context);
    QPointer<state::Container> store(container);
    auto* dialog = new MiSettingsDialog(*container, context);
    QPointer<MiSettingsDialog> sheet(dialog);
    // A window of its own would stay above the lock screen, with its
    // switches and sign-out working and the PIN untypable behind it.
    container->listen(lockedProvider, dialog, [sheet](bool locked) {
        if (locked && sheet && sheet->isVisible())
            sheet->reject();
    });
    // QCoro resumes through a queued call bound to the object it awaits;
    // the relay lives in this frame, so the wait also ends when the dialog
    // goes with its page (sign-out) without being closed.
    Relay relay;
    QObject::connect(dialog, &MiSettingsDialog::closed, &relay, &Relay::done);
    QObject::connect(dialog, &QObject::destroyed, &relay, &Relay::done);
    auto closed = qCoro(&relay, &Relay::done);
    dialog->open();
    co_await std::move(closed);
    const MiSettingsAction action = sheet ? sheet->action() : MiSettingsAction::none;
    if (sheet)
        sheet->deleteLater();
    if (!store)
        co_return;
    switch (action) {
    case MiSettingsAction::none:
        break;
    case MiSettingsAction::lock:
        store->notifier(lockedProvider).lock();
        break;
    case MiSettingsAction::changePin: {
        if (!guard || !openPage)
            break;
        auto* page = new MiPinScreen(*store, MiPinMode::change);
        QPointer<MiPinScreen> pageGuard(page);
        // The page closes itself once the new PIN is saved.
        page->setOnDone([pageGuard] {
            if (pageGuard)
                pageGuard->deleteLater();
        });
        openPage(page);
        break;
    }
    case MiSettingsAction::signOut: {
        const auto lockStore = store->read(lockStoreProvider);
        co_await lockStore->clear();
        if (!store)
            co_return;
        store->invalidate(pinSetProvider);
        const auto auth = store->read(authRepositoryProvider);
        co_await auth->signOut();
        break;
    }
    }
}

#include "settings_sheet.moc"
