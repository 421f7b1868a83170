#pragma once

#include <optional>

#include <QList>

#include "chat/models.h"
#include "core/instant.h"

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

/// The creation time of the oldest / newest stored message of `messages`
/// (newest first); copies still sending carry this machine's time and do not count.
[[nodiscard]] std::optional<MiInstant> miOldestStored(const QList<MiMessagePtr>& messages);
[[nodiscard]] std::optional<MiInstant> miNewestStored(const QList<MiMessagePtr>& messages);
