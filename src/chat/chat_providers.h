#pragma once

#include <memory>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <state/state.h>

#include "chat/chat_state.h"

class MiChatRepository;
namespace supabase {
class Channel;
}

/// The one conversation: the newest page, older pages on demand, live sync
/// and sends. Every write after a wait re-reads the current data.
class ChatNotifier : public QObject, public state::AsyncNotifier<MiChatState> {
    Q_OBJECT
  public:
    static constexpr int kCatchUpIntervalMs = 6000;
    static constexpr int kRejoinDelayMs = 3000;
    static constexpr qint64 kCatchUpLookBackMicros = 2'000'000;
    static constexpr int kCatchUpMaxPages = 25;

    QCoro::Task<MiChatState> build(state::Ref ref) override;

    QCoro::Task<> loadMore();
    static QList<MiMessagePtr> merge(const QList<MiMessagePtr>& old, const QList<MiMessagePtr>& incoming) {
        return miMergeMessages(old, incoming);
    }

    QCoro::Task<> send(QString text, bool withAssistant);
    QCoro::Task<> sendSticker(QString stickerId);
    QCoro::Task<> react(MiMessagePtr message, QString emoji);
    QCoro::Task<> remove(MiMessagePtr message);
    /// Records that the signed-in user has read the conversation up to now.
    void markRead();

    void _mergeAll(const QList<MiMessagePtr>& incoming);
    QCoro::Task<> _touch(std::optional<QString> messageId);
    void _subscribe(const QString& coupleId);
    void _scheduleRejoin();
    void _startPolling();
    QCoro::Task<> _catchUp();
    void _drop(const std::optional<QString>& messageId);
    QCoro::Task<> _refreshRead();

    /// For tests: whether a channel, a catch-up timer or a rejoin is live.
    [[nodiscard]] bool hasChannel() const { return !_channel.isNull(); }
    [[nodiscard]] bool isPolling() const { return _pollTimer && _pollTimer->isActive(); }
    [[nodiscard]] bool rejoinPending() const { return _rejoinTimer && _rejoinTimer->isActive(); }

  private:
    [[nodiscard]] std::shared_ptr<MiChatRepository> _repo() const;
    [[nodiscard]] const MiChatState* _current() const;
    void _write(MiChatState next);
    [[nodiscard]] std::optional<QString> _userId() const;
    QCoro::Task<> _sendOptimistic(MiMessagePtr optimistic, QString stickerId, bool withAssistant);

    QPointer<supabase::Channel> _channel;
    std::unique_ptr<QTimer> _pollTimer;
    std::unique_ptr<QTimer> _rejoinTimer;
    std::optional<QString> _coupleId;
    std::optional<MiInstant> _syncedUpTo; ///< everything up to here was fetched
    bool _disposed = false;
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
    quint64 _latest = 0;
};

extern const state::NotifierProvider<ChatSearchNotifier> chatSearchProvider;
