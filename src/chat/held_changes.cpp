#include "held_changes.h"

void MiHeldChanges::hold(const MiMessagePtr& message) {
    held_.insert(message->id, {message, ++seq_});
}

void MiHeldChanges::forget(const QString& id) {
    held_.remove(id);
}

QList<MiMessagePtr> MiHeldChanges::takeReached(bool more, const std::optional<MiMessageKey>& pagedTo, quint64 since) {
    QList<MiMessagePtr> reached;
    for (auto it = held_.begin(); it != held_.end();) {
        if (more && pagedTo && miKeyOf(*it->message) < *pagedTo) {
            ++it;
            continue;
        }
        if (it->seq > since)
            reached.append(it->message);
        it = held_.erase(it);
    }
    return reached;
}
