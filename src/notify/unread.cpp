#include "unread.h"

#include <services/platform_services.h>
#include <services/window_manager.h>

#include "auth/auth_providers.h"
#include "chat/chat_providers.h"
#include "core/platform_provider.h"
#include "lock/lock_providers.h"

int UnreadNotifier::build(state::Ref ref) {
    windowWatch_ = std::make_unique<QObject>();
    ref.onDispose([this] { windowWatch_.reset(); });
    try {
        auto& windows = ref.read(platformProvider)->windowManager;
        QObject::connect(&windows, &services::WindowManager::focusChanged, windowWatch_.get(), [this] { _settle(); });
    } catch (...) { // no window to follow (a container without the platform)
    }
    ref.listen(lockedProvider, [this](bool) { _settle(); });
    ref.listen(chatProvider, [this](const state::AsyncValue<MiChatState>& chat) { _onChat(chat); });
    _onChat(ref.read(chatProvider)); // what the conversation already holds was there before
    return 0;
}

void UnreadNotifier::_onChat(const state::AsyncValue<MiChatState>& chat) {
    const auto* data = chat.valueOrNull();
    if (!data || data->messages.isEmpty())
        return;
    const auto& messages = data->messages;
    const auto user = ref().read(currentUserProvider);
    const auto partners = [&](const MiMessagePtr& m) { return !(user && m->isMine(user->id)); };
    // The partner's newest, not the head: a failed copy of ours stamped by a
    // clock ahead of the server's stays above the replies that follow it.
    qsizetype newest = 0;
    while (newest < messages.size() && !partners(messages[newest]))
        ++newest;
    const auto previous = newestId_;
    newestId_ = newest < messages.size() ? std::optional<QString>(messages[newest]->id) : std::nullopt;
    if (!firstList_) { // what the conversation opens with was there before
        firstList_ = true;
        return;
    }
    if (!newestId_ || previous == newestId_ || _looking())
        return;
    // Without the last newest in the list (a reload, a deletion) only the
    // newest is surely new.
    qsizetype fresh = newest + 1;
    for (qsizetype i = newest; i < messages.size(); ++i)
        if (messages[i]->id == previous) {
            fresh = i;
            break;
        }
    int added = 0;
    for (qsizetype i = newest; i < fresh; ++i)
        if (partners(messages[i]) && !messages[i]->deletedAt)
            ++added;
    if (added > 0)
        setState((hasState() ? state() : 0) + added);
}

bool UnreadNotifier::_looking() const {
    if (ref().read(lockedProvider))
        return false;
    try {
        const auto& windows = ref().read(platformProvider)->windowManager;
        return windows.isVisible() && !windows.isMinimized() && windows.isFocused();
    } catch (...) {
        return false;
    }
}

void UnreadNotifier::_settle() {
    if (hasState() && state() != 0 && newestInView_ && _looking())
        setState(0);
}

void UnreadNotifier::setNewestInView(bool inView) {
    newestInView_ = inView;
    _settle();
}

void UnreadNotifier::clear() {
    if (hasState() && state() != 0)
        setState(0);
}

const state::NotifierProvider<UnreadNotifier> unreadProvider{"unreadProvider"};

QString miUnreadTitle(int count) {
    const QString name = QStringLiteral("미레온");
    return count > 0 ? QStringLiteral("(%1) %2").arg(count).arg(name) : name;
}

const state::Provider<std::monostate> unreadTitleProvider{
    "unreadTitleProvider", [](const state::Ref& ref) {
        ref.listen(unreadProvider, [ref](int count) {
            try {
                ref.read(platformProvider)->windowManager.setTitle(miUnreadTitle(count));
            } catch (...) { // the title is a courtesy; the tray badge still shows
            }
            try {
                ref.read(platformProvider)->windowManager.setBadgeCount(count);
            } catch (...) { // so is the app icon's
            }
        });
        return std::monostate{};
    }};
