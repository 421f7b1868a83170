/*
 * Wires picture sending for the chat screen. The composer's prepared photos go to the chat
 * notifier unless the app is locked. Drops on the list viewport or on the composer are handed to
 * the composer. Upload progress from the notifier repaints that picture in the thread. The
 * notifier is held by a QPointer, so the callbacks do nothing once it is gone. Without a backend,
 * only the drop wiring is set up.
 */
#include "photo_sending.h"

#include <QPointer>

#include <state/state.h>
#include <ui/indexed_list_view.h>

#include "chat/chat_providers.h"
#include "chat/widgets/chat_thread.h"
#include "chat/widgets/composer.h"
#include "chat/widgets/photo_drop.h"
#include "lock/lock_providers.h"

namespace {
// Any exception from the provider yields null instead of reaching the caller.
QPointer<ChatNotifier> chatOf(state::Container& container) {
    try {
        return &container.notifier(chatProvider);
    } catch (...) { // no backend: nothing is sent, nothing uploads
        return nullptr;
    }
}
} // namespace

void miConnectPhotoSending(state::Container& container, MiComposer* composer, MiChatThread* thread,
                           ui::IndexedListView* list, const std::function<void()>& afterSend) {
    const QPointer<ChatNotifier> chat = chatOf(container);
    composer->setPhotosCallback([&container, chat, afterSend](QList<MiPreparedPhoto> photos) {
        if (!chat || miLockedRefusal(container))
            return;
        chat->sendPhotos(std::move(photos));
        chat->markRead();
        if (afterSend)
            afterSend();
    });
    QPointer<MiComposer> target(composer);
    auto* drop = new MiPhotoDropTarget(list->viewport(), [target](QList<MiPhotoSource> sources) {
        if (target)
            target->sendPhotos(std::move(sources));
    });
    drop->watch(composer);
    // The field's viewport is watched separately, since drags over the text area reach the
    // viewport rather than the field.
    drop->watch(composer->field()->viewport());
    if (!chat)
        return;
    thread->setUploadLookup([chat](const QString& path) -> std::optional<qreal> {
        return chat ? chat->uploadProgress(path) : std::nullopt;
    });
    // The list is the context object, so the connection ends when the list is destroyed.
    QObject::connect(chat, &ChatNotifier::photoProgress, list,
                     [thread](const QString& path) { thread->updatePicture(path); });
}

QImage miLocalPicture(state::Container& container, const QString& path) {
    const auto chat = chatOf(container);
    return chat ? chat->localPicture(path) : QImage();
}
