/*
 * Builds the single line a screen reader reads for one chat message. It gives the sender and time,
 * then either a deleted notice or the media kind, body, edit mark, reactions and delivery status,
 * joined with commas and leaving out empty parts. miSenderName picks the speaker's label for the
 * same line.
 */
#include "message_accessible_text.h"

#include <QStringList>

#include "chat/widgets/media_view.h"
#include "chat/widgets/message_bubble.h"

namespace {
const QString kSeparator = QStringLiteral(", ");

// What a message shows besides its text, in the words the app uses for it elsewhere.
QString mediaText(const MiMessage& m) {
    // Stickers are checked before the media view's form.
    if (MiMessageBubble::formOf(m) == MiMessageBubble::Form::sticker)
        return QStringLiteral("이모티콘");
    switch (MiMediaView::formOf(m)) {
    case MiMediaView::Form::expired:
        return MiMediaView::kExpiredText;
    case MiMediaView::Form::voice:
        return MiMediaView::Voice::textFor(m.media.first());
    case MiMediaView::Form::shots: {
        const QString kind = m.type == MiMessageType::video ? QStringLiteral("영상") : QStringLiteral("사진");
        // The count is the whole media list, expired items included: three videos read "영상 3개".
        return m.media.size() > 1 ? QStringLiteral("%1 %2개").arg(kind).arg(m.media.size()) : kind;
    }
    case MiMediaView::Form::none:
        break;
    }
    // The location label is used only when the media view finds no form.
    if (m.type == MiMessageType::location)
        return QStringLiteral("위치");
    return {};
}

QString statusText(const MiMessage& m, bool mine, bool read) {
    // Status is read only for the user's own messages that are not from the assistant.
    if (!mine || m.isAssistant())
        return {};
    switch (m.sendState) {
    case MiSendState::sending:
        return QStringLiteral("보내는 중");
    case MiSendState::failed:
        return QStringLiteral("전송 실패");
    case MiSendState::sent:
        // A sent message that is still unread adds nothing.
        return read ? QStringLiteral("읽음") : QString();
    }
    return {};
}
} // namespace

QString miMessageAccessibleText(const MiMessage& message, const QString& sender, bool mine, bool read) {
    QStringList parts;
    if (!sender.isEmpty())
        parts << sender;
    parts << miTimeLabel(message.createdAt);
    // A deleted message stops after the time, so none of its former content is read.
    if (message.deletedAt) {
        parts << QStringLiteral("지운 메시지예요");
        return parts.join(kSeparator);
    }
    if (const QString media = mediaText(message); !media.isEmpty())
        parts << media;
    if (const QString body = message.body.value_or(QString()).trimmed(); !body.isEmpty())
        parts << body;
    if (message.editedAt)
        parts << QStringLiteral("수정됨");
    if (const QStringList chips = miReactionChips(message.reactions); !chips.isEmpty())
        parts << QStringLiteral("반응 ") + chips.join(QLatin1Char(' '));
    if (const QString status = statusText(message, mine, read); !status.isEmpty())
        parts << status;
    return parts.join(kSeparator);
}

QString miSenderName(const MiMessage& message, const QString& myId, const QString& partnerName, const QString& aiName) {
    if (message.isAssistant())
        return aiName;
    if (message.isMine(myId))
        return QStringLiteral("나");
    // "상대" stands in when the partner has no name.
    return partnerName.isEmpty() ? QStringLiteral("상대") : partnerName;
}
