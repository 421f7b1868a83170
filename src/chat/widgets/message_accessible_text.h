#pragma once

#include <QString>

#include "chat/models.h"

/// How a screen reader reads one message of the thread: who wrote it, when,
/// what it shows and, for one's own, how far it got. E.g. "하늘, 오후 3:02, 안녕",
/// "나, 오후 3:05, 사진, 읽음", "나, 오후 3:06, 보고 싶어, 전송 실패".
/// `sender` is the name the app shows for the writer; `read` whether the
/// partner has read one's own message.
[[nodiscard]] QString miMessageAccessibleText(const MiMessage& message, const QString& sender, bool mine, bool read);

/// The name the app shows for the writer of `message`: the assistant's name
/// (`aiName`) for the assistant's messages, "나" for one's own, else the
/// partner's name ("상대" while it is not known).
[[nodiscard]] QString miSenderName(const MiMessage& message, const QString& myId, const QString& partnerName,
                                   const QString& aiName);
