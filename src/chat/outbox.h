#pragma once

#include <optional>

#include <QHash>
#include <QString>

#include "chat/models.h"

/// This client's messages on their way to the server: the one home of the
/// optimistic copies shown before the stored row arrives. A copy moves
/// sending → sent (its stored row arrived), sending → failed (the insert
/// failed) and failed → sending (sent again, or removed by the user); every
/// other move is refused, so a late failure never marks a delivered message.
class MiOutbox {
  public:
    struct Entry {
        MiMessagePtr copy;
        QString stickerId; ///< empty for a text
        bool withAssistant = false;
    };

    static inline const QString kPendingPrefix = QStringLiteral("pending:");

    /// A new copy in the sending state, under a new client id.
    MiMessagePtr addText(const QString& coupleId, const QString& senderId, const QString& body, bool withAssistant,
                         MiInstant now);
    MiMessagePtr addSticker(const QString& coupleId, const QString& senderId, const QString& stickerId, MiInstant now);

    /// sending → failed: the failed copy, or none when the copy is not sending.
    MiMessagePtr fail(const QString& clientId);
    /// failed → sending: the sending copy, or none when the copy has not failed.
    MiMessagePtr retry(const QString& clientId);
    /// sending or failed → sent: the stored row arrived; the copy leaves the outbox.
    bool confirm(const QString& clientId);
    /// A failed copy the user removed; a copy still sending stays.
    bool discard(const QString& clientId);
    /// Every copy goes (another couple's conversation).
    void clear() { entries_.clear(); }

    [[nodiscard]] const Entry* find(const QString& clientId) const;
    [[nodiscard]] bool isEmpty() const { return entries_.isEmpty(); }
    [[nodiscard]] QList<MiMessagePtr> copies() const;

  private:
    MiMessagePtr add(MiMessage message, Entry entry);
    MiMessagePtr move(const QString& clientId, MiSendState from, MiSendState to);

    QHash<QString, Entry> entries_;
};

/// `messages` with every copy of `copy`'s client id that is not a stored row
/// replaced by `copy` (or removed, when `copy` is null); order unchanged.
QList<MiMessagePtr> miReplaceCopy(const QList<MiMessagePtr>& messages, const QString& clientId,
                                  const MiMessagePtr& copy);
