#pragma once

#include <memory>

#include <QList>
#include <QString>

#include <state/state.h>

#include "chat/outbox.h"

/// What a user has not sent yet, kept on this computer so that a quit, a
/// crash or a logout loses none of it: the outbox (with each photo's bytes
/// beside it, since their source may be gone after a restart) and the
/// composer's draft. One folder per user; signing out removes it. Nothing
/// secret is written here.
class MiUnsentStore {
  public:
    /// Keeps everything under `directory`, created on the first write.
    explicit MiUnsentStore(QString directory);

    /// Writes the outbox of `userId` at once (atomically): the copies of every
    /// couple, their stage, and the bytes of pictures not stored before.
    /// Pictures of copies no longer there are deleted. False when a write failed.
    bool saveOutbox(const QString& userId, const MiOutbox& outbox) const;
    /// The kept copies of `userId` in `coupleId`'s conversation, in the state
    /// they were left in; an entry that cannot be read back is skipped.
    [[nodiscard]] QList<MiOutbox::Entry> loadOutbox(const QString& userId, const QString& coupleId) const;

    bool saveDraft(const QString& userId, const QString& text) const;
    [[nodiscard]] QString loadDraft(const QString& userId) const;

    /// Removes everything kept for `userId` (signing out).
    void forget(const QString& userId) const;

    /// The folder of `userId`, named from a digest of the id.
    [[nodiscard]] QString folderOf(const QString& userId) const;

  private:
    QString directory_;
};

/// The app's store, in its data folder; tests hand in a temporary one.
extern const state::Provider<std::shared_ptr<MiUnsentStore>> unsentStoreProvider;
