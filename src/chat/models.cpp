#include "models.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <QJsonArray>

namespace {

constexpr std::array<const char*, 8> kTypeNames{"text",    "image",    "video",  "audio",
                                                "sticker", "location", "system", "ai"};
constexpr qint64 kGroupMinutes = 3;

[[noreturn]] void fail(const char* key) {
    throw MiDecodeError(std::string("bad value for ") + key);
}

QString requiredString(const QJsonObject& row, const char* key) {
    const auto v = row.value(QLatin1String(key));
    if (!v.isString())
        fail(key);
    return v.toString();
}

std::optional<QString> optionalString(const QJsonObject& row, const char* key) {
    const auto v = row.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isString())
        fail(key);
    return v.toString();
}

/// A whole number within [0, max]: fractions are cut toward zero, values
/// outside are clamped before the conversion, which could not hold them.
std::optional<qint64> optionalCount(const QJsonObject& row, const char* key, qint64 max) {
    const auto v = row.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isDouble() || !std::isfinite(v.toDouble()))
        fail(key);
    return static_cast<qint64>(std::trunc(std::clamp(v.toDouble(), 0.0, static_cast<double>(max))));
}

std::optional<MiInstant> optionalInstant(const QJsonObject& row, const char* key) {
    const auto text = optionalString(row, key);
    if (!text)
        return std::nullopt;
    const auto instant = MiInstant::parse(*text);
    if (!instant)
        fail(key);
    return instant;
}

template <class T> QList<T> embedded(const QJsonObject& row, const char* key) {
    const auto v = row.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return {};
    if (!v.isArray())
        fail(key);
    QList<T> out;
    const auto array = v.toArray();
    out.reserve(array.size());
    for (const auto& element : array) {
        if (!element.isObject())
            fail(key);
        out.append(T::fromMap(element.toObject()));
    }
    return out;
}

} // namespace

MiMessageType miMessageTypeFromName(const QString& name) {
    for (std::size_t i = 0; i < kTypeNames.size(); ++i)
        if (name == QLatin1String(kTypeNames[i]))
            return static_cast<MiMessageType>(i);
    return MiMessageType::text;
}

QString miMessageTypeName(MiMessageType type) {
    return QLatin1String(kTypeNames[static_cast<std::size_t>(type)]);
}

MiMedia MiMedia::fromMap(const QJsonObject& row) {
    requiredString(row, "id");
    optionalString(row, "blurhash");
    optionalString(row, "mime_type");
    MiMedia media;
    media.storagePath = optionalString(row, "storage_path").value_or(QString());
    media.width = optionalCount(row, "width", MiMedia::kMaxPixels);
    media.height = optionalCount(row, "height", MiMedia::kMaxPixels);
    media.durationMs = optionalCount(row, "duration_ms", MiMedia::kMaxDurationMs);
    media.expiredAt = optionalInstant(row, "expired_at");
    media.thumbPath = optionalString(row, "thumb_path");
    return media;
}

MiReaction MiReaction::fromMap(const QJsonObject& row) {
    requiredString(row, "id");
    optionalString(row, "user_id");
    return {optionalString(row, "emoji").value_or(QString())};
}

MiMessagePtr MiMessage::fromMap(const QJsonObject& row) {
    auto m = std::make_shared<MiMessage>();
    m->id = requiredString(row, "id");
    m->coupleId = requiredString(row, "couple_id");
    m->senderId = optionalString(row, "sender_id");
    m->type = miMessageTypeFromName(optionalString(row, "type").value_or(QString()));
    const auto created = MiInstant::parse(requiredString(row, "created_at"));
    if (!created)
        fail("created_at");
    m->createdAt = *created;
    m->body = optionalString(row, "body");
    m->replyTo = optionalString(row, "reply_to");
    m->clientId = optionalString(row, "client_id");
    const auto metadata = row.value(QLatin1String("metadata"));
    if (metadata.isObject())
        m->metadata = metadata.toObject();
    else if (!metadata.isUndefined() && !metadata.isNull())
        fail("metadata");
    m->editedAt = optionalInstant(row, "edited_at");
    m->deletedAt = optionalInstant(row, "deleted_at");
    m->media = embedded<MiMedia>(row, "message_media");
    m->reactions = embedded<MiReaction>(row, "message_reactions");
    m->sendState = MiSendState::sent;
    return m;
}

bool MiMessage::withAssistant() const {
    const auto trio = metadata.value(QLatin1String("trio"));
    return trio.isBool() && trio.toBool();
}

bool miNewDay(const MiMessage& older, const MiMessage& newer) {
    return older.createdAt.toLocal().date() != newer.createdAt.toLocal().date();
}

bool miSameGroup(const MiMessage& a, const MiMessage& b) {
    if (a.senderId != b.senderId)
        return false;
    if (a.isAssistant() != b.isAssistant())
        return false;
    if (a.withAssistant() != b.withAssistant())
        return false;
    // Whole minutes, remainder dropped toward zero.
    const qint64 minutes = (b.createdAt.micros() - a.createdAt.micros()) / (60LL * 1000 * 1000);
    return std::abs(minutes) < kGroupMinutes;
}
