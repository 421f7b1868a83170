#pragma once

#include <optional>

#include <QList>
#include <QString>

#include "chat/models.h"
#include "core/instant.h"

/// A message's place in the history: by time, then by id, as the server
/// orders and pages it. Unlike the time alone no two rows share one, so a
/// page that ends inside a run of equal times skips nothing.
struct MiMessageKey {
    MiInstant createdAt;
    QString id;

    friend bool operator<(const MiMessageKey& a, const MiMessageKey& b) {
        return a.createdAt != b.createdAt ? a.createdAt < b.createdAt : a.id < b.id;
    }
    bool operator==(const MiMessageKey&) const = default;
};

[[nodiscard]] inline MiMessageKey miKeyOf(const MiMessage& message) {
    return {message.createdAt, message.id};
}

/// The one conversation the client shows; messages newest first.
struct MiChatState {
    QList<MiMessagePtr> messages;
    bool loadingMore = false;
    bool hasMore = false;
    std::optional<MiInstant> partnerReadAt;

    /// Left-out arguments keep their value, so `partnerReadAt` can be set
    /// but never cleared here.
    [[nodiscard]] MiChatState copyWith(std::optional<QList<MiMessagePtr>> messages_ = std::nullopt,
                                       std::optional<bool> loadingMore_ = std::nullopt,
                                       std::optional<bool> hasMore_ = std::nullopt,
                                       std::optional<MiInstant> partnerReadAt_ = std::nullopt) const;

    bool operator==(const MiChatState&) const = default;
};

/// Merges `incoming` into `old` (newest first): a message already loaded,
/// by id or else by client id, is replaced in place; the others are added;
/// the result is newest first again. Neither argument changes.
QList<MiMessagePtr> miMergeMessages(const QList<MiMessagePtr>& old, const QList<MiMessagePtr>& incoming);

/// The place of the oldest stored message of `messages` (newest first);
/// copies still sending carry this machine's time and do not count.
[[nodiscard]] std::optional<MiMessageKey> miOldestStored(const QList<MiMessagePtr>& messages);
