#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QSize>
#include <QString>

#include "chat/models.h"

/// This client's messages on their way to the server: the one home of the
/// optimistic copies shown before the stored row arrives. A copy moves
/// sending → sent (its stored row arrived), sending → failed (the insert
/// failed) and failed → sending (sent again, or removed by the user); every
/// other move is refused, so a late failure never marks a delivered message.
class MiOutbox {
  public:
    /// One picture of a photo message, kept until the message is stored so
    /// it can be shown before the upload ends and sent again after a failure.
    struct Photo {
        QString path; ///< its object in the bucket, chosen once
        QByteArray jpeg;
        QSize size;
        QImage preview;
        qreal progress = 0; ///< of its upload, 0 to 1
        bool uploaded = false;
    };
    struct Entry {
        MiMessagePtr copy;
        QString stickerId; ///< empty for a text
        bool withAssistant = false;
        QList<Photo> photos;             ///< empty but for a photo message
        std::optional<QString> storedId; ///< the row's id once it landed
    };

    static inline const QString kPendingPrefix = QStringLiteral("pending:");

    /// A new copy in the sending state, under a new client id.
    MiMessagePtr addText(const QString& coupleId, const QString& senderId, const QString& body, bool withAssistant,
                         MiInstant now);
    MiMessagePtr addSticker(const QString& coupleId, const QString& senderId, const QString& stickerId, MiInstant now);
    /// An image message of `photos` (paths unset), each under a new object of
    /// the couple's folder: "<couple>/<year>/<uuid>.jpg", as the phone names them.
    MiMessagePtr addPhotos(const QString& coupleId, const QString& senderId, QList<Photo> photos, MiInstant now);

    /// The picture waiting under a storage path, or null.
    [[nodiscard]] const Photo* photo(const QString& path) const;
    /// How far the upload of the picture under `path` is while its message is
    /// sending (1 once stored, until the message is); none otherwise.
    [[nodiscard]] std::optional<qreal> uploadProgress(const QString& path) const;
    /// Records how far a picture's upload is; false when it is no longer here.
    bool setProgress(const QString& clientId, const QString& path, qreal progress, bool uploaded);
    /// A stored row of one of these photo messages that does not carry all
    /// its pictures yet: its media rows are still being written.
    [[nodiscard]] bool awaitsMedia(const MiMessage& row) const;

    /// Records that the row of a photo message landed under `id`.
    bool setStoredId(const QString& clientId, const QString& id);
    /// Takes back an entry kept on this computer, with its client id and state.
    void restore(Entry entry);
    /// Heard after every move worth keeping: a copy added, a picture
    /// uploaded, a row stored, a copy failed, sent again, sent or removed.
    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

    /// sending → failed: the failed copy, or none when the copy is not sending.
    MiMessagePtr fail(const QString& clientId);
    /// failed → sending: the sending copy, or none when the copy has not failed.
    MiMessagePtr retry(const QString& clientId);
    /// sending or failed → sent: the stored row arrived; the copy leaves the outbox.
    bool confirm(const QString& clientId);
    /// A failed copy the user removed; a copy still sending stays.
    bool discard(const QString& clientId);
    /// Every copy goes (another couple's conversation); not a change to keep.
    void clear() { entries_.clear(); }

    [[nodiscard]] const Entry* find(const QString& clientId) const;
    [[nodiscard]] bool isEmpty() const { return entries_.isEmpty(); }
    [[nodiscard]] QList<MiMessagePtr> copies() const;
    [[nodiscard]] const QHash<QString, Entry>& entries() const { return entries_; }

  private:
    MiMessagePtr _add(MiMessage message, Entry entry);
    MiMessagePtr _move(const QString& clientId, MiSendState from, MiSendState to);

    void _changed() const {
        if (onChange_)
            onChange_();
    }

    QHash<QString, Entry> entries_;
    std::function<void()> onChange_;
};

/// `messages` with every copy of `copy`'s client id that is not a stored row
/// replaced by `copy` (or removed, when `copy` is null); order unchanged.
QList<MiMessagePtr> miReplaceCopy(const QList<MiMessagePtr>& messages, const QString& clientId,
                                  const MiMessagePtr& copy);
