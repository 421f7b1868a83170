#include "chat_state.h"

#include <algorithm>

#include <QHash>

MiChatState MiChatState::copyWith(std::optional<QList<MiMessagePtr>> messages_, std::optional<bool> loadingMore_,
                                  std::optional<bool> hasMore_, std::optional<MiInstant> partnerReadAt_) const {
    MiChatState next = *this;
    if (messages_)
        next.messages = std::move(*messages_);
    if (loadingMore_)
        next.loadingMore = *loadingMore_;
    if (hasMore_)
        next.hasMore = *hasMore_;
    if (partnerReadAt_)
        next.partnerReadAt = partnerReadAt_;
    return next;
}

namespace {
bool newerFirst(const MiMessagePtr& a, const MiMessagePtr& b) { return a->createdAt > b->createdAt; }
} // namespace

QList<MiMessagePtr> miMergeMessages(const QList<MiMessagePtr>& old, const QList<MiMessagePtr>& incoming) {
    if (incoming.isEmpty())
        return old;
    // A stored row keeps its time, so its loaded copy is found by binary
    // search over the (newest-first) times instead of hashing every id; only
    // optimistic copies, whose time was this machine's, are indexed by client
    // id. A full id index is built only if a row is not where its time says.
    QHash<QString, qsizetype> byClientId;
    for (qsizetype i = 0; i < old.size(); ++i)
        if (old[i]->sendState != MiSendState::sent && old[i]->clientId)
            byClientId.insert(*old[i]->clientId, i);
    std::optional<QHash<QString, qsizetype>> byId;

    auto findById = [&](const MiMessagePtr& m) -> std::optional<qsizetype> {
        auto it = std::lower_bound(old.begin(), old.end(), m,
                                   [](const MiMessagePtr& a, const MiMessagePtr& b) { return newerFirst(a, b); });
        for (; it != old.end() && (*it)->createdAt == m->createdAt; ++it)
            if ((*it)->id == m->id)
                return it - old.begin();
        // Newer than everything loaded: a new message.
        if (old.isEmpty() || m->createdAt > old.first()->createdAt)
            return std::nullopt;
        if (!byId) {
            byId.emplace();
            byId->reserve(old.size());
            for (qsizetype i = 0; i < old.size(); ++i)
                byId->insert(old[i]->id, i);
        }
        if (auto hit = byId->constFind(m->id); hit != byId->constEnd())
            return *hit;
        return std::nullopt;
    };

    QList<MiMessagePtr> result = old;
    QList<MiMessagePtr> added;
    for (const auto& m : incoming) {
        std::optional<qsizetype> position = findById(m);
        if (!position && m->clientId)
            if (auto byClient = byClientId.constFind(*m->clientId); byClient != byClientId.constEnd())
                position = *byClient;
        if (position)
            result[*position] = m;
        else
            added.append(m);
    }

    // A replacement may carry another time (the stored row of an optimistic
    // copy); only then is a full sort needed. Otherwise sort what is new and
    // merge it into the list, which is already in order.
    std::stable_sort(added.begin(), added.end(), newerFirst);
    const bool ordered = std::is_sorted(result.begin(), result.end(), newerFirst);
    const auto middle = result.size();
    result.append(added);
    if (ordered)
        std::inplace_merge(result.begin(), result.begin() + middle, result.end(), newerFirst);
    else
        std::stable_sort(result.begin(), result.end(), newerFirst);
    return result;
}
