/*
 * Opens the right-click popup for a chat message. A null or deleted message gets nothing, a failed
 * send gets a menu to resend or discard it, and any other message gets the reaction picker. Each
 * action holds a QPointer to the parent and does nothing once that widget is gone. Exceptions from
 * the chat notifier are swallowed. Refusals, such as a locked app, a conversation that refuses
 * sends or a failed withdrawal, go to the notice callback.
 */
#include "message_menu.h"

#include <QMenu>
#include <QPointer>

#include <state/state.h>

#include "chat/chat_providers.h"
#include "chat/widgets/message_bubble.h"
#include "lock/lock_providers.h"

namespace {
const QString kResend = QStringLiteral("다시 보내기");
const QString kDiscard = QStringLiteral("삭제");

// A copy already partly on the server is withdrawn there; when that fails
// the copy stays and the user is told why.
QCoro::Task<> discardCopy(QPointer<QWidget> guard, state::Container& container, MiMessagePtr message,
                          std::function<void(const QString&)> notice) {
    // Stays empty when discard throws, so an exception shows no notice.
    std::optional<QString> refusal;
    try {
        refusal = co_await container.notifier(chatProvider).discard(std::move(message));
    } catch (...) {
    }
    // The coroutine may resume after the parent is destroyed; the guard keeps the notice from
    // running then.
    if (guard && refusal && notice)
        notice(*refusal);
}

void openFailedMenu(QWidget* parent, state::Container& container, const MiMessagePtr& message, const QPoint& globalPos,
                    const std::function<void(const QString&)>& notice) {
    // Not stored, so nothing to react to: send it again or let it go.
    QPointer<QWidget> guard(parent);
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("miFailedMenu"));
    // The menu deletes itself once closed, so the allocation needs no owner beyond the parent.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Captures the container by reference and the message and notice by value. The lock check runs
    // before the conversation is asked whether it accepts sends.
    menu->addAction(kResend, parent, [guard, &container, message, notice] {
        if (!guard)
            return;
        if (const auto locked = miLockedRefusal(container)) {
            notice(*locked);
            return;
        }
        try {
            auto& chat = container.notifier(chatProvider);
            if (const auto refusal = chat.sendRefusal())
                notice(*refusal);
            else
                chat.resend(message);
        } catch (...) {
        }
    });
    menu->addAction(kDiscard, parent, [guard, &container, message, notice] {
        if (guard)
            discardCopy(guard, container, message, notice);
    });
    menu->popup(globalPos);
}
} // namespace

void miOpenMessageMenu(QWidget* parent, state::Container& container, const MiMessagePtr& message,
                       const QPoint& globalPos, const std::function<void(const QString&)>& notice) {
    if (!message || MiMessageBubble::formOf(*message) == MiMessageBubble::Form::deleted)
        return;
    if (message->sendState == MiSendState::failed) {
        openFailedMenu(parent, container, message, globalPos, notice);
        return;
    }
    QPointer<QWidget> guard(parent);
    auto* picker = new MiReactPicker(
        [guard, &container, message](const QString& emoji) {
            if (!guard)
                return;
            try {
                container.notifier(chatProvider).react(message, emoji);
            } catch (...) {
            }
        },
        parent);
    picker->setObjectName(QStringLiteral("miReactPicker"));
    picker->popupAt(globalPos);
}
