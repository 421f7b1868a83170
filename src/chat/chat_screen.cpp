#include "chat_screen.h"

#include <algorithm>
#include <unordered_map>

#include <QAbstractButton>
#include <QClipboard>
#include <QCoroSignal>
#include <QCoroTimer>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QShortcut>
#include <QStackedWidget>
#include <QTextBoundaryFinder>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

#include <state/state.h>
#include <state/widget_watcher.h>
#include <supabase/storage_path.h>
#include <ui/busy_indicator.h>
#include <ui/image_cache.h>
#include <ui/indexed_list_view.h>

#include "auth/auth_providers.h"
#include "auth/auth_repository.h"
#include "chat/chat_providers.h"
#include "chat/chat_repository.h"
#include "chat/sticker_providers.h"
#include "chat/widgets/chat_thread.h"
#include "chat/widgets/composer.h"
#include "chat/widgets/media_drawer.h"
#include "chat/widgets/message_bubble.h"
#include "chat/widgets/search_bar.h"
#include "core/image_cache_provider.h"
#include "core/link_opener_provider.h"
#include "lock/lock_providers.h"
#include "notify/unread.h"
#include "session/session_providers.h"
#include "settings/settings_sheet.h"
#include "theme/mi_theme.h"
#include "update/update_banner.h"
#include "widgets/mi_icon_button.h"
#include "widgets/mi_scroll_bar.h"
#include "widgets/mi_text.h"

namespace {
constexpr int kTopBarHeight = 56;
constexpr int kBarIcon = 19;
constexpr int kBarButton = 34;
constexpr int kAvatarRadius = 14;
constexpr int kSideAvatarRadius = 18;
constexpr auto kJumpScrollTimeout = std::chrono::milliseconds(2000);
constexpr int kBadgePadH = 8;
constexpr int kBadgePadV = 3;
constexpr int kBadgeMark = 14;
const QString kNoPartnerName = QStringLiteral("연결 중…");
const QString kDefaultAiName = QStringLiteral("비서");
const QString kResend = QStringLiteral("다시 보내기");
const QString kDiscard = QStringLiteral("삭제");
const QString kCannotSend = QStringLiteral("지금은 보낼 수 없어요.");

QString firstGrapheme(const QString& text) {
    if (text.isEmpty())
        return QStringLiteral("?");
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    const auto end = finder.toNextBoundary();
    return end > 0 ? text.left(end) : text.left(1);
}

} // namespace

std::optional<QString> MiHighlightNotifier::build(state::Ref /*ref*/) {
    return std::nullopt;
}
void MiHighlightNotifier::set(std::optional<QString> id) {
    setState(std::move(id));
}
void MiHighlightNotifier::clearIf(const QString& id) {
    if (state() == id)
        setState(std::nullopt);
}
const state::NotifierProvider<MiHighlightNotifier> miHighlightProvider{"miHighlightProvider"};

// ---- pieces of the top bar and side pane -------------------------------------

/// A round avatar holding the partner's first character.
class MiChatScreen::Avatar : public QWidget {
  public:
    Avatar(int radius, MiTextStyle (*style)(), QWidget* parent) : QWidget(parent), style_(style) {
        setFixedSize(2 * radius, 2 * radius);
    }
    void setText(const QString& text) {
        text_ = text;
        update();
    }
    [[nodiscard]] QString text() const { return text_; }

  protected:
    void paintEvent(QPaintEvent*) override {
        const auto& theme = miTheme(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(theme.colors.accentTint.toQColor());
        p.drawEllipse(QRectF(rect()));
        p.setPen(theme.colors.accent.toQColor());
        p.setFont(theme.fontFor(style_()));
        p.drawText(rect(), Qt::AlignCenter, text_);
    }

  private:
    MiTextStyle (*style_)();
    QString text_ = QStringLiteral("?");
};

/// A compact icon button whose tooltip is its label.
class MiChatScreen::BarButton : public MiIconButton {
  public:
    enum class Icon { search, photos, lock, settings };
    BarButton(Icon icon, const QString& label, QWidget* parent)
        : MiIconButton(label, kBarButton, parent), icon_(icon) {}

  protected:
    void paintEvent(QPaintEvent*) override {
        const auto& c = miColors(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (underMouse()) {
            p.setPen(Qt::NoPen);
            p.setBrush(c.fill.toQColor());
            p.drawEllipse(QRectF(rect()));
        }
        const qreal s = kBarIcon;
        const QRectF box(QRectF(rect()).center() - QPointF(s / 2, s / 2), QSizeF(s, s));
        QPen pen(c.inkSoft.toQColor(), 1.7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        switch (icon_) {
        case Icon::search:
            p.drawEllipse(QRectF(box.left() + 1, box.top() + 1, s * 0.62, s * 0.62));
            p.drawLine(QPointF(box.left() + s * 0.58, box.top() + s * 0.58), box.bottomRight() - QPointF(1, 1));
            break;
        case Icon::photos: {
            const QRectF frame = box.adjusted(1, 2.5, -1, -2.5);
            p.drawRoundedRect(frame, 3, 3);
            QPainterPath hills;
            hills.moveTo(frame.left() + 2, frame.bottom() - 2);
            hills.lineTo(frame.left() + s * 0.35, frame.center().y());
            hills.lineTo(frame.left() + s * 0.55, frame.bottom() - 4);
            hills.lineTo(frame.left() + s * 0.7, frame.center().y() + 1.5);
            hills.lineTo(frame.right() - 2, frame.bottom() - 2);
            p.drawPath(hills);
            p.drawEllipse(QPointF(frame.right() - 4.5, frame.top() + 4), 1.5, 1.5);
            break;
        }
        case Icon::lock: {
            const QRectF body(box.left() + 2.5, box.top() + s * 0.45, s - 5, s * 0.5);
            p.drawRoundedRect(body, 2.5, 2.5);
            p.drawArc(QRectF(box.center().x() - s * 0.25, box.top() + 1, s * 0.5, s * 0.75), 0, 180 * 16);
            p.drawLine(QPointF(box.center().x() - s * 0.25, box.top() + 1 + s * 0.375),
                       QPointF(box.center().x() - s * 0.25, body.top()));
            p.drawLine(QPointF(box.center().x() + s * 0.25, box.top() + 1 + s * 0.375),
                       QPointF(box.center().x() + s * 0.25, body.top()));
            break;
        }
        case Icon::settings: {
            const QPointF c0 = box.center();
            for (int i = 0; i < 8; ++i) {
                p.save();
                p.translate(c0);
                p.rotate(i * 45);
                p.drawLine(QPointF(0, -s * 0.32), QPointF(0, -s * 0.47));
                p.restore();
            }
            p.drawEllipse(c0, s * 0.3, s * 0.3);
            p.drawEllipse(c0, s * 0.12, s * 0.12);
            break;
        }
        }
    }

  private:
    Icon icon_;
};

/// The assistant's status pill: its name, and "쉬는 중" while switched off.
class MiChatScreen::AssistantBadge : public QWidget {
  public:
    explicit AssistantBadge(QWidget* parent) : QWidget(parent) {}
    void set(const QString& name, bool enabled) {
        name_ = name;
        enabled_ = enabled;
        const QString tip = QStringLiteral("비서 ") + name + (enabled ? QString() : QStringLiteral(" — 쉬는 중"));
        setToolTip(miPlainTip(tip));
        setAccessibleName(tip);
        updateGeometry();
        update();
    }
    [[nodiscard]] QSize sizeHint() const override {
        const auto& theme = miTheme(this);
        const QFontMetricsF name(theme.fontFor(MiType::micro().withWeight(MiType::_w(700))));
        qreal w = kBadgeMark + 5 + name.horizontalAdvance(name_);
        if (!enabled_)
            w += 4 + QFontMetricsF(theme.fontFor(MiType::micro().withWeight(MiType::_w(500))))
                         .horizontalAdvance(QStringLiteral("쉬는 중"));
        const int h = std::max<int>(kBadgeMark, static_cast<int>(std::ceil(MiType::micro().lineSpacing())));
        return {static_cast<int>(std::ceil(w)) + 2 * kBadgePadH, h + 2 * kBadgePadV};
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        const auto& theme = miTheme(this);
        const auto& c = theme.colors;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(enabled_ ? c.accent.withAlpha(0.12 * c.accent.a).toQColor() : c.fill.toQColor());
        p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        const QRectF mark(kBadgePadH, (height() - kBadgeMark) / 2.0, kBadgeMark, kBadgeMark);
        p.save();
        p.setOpacity(enabled_ ? 1.0 : 0.35);
        miPaintAssistantMark(p, mark, c, false);
        p.restore();
        const QFont nameFont = theme.fontFor(MiType::micro().withWeight(MiType::_w(700)));
        p.setFont(nameFont);
        p.setPen(enabled_ ? c.accent.toQColor() : c.inkFaint.toQColor());
        const qreal x = mark.right() + 5;
        p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, name_);
        if (!enabled_) {
            const qreal sx = x + QFontMetricsF(nameFont).horizontalAdvance(name_) + 4;
            p.setFont(theme.fontFor(MiType::micro().withWeight(MiType::_w(500))));
            p.setPen(c.inkFaint.toQColor());
            p.drawText(QRectF(sx, 0, width() - sx, height()), Qt::AlignLeft | Qt::AlignVCenter,
                       QStringLiteral("쉬는 중"));
        }
    }

  private:
    QString name_ = kDefaultAiName;
    bool enabled_ = false;
};

class MiChatScreen::TopBar : public QWidget {
  public:
    TopBar(MiChatScreen* screen, QWidget* parent) : QWidget(parent) {
        setFixedHeight(kTopBarHeight);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(16, 0, 10, 1);
        row->setSpacing(8);
        partner_ = new QWidget(this);
        auto* partnerRow = new QHBoxLayout(partner_);
        partnerRow->setContentsMargins(0, 0, 0, 0);
        partnerRow->setSpacing(10);
        avatar_ = new Avatar(kAvatarRadius, &MiType::caption, partner_);
        partnerRow->addWidget(avatar_);
        auto* names = new QVBoxLayout;
        names->setSpacing(0);
        name_ = new MiText(kNoPartnerName, &MiType::bodyStrong, &MiColors::ink, partner_);
        name_->setWordWrap(false);
        days_ = new MiText(QStringLiteral("함께"), &MiType::micro, &MiColors::inkFaint, partner_);
        days_->setWordWrap(false);
        names->addStretch();
        names->addWidget(name_);
        names->addWidget(days_);
        names->addStretch();
        partnerRow->addLayout(names, 1);
        row->addWidget(partner_, 1);
        row->addStretch(0);
        badge_ = new AssistantBadge(this);
        badge_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        row->addWidget(badge_, 0, Qt::AlignVCenter);
        row->addSpacing(4);
        auto add = [&](BarButton::Icon icon, const QString& label, auto action) {
            auto* b = new BarButton(icon, label, this);
            connect(b, &QAbstractButton::clicked, screen, action);
            row->addWidget(b);
        };
        add(BarButton::Icon::search, QStringLiteral("대화 검색"), [screen] { screen->openSearch(); });
        add(BarButton::Icon::photos, QStringLiteral("사진과 영상"), [screen] { emit screen->mediaRequested(); });
        add(BarButton::Icon::lock, QStringLiteral("미레온 잠그기"),
            [screen] { screen->container_.notifier(lockedProvider).lock(); });
        add(BarButton::Icon::settings, QStringLiteral("설정"), [screen] { screen->_openSettings(); });
    }

    void set(const std::optional<MiProfile>& partner, const std::optional<MiCouple>& couple) {
        avatar_->setText(partner ? firstGrapheme(partner->name) : QStringLiteral("?"));
        fullName_ = partner ? partner->name : kNoPartnerName;
        elideName();
        const auto days = couple ? couple->daysTogether() : std::nullopt;
        days_->setText(days ? QStringLiteral("%1일째 함께").arg(*days) : QStringLiteral("함께"));
        badge_->set(couple && !couple->aiName.trimmed().isEmpty() ? couple->aiName : kDefaultAiName,
                    couple && couple->aiEnabled);
    }
    void setShowPartner(bool show) {
        // The wide layout keeps the space empty so the buttons stay right.
        partner_->setVisible(show);
    }
    [[nodiscard]] QStringList texts() const { return {avatar_->text(), fullName_, days_->text()}; }

  protected:
    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        elideName();
    }
    void paintEvent(QPaintEvent*) override {
        const auto& c = miColors(this);
        QPainter p(this);
        p.fillRect(rect(), c.surface.toQColor());
        p.fillRect(QRect(0, height() - 1, width(), 1), c.line.toQColor());
    }

  private:
    void elideName() {
        const int avail = std::max(40, name_->width());
        name_->setText(name_->fontMetrics().elidedText(fullName_, Qt::ElideRight, avail));
        name_->setToolTip(miPlainTip(fullName_));
    }

    QWidget* partner_;
    Avatar* avatar_;
    MiText* name_;
    MiText* days_;
    AssistantBadge* badge_;
    QString fullName_ = kNoPartnerName;
};

class MiChatScreen::SidePane : public QWidget {
  public:
    SidePane(MiChatScreen* screen, QWidget* parent) : QWidget(parent) {
        setFixedWidth(kSidePaneWidth);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(16, 20, 16, 16);
        column->setSpacing(0);
        column->addWidget(new MiText(QStringLiteral("미레온"), &MiType::title3, &MiColors::ink, this));
        column->addSpacing(20);
        card_ = new Card(this);
        auto* row = new QHBoxLayout(card_);
        row->setContentsMargins(14, 14, 14, 14);
        row->setSpacing(10);
        avatar_ = new Avatar(kSideAvatarRadius, &MiType::bodyStrong, card_);
        row->addWidget(avatar_);
        auto* names = new QVBoxLayout;
        names->setSpacing(2);
        name_ = new MiText(kNoPartnerName, &MiType::bodyStrong, &MiColors::ink, card_);
        name_->setWordWrap(false);
        names->addWidget(name_);
        names->addWidget(new MiText(QStringLiteral("둘만의 대화"), &MiType::micro, &MiColors::inkFaint, card_));
        row->addLayout(names, 1);
        column->addWidget(card_);
        column->addStretch(1);
        auto* logout = new QPushButton(QStringLiteral("로그아웃"), this);
        logout->setProperty("miVariant", QStringLiteral("text"));
        logout->setCursor(Qt::PointingHandCursor);
        connect(logout, &QPushButton::clicked, screen, [screen] { screen->_signOut(); });
        column->addWidget(logout, 0, Qt::AlignLeft);
    }
    void set(const std::optional<MiProfile>& partner) {
        avatar_->setText(partner ? firstGrapheme(partner->name) : QStringLiteral("?"));
        const QString name = partner ? partner->name : kNoPartnerName;
        name_->setText(name_->fontMetrics().elidedText(name, Qt::ElideRight, kSidePaneWidth - 100));
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), miColors(this).surface.toQColor());
    }

  private:
    class Card : public QWidget {
      public:
        using QWidget::QWidget;

      protected:
        void paintEvent(QPaintEvent*) override {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(miColors(this).fill.toQColor());
            p.drawRoundedRect(QRectF(rect()), 20, 20);
        }
    };
    Card* card_;
    Avatar* avatar_;
    MiText* name_;
};

namespace {
/// The list follows theme changes: new fonts and colours mean a new layout.
class ThreadView : public ui::IndexedListView {
  public:
    using ui::IndexedListView::IndexedListView;
    std::function<void()> onThemeChange;
    std::function<bool()> onCopy;

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->matches(QKeySequence::Copy) && onCopy && onCopy())
            return;
        ui::IndexedListView::keyPressEvent(event);
    }
    void changeEvent(QEvent* event) override {
        ui::IndexedListView::changeEvent(event);
        if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) && onThemeChange)
            onThemeChange();
    }
};

QWidget* centred(QWidget* child) {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(child, 0, Qt::AlignCenter);
    child->setParent(page);
    return page;
}
} // namespace

// ---- the screen -------------------------------------------------------------

MiChatScreen::MiChatScreen(state::Container& container, QWidget* parent) : QWidget(parent), container_(container) {
    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    sidePane_ = new SidePane(this, this);
    root->addWidget(sidePane_);
    sideLine_ = new QWidget(this);
    sideLine_->setFixedWidth(1);
    sideLine_->setAttribute(Qt::WA_StyledBackground);
    root->addWidget(sideLine_);

    column_ = new QStackedWidget(this);
    root->addWidget(column_, 1);

    loadingPage_ = new QWidget;
    {
        auto* layout = new QVBoxLayout(loadingPage_);
        layout->addStretch();
        layout->addWidget(new ui::BusyIndicator(loadingPage_), 0, Qt::AlignCenter);
        loadingText_ = new MiText(kConnecting, &MiType::caption, &MiColors::inkSoft, loadingPage_);
        loadingText_->setAlignment(Qt::AlignCenter);
        loadingText_->hide();
        layout->addWidget(loadingText_, 0, Qt::AlignCenter);
        layout->addStretch();
    }
    errorText_ = new MiText(kLoadFailed, &MiType::callout, &MiColors::inkSoft);
    errorText_->setAlignment(Qt::AlignCenter);
    errorPage_ = centred(errorText_);

    conversationPage_ = new QWidget;
    auto* conv = new QVBoxLayout(conversationPage_);
    conv->setContentsMargins(0, 0, 0, 0);
    conv->setSpacing(0);
    topBar_ = new TopBar(this, conversationPage_);
    conv->addWidget(topBar_);
    // Shows itself only while an update is available.
    conv->addWidget(new MiUpdateBanner(container_, conversationPage_));
    threadStack_ = new QStackedWidget(conversationPage_);
    auto* empty = new MiText(kEmpty, &MiType::callout, &MiColors::inkFaint);
    empty->setAlignment(Qt::AlignCenter);
    emptyPage_ = centred(empty);
    threadStack_->addWidget(emptyPage_);
    auto* view = new ThreadView(threadStack_);
    list_ = view;
    list_->setFrameShape(QFrame::NoFrame);
    list_->viewport()->setAutoFillBackground(false);
    list_->setAutoFillBackground(false);
    list_->setStyleSheet(QStringLiteral("QAbstractScrollArea { background: transparent; border: none; }"));
    miUseThinScrollBar(list_);
    thread_ = new MiChatThread(list_, [this](int index, const QPoint& globalPos) { _openPicker(index, globalPos); });
    list_->setRows(thread_);
    thread_->setLinkOpener([this](const QUrl& url) { (*container_.read(linkOpenerProvider))(url); });
    view->onCopy = [this] {
        const QString text = thread_->selectedText();
        if (text.isEmpty())
            return false;
        QGuiApplication::clipboard()->setText(text);
        return true;
    };
    view->onThemeChange = [this] {
        thread_->invalidateLayout();
        list_->reset();
    };
    threadStack_->addWidget(list_);
    conv->addWidget(threadStack_, 1);
    composer_ = new MiComposer(
        container_,
        [this](const QString& text, bool withAssistant) {
            try {
                auto& chat = container_.notifier(chatProvider);
                chat.send(text, withAssistant);
                chat.markRead();
            } catch (...) {
                // Sending and marking read report their failures through the state.
            }
            list_->scrollToBottom(true);
        },
        [this](const QString& stickerId) {
            try {
                auto& chat = container_.notifier(chatProvider);
                chat.sendSticker(stickerId);
                chat.markRead();
            } catch (...) {
            }
            list_->scrollToBottom(true);
        },
        conversationPage_);
    composer_->setSendCheck([this]() -> QString {
        try {
            return container_.notifier(chatProvider).sendRefusal().value_or(QString());
        } catch (...) {
            return kCannotSend;
        }
    });
    conv->addWidget(composer_);

    column_->addWidget(loadingPage_);
    column_->addWidget(errorPage_);
    column_->addWidget(conversationPage_);

    connect(list_, &ui::IndexedListView::visibleIndicesChanged, this, [this] { _onScroll(); });
    connect(this, &MiChatScreen::mediaRequested, this, [this] { miShowMediaDrawer(this, container_); });
    // Control+F (Command+F on macOS) anywhere inside the screen, also in the composer.
    auto* find = new QShortcut(QKeySequence::Find, this);
    find->setContext(Qt::WidgetWithChildrenShortcut);
    connect(find, &QShortcut::activated, this, [this] { openSearch(); });
    // Escape closes the bar only while it is open, so it means nothing else then.
    escape_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape_->setContext(Qt::WidgetWithChildrenShortcut);
    escape_->setEnabled(false);
    connect(escape_, &QShortcut::activated, this, [this] { closeSearch(); });

    _applyWidth();
    watcher_ = new state::WidgetWatcher(container_, this, [this](state::WidgetWatcher& w) { _build(w); });
    watcher_->rebuild();
}

MiChatScreen::~MiChatScreen() {
    // The view paints from the rows; it must let go of them first.
    list_->setRows(nullptr);
    delete thread_;
}

QWidget* MiChatScreen::topBar() const {
    return topBar_;
}
void MiChatScreen::openSearch() {
    if (searchBar_)
        return;
    QPointer<MiChatScreen> self(this);
    searchBar_ = new MiChatSearchBar(
        container_,
        [self](MiMessagePtr message) {
            if (self)
                self->_jumpTo(std::move(message));
        },
        [self] {
            if (self)
                self->closeSearch();
        },
        conversationPage_);
    auto* conv = static_cast<QVBoxLayout*>(conversationPage_->layout());
    conv->insertWidget(0, searchBar_);
    topBar_->hide();
    escape_->setEnabled(true);
    _keepClicksFromFocus(true);
    searchBar_->show();
    searchBar_->setFocus();
}

void MiChatScreen::_keepClicksFromFocus(bool keep) {
    // While searching, a click on the thread or the composer still acts there
    // (a selection, a caret) but the keyboard stays in the search field.
    if (!keep) {
        for (const auto& [widget, policy] : clickFocus_)
            if (widget)
                widget->setFocusPolicy(policy);
        clickFocus_.clear();
        return;
    }
    if (!clickFocus_.empty())
        return;
    for (QWidget* widget : {static_cast<QWidget*>(list_), static_cast<QWidget*>(composer_->field())}) {
        const Qt::FocusPolicy policy = widget->focusPolicy();
        clickFocus_.emplace_back(widget, policy);
        widget->setFocusPolicy((policy & Qt::TabFocus) != 0 ? Qt::TabFocus : Qt::NoFocus);
    }
}

void MiChatScreen::closeSearch() {
    if (!searchBar_)
        return;
    MiChatSearchBar* bar = searchBar_;
    searchBar_ = nullptr;
    escape_->setEnabled(false);
    // The bar may be inside one of its own handlers: it goes on the next turn,
    // and no search of it starts meanwhile.
    bar->cancelPending();
    bar->hide();
    bar->deleteLater();
    _keepClicksFromFocus(false);
    topBar_->show();
    if (composer_->isVisible())
        composer_->field()->setFocus();
}

bool MiChatScreen::isWide() const {
    return width() >= kWideWidth;
}
bool MiChatScreen::showsEmpty() const {
    return page_ == Page::conversation && threadStack_->currentWidget() == emptyPage_;
}
QString MiChatScreen::statusText() const {
    if (page_ == Page::error)
        return errorText_->text();
    if (page_ == Page::loading && !loadingText_->isHidden())
        return loadingText_->text();
    return {};
}
const MiMessageBubble* MiChatScreen::bubbleAt(int index) {
    return thread_->bubble(index);
}
std::optional<QString> MiChatScreen::dayLineAt(int index) {
    return thread_->dayLine(index);
}
QStringList MiChatScreen::topBarTexts() const {
    return topBar_->texts();
}
QString MiChatScreen::selectedText() const {
    return thread_->selectedText();
}

void MiChatScreen::_build(state::WidgetWatcher& w) {
    std::optional<MiProfile> partner;
    std::optional<MiCouple> couple;
    QString myId;
    state::AsyncValue<MiChatState> chat;
    try {
        if (const auto user = w.watch(currentUserIdProvider))
            myId = *user;
        partner = w.watch(partnerProvider);
        const auto coupleValue = w.watch(myCoupleProvider);
        if (const auto* c = coupleValue.valueOrNull())
            couple = *c;
        chat = w.watch(chatProvider);
    } catch (...) {
        // A container that cannot build the conversation (no backend) shows
        // the failure instead of taking the window down.
        chat = state::AsyncValue<MiChatState>::error(std::current_exception());
    }
    // Until the couple is known the conversation cannot even start: say so,
    // rather than a spinner alone or a failure that looks final. Read, not
    // watched: the conversation watches it and changes with it, and a
    // conversation that never asked for it (a stand-in) starts no lookup.
    bool connecting = false;
    bool notConnected = false;
    if (container_.contains(coupleIdProvider)) {
        try {
            const auto coupleId = w.read(coupleIdProvider);
            connecting = coupleId.isLoading();
            notConnected = coupleId.hasError();
        } catch (...) {
        }
    }
    loadingText_->setVisible(connecting);
    errorText_->setText(notConnected ? kNotConnected : kLoadFailed);
    topBar_->set(partner, couple);
    sidePane_->set(partner);
    thread_->setAiName(couple && !couple->aiName.trimmed().isEmpty() ? couple->aiName : kDefaultAiName);
    thread_->setHighlight(w.watch(miHighlightProvider));

    if (chat.isLoading()) {
        _showPage(Page::loading);
        return;
    }
    if (chat.hasError() || !chat.hasValue()) {
        _showPage(Page::error);
        return;
    }
    const MiChatState& state = chat.value();
    thread_->apply(state, myId);
    // The catalog is read once a sticker message is loaded, and kept.
    stickersWanted_ = stickersWanted_ || thread_->hasStickerMessage();
    if (stickersWanted_) {
        const auto packs = w.watch(stickerPacksProvider);
        thread_->setStickerPacks(packs.valueOrNull() ? *packs.valueOrNull() : MiStickerPacks{});
    }
    threadStack_->setCurrentWidget(state.messages.isEmpty() ? emptyPage_ : static_cast<QWidget*>(list_));
    _showPage(Page::conversation);
    _onScroll();
}

void MiChatScreen::_showPage(Page page) {
    page_ = page;
    QWidget* target = page == Page::loading ? loadingPage_ : page == Page::error ? errorPage_ : conversationPage_;
    if (column_->currentWidget() != target)
        column_->setCurrentWidget(target);
}

void MiChatScreen::_applyWidth() {
    const bool wide = isWide();
    sidePane_->setVisible(wide);
    sideLine_->setVisible(wide);
    topBar_->setShowPartner(!wide);
}

void MiChatScreen::_onScroll() {
    if (page_ != Page::conversation || !list_->isVisible())
        return;
    const auto visible = list_->visibleIndices();
    if (visible.last < 0)
        return;
    try {
        container_.notifier(unreadProvider).setNewestInView(visible.first == 0);
    } catch (...) {
    }
    const int n = thread_->messageCount();
    if (n == 0)
        return;
    if (visible.last >= n - kPagingLead) {
        try {
            container_.notifier(chatProvider).loadMore();
        } catch (...) {
            // Paging failures end inside loadMore; nothing to show here.
        }
    }
    for (const auto& path : thread_->takeWantedPictures(visible.first, visible.last))
        _loadPicture(path);
    for (const auto& url : thread_->takeWantedStickers(visible.first, visible.last))
        _loadSticker(url);
}

QCoro::Task<> MiChatScreen::_jumpTo(MiMessagePtr message) {
    QPointer<MiChatScreen> self(this);
    closeSearch();
    const QString id = message->id;
    auto loaded = [this, &id] {
        const auto value = container_.read(chatProvider);
        const auto* s = value.valueOrNull();
        return s && std::any_of(s->messages.cbegin(), s->messages.cend(),
                                [&id](const MiMessagePtr& m) { return m->id == id; });
    };
    try {
        for (int pass = 0; pass < kJumpPasses && !loaded(); ++pass) {
            const auto value = container_.read(chatProvider);
            if (!value.valueOrNull() || !value.valueOrNull()->hasMore)
                co_return;
            auto more = container_.notifier(chatProvider).loadMore();
            co_await std::move(more);
            if (!self)
                co_return;
        }
    } catch (...) {
        co_return; // no conversation to page through
    }
    // The rows follow the state on the next turn; catch up now.
    if (watcher_->rebuildPending())
        watcher_->rebuild();
    const int index = thread_->indexOf(id);
    if (index < 0)
        co_return;
    list_->scrollToIndex(index, kJumpAlignment, true);
    if (list_->isScrollAnimating()) {
        auto finished = qCoro(list_, &ui::IndexedListView::scrollFinished, kJumpScrollTimeout);
        co_await std::move(finished);
        if (!self)
            co_return;
    }
    container_.notifier(miHighlightProvider).set(id);
    auto pause = QCoro::sleepFor(std::chrono::milliseconds(kHighlightMs));
    co_await std::move(pause);
    if (!self)
        co_return;
    container_.notifier(miHighlightProvider).clearIf(id);
}

void MiChatScreen::_openSettings() {
    emit settingsRequested();
    QPointer<MiChatScreen> self(this);
    miShowSettings(this, &container_, [self](QWidget* page) {
        if (!self) {
            delete page;
            return;
        }
        // The PIN change covers the chat until it closes itself.
        page->setParent(self);
        page->setGeometry(self->rect());
        page->show();
        page->raise();
        self->coverPage_ = page;
    });
}

QCoro::Task<> MiChatScreen::_signOut() {
    emit signOutRequested();
    std::shared_ptr<MiAuthRepository> auth;
    try {
        auth = container_.read(authRepositoryProvider);
    } catch (...) {
        co_return; // no backend: nobody is signed in here
    }
    // The repository is held across the wait; the gate leaves this screen
    // when the session goes.
    co_await auth->signOut();
}

QCoro::Task<> MiChatScreen::_loadPicture(QString path) {
    // A row's path that is no object of the bucket is never asked for: the
    // picture has failed, rather than a box waiting for nothing.
    if (!supabase::isObjectPath(path)) {
        thread_->setPicture(path, QImage());
        co_return;
    }
    QPointer<MiChatScreen> self(this);
    std::shared_ptr<MiChatRepository> repo;
    try {
        repo = container_.read(chatRepositoryProvider);
    } catch (...) {
        co_return; // no backend: the placeholder stays
    }
    const std::optional<QString> url = co_await repo->mediaUrl(path);
    if (!self || !url)
        co_return;
    const auto images = self->container_.read(imageCacheProvider);
    images->load(QUrl(*url), self, [self, path](const QImage& image) {
        if (self)
            self->thread_->setPicture(path, image);
    });
}

void MiChatScreen::_loadSticker(const QString& url) {
    const auto images = container_.read(imageCacheProvider);
    images->load(QUrl(url), this, [this, url](const QImage& image) { thread_->setStickerImage(url, image); });
}

void MiChatScreen::_openPicker(int index, const QPoint& globalPos) {
    if (index < 0 || index >= thread_->messageCount())
        return;
    const MiMessagePtr message = thread_->messages()[index];
    if (MiMessageBubble::formOf(*message) == MiMessageBubble::Form::deleted)
        return;
    QPointer<MiChatScreen> self(this);
    if (message->sendState == MiSendState::failed) {
        // Not stored, so nothing to react to: send it again or let it go.
        auto* menu = new QMenu(this);
        menu->setObjectName(QStringLiteral("miFailedMenu"));
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->addAction(kResend, this, [self, message] {
            if (!self)
                return;
            try {
                auto& chat = self->container_.notifier(chatProvider);
                if (const auto refusal = chat.sendRefusal())
                    self->composer_->showNotice(*refusal);
                else
                    chat.resend(message);
            } catch (...) {
            }
        });
        menu->addAction(kDiscard, this, [self, message] {
            if (!self)
                return;
            try {
                self->container_.notifier(chatProvider).discard(message);
            } catch (...) {
            }
        });
        menu->popup(globalPos);
        return;
    }
    auto* picker = new MiReactPicker(
        [self, message](const QString& emoji) {
            if (!self)
                return;
            try {
                self->container_.notifier(chatProvider).react(message, emoji);
            } catch (...) {
            }
        },
        this);
    picker->setObjectName(QStringLiteral("miReactPicker"));
    picker->popupAt(globalPos);
}

void MiChatScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _applyWidth();
    if (coverPage_)
        coverPage_->setGeometry(rect());
}

void MiChatScreen::paintEvent(QPaintEvent*) {
    const auto& c = miColors(this);
    QPainter p(this);
    p.fillRect(rect(), c.background.toQColor());
    if (sideLine_->isVisible())
        p.fillRect(sideLine_->geometry(), c.line.toQColor());
}
