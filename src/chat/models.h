#pragma once

#include <memory>
#include <optional>
#include <stdexcept>

#include <QJsonObject>
#include <QList>
#include <QString>

#include "core/instant.h"

/// A backend row that does not have the shape of its record.
class MiDecodeError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

enum class MiMessageType { text, image, video, audio, sticker, location, system, ai };

/// The type whose name equals `name` exactly; anything else is `text`.
MiMessageType miMessageTypeFromName(const QString& name);
QString miMessageTypeName(MiMessageType type);

enum class MiSendState { sending, sent, failed };

struct MiMedia {
    /// Bounds of the numbers a row may carry; values outside are clamped.
    /// Far beyond any real picture or recording, and small enough that every
    /// computation with them stays in range.
    static constexpr qint64 kMaxPixels = 1'000'000;
    static constexpr qint64 kMaxDurationMs = 24LL * 60 * 60 * 1000;

    QString storagePath;
    std::optional<qint64> width;
    std::optional<qint64> height;
    std::optional<qint64> durationMs;
    std::optional<MiInstant> expiredAt;
    std::optional<QString> thumbPath;

    static MiMedia fromMap(const QJsonObject& row);
};

struct MiReaction {
    QString emoji;

    static MiReaction fromMap(const QJsonObject& row);
};

struct MiMessage;
/// Messages are shared immutable values; two are "the same" only when they
/// are the same object.
using MiMessagePtr = std::shared_ptr<const MiMessage>;

struct MiMessage {
    QString id;
    QString coupleId;
    std::optional<QString> senderId;
    MiMessageType type = MiMessageType::text;
    MiInstant createdAt;
    std::optional<QString> body;
    std::optional<QString> replyTo;
    QList<MiMedia> media;
    QList<MiReaction> reactions;
    QJsonObject metadata;
    std::optional<MiInstant> editedAt;
    std::optional<MiInstant> deletedAt;
    std::optional<QString> clientId;
    MiSendState sendState = MiSendState::sent;

    /// One row of `messages` with "message_media" and "message_reactions"
    /// embedded; throws MiDecodeError where a value has the wrong type.
    static MiMessagePtr fromMap(const QJsonObject& row);

    [[nodiscard]] bool isMine(const QString& userId) const { return senderId && *senderId == userId; }
    [[nodiscard]] bool hasMedia() const { return !media.isEmpty(); }
    [[nodiscard]] bool withAssistant() const;
    /// The one test for "written by the assistant".
    [[nodiscard]] bool isAssistant() const { return type == MiMessageType::ai || !senderId; }
};

struct MiMediaItem {
    MiMedia media;
    MiMessageType type = MiMessageType::image;
};

/// Whether a day line separates `older` and `newer` (local calendar dates).
bool miNewDay(const MiMessage& older, const MiMessage& newer);
/// Whether two messages belong to one visual group.
bool miSameGroup(const MiMessage& a, const MiMessage& b);
