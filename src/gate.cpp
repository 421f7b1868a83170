#include "gate.h"

#include <QApplication>
#include <QDialog>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <state/widget_watcher.h>
#include <ui/busy_indicator.h>
#include <ui/painted_items_accessible.h>
#include <ui/shown_children_accessible.h>

#include "auth/auth_providers.h"
#include "auth/sign_in_screen.h"
#include "chat/chat_screen.h"
#include "lock/lock_providers.h"
#include "lock/pin_screen.h"
#include "lock/tray.h"
#include "notify/notifier.h"
#include "notify/unread.h"

namespace {
QWidget* loadingPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new ui::BusyIndicator(page), 0, Qt::AlignCenter);
    return page;
}
} // namespace

MiGate::MiGate(state::Container& container, QWidget* parent)
    : QWidget(parent), container_(container),
      watcher_(new state::WidgetWatcher(container, this, [this](state::WidgetWatcher& w) { _build(w); })) {
    // Locked, the chat page is hidden; tools must not find it hidden but whole.
    ui::installAccessibleFactory<MiGate, ui::ShownChildrenAccessible>();
    new QVBoxLayout(this);
    layout()->setContentsMargins(0, 0, 0, 0);
    // The lock covers the chat the moment it is set rather than at the next
    // build: input already queued behind the click that locked must not reach
    // the chat.
    container_.listen(lockedProvider, this, [this](bool locked) {
        if (page_ == Page::Chat)
            _showLock(locked);
    });
    watcher_->rebuild();
}

void MiGate::_build(state::WidgetWatcher& w) {
    const auto auth = w.watch(authStateProvider);
    if (auth.hasError()) {
        _showPage(Page::SignIn);
        return;
    }
    if (!auth.hasValue()) {
        _showPage(Page::Loading);
        return;
    }
    if (!w.watch(currentUserIdProvider)) {
        _showPage(Page::SignIn);
        return;
    }
    w.watch(chatNotifyProvider);
    w.watch(unreadTitleProvider);
    w.watch(trayProvider);

    // Only a finished check that found no PIN sends the user to the setup;
    // while it runs, or when it failed, the chat shows.
    const auto pinSet = w.watch(pinSetProvider);
    if (pinSet.isData() && !pinSet.value()) {
        _showPage(Page::PinSetup);
        return;
    }
    _showPage(Page::Chat);
    _showLock(w.watch(lockedProvider));
}

void MiGate::_showPage(Page page) {
    if (page != Page::Chat) {
        focusBeforeLock_ = nullptr; // the chat goes
        _showLock(false);
    }
    if (page == page_)
        return;
    page_ = page;
    if (pageWidget_) {
        layout()->removeWidget(pageWidget_);
        pageWidget_->hide();
        pageWidget_->deleteLater();
    }
    switch (page) {
    case Page::None:
    case Page::Loading:
        pageWidget_ = loadingPage();
        break;
    case Page::SignIn:
        pageWidget_ = new MiSignInScreen(container_, this);
        break;
    case Page::PinSetup:
        pageWidget_ = new MiPinScreen(container_, MiPinMode::setup, {}, this);
        break;
    case Page::Chat:
        pageWidget_ = new MiChatScreen(container_, this);
        break;
    }
    layout()->addWidget(pageWidget_);
    if (lockOverlay_)
        lockOverlay_->raise();
}

void MiGate::_showLock(bool locked) {
    if (locked == (lockOverlay_ != nullptr))
        return;
    if (!locked) {
        if (pageWidget_) {
            pageWidget_->setEnabled(true);
            pageWidget_->show();
        }
        // Hidden first, so the focus leaves it before it is given back.
        lockOverlay_->hide();
        lockOverlay_->deleteLater();
        lockOverlay_ = nullptr;
        if (focusBeforeLock_ && focusBeforeLock_->isVisible() && focusBeforeLock_->isEnabled())
            focusBeforeLock_->setFocus(Qt::OtherFocusReason);
        focusBeforeLock_ = nullptr;
        return;
    }
    QWidget* focused = window()->focusWidget();
    focusBeforeLock_ = pageWidget_ && pageWidget_->isAncestorOf(focused) ? focused : nullptr;
    _closeOtherWindows();
    // Laid over the chat, which stays built underneath with its state.
    lockOverlay_ = new MiPinScreen(container_, MiPinMode::unlock, {}, this);
    lockOverlay_->setGeometry(rect());
    lockOverlay_->show();
    lockOverlay_->raise();
    lockOverlay_->setFocus(Qt::OtherFocusReason);
    // Covered is not enough. Disabled, the page takes no focus (Tab, a
    // click), no keys, no input-method text, and its shortcuts do not fire;
    // hidden, it leaves the accessibility tree (see ui::ShownChildrenAccessible)
    // and its painted lists read and tell nothing. Its layers (the gallery,
    // the viewer, a PIN change) go out of reach with it.
    if (pageWidget_) {
        pageWidget_->setEnabled(false);
        pageWidget_->hide();
    }
}

void MiGate::_closeOtherWindows() {
    // Popups (the reaction picker, a message's menu), dialogs (the picture
    // picker, native ones included) and any other window of the app would
    // stay above the lock screen, usable and showing what they show.
    QWidget* own = window();
    QList<QPointer<QWidget>> others;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // The tray icon's own window on X11 is not ours to close.
        if (w != own && w->isVisible() && !w->inherits("QSystemTrayIconSys"))
            others << w;
    }
    for (const auto& w : others) {
        if (!w)
            continue; // went with an earlier one
        if (auto* dialog = qobject_cast<QDialog*>(w.data()))
            dialog->reject(); // a picture picked but not yet sent goes with it
        else
            w->close();
    }
}

void MiGate::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (lockOverlay_)
        lockOverlay_->setGeometry(rect());
}
