#include "gate.h"

#include <QResizeEvent>
#include <QVBoxLayout>

#include <state/widget_watcher.h>
#include <ui/busy_indicator.h>

#include "auth/auth_providers.h"
#include "auth/sign_in_screen.h"
#include "chat/chat_screen.h"
#include "lock/lock_providers.h"
#include "lock/pin_screen.h"
#include "lock/tray.h"
#include "notify/notifier.h"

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
    new QVBoxLayout(this);
    layout()->setContentsMargins(0, 0, 0, 0);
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
    if (page != Page::Chat)
        _showLock(false);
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
        lockOverlay_->deleteLater();
        lockOverlay_ = nullptr;
        return;
    }
    // Laid over the chat, which stays built underneath with its state.
    lockOverlay_ = new MiPinScreen(container_, MiPinMode::unlock, {}, this);
    lockOverlay_->setGeometry(rect());
    lockOverlay_->show();
    lockOverlay_->raise();
}

void MiGate::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (lockOverlay_)
        lockOverlay_->setGeometry(rect());
}
