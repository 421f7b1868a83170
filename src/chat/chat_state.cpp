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
    // Positions in `old` equal positions in the result until it is sorted,
    // so a replacement is an index lookup instead of a search.
    QHash<QString, qsizetype> byId;
    QHash<QString, qsizetype> byClientId;
    byId.reserve(old.size());
    for (qsizetype i = 0; i < old.size(); ++i) {
        byId.insert(old[i]->id, i);
        if (old[i]->clientId)
            byClientId.insert(*old[i]->clientId, i);
    }

    QList<MiMessagePtr> result = old;
    QList<MiMessagePtr> added;
    for (const auto& m : incoming) {
        std::optional<qsizetype> position;
        if (auto it = byId.constFind(m->id); it != byId.constEnd())
            position = *it;
        else if (m->clientId)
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
