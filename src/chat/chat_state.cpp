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
// The server's order: newest first, equal times by id, the larger first.
bool newerFirst(const MiMessagePtr& a, const MiMessagePtr& b) {
    return a->createdAt != b->createdAt ? a->createdAt > b->createdAt : a->id > b->id;
}

bool sameMedia(const MiMedia& a, const MiMedia& b) {
    return a.storagePath == b.storagePath && a.width == b.width && a.height == b.height &&
           a.durationMs == b.durationMs && a.expiredAt == b.expiredAt && a.thumbPath == b.thumbPath;
}

// Equal in every field: a row fetched again unchanged.
bool sameMessage(const MiMessage& a, const MiMessage& b) {
    if (!(a.id == b.id && a.coupleId == b.coupleId && a.senderId == b.senderId && a.type == b.type &&
          a.createdAt == b.createdAt && a.body == b.body && a.replyTo == b.replyTo && a.metadata == b.metadata &&
          a.editedAt == b.editedAt && a.deletedAt == b.deletedAt && a.clientId == b.clientId &&
          a.sendState == b.sendState && a.media.size() == b.media.size() && a.reactions.size() == b.reactions.size()))
        return false;
    for (qsizetype i = 0; i < a.media.size(); ++i)
        if (!sameMedia(a.media[i], b.media[i]))
            return false;
    for (qsizetype i = 0; i < a.reactions.size(); ++i)
        if (a.reactions[i].emoji != b.reactions[i].emoji)
            return false;
    return true;
}
} // namespace

QList<MiMessagePtr> miMergeMessages(const QList<MiMessagePtr>& old, const QList<MiMessagePtr>& incoming) {
    if (incoming.isEmpty())
        return old;
    // A stored row keeps its time, so its loaded copy is found by binary
    // search over the (newest-first) times instead of hashing every id; only
    // optimistic copies, whose time was this machine's, are indexed by client
    // id. Their time may lie anywhere (a clock behind the server's puts a
    // copy that went first below stored rows), so the search is trusted only
    // on an ordered list. A row that the search misses (an edit moved its
    // time) is found in a full id index, built only then.
    QHash<QString, qsizetype> byClientId;
    std::optional<MiInstant> newestStored;
    bool ordered = true;
    for (qsizetype i = 0; i < old.size(); ++i) {
        const auto& m = old[i];
        if (m->sendState != MiSendState::sent) {
            if (m->clientId)
                byClientId.insert(*m->clientId, i);
        } else if (!newestStored || m->createdAt > *newestStored) {
            newestStored = m->createdAt;
        }
        if (i > 0 && newerFirst(m, old[i - 1]))
            ordered = false;
    }
    std::optional<QHash<QString, qsizetype>> byId;

    // A row newer than every stored one is mostly new, but an edit may have
    // moved a loaded row forward: such ids are looked up in one pass.
    QHash<QString, qsizetype> newerLoaded;
    {
        QHash<QString, qsizetype> newer;
        for (const auto& m : incoming)
            if (!newestStored || m->createdAt > *newestStored)
                newer.insert(m->id, -1);
        if (!newer.isEmpty() && newestStored)
            for (qsizetype i = 0; i < old.size(); ++i)
                if (newer.contains(old[i]->id))
                    newerLoaded.insert(old[i]->id, i);
    }

    auto findById = [&](const MiMessagePtr& m) -> std::optional<qsizetype> {
        if (!newestStored || m->createdAt > *newestStored) {
            if (auto hit = newerLoaded.constFind(m->id); hit != newerLoaded.constEnd())
                return *hit;
            return std::nullopt;
        }
        if (ordered) {
            auto it = std::lower_bound(old.begin(), old.end(), m, newerFirst);
            for (; it != old.end() && (*it)->createdAt == m->createdAt; ++it)
                if ((*it)->id == m->id)
                    return it - old.begin();
        }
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
        if (position) {
            // An unchanged copy keeps the loaded object: a catch-up that
            // brings nothing new leaves the state equal and wakes no view.
            if (!sameMessage(*result[*position], *m))
                result[*position] = m;
        } else
            added.append(m);
    }

    // A replacement may carry another time (the stored row of an optimistic
    // copy); only then is a full sort needed. Otherwise sort what is new and
    // merge it into the list, which is already in order.
    std::stable_sort(added.begin(), added.end(), newerFirst);
    const bool stillOrdered = std::is_sorted(result.begin(), result.end(), newerFirst);
    const auto middle = result.size();
    result.append(added);
    if (stillOrdered)
        std::inplace_merge(result.begin(), result.begin() + middle, result.end(), newerFirst);
    else
        std::stable_sort(result.begin(), result.end(), newerFirst);
    return result;
}

std::optional<MiMessageKey> miOldestStored(const QList<MiMessagePtr>& messages) {
    for (auto it = messages.crbegin(); it != messages.crend(); ++it)
        if ((*it)->sendState == MiSendState::sent)
            return miKeyOf(**it);
    return std::nullopt;
}
