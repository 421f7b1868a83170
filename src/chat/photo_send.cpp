// Sending pictures: the part of ChatNotifier that uploads a photo message's
// files before its rows are written.
#include <supabase/error.h>

#include "chat/chat_providers.h"

namespace {
supabase::Error gone() {
    return {supabase::Error::Kind::Network, QStringLiteral("the conversation is gone")};
}
} // namespace

QCoro::Task<> ChatNotifier::sendPhotos(QList<MiPreparedPhoto> photos) {
    if (photos.isEmpty() || photos.size() > MiPhotoPrep::kMaxPhotos || sendRefusal())
        co_return;
    QList<MiOutbox::Photo> outgoing;
    outgoing.reserve(photos.size());
    for (auto& photo : photos)
        outgoing.append({{}, std::move(photo.jpeg), photo.size, std::move(photo.preview)});
    co_await _deliver(outbox_.addPhotos(*coupleId_, *_userId(), std::move(outgoing), MiInstant::now()), false);
}

QImage ChatNotifier::localPicture(const QString& path) const {
    const auto* photo = outbox_.photo(path);
    return photo ? photo->preview : QImage();
}

QCoro::Task<std::optional<QString>> ChatNotifier::_sendPhotos(MiMessagePtr copy, bool again) {
    QPointer<ChatNotifier> self(this);
    const QString clientId = *copy->clientId;
    auto repo = _repo();
    // Files first, so that no row ever points at a file that is not there.
    for (const auto& media : copy->media) {
        const auto* photo = outbox_.photo(media.storagePath);
        if (!photo)
            throw gone(); // discarded meanwhile
        if (photo->uploaded)
            continue;
        const QString path = photo->path;
        auto progress = [self, clientId, path](qint64 sent, qint64 total) {
            if (self && total > 0 && self->outbox_.setProgress(clientId, path, qreal(sent) / qreal(total), false))
                emit self->photoProgress(path);
        };
        co_await repo->uploadPhoto(path, photo->jpeg, progress);
        if (!self)
            throw gone();
        if (outbox_.setProgress(clientId, path, 1, true))
            emit photoProgress(path);
    }

    // Sent again: the row, and some of its media rows, may have landed
    // before (only a reply was lost).
    std::optional<QString> id;
    QStringList stored;
    if (again) {
        const auto row = co_await repo->fetchByClientId(clientId);
        if (!self)
            throw gone();
        if (row) {
            id = row->id;
            for (const auto& media : row->media)
                stored.append(media.storagePath);
        }
    }
    if (!id) {
        id = co_await repo->sendImage(clientId, copy->coupleId, *copy->senderId);
        if (!self)
            throw gone();
    }
    if (!id) // without its id the pictures cannot be attached
        throw supabase::Error(supabase::Error::Kind::Decode, QStringLiteral("the stored message has no id"));
    outbox_.setStoredId(clientId, *id);
    QList<MiMedia> missing;
    for (const auto& media : copy->media)
        if (!stored.contains(media.storagePath))
            missing.append(media);
    co_await repo->addMedia(*id, copy->coupleId, missing);
    if (!self)
        throw gone();
    co_return id;
}
