#include "outbox.h"

#include <algorithm>

#include <QDateTime>
#include <QUuid>

MiMessagePtr MiOutbox::_add(MiMessage message, Entry entry) {
    message.clientId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    message.id = kPendingPrefix + *message.clientId;
    message.sendState = MiSendState::sending;
    entry.copy = std::make_shared<const MiMessage>(std::move(message));
    entries_.insert(*entry.copy->clientId, entry);
    _changed();
    return entry.copy;
}

MiMessagePtr MiOutbox::addText(const QString& coupleId, const QString& senderId, const QString& body,
                               bool withAssistant, MiInstant now) {
    MiMessage m;
    m.coupleId = coupleId;
    m.senderId = senderId;
    m.type = MiMessageType::text;
    m.createdAt = now;
    m.body = body;
    if (withAssistant)
        m.metadata.insert(QStringLiteral("trio"), true);
    return _add(std::move(m), {{}, {}, withAssistant, {}, {}});
}

MiMessagePtr MiOutbox::addSticker(const QString& coupleId, const QString& senderId, const QString& stickerId,
                                  MiInstant now) {
    MiMessage m;
    m.coupleId = coupleId;
    m.senderId = senderId;
    m.type = MiMessageType::sticker;
    m.createdAt = now;
    m.metadata.insert(QStringLiteral("sticker"), stickerId);
    return _add(std::move(m), {{}, stickerId, false, {}, {}});
}

MiMessagePtr MiOutbox::addPhotos(const QString& coupleId, const QString& senderId, QList<Photo> photos, MiInstant now) {
    MiMessage m;
    m.coupleId = coupleId;
    m.senderId = senderId;
    m.type = MiMessageType::image;
    m.createdAt = now;
    const QString year = QString::number(QDateTime::currentDateTimeUtc().date().year());
    for (auto& photo : photos) {
        photo.path = coupleId + QLatin1Char('/') + year + QLatin1Char('/') +
                     QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".jpg");
        MiMedia media;
        media.storagePath = photo.path;
        media.width = photo.size.width();
        media.height = photo.size.height();
        m.media.append(media);
    }
    return _add(std::move(m), {{}, {}, false, std::move(photos), {}});
}

const MiOutbox::Photo* MiOutbox::photo(const QString& path) const {
    for (const auto& entry : entries_)
        for (const auto& photo : entry.photos)
            if (photo.path == path)
                return &photo;
    return nullptr;
}

std::optional<qreal> MiOutbox::uploadProgress(const QString& path) const {
    for (const auto& entry : entries_) {
        if (entry.copy->sendState != MiSendState::sending)
            continue;
        for (const auto& photo : entry.photos)
            if (photo.path == path)
                return photo.uploaded ? 1.0 : photo.progress;
    }
    return std::nullopt;
}

bool MiOutbox::setProgress(const QString& clientId, const QString& path, qreal progress, bool uploaded) {
    auto it = entries_.find(clientId);
    if (it == entries_.end())
        return false;
    for (auto& photo : it->photos) {
        if (photo.path != path)
            continue;
        photo.progress = std::clamp<qreal>(progress, 0, 1);
        const bool reached = uploaded && !photo.uploaded;
        photo.uploaded = photo.uploaded || uploaded;
        if (photo.uploaded) // never sent again: only the preview is still needed
            photo.jpeg.clear();
        if (reached)
            _changed();
        return true;
    }
    return false;
}

bool MiOutbox::awaitsMedia(const MiMessage& row) const {
    if (!row.clientId || row.sendState != MiSendState::sent)
        return false;
    const auto it = entries_.constFind(*row.clientId);
    return it != entries_.constEnd() && row.media.size() < it->photos.size();
}

MiMessagePtr MiOutbox::_move(const QString& clientId, MiSendState from, MiSendState to) {
    auto it = entries_.find(clientId);
    if (it == entries_.end() || it->copy->sendState != from)
        return {};
    auto next = std::make_shared<MiMessage>(*it->copy);
    next->sendState = to;
    it->copy = next;
    MiMessagePtr moved = it->copy;
    _changed();
    return moved;
}

bool MiOutbox::setStoredId(const QString& clientId, const QString& id) {
    auto it = entries_.find(clientId);
    if (it == entries_.end())
        return false;
    if (it->storedId != id) {
        it->storedId = id;
        _changed();
    }
    return true;
}

void MiOutbox::restore(Entry entry) {
    if (!entry.copy || !entry.copy->clientId)
        return;
    const QString clientId = *entry.copy->clientId;
    entries_.emplace(clientId, std::move(entry));
}

MiMessagePtr MiOutbox::fail(const QString& clientId) {
    return _move(clientId, MiSendState::sending, MiSendState::failed);
}

MiMessagePtr MiOutbox::retry(const QString& clientId) {
    return _move(clientId, MiSendState::failed, MiSendState::sending);
}

bool MiOutbox::confirm(const QString& clientId) {
    if (entries_.remove(clientId) == 0)
        return false;
    _changed();
    return true;
}

bool MiOutbox::discard(const QString& clientId) {
    const auto it = entries_.constFind(clientId);
    if (it == entries_.constEnd() || it->copy->sendState != MiSendState::failed)
        return false;
    entries_.erase(it);
    _changed();
    return true;
}

const MiOutbox::Entry* MiOutbox::find(const QString& clientId) const {
    const auto it = entries_.constFind(clientId);
    return it == entries_.constEnd() ? nullptr : &*it;
}

QList<MiMessagePtr> MiOutbox::copies() const {
    QList<MiMessagePtr> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_)
        out.append(e.copy);
    return out;
}

QList<MiMessagePtr> miReplaceCopy(const QList<MiMessagePtr>& messages, const QString& clientId,
                                  const MiMessagePtr& copy) {
    QList<MiMessagePtr> out;
    out.reserve(messages.size());
    for (const auto& m : messages) {
        if (m->sendState != MiSendState::sent && m->clientId == clientId) {
            if (copy)
                out.append(copy);
        } else {
            out.append(m);
        }
    }
    return out;
}
