#include "chat_providers.h"

#include <QUuid>

#include <supabase/client.h>

#include "auth/auth_providers.h"
#include "chat/chat_repository.h"
#include "core/supabase.h"
#include "notify/unread.h"
#include "session/session_providers.h"

namespace {
using Value = state::AsyncValue<MiChatState>;
const QString kPendingPrefix = QStringLiteral("pending:");
const QString kPublic = QStringLiteral("public");

std::optional<QString> textField(const QJsonObject& row, const char* key) {
    const auto v = row.value(QLatin1String(key));
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}
} // namespace

const state::NotifierProvider<ChatNotifier> chatProvider{"chatProvider"};
const state::NotifierProvider<ChatSearchNotifier> chatSearchProvider{"chatSearchProvider"};

std::shared_ptr<MiChatRepository> ChatNotifier::_repo() const { return ref().read(chatRepositoryProvider); }

const MiChatState* ChatNotifier::_current() const { return hasState() ? state().valueOrNull() : nullptr; }

void ChatNotifier::_write(MiChatState next) { setState(Value::data(std::move(next))); }

std::optional<QString> ChatNotifier::_userId() const {
    const auto user = ref().read(currentUserProvider);
    return user ? std::optional<QString>(user->id) : std::nullopt;
}

QCoro::Task<MiChatState> ChatNotifier::build(state::Ref ref) {
    QPointer<ChatNotifier> self(this);
    _disposed = false;
    _syncedUpTo.reset();
    auto* client = ref.read(supabaseProvider);
    ref.onDispose([self, client = QPointer<supabase::Client>(client)] {
        if (!self)
            return;
        self->_disposed = true;
        self->_pollTimer.reset();
        self->_rejoinTimer.reset();
        QPointer<supabase::Channel> channel = self->_channel;
        self->_channel = nullptr;
        if (channel && client)
            client->removeChannel(channel);
    });

    const auto coupleId = co_await state::watchFuture(ref, &coupleIdProvider);
    if (!self || !ref.mounted())
        co_return MiChatState{};
    if (!coupleId)
        co_return MiChatState{};

    _coupleId = coupleId;
    _subscribe(*coupleId);
    _startPolling();

    const auto user = ref.read(currentUserProvider);
    auto repo = ref.read(chatRepositoryProvider);
    const auto page = co_await repo->fetchPage();
    std::optional<MiInstant> readAt;
    if (user)
        readAt = co_await repo->partnerReadAt(*coupleId, user->id);

    // Everything up to the page's newest message has been fetched: the
    // catch-up looks back from there until its own first complete run.
    if (ref.mounted() && !page.isEmpty())
        _syncedUpTo = page.first()->createdAt;

    MiChatState first;
    first.messages = page;
    first.hasMore = page.size() >= MiChatRepository::kPageSize;
    first.partnerReadAt = readAt;
    co_return first;
}

QCoro::Task<> ChatNotifier::loadMore() {
    QPointer<ChatNotifier> self(this);
    const auto* current = _current();
    if (!current || current->loadingMore || !current->hasMore || current->messages.isEmpty())
        co_return;
    const MiChatState before = *current;
    _write(before.copyWith(std::nullopt, true));
    auto repo = _repo();
    try {
        const auto page = co_await repo->fetchPage(before.messages.last()->createdAt);
        if (!self)
            co_return;
        const MiChatState now = _current() ? *_current() : before;
        auto messages = now.messages;
        messages.append(page);
        _write(now.copyWith(messages, false, page.size() >= MiChatRepository::kPageSize));
    } catch (...) {
        if (!self)
            co_return;
        const MiChatState now = _current() ? *_current() : before;
        _write(now.copyWith(std::nullopt, false));
    }
}

void ChatNotifier::_mergeAll(const QList<MiMessagePtr>& incoming) {
    const auto* current = _current();
    if (!current || incoming.isEmpty())
        return;
    _write(current->copyWith(merge(current->messages, incoming)));
}

QCoro::Task<> ChatNotifier::_touch(std::optional<QString> messageId) {
    QPointer<ChatNotifier> self(this);
    if (!messageId || _disposed)
        co_return;
    auto repo = _repo();
    const auto message = co_await repo->fetchOne(*messageId);
    if (!self || !message || _disposed)
        co_return;
    _mergeAll({message});
}

void ChatNotifier::_subscribe(const QString& coupleId) {
    auto* client = ref().read(supabaseProvider);
    if (_channel) {
        QPointer<supabase::Channel> old = _channel;
        _channel = nullptr;
        client->removeChannel(old);
    }
    QPointer<ChatNotifier> self(this);
    const QString filter = QStringLiteral("couple_id=eq.") + coupleId;
    auto* channel = client->channel(QStringLiteral("chat:") + coupleId);
    channel
        ->onPostgresChanges(QStringLiteral("INSERT"), kPublic, QStringLiteral("messages"), filter,
                            [self](const supabase::PostgresChange& change) {
                                if (self)
                                    self->_touch(textField(change.record, "id"));
                            })
        .onPostgresChanges(QStringLiteral("UPDATE"), kPublic, QStringLiteral("messages"), filter,
                           [self](const supabase::PostgresChange& change) {
                               if (self)
                                   self->_touch(textField(change.record, "id"));
                           })
        .onPostgresChanges(QStringLiteral("DELETE"), kPublic, QStringLiteral("messages"), filter,
                           [self](const supabase::PostgresChange& change) {
                               if (self)
                                   self->_drop(textField(change.oldRecord, "id"));
                           })
        .onPostgresChanges(QStringLiteral("*"), kPublic, QStringLiteral("message_reactions"), filter,
                           [self](const supabase::PostgresChange& change) {
                               if (!self)
                                   return;
                               auto id = textField(change.record, "message_id");
                               if (!id)
                                   id = textField(change.oldRecord, "message_id");
                               self->_touch(id);
                           })
        .onPostgresChanges(QStringLiteral("*"), kPublic, QStringLiteral("message_reads"), filter,
                           [self](const supabase::PostgresChange&) {
                               if (self)
                                   self->_refreshRead();
                           });
    // A report from a channel that has been replaced says nothing about the
    // live one; acting on it would rejoin every 3 seconds forever.
    QPointer<supabase::Channel> mine(channel);
    channel->subscribe([self, mine](supabase::Channel::Status status, const QString&) {
        if (!self || status == supabase::Channel::Status::Subscribed)
            return;
        if (mine && self->_channel != mine)
            return;
        if (!mine && self->_channel)
            return;
        self->_scheduleRejoin();
    });
    _channel = channel;
}

void ChatNotifier::_scheduleRejoin() {
    if (_disposed)
        return;
    if (_rejoinTimer && _rejoinTimer->isActive())
        return;
    _rejoinTimer = std::make_unique<QTimer>();
    _rejoinTimer->setSingleShot(true);
    QPointer<ChatNotifier> self(this);
    connect(_rejoinTimer.get(), &QTimer::timeout, this, [self] {
        if (self && !self->_disposed && self->_coupleId)
            self->_subscribe(*self->_coupleId);
    });
    _rejoinTimer->start(kRejoinDelayMs);
}

void ChatNotifier::_startPolling() {
    _pollTimer = std::make_unique<QTimer>();
    connect(_pollTimer.get(), &QTimer::timeout, this, [this] { _catchUp(); });
    _pollTimer->start(kCatchUpIntervalMs);
}

QCoro::Task<> ChatNotifier::_catchUp() {
    QPointer<ChatNotifier> self(this);
    const auto* current = _current();
    if (_disposed || !current || current->messages.isEmpty())
        co_return;
    std::optional<MiInstant> newest;
    for (const auto& m : current->messages)
        if (m->sendState == MiSendState::sent && (!newest || m->createdAt > *newest))
            newest = m->createdAt;
    if (!newest)
        co_return;
    // Look back from what the last complete run fetched, not only from the
    // newest message: a push that arrives after the channel came back would
    // otherwise hide the messages sent while it was down. A full page means
    // more may lie between, so page backwards until a short page.
    const MiInstant from = _syncedUpTo && *_syncedUpTo < *newest ? *_syncedUpTo : *newest;
    const auto since = MiInstant::fromMicros(from.micros() - kCatchUpLookBackMicros);
    std::optional<MiInstant> before;
    std::optional<MiInstant> reached;
    try {
        for (int page = 0; page < kCatchUpMaxPages; ++page) {
            auto repo = _repo();
            const auto rows = co_await repo->fetchSince(since, before);
            if (!self || _disposed)
                co_return;
            if (!reached)
                reached = rows.isEmpty() ? *newest : std::max(*newest, rows.first()->createdAt);
            _mergeAll(rows);
            if (rows.size() < MiChatRepository::kPageSize) {
                _syncedUpTo = reached;
                co_return;
            }
            before = rows.last()->createdAt;
        }
    } catch (...) { // the next run tries again from the same point
    }
}

void ChatNotifier::_drop(const std::optional<QString>& messageId) {
    const auto* current = _current();
    if (!messageId || !current)
        return;
    QList<MiMessagePtr> kept;
    kept.reserve(current->messages.size());
    for (const auto& m : current->messages)
        if (m->id != *messageId)
            kept.append(m);
    _write(current->copyWith(kept));
}

QCoro::Task<> ChatNotifier::_refreshRead() {
    QPointer<ChatNotifier> self(this);
    const auto userId = _userId();
    if (!_coupleId || !userId || _disposed)
        co_return;
    auto repo = _repo();
    const auto readAt = co_await repo->partnerReadAt(*_coupleId, *userId);
    if (!self || !readAt || _disposed || !_current())
        co_return;
    _write(_current()->copyWith(std::nullopt, std::nullopt, std::nullopt, readAt));
}

void ChatNotifier::markRead() {
    const auto userId = _userId();
    if (!_coupleId || !userId)
        return;
    _repo()->markRead(MiInstant::now(), *_coupleId, *userId);
    ref().container().notifier(unreadProvider).clear(); // read up to now, here too
}

QCoro::Task<> ChatNotifier::send(QString text, bool withAssistant) {
    const QString trimmed = text.trimmed();
    const auto userId = _userId();
    if (trimmed.isEmpty() || !_coupleId || !userId || !_current())
        co_return;
    auto m = std::make_shared<MiMessage>();
    m->clientId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m->id = kPendingPrefix + *m->clientId;
    m->coupleId = *_coupleId;
    m->senderId = userId;
    m->type = MiMessageType::text;
    m->createdAt = MiInstant::now();
    m->body = trimmed;
    if (withAssistant)
        m->metadata.insert(QStringLiteral("trio"), true);
    m->sendState = MiSendState::sending;
    co_await _sendOptimistic(m, QString(), withAssistant);
}

QCoro::Task<> ChatNotifier::sendSticker(QString stickerId) {
    const auto userId = _userId();
    if (!_coupleId || !userId || !_current())
        co_return;
    auto m = std::make_shared<MiMessage>();
    m->clientId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m->id = kPendingPrefix + *m->clientId;
    m->coupleId = *_coupleId;
    m->senderId = userId;
    m->type = MiMessageType::sticker;
    m->createdAt = MiInstant::now();
    m->metadata.insert(QStringLiteral("sticker"), stickerId);
    m->sendState = MiSendState::sending;
    co_await _sendOptimistic(m, stickerId, false);
}

QCoro::Task<> ChatNotifier::_sendOptimistic(MiMessagePtr optimistic, QString stickerId, bool withAssistant) {
    QPointer<ChatNotifier> self(this);
    const QString clientId = *optimistic->clientId;
    {
        auto messages = _current()->messages;
        messages.prepend(optimistic);
        _write(_current()->copyWith(messages));
    }
    auto repo = _repo();
    std::optional<QString> storedId;
    try {
        if (optimistic->type == MiMessageType::sticker)
            storedId = co_await repo->sendSticker(clientId, optimistic->coupleId, *optimistic->senderId, stickerId);
        else
            storedId = co_await repo->sendText(*optimistic->body, clientId, optimistic->coupleId,
                                               *optimistic->senderId, withAssistant);
    } catch (...) {
        if (!self || !_current())
            co_return;
        // Looked up again by client id: other sends may have moved it.
        auto messages = _current()->messages;
        for (auto& m : messages) {
            if (m->clientId == clientId) {
                auto failed = std::make_shared<MiMessage>(*m);
                failed->sendState = MiSendState::failed;
                m = failed;
            }
        }
        _write(_current()->copyWith(messages));
        co_return;
    }
    if (!self || !storedId)
        co_return;
    co_await _touch(storedId);
    if (self && withAssistant)
        repo->askAssistant(*storedId);
}

QCoro::Task<> ChatNotifier::react(MiMessagePtr message, QString emoji) {
    QPointer<ChatNotifier> self(this);
    const auto userId = _userId();
    if (!userId || !message)
        co_return;
    auto repo = _repo();
    co_await repo->toggleReaction(emoji, message->id, *userId);
    if (!self)
        co_return;
    co_await _touch(message->id);
}

QCoro::Task<> ChatNotifier::remove(MiMessagePtr message) {
    if (!message)
        co_return;
    auto repo = _repo();
    try {
        co_await repo->remove(message->id);
    } catch (...) { // shown when the update comes back, or not at all
    }
}

QCoro::Task<QList<MiMessagePtr>> ChatSearchNotifier::build(state::Ref /*ref*/) { co_return QList<MiMessagePtr>{}; }

QCoro::Task<> ChatSearchNotifier::run(QString query) {
    using Hits = state::AsyncValue<QList<MiMessagePtr>>;
    QPointer<ChatSearchNotifier> self(this);
    if (query.trimmed().isEmpty()) {
        setState(Hits::data({}));
        co_return;
    }
    setState(Hits::loading());
    auto repo = ref().read(chatRepositoryProvider);
    try {
        auto hits = co_await repo->search(query);
        if (self)
            setState(Hits::data(std::move(hits)));
    } catch (...) {
        if (self)
            setState(Hits::error(std::current_exception()));
    }
}

QList<MiMessagePtr> ChatSearchNotifier::clear() {
    setState(state::AsyncValue<QList<MiMessagePtr>>::data({}));
    return {};
}
