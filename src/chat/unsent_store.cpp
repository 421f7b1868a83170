/*
 * Keeps each user's unsent messages and draft on disk, in a folder named from a hash of the user
 * id, so that accounts stay apart. saveOutbox writes the entries as versioned JSON and each
 * picture's JPEG as its own file, named from a hash of its storage path, then deletes picture
 * files that no saved entry names. loadOutbox reads the entries back through fromJson and keeps
 * only those of the given couple and sender. Every write goes through QSaveFile, so a failed write
 * leaves the previous file whole. The provider gives one store rooted in the app's data folder.
 */
#include "unsent_store.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>

const state::Provider<std::shared_ptr<MiUnsentStore>> unsentStoreProvider{
    "unsentStoreProvider", [](const state::Ref&) {
        return std::make_shared<MiUnsentStore>(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                                               QStringLiteral("/unsent"));
    }};

namespace {
const QString kOutboxFile = QStringLiteral("outbox.json");
const QString kDraftFile = QStringLiteral("draft.json");
const QString kPictures = QStringLiteral("pictures");
constexpr int kVersion = 1;

QString digest(const QString& text) {
    // The first 32 hex digits of SHA-256 (128 bits). The same text always gives the same name, so
    // a later run finds the same folder and picture files again.
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
}

// A picture's file is named from its storage path, never by the path itself.
QString pictureName(const QString& storagePath) {
    return digest(storagePath) + QStringLiteral(".jpg");
}

// Messages not sent yet are the user's alone: the folder is the owner's only.
bool makeFolder(const QString& folder) {
    if (!QDir().mkpath(folder))
        return false;
    // If mkpath succeeds but the permissions cannot be set, the call still reports failure.
    return QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

bool writeAtomically(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(bytes);
    // commit replaces the target only when the whole write went through; otherwise the old file
    // stays as it was.
    return file.commit();
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    // A missing or unreadable file gives empty bytes. QJsonDocument::fromJson then gives a null
    // document, so callers read nothing stored.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString kindName(MiMessageType type) {
    switch (type) {
    case MiMessageType::sticker:
        return QStringLiteral("sticker");
    case MiMessageType::image:
        return QStringLiteral("image");
    // Any other message type is saved as "text".
    default:
        return QStringLiteral("text");
    }
}

QJsonObject toJson(const MiOutbox::Entry& entry) {
    const MiMessage& m = *entry.copy;
    QJsonObject o{
        {QStringLiteral("client_id"), *m.clientId},
        {QStringLiteral("kind"), kindName(m.type)},
        {QStringLiteral("couple_id"), m.coupleId},
        {QStringLiteral("sender_id"), m.senderId.value_or(QString())},
        {QStringLiteral("created_at"), double(m.createdAt.micros())},
        {QStringLiteral("state"),
         m.sendState == MiSendState::failed ? QStringLiteral("failed") : QStringLiteral("sending")},
        {QStringLiteral("with_assistant"), entry.withAssistant},
    };
    if (m.body)
        o.insert(QStringLiteral("body"), *m.body);
    if (m.replyTo)
        o.insert(QStringLiteral("reply_to"), *m.replyTo);
    if (!entry.stickerId.isEmpty())
        o.insert(QStringLiteral("sticker_id"), entry.stickerId);
    if (entry.storedId)
        o.insert(QStringLiteral("message_id"), *entry.storedId);
    // Only each picture's path, size and upload flag go into the JSON. Its bytes are written as a
    // separate file by saveOutbox.
    QJsonArray photos;
    for (const auto& photo : entry.photos)
        photos.append(QJsonObject{{QStringLiteral("path"), photo.path},
                                  {QStringLiteral("width"), photo.size.width()},
                                  {QStringLiteral("height"), photo.size.height()},
                                  {QStringLiteral("uploaded"), photo.uploaded}});
    if (!photos.isEmpty())
        o.insert(QStringLiteral("photos"), photos);
    return o;
}

std::optional<MiOutbox::Entry> fromJson(const QJsonObject& o, const QString& pictures) {
    const QString clientId = o.value(QStringLiteral("client_id")).toString();
    const QString kind = o.value(QStringLiteral("kind")).toString();
    if (clientId.isEmpty())
        return std::nullopt;
    MiMessage m;
    m.clientId = clientId;
    // The id is rebuilt from the pending prefix and the client id, so a restored message carries
    // the same kind of placeholder id as a fresh one.
    m.id = MiOutbox::kPendingPrefix + clientId;
    m.coupleId = o.value(QStringLiteral("couple_id")).toString();
    // A missing sender_id reads as the empty string. loadOutbox keeps an entry only when this
    // equals the user id.
    m.senderId = o.value(QStringLiteral("sender_id")).toString();
    m.createdAt = MiInstant::fromMicros(qint64(o.value(QStringLiteral("created_at")).toDouble()));
    m.sendState = o.value(QStringLiteral("state")).toString() == u"failed" ? MiSendState::failed : MiSendState::sending;
    if (o.contains(QStringLiteral("reply_to")))
        m.replyTo = o.value(QStringLiteral("reply_to")).toString();
    MiOutbox::Entry entry;
    entry.withAssistant = o.value(QStringLiteral("with_assistant")).toBool();
    if (o.contains(QStringLiteral("message_id")))
        entry.storedId = o.value(QStringLiteral("message_id")).toString();
    if (kind == u"text") {
        m.type = MiMessageType::text;
        m.body = o.value(QStringLiteral("body")).toString();
        // A text entry with an empty or missing body is dropped.
        if (m.body->isEmpty())
            return std::nullopt;
        // The "trio" mark is not stored; it is restored from with_assistant.
        if (entry.withAssistant)
            m.metadata.insert(QStringLiteral("trio"), true);
    } else if (kind == u"sticker") {
        m.type = MiMessageType::sticker;
        entry.stickerId = o.value(QStringLiteral("sticker_id")).toString();
        if (entry.stickerId.isEmpty())
            return std::nullopt;
        m.metadata.insert(QStringLiteral("sticker"), entry.stickerId);
    } else if (kind == u"image") {
        m.type = MiMessageType::image;
        for (const auto& value : o.value(QStringLiteral("photos")).toArray()) {
            const auto p = value.toObject();
            MiOutbox::Photo photo;
            photo.path = p.value(QStringLiteral("path")).toString();
            photo.size = QSize(p.value(QStringLiteral("width")).toInt(), p.value(QStringLiteral("height")).toInt());
            photo.uploaded = p.value(QStringLiteral("uploaded")).toBool();
            // Progress restarts at 0 for a picture still to upload, or at 1 for one already
            // uploaded.
            photo.progress = photo.uploaded ? 1 : 0;
            const QByteArray jpeg = readAll(pictures + QLatin1Char('/') + pictureName(photo.path));
            // A picture still to upload cannot be sent without its bytes.
            if (photo.path.isEmpty() || (jpeg.isEmpty() && !photo.uploaded))
                return std::nullopt;
            // The restored preview is decoded from the full stored JPEG, not from a smaller copy.
            photo.preview = QImage::fromData(jpeg, "JPEG");
            if (!photo.uploaded)
                photo.jpeg = jpeg;
            MiMedia media;
            media.storagePath = photo.path;
            media.width = photo.size.width();
            media.height = photo.size.height();
            m.media.append(media);
            entry.photos.append(std::move(photo));
        }
        // An image entry with no photos is dropped.
        if (entry.photos.isEmpty())
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    entry.copy = std::make_shared<const MiMessage>(std::move(m));
    return entry;
}
} // namespace

MiUnsentStore::MiUnsentStore(QString directory) : directory_(std::move(directory)) {}

QString MiUnsentStore::folderOf(const QString& userId) const {
    return directory_ + QLatin1Char('/') + digest(userId);
}

bool MiUnsentStore::saveOutbox(const QString& userId, const MiOutbox& outbox) const {
    const QString folder = folderOf(userId);
    QDir pictures(folder + QLatin1Char('/') + kPictures);
    // An empty outbox removes the outbox file and every picture. The folder and the draft stay.
    if (outbox.isEmpty()) {
        QFile::remove(folder + QLatin1Char('/') + kOutboxFile);
        pictures.removeRecursively();
        return true;
    }
    // A failure does not stop the save. Each later write is still tried, and "&& ok" keeps the
    // earlier result.
    bool ok = makeFolder(folder) && QDir().mkpath(pictures.path());
    QJsonArray entries;
    QSet<QString> kept;
    for (const auto& entry : outbox.entries()) {
        // An entry skipped here leaves its pictures out of kept, so the cleanup below deletes
        // their files.
        if (!entry.copy || !entry.copy->clientId)
            continue;
        for (const auto& photo : entry.photos) {
            const QString name = pictureName(photo.path);
            kept.insert(name);
            // Written once, while the bytes are still here (they go once uploaded).
            if (!photo.jpeg.isEmpty() && !pictures.exists(name))
                ok = writeAtomically(pictures.filePath(name), photo.jpeg) && ok;
        }
        entries.append(toJson(entry));
    }
    const QJsonObject root{{QStringLiteral("version"), kVersion}, {QStringLiteral("entries"), entries}};
    // The JSON is written after the pictures, so any picture it names already has its file on
    // disk.
    ok = writeAtomically(folder + QLatin1Char('/') + kOutboxFile, QJsonDocument(root).toJson(QJsonDocument::Compact)) &&
         ok;
    // Files that no saved entry names are deleted, such as the pictures of messages that have left
    // the outbox.
    for (const QString& name : pictures.entryList(QDir::Files))
        if (!kept.contains(name))
            pictures.remove(name);
    return ok;
}

QList<MiOutbox::Entry> MiUnsentStore::loadOutbox(const QString& userId, const QString& coupleId) const {
    const QString folder = folderOf(userId);
    const auto doc = QJsonDocument::fromJson(readAll(folder + QLatin1Char('/') + kOutboxFile));
    QList<MiOutbox::Entry> out;
    // A missing file, unreadable JSON or another version gives an empty list.
    if (doc.object().value(QStringLiteral("version")).toInt() != kVersion)
        return out;
    for (const auto& value : doc.object().value(QStringLiteral("entries")).toArray()) {
        auto entry = fromJson(value.toObject(), folder + QLatin1Char('/') + kPictures);
        if (entry && entry->copy->coupleId == coupleId && entry->copy->senderId == userId)
            out.append(std::move(*entry));
    }
    return out;
}

bool MiUnsentStore::saveDraft(const QString& userId, const QString& text) const {
    const QString folder = folderOf(userId);
    // An empty draft is stored as no file at all.
    if (text.isEmpty()) {
        QFile::remove(folder + QLatin1Char('/') + kDraftFile);
        return true;
    }
    if (!makeFolder(folder))
        return false;
    const QJsonObject root{{QStringLiteral("text"), text}};
    return writeAtomically(folder + QLatin1Char('/') + kDraftFile, QJsonDocument(root).toJson(QJsonDocument::Compact));
}

QString MiUnsentStore::loadDraft(const QString& userId) const {
    const auto doc = QJsonDocument::fromJson(readAll(folderOf(userId) + QLatin1Char('/') + kDraftFile));
    // A missing or unreadable draft gives the empty string.
    return doc.object().value(QStringLiteral("text")).toString();
}

void MiUnsentStore::forget(const QString& userId) const {
    // Removes this user's outbox, pictures and draft together.
    QDir(folderOf(userId)).removeRecursively();
}
