#pragma once

#include <optional>

#include <QHash>
#include <QList>
#include <QString>

#include "chat/chat_state.h"
#include "chat/models.h"

/// Changes to messages older than the loaded history, by id: applied when
/// paging reaches them, so the list never skips what lies between.
class MiHeldChanges {
  public:
    /// Keeps `message` until paging reaches it; a later change replaces it.
    void hold(const MiMessagePtr& message);
    /// Drops what is held for a row that is gone, so paging cannot bring it back.
    void forget(const QString& id);
    void clear() { held_.clear(); }

    /// A mark taken when a page is asked for, for takeReached().
    [[nodiscard]] quint64 mark() const { return seq_; }
    /// Removes what a page reached: everything when no older history remains
    /// (`more` false), else what does not lie before `pagedTo`. Returns only the
    /// changes held after `since`: an earlier one is older than the page's own copy.
    QList<MiMessagePtr> takeReached(bool more, const std::optional<MiMessageKey>& pagedTo, quint64 since);

  private:
    struct Held {
        MiMessagePtr message;
        quint64 seq = 0;
    };
    QHash<QString, Held> held_;
    quint64 seq_ = 0;
};
