/*
 * Builds the conversation screen: a side pane, a one-pixel line and a stacked column that switches
 * between a loading, an error and a conversation page. A state::WidgetWatcher reruns _build
 * whenever a watched provider changes; _build picks the page and hands the chat state to
 * MiChatThread, whose rows MiThreadView paints. Scrolling drives _onScroll, which reports whether
 * row 0 is in view, pages older messages and starts picture and sticker loads for the visible
 * rows. Search swaps the top bar for a search bar, whose picked result runs _jumpTo: it pages
 * until the message is loaded, scrolls to it and lights it through miHighlightProvider.
 */
#include "chat_screen.h"

#include <algorithm>

#include <QClipboard>
#include <QCoroSignal>
#include <QCoroTimer>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <state/state.h>
#include <state/widget_watcher.h>
#include <ui/busy_indicator.h>
#include <ui/indexed_list_view.h>

#include "auth/auth_providers.h"
#include "auth/auth_repository.h"
#include "chat/chat_providers.h"
#include "chat/sticker_providers.h"
#include "chat/widgets/assistant_badge.h"
#include "chat/widgets/chat_thread.h"
#include "chat/widgets/chat_top_bar.h"
#include "chat/widgets/composer.h"
#include "chat/widgets/full_text_sheet.h"
#include "chat/widgets/media_drawer.h"
#include "chat/widgets/message_bubble.h"
#include "chat/widgets/message_menu.h"
#include "chat/widgets/photo_sending.h"
#include "chat/widgets/search_bar.h"
#include "chat/widgets/side_pane.h"
#include "chat/widgets/thread_image_loader.h"
#include "chat/widgets/thread_view.h"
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
// Upper bound on _jumpTo's wait for scrollFinished, so an animation that never reports its end
// cannot hold back the highlight.
constexpr auto kJumpScrollTimeout = std::chrono::milliseconds(2000);
const QString kCannotSend = QStringLiteral("지금은 보낼 수 없어요.");
// Ties the header's pane width to the pane's own constant; changing only one of them fails to
// compile.
static_assert(MiChatSidePane::kWidth == MiChatScreen::kSidePaneWidth);
} // namespace

// Every container starts with no highlight; the ref is not needed.
std::optional<QString> MiHighlightNotifier::build(state::Ref /*ref*/) {
    return std::nullopt;
}
void MiHighlightNotifier::set(std::optional<QString> id) {
    setState(std::move(id));
}
// An empty state never equals an id, so clearing an already cleared highlight does nothing.
void MiHighlightNotifier::clearIf(const QString& id) {
    if (state() == id)
        setState(std::nullopt);
}
const state::NotifierProvider<MiHighlightNotifier> miHighlightProvider{"miHighlightProvider"};

namespace {
// The returned page has no parent until the caller adds it to a stacked widget, which then owns
// it.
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
    // Zero margins and spacing make the side pane, the line and the column touch edge to edge.
    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    sidePane_ = new MiChatSidePane(this);
    connect(sidePane_, &MiChatSidePane::signOutRequested, this, [this] { _signOut(); });
    root->addWidget(sidePane_);
    // Only a placeholder for the divider's geometry; paintEvent fills that rectangle with the line
    // colour.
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
        // Hidden by default; _build shows it only while the couple id is still loading.
        loadingText_ = new MiText(kConnecting, &MiType::caption, &MiColors::inkSoft, loadingPage_);
        loadingText_->setAlignment(Qt::AlignCenter);
        loadingText_->hide();
        layout->addWidget(loadingText_, 0, Qt::AlignCenter);
        layout->addStretch();
    }
    // Its text is switched by _build between kNotConnected and kLoadFailed, depending on the
    // couple lookup.
    errorText_ = new MiText(kLoadFailed, &MiType::callout, &MiColors::inkSoft);
    errorText_->setAlignment(Qt::AlignCenter);
    errorPage_ = centred(errorText_);

    conversationPage_ = new QWidget;
    auto* conv = new QVBoxLayout(conversationPage_);
    conv->setContentsMargins(0, 0, 0, 0);
    conv->setSpacing(0);
    topBar_ = new MiChatTopBar(conversationPage_);
    connect(topBar_, &MiChatTopBar::searchRequested, this, [this] { openSearch(); });
    connect(topBar_, &MiChatTopBar::mediaRequested, this, &MiChatScreen::mediaRequested);
    connect(topBar_, &MiChatTopBar::lockRequested, this, [this] { container_.notifier(lockedProvider).lock(); });
    connect(topBar_, &MiChatTopBar::settingsRequested, this, [this] { _openSettings(); });
    conv->addWidget(topBar_);
    // Shows itself only while an update is available.
    conv->addWidget(new MiUpdateBanner(container_, conversationPage_));
    // Holds the empty-conversation page and the list; _build picks one by whether the state has
    // any messages.
    threadStack_ = new QStackedWidget(conversationPage_);
    auto* empty = new MiText(kEmpty, &MiType::callout, &MiColors::inkFaint);
    empty->setAlignment(Qt::AlignCenter);
    emptyPage_ = centred(empty);
    threadStack_->addWidget(emptyPage_);
    auto* view = new MiThreadView(threadStack_);
    list_ = view;
    list_->setFrameShape(QFrame::NoFrame);
    list_->viewport()->setAutoFillBackground(false);
    list_->setAutoFillBackground(false);
    list_->setStyleSheet(QStringLiteral("QAbstractScrollArea { background: transparent; border: none; }"));
    miUseThinScrollBar(list_);
    // Its callback opens the message menu for a row index at a global position. thread_ has no Qt
    // parent here; the destructor deletes it.
    thread_ = new MiChatThread(list_, [this](int index, const QPoint& globalPos) { _openPicker(index, globalPos); });
    list_->setRows(thread_);
    images_ = new MiThreadImageLoader(container_, thread_, this);
    list_->setAccessibleName(QStringLiteral("대화"));
    thread_->setLinkOpener([this](const QUrl& url) { (*container_.read(linkOpenerProvider))(url); });
    // Returns whether anything was copied; an empty selection leaves the clipboard untouched.
    view->onCopy = [this] {
        const QString text = thread_->selectedText();
        if (text.isEmpty())
            return false;
        QGuiApplication::clipboard()->setText(text);
        return true;
    };
    // A folded text opens whole by its "전체 보기" or by Enter on its row.
    thread_->setShowAll([this](const QString& text) { miShowFullText(this, container_, text); });
    view->onActivate = [this] { return thread_->showAll(list_->currentIndex()); };
    // Cached bubble layouts depend on theme metrics, so they are dropped and the view is reset to
    // measure the rows again.
    view->onThemeChange = [this] {
        thread_->invalidateLayout();
        list_->reset();
    };
    threadStack_->addWidget(list_);
    conv->addWidget(threadStack_, 1);
    composer_ = new MiComposer(
        container_,
        [this](const QString& text, bool withAssistant) {
            // A present refusal stops the send here, even though the composer's send check passed
            // earlier.
            if (miLockedRefusal(container_))
                return; // the composer asked first and kept the text; this is the last word
            // Any exception from the lookup or the calls is swallowed; the list still scrolls to
            // the bottom afterwards.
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
            if (miLockedRefusal(container_))
                return;
            try {
                auto& chat = container_.notifier(chatProvider);
                chat.sendSticker(stickerId);
                chat.markRead();
            } catch (...) {
            }
            list_->scrollToBottom(true);
        },
        conversationPage_);
    // An empty string lets the send go, and any other text is the refusal shown. The lock is
    // checked first, then the conversation's own refusal; a throw refuses with kCannotSend instead
    // of letting the send through.
    composer_->setSendCheck([this]() -> QString {
        // Nothing leaves while locked, also not what a dialog or a drop
        // handed the composer just before the lock came.
        if (const auto refusal = miLockedRefusal(container_))
            return *refusal;
        try {
            return container_.notifier(chatProvider).sendRefusal().value_or(QString());
        } catch (...) {
            return kCannotSend;
        }
    });
    // Photo sends share the composer, the rows and the list, and also scroll to the bottom once
    // sent.
    miConnectPhotoSending(container_, composer_, thread_, list_, [this] { list_->scrollToBottom(true); });
    conv->addWidget(composer_);

    column_->addWidget(loadingPage_);
    column_->addWidget(errorPage_);
    column_->addWidget(conversationPage_);

    // Every change of the visible rows reruns paging and picture loading.
    connect(list_, &ui::IndexedListView::visibleIndicesChanged, this, [this] { _onScroll(); });
    connect(this, &MiChatScreen::mediaRequested, this, [this] { miShowMediaDrawer(this, container_); });
    // Control+F (Command+F on macOS) anywhere inside the screen, also in the composer.
    auto* find = new QShortcut(QKeySequence::Find, this);
    find->setContext(Qt::WidgetWithChildrenShortcut);
    connect(find, &QShortcut::activated, this, [this] { openSearch(); });
    // Escape closes the bar only while it is open, so it means nothing else then.
    escape_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape_->setContext(Qt::WidgetWithChildrenShortcut);
    // Starts disabled; openSearch enables it and closeSearch disables it again.
    escape_->setEnabled(false);
    connect(escape_, &QShortcut::activated, this, [this] { closeSearch(); });

    // Run before the first build so the side pane's visibility already matches the starting width.
    _applyWidth();
    // Created last because _build touches every widget above; rebuild runs it once right away to
    // fill the screen.
    watcher_ = new state::WidgetWatcher(container_, this, [this](state::WidgetWatcher& w) { _build(w); });
    watcher_->rebuild();
}

// thread_ is owned by the screen itself rather than by a Qt parent, so it is deleted by hand.
MiChatScreen::~MiChatScreen() {
    // The view paints from the rows; it must let go of them first.
    list_->setRows(nullptr);
    delete thread_;
}

QWidget* MiChatScreen::topBar() const {
    return topBar_;
}
// Callbacks hold a QPointer because the bar may still call them after the screen is gone.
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
    // The cast relies on the page's layout being the QVBoxLayout built in the constructor; index 0
    // puts the bar above the hidden top bar.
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
        // QPointer skips any widget deleted while search was open.
        for (const auto& [widget, policy] : clickFocus_)
            if (widget)
                widget->setFocusPolicy(policy);
        clickFocus_.clear();
        return;
    }
    // A second call while searching must not overwrite the saved policies with already narrowed
    // ones.
    if (!clickFocus_.empty())
        return;
    for (QWidget* widget : {static_cast<QWidget*>(list_), static_cast<QWidget*>(composer_->field())}) {
        const Qt::FocusPolicy policy = widget->focusPolicy();
        clickFocus_.emplace_back(widget, policy);
        // Only the click part is removed: StrongFocus becomes TabFocus, while ClickFocus alone
        // becomes NoFocus.
        widget->setFocusPolicy((policy & Qt::TabFocus) != 0 ? Qt::TabFocus : Qt::NoFocus);
    }
}

void MiChatScreen::closeSearch() {
    if (!searchBar_)
        return;
    // Cleared before the bar goes, so a nested closeSearch returns early and openSearch may create
    // a fresh bar.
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
    // Focus returns to the field only when the composer is visible.
    if (composer_->isVisible())
        composer_->field()->setFocus();
}

bool MiChatScreen::isWide() const {
    return width() >= kWideWidth;
}
bool MiChatScreen::showsEmpty() const {
    // True only on the conversation page; the loading and error pages count as not empty.
    return page_ == Page::conversation && threadStack_->currentWidget() == emptyPage_;
}
QString MiChatScreen::statusText() const {
    // The loading text counts only while shown, that is, while the couple lookup is still pending.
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

// Each value is collected first; any throw while watching turns the conversation into an error
// value, so the error page shows.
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
    // The couple id provider may be absent from the container; it is then treated as neither
    // connecting nor failed.
    if (container_.contains(coupleIdProvider)) {
        try {
            const auto coupleId = w.read(coupleIdProvider);
            connecting = coupleId.isLoading();
            notConnected = coupleId.hasError();
        } catch (...) {
        }
    }
    loadingText_->setVisible(connecting);
    // kNotConnected replaces the generic failure text only while the couple lookup has failed.
    errorText_->setText(notConnected ? kNotConnected : kLoadFailed);
    topBar_->set(partner, couple);
    sidePane_->set(partner);
    thread_->setAiName(miAssistantName(couple));
    thread_->setPartnerName(partner ? partner->name : QString());
    // Watched, so every set and clearIf reruns _build and repaints the highlighted row.
    thread_->setHighlight(w.watch(miHighlightProvider));

    if (chat.isLoading()) {
        _showPage(Page::loading);
        return;
    }
    // A state with neither a value nor an error also lands on the error page.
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
        // Packs still loading or failed are handed over as an empty MiStickerPacks.
        thread_->setStickerPacks(packs.valueOrNull() ? *packs.valueOrNull() : MiStickerPacks{});
    }
    threadStack_->setCurrentWidget(state.messages.isEmpty() ? emptyPage_ : static_cast<QWidget*>(list_));
    _showPage(Page::conversation);
    // Rows just applied may already be in view, so paging and picture loads run without waiting
    // for a scroll.
    _onScroll();
}

// The stack is switched only when the target differs; page_ is always updated.
void MiChatScreen::_showPage(Page page) {
    page_ = page;
    QWidget* target = page == Page::loading ? loadingPage_ : page == Page::error ? errorPage_ : conversationPage_;
    if (column_->currentWidget() != target)
        column_->setCurrentWidget(target);
}

// With kWideWidth 760: at 800 the pane and line show and the top bar drops the partner; at 700 the
// reverse.
void MiChatScreen::_applyWidth() {
    const bool wide = isWide();
    sidePane_->setVisible(wide);
    sideLine_->setVisible(wide);
    topBar_->setShowPartner(!wide);
}

// A hidden list or another page reports nothing and pages nothing.
void MiChatScreen::_onScroll() {
    if (page_ != Page::conversation || !list_->isVisible())
        return;
    const auto visible = list_->visibleIndices();
    // last < 0 means no row is visible, as on an empty view.
    if (visible.last < 0)
        return;
    try {
        // Reports true only while row 0 is among the visible rows; failures are ignored.
        container_.notifier(unreadProvider).setNewestInView(visible.first == 0);
    } catch (...) {
    }
    const int n = thread_->messageCount();
    if (n == 0)
        return;
    // With kPagingLead 6 and 50 messages, loadMore runs once the last visible index reaches 44,
    // and again on every later scroll event in that range.
    if (visible.last >= n - kPagingLead) {
        try {
            container_.notifier(chatProvider).loadMore();
        } catch (...) {
            // Paging failures end inside loadMore; nothing to show here.
        }
    }
    // Loads only the paths and URLs the thread hands out for the visible range.
    for (const auto& path : thread_->takeWantedPictures(visible.first, visible.last))
        images_->loadPicture(path);
    for (const auto& url : thread_->takeWantedStickers(visible.first, visible.last))
        images_->loadSticker(url);
}

// The id is copied before the search bar that handed over the message is closed; self guards every
// resume after a suspension.
QCoro::Task<> MiChatScreen::_jumpTo(MiMessagePtr message) {
    QPointer<MiChatScreen> self(this);
    closeSearch();
    const QString id = message->id;
    // Captures id by reference, which works because both live in the coroutine frame.
    auto loaded = [this, &id] {
        const auto value = container_.read(chatProvider);
        const auto* s = value.valueOrNull();
        return s && std::any_of(s->messages.cbegin(), s->messages.cend(),
                                [&id](const MiMessagePtr& m) { return m->id == id; });
    };
    try {
        // At most kJumpPasses (40) pages are loaded; the loop stops early when the state has no
        // value or no more pages.
        for (int pass = 0; pass < kJumpPasses && !loaded(); ++pass) {
            const auto value = container_.read(chatProvider);
            if (!value.valueOrNull() || !value.valueOrNull()->hasMore)
                co_return;
            auto more = container_.notifier(chatProvider).loadMore();
            co_await std::move(more);
            // The screen may have been destroyed while the page loaded.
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
    // Places the row at 0.35 of the height, animated.
    list_->scrollToIndex(index, kJumpAlignment, true);
    // The wait happens only during an animation, and it ends after 2000 ms at the latest.
    if (list_->isScrollAnimating()) {
        auto finished = qCoro(list_, &ui::IndexedListView::scrollFinished, kJumpScrollTimeout);
        co_await std::move(finished);
        if (!self)
            co_return;
    }
    // Lit for kHighlightMs (1600 ms); clearIf leaves a newer jump's highlight in place.
    container_.notifier(miHighlightProvider).set(id);
    auto pause = QCoro::sleepFor(std::chrono::milliseconds(kHighlightMs));
    co_await std::move(pause);
    if (!self)
        co_return;
    container_.notifier(miHighlightProvider).clearIf(id);
}

// A page that arrives after the screen is gone is deleted here, so it is not left without an
// owner.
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
        // resizeEvent keeps this geometry in step; coverPage_ becomes null again once the page
        // deletes itself.
        page->setGeometry(self->rect());
        page->show();
        page->raise();
        self->coverPage_ = page;
    });
}

// The signal fires before the sign-out, also when no repository can be read.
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

void MiChatScreen::_openPicker(int index, const QPoint& globalPos) {
    // Rejects indices outside the loaded messages, such as a spinner row.
    if (index < 0 || index >= thread_->messageCount())
        return;
    // Notices from the menu appear in the composer.
    miOpenMessageMenu(this, container_, thread_->messages()[index], globalPos,
                      [this](const QString& notice) { composer_->showNotice(notice); });
}

void MiChatScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _applyWidth();
    // Keeps an open cover page over the whole screen.
    if (coverPage_)
        coverPage_->setGeometry(rect());
}

void MiChatScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Shown again after a lock: the rows that came meanwhile want their
    // pictures, and paging follows what is in view now.
    QMetaObject::invokeMethod(
        this, [this] { _onScroll(); }, Qt::QueuedConnection);
}

// Paints the background, and the divider in the line colour only while the side line is visible.
void MiChatScreen::paintEvent(QPaintEvent*) {
    const auto& c = miColors(this);
    QPainter p(this);
    p.fillRect(rect(), c.background.toQColor());
    if (sideLine_->isVisible())
        p.fillRect(sideLine_->geometry(), c.line.toQColor());
}
