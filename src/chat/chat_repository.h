#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QCoroTask>
#include <QHash>
#include <QPointer>

#include <state/state.h>

#include "chat/chat_state.h"
#include "chat/models.h"

namespace supabase {
class Client;
}

/// Escapes a search text for a LIKE pattern. Backslash, "%" and "_" get a
/// backslash; "*" becomes "_", since PostgREST reads every "*" as "%" and
/// offers no escape for it, and a lone "*" must not match everything.
QString miEscapeLike(const QString& text);

/// One reply of the history: the messages that built, in the order sent,
/// how many rows the server sent (a row that does not build still counts:
/// it is history), and the places of the first and last rows sent; the
/// next page starts after the last.
struct MiMessagePage {
    QList<MiMessagePtr> messages;
    qsizetype rows = 0;
    std::optional<MiMessageKey> first;
    std::optional<MiMessageKey> last;
};

/// Every backend request of the conversation. Raised failures reach the
/// caller as supabase::Error or MiDecodeError; the others are swallowed.
class MiChatRepository {
  public:
    static constexpr int kPageSize = 40;
    static constexpr int kSearchLimit = 30;
    static constexpr int kMediaLimit = 300;
    static constexpr std::chrono::seconds kPageTimeout{15};
    static constexpr int kSignedUrlSeconds = 3600;
    static inline const QString kBucket = QStringLiteral("chat-media");

    explicit MiChatRepository(supabase::Client* client);

    /// The newest page, or the page just older than `before`; newest first.
    QCoro::Task<MiMessagePage> fetchPage(std::optional<MiMessageKey> before = std::nullopt);
    /// The newest messages after `time`, newest first.
    QCoro::Task<MiMessagePage> fetchSince(MiInstant time);
    /// The page just newer than `after` (the oldest page without it), oldest first.
    QCoro::Task<MiMessagePage> fetchAfter(std::optional<MiMessageKey> after);
    QCoro::Task<MiMessagePtr> fetchOne(QString messageId);
    /// The stored row sent with this client id, or none; failures are raised,
    /// since "none" would make the caller insert it a second time.
    QCoro::Task<MiMessagePtr> fetchByClientId(QString clientId);
    QCoro::Task<std::optional<QString>> sendText(QString body, QString clientId, QString coupleId, QString senderId,
                                                 bool trio);
    QCoro::Task<std::optional<QString>> sendSticker(QString clientId, QString coupleId, QString senderId,
                                                    QString stickerId);
    /// An image message without its pictures; they follow with addMedia.
    QCoro::Task<std::optional<QString>> sendImage(QString clientId, QString coupleId, QString senderId);
    /// Stores one picture (JPEG) in the bucket. An object already stored
    /// under that path counts as done: only the reply of an earlier try was lost.
    QCoro::Task<> uploadPhoto(QString path, QByteArray jpeg, std::function<void(qint64 sent, qint64 total)> progress);
    /// Deletes a picture stored by uploadPhoto; one already gone counts as done.
    QCoro::Task<> removePhoto(QString path);
    /// The `message_media` rows of a message's pictures, in one insert.
    QCoro::Task<> addMedia(QString messageId, QString coupleId, QList<MiMedia> media);
    QCoro::Task<> askAssistant(QString messageId);
    QCoro::Task<> markRead(MiInstant time, QString coupleId, QString userId);
    QCoro::Task<std::optional<MiInstant>> partnerReadAt(QString coupleId, QString userId);
    QCoro::Task<> toggleReaction(QString emoji, QString messageId, QString userId);
    QCoro::Task<> remove(QString messageId);
    QCoro::Task<QList<MiMessagePtr>> search(QString query);
    QCoro::Task<QList<MiMediaItem>> fetchMedia();
    /// A signed URL, reused for the same path until shortly before it
    /// expires so that the image cache can hit.
    QCoro::Task<std::optional<QString>> mediaUrl(QString path);

    /// Rows that do not build are skipped and logged without their content.
    static MiMessagePage _parse(const QJsonValue& rows);

  private:
    QCoro::Task<std::optional<QString>> _insert(QJsonObject row);

    struct SignedUrl {
        QString url;
        qint64 validUntilMs;
    };

    QPointer<supabase::Client> client_;
    QHash<QString, SignedUrl> signedUrls_;
};

extern const state::Provider<std::shared_ptr<MiChatRepository>> chatRepositoryProvider;
