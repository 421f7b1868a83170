#pragma once

#include <memory>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <state/state.h>

#include "chat/chat_live_sync.h"
#include "chat/chat_repository.h"
#include "chat/chat_state.h"
#include "chat/held_changes.h"
#include "chat/outbox.h"
#include "chat/photo_prep.h"

/// The one conversation: the newest page, older pages on demand, live sync
/// and sends. Every write after a wait re-reads the current data.
class ChatNotifier : public QObject, public state::AsyncNotifier<MiChatState> {
    Q_OBJECT
  public:
    static constexpr int kCatchUpIntervalMs = MiChatLiveSync::kCatchUpIntervalMs;
    static constexpr int kRejoinDelayMs = MiChatLiveSync::kRejoinDelayMs;
    static constexpr qint64 kCatchUpLookBackMicros = 2'000'000;
    static constexpr int kCatchUpMaxPages = 25;
    static constexpr int kRetryFirstMs = 2000;
    static constexpr int kRetryMaxMs = 60000;
    /// The pause before retry number `attempt` (0 first) of a failed first page.
    static int retryDelayMs(int attempt);

    QCoro::Task<MiChatState> build(state::Ref ref) override;

    /// Fetches the next older page; while one is already coming, waits for it.
    QCoro::Task<> loadMore();
    static QList<MiMessagePtr> merge(const QList<MiMessagePtr>& old, const QList<MiMessagePtr>& incoming) {
        return miMergeMessages(old, incoming);
    }

    /// Why a send cannot start now (Korean, for the composer), or none.
    [[nodiscard]] std::optional<QString> sendRefusal() const;
    QCoro::Task<> send(QString text, bool withAssistant);
    QCoro::Task<> sendSticker(QString stickerId);
    /// Sends prepared pictures as one image message: shown at once from
    /// here, uploaded, then recorded as the phone records them.
    QCoro::Task<> sendPhotos(QList<MiPreparedPhoto> photos);
    /// The picture of a storage path while its message is on its way (null otherwise).
    [[nodiscard]] QImage localPicture(const QString& path) const;
    /// How far the upload of a storage path is while its message is sending.
    [[nodiscard]] std::optional<qreal> uploadProgress(const QString& path) const {
        return outbox_.uploadProgress(path);
    }
    /// Sends a failed message again under its own client id; a row stored
    /// under that id already (only the reply was lost) is taken instead.
    QCoro::Task<> resend(MiMessagePtr message);
    /// Removes a failed message from the conversation. A photo message whose
    /// row or files reached the server is withdrawn there first (the row
    /// marked deleted, the files removed); when that fails the copy stays,
    /// and the Korean reason is returned for the user.
    QCoro::Task<std::optional<QString>> discard(MiMessagePtr message);
    QCoro::Task<> react(MiMessagePtr message, QString emoji);
    QCoro::Task<> remove(MiMessagePtr message);
    /// Records that the signed-in user has read the conversation up to now.
    void markRead();

    void _mergeAll(const QList<MiMessagePtr>& incoming);
    QCoro::Task<> _touch(std::optional<QString> messageId);
    void _scheduleRejoin();
    /// One catch-up run; while another is under way, it runs after that one.
    QCoro::Task<> _catchUp();
    void _drop(const std::optional<QString>& messageId);
    QCoro::Task<> _refreshRead();
    /// Runs the pending retry of the first page now.
    QCoro::Task<> _retryFirstPage();

    /// For tests: whether a channel, a catch-up timer or a rejoin is live.
    [[nodiscard]] bool hasChannel() const { return sync_ && sync_->hasChannel(); }
    [[nodiscard]] bool isPolling() const { return sync_ && sync_->isPolling(); }
    [[nodiscard]] bool rejoinPending() const { return sync_ && sync_->rejoinPending(); }
    [[nodiscard]] bool retryPending() const { return retryTimer_ && retryTimer_->isActive(); }
    /// The pause of the pending first-page retry; 0 when none is pending.
    [[nodiscard]] int pendingRetryMs() const { return retryPending() ? retryTimer_->interval() : 0; }
    [[nodiscard]] const MiOutbox& outbox() const { return outbox_; }

  signals:
    /// A page load ended, with or without a page.
    void pageSettled();
    /// A catch-up run ended.
    void catchUpSettled();
    /// The upload of the picture under a storage path moved on.
    void photoProgress(const QString& path);

  private:
    [[nodiscard]] std::shared_ptr<MiChatRepository> _repo() const;
    [[nodiscard]] const MiChatState* _current() const;
    void _write(MiChatState next);
    [[nodiscard]] std::optional<QString> _userId() const;
    MiChatLiveSync::Handlers _syncHandlers();
    QCoro::Task<> _deliver(MiMessagePtr copy, bool again);
    /// Uploads what is not stored yet, then the row and its media rows; the row's id.
    QCoro::Task<std::optional<QString>> _sendPhotos(MiMessagePtr copy, bool again);
    MiChatState _firstState(const MiMessagePage& page, std::optional<MiInstant> readAt);
    QCoro::Task<> _catchUpRun(int generation);
    void _scheduleFirstPageRetry();
    void _showCopy(const QString& clientId, const MiMessagePtr& copy);
    /// Takes the kept copies of `userId` in `coupleId`'s conversation (none
    /// without a user) and keeps every later change on this computer.
    void _keepOutbox(const std::optional<QString>& userId, const QString& coupleId);
    /// Sends on the kept copies that were on their way when the app ended.
    void _resumeKept();
    QCoro::Task<std::optional<QString>> _withdraw(QString clientId);

    std::unique_ptr<MiChatLiveSync> sync_;
    std::optional<QString> coupleId_;
    std::unique_ptr<QTimer> retryTimer_;
    int retryAttempt_ = 0;
    bool retrying_ = false;
    QMetaObject::Connection socketOpened_;
    std::optional<MiMessageKey> syncedTo_; ///< everything up to here was fetched
    std::optional<MiMessageKey> pagedTo_;  ///< the history is loaded back to here
    bool walking_ = false;                 ///< the catch-up is walking a gap forward from syncedTo_
    bool catchingUp_ = false;
    MiHeldChanges held_;
    bool pageLoading_ = false;
    int generation_ = 0;
    MiOutbox outbox_;
    std::optional<QString> outboxCouple_;
    std::optional<QString> outboxUser_;
    QStringList resumable_; ///< kept copies to send on once the first page is here
    bool disposed_ = false;
};

extern const state::NotifierProvider<ChatNotifier> chatProvider;

/// Server-side search over the whole conversation.
class ChatSearchNotifier : public QObject, public state::AsyncNotifier<QList<MiMessagePtr>> {
    Q_OBJECT
  public:
    QCoro::Task<QList<MiMessagePtr>> build(state::Ref ref) override;
    QCoro::Task<> run(QString query);
    QList<MiMessagePtr> clear();

  private:
    /// Counts runs and clears; a reply is written only while its run is the
    /// latest, so an older query or a cleared bar never shows it.
    quint64 latest_ = 0;
};

extern const state::NotifierProvider<ChatSearchNotifier> chatSearchProvider;
