#include "notifier.h"

#include <algorithm>

#include <services/notifications.h>
#include <services/platform_services.h>
#include <services/window_manager.h>

#include "auth/auth_providers.h"
#include "chat/chat_providers.h"
#include "core/platform_provider.h"
#include "lock/lock_providers.h"
#include "settings/pc_settings.h"

namespace {
const QString kFixedText = QStringLiteral("새 메시지가 왔어요");

// What the listener has seen since the current user signed in.
struct Seen {
    bool firstList = false;
    std::optional<QString> newestId;
};

QCoro::Task<> raise(state::Ref ref, QString text) {
    try {
        const auto notifier = co_await state::readFuture(ref, &notifierProvider);
        co_await notifier->show(text);
    } catch (...) { // that message is not announced; the next one is
    }
}
} // namespace

MiNotifier::MiNotifier(services::Notifications& notifications, services::WindowManager& windowManager)
    : notifications_(notifications), windowManager_(windowManager) {
    connect(&notifications_, &services::Notifications::activated, this, [this](int) {
        try {
            windowManager_.show();
            windowManager_.focus();
        } catch (...) {
        }
    });
}

QCoro::Task<std::shared_ptr<MiNotifier>> MiNotifier::start(services::Notifications* notifications,
                                                           services::WindowManager* windowManager) {
    co_await notifications->initialize();
    co_return std::shared_ptr<MiNotifier>(new MiNotifier(*notifications, *windowManager));
}

QCoro::Task<> MiNotifier::show(QString body) {
    const int id = ++counter_;
    co_await notifications_.show(id, kTitle, body);
}

QString miPreview(const MiMessage& message) {
    switch (message.type) {
    case MiMessageType::image:
        return QStringLiteral("사진을 보냈어요");
    case MiMessageType::video:
        return QStringLiteral("영상을 보냈어요");
    case MiMessageType::audio:
        return QStringLiteral("음성을 보냈어요");
    case MiMessageType::sticker:
        return QStringLiteral("이모티콘을 보냈어요");
    case MiMessageType::location:
        return QStringLiteral("위치를 보냈어요");
    default:
        return message.body && !message.body->isEmpty() ? *message.body : kFixedText;
    }
}

const state::FutureProvider<std::shared_ptr<MiNotifier>> notifierProvider{
    "notifierProvider", [](state::Ref ref) -> QCoro::Task<std::shared_ptr<MiNotifier>> {
        auto* platform = ref.read(platformProvider);
        auto notifier = co_await MiNotifier::start(&platform->notifications, &platform->windowManager);
        co_return notifier;
    }};

const state::Provider<std::monostate> chatNotifyProvider{
    "chatNotifyProvider", [](const state::Ref& ref) {
        auto seen = std::make_shared<Seen>();
        // Another user, or the same one signing in again, finds a
        // conversation whose newest message is old news: a fresh start.
        ref.listen(currentUserIdProvider, [seen](const std::optional<QString>&) { *seen = Seen{}; });
        ref.listen(chatProvider, [ref, seen](const state::AsyncValue<MiChatState>& chat) {
            const auto* data = chat.valueOrNull();
            if (!data || data->messages.isEmpty())
                return;
            // The partner's newest, not the head of the list: a failed copy
            // of ours stamped by a clock ahead of the server's stays above
            // the replies that come after it.
            const auto user = ref.read(currentUserProvider);
            const auto found = std::find_if(data->messages.cbegin(), data->messages.cend(),
                                            [&](const MiMessagePtr& m) { return !(user && m->isMine(user->id)); });
            const MiMessagePtr newest = found != data->messages.cend() ? *found : nullptr;
            const std::optional<QString> newestId = newest ? std::optional<QString>(newest->id) : std::nullopt;
            if (!seen->firstList) {
                // While the conversation loads for a new user it still holds
                // what it had before; the first list is the one it loaded.
                if (!chat.isData())
                    return;
                seen->newestId = newestId;
                seen->firstList = true;
                return;
            }
            if (!newest || seen->newestId == newestId)
                return;
            seen->newestId = newestId; // before any wait: never announced twice
            if (newest->deletedAt)
                return;
            const auto settings = ref.read(pcSettingsProvider);
            if (!settings.notify)
                return;
            const bool locked = ref.read(lockedProvider);
            if (!locked) {
                try {
                    if (ref.read(platformProvider)->windowManager.isFocused())
                        return; // the user is looking at the conversation
                } catch (...) {
                    return;
                }
            }
            raise(ref, settings.notifyBody && !locked ? miPreview(*newest) : kFixedText);
        });
        return std::monostate{};
    }};
