#pragma once

#include <functional>

#include <QImage>
#include <QString>

namespace state {
class Container;
}
namespace ui {
class IndexedListView;
}
class MiChatThread;
class MiComposer;

/// Wires sending pictures through the chat screen: the composer's prepared
/// pictures go to the conversation (then `afterSend`, as for a text), drops
/// on the thread reach the composer, and the thread paints each upload as
/// it moves on.
void miConnectPhotoSending(state::Container& container, MiComposer* composer, MiChatThread* thread,
                           ui::IndexedListView* list, const std::function<void()>& afterSend);

/// The picture of a storage path that this client is still sending, or null.
[[nodiscard]] QImage miLocalPicture(state::Container& container, const QString& path);
