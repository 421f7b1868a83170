#include "chat_providers.h"

#include <QCoroSignal>

#include <supabase/client.h>

#include "auth/auth_providers.h"
#include "chat/chat_repository.h"
#include "chat/unsent_store.h"
#include "core/pending_writes.h"
#include "core/supabase.h"
#include "notify/unread.h"
#include "session/session_providers.h"

namespace {
using Value = state::AsyncValue<MiChatState>;
// A caller waiting for a page that is already coming gives up after this.
constexpr std::chrono::seconds kPageWait = MiChatRepository::kPageTimeout + std::chrono::seconds(5);

} // namespace

const state::NotifierProvider<ChatNotifier> chatProvider{"chatProvider"};
const state::NotifierProvider<ChatSearchNotifier> chatSearchProvider{"chatSearchProvider"};

int ChatNotifier::retryDelayMs(int attempt) {
    qint64 delay = kRetryFirstMs;
    for (int i = 0; i < attempt && delay < kRetryMaxMs; ++i)
        delay *= 2;
    return static_cast<int>(std::min<qint64>(delay, kRetryMaxMs));
}

std::shared_ptr<MiChatRepository> ChatNotifier::_repo() const {
    return ref().read(chatRepositoryProvider);
}

const MiChatState* ChatNotifier::_current() const {
    return hasState() ? state().valueOrNull() : nullptr;
}

void ChatNotifier::_write(MiChatState next) {
    setState(Value::data(std::move(next)));
}

std::optional<QString> ChatNotifier::_userId() const {
    const auto user = ref().read(currentUserProvider);
    return user ? std::optional<QString>(user->id) : std::nullopt;
}

QCoro::Task<MiChatState> ChatNotifier::build(state::Ref ref) {
    QPointer<ChatNotifier> self(this);
    disposed_ = false;
    syncedTo_.reset();
    pagedTo_.reset();
    walking_ = false;
    catchingUp_ = false;
    held_.clear();
    pageLoading_ = false;
    retryTimer_.reset();
    retryAttempt_ = 0;
    retrying_ = false;
    coupleId_.reset();
    const int generation = ++generation_;
    auto* client = ref.read(supabaseProvider);
    if (!sync_)
        sync_ = std::make_unique<MiChatLiveSync>(_syncHandlers());
    ref.onDispose([self] {
        if (!self)
            return;
        self->disposed_ = true;
        self->sync_->stop();
        self->retryTimer_.reset();
        QObject::disconnect(self->socketOpened_);
    });

    const auto coupleId = co_await state::watchFuture(ref, &coupleIdProvider);
    if (!self || !ref.mounted())
        co_return MiChatState{};
    const auto user = ref.read(currentUserProvider);
    const auto userId = user ? std::optional<QString>(user->id) : std::nullopt;
    if (!coupleId) {
        if (!userId) // signed out: nothing of the last user stays in memory
            _keepOutbox(std::nullopt, {});
        co_return MiChatState{};
    }

    // Unsent messages of this couple outlive a rebuild (and the app, on this
    // computer); another couple's or another user's go.
    if (outboxCouple_ != coupleId || outboxUser_ != userId)
        _keepOutbox(userId, *coupleId);
    coupleId_ = coupleId;

    // The first page and the partner's read mark are asked for together, and
    // before the live sync starts: opening its socket may wait on the
    // system's proxy settings, which the server's answer need not wait for.
    // Whatever the sync brings before the page is here is dropped, as ever.
    auto repo = ref.read(chatRepositoryProvider);
    auto pageRequest = repo->fetchPage();
    std::optional<QCoro::Task<std::optional<MiInstant>>> readRequest;
    if (user)
        readRequest.emplace(repo->partnerReadAt(*coupleId, user->id));

    sync_->start(client, *coupleId);
    // A socket that opens again means the backend is back: a failed first
    // page need not wait for its pause.
    QObject::disconnect(socketOpened_);
    socketOpened_ = connect(&client->realtime(), &supabase::Realtime::socketOpened, this, [self] {
        if (self && self->retryPending())
            self->_retryFirstPage();
    });

    MiMessagePage page;
    try {
        page = co_await std::move(pageRequest);
    } catch (...) {
        if (self && !disposed_ && generation == generation_)
            _scheduleFirstPageRetry();
        throw;
    }
    std::optional<MiInstant> readAt;
    if (readRequest)
        readAt = co_await std::move(*readRequest);
    if (!self || !ref.mounted())
        co_return MiChatState{};
    co_return _firstState(page, readAt);
}

MiChatState ChatNotifier::_firstState(const MiMessagePage& page, std::optional<MiInstant> readAt) {
    // Everything up to the page's newest row has been fetched: the catch-up
    // goes on from there.
    syncedTo_ = page.first;
    walking_ = false;
    pagedTo_ = page.last;

    MiChatState first;
    first.messages = page.messages;
    if (!outbox_.isEmpty()) {
        QList<MiMessagePtr> stored;
        for (const auto& m : page.messages) {
            if (outbox_.awaitsMedia(*m)) // its copy stands in until the pictures are recorded
                continue;
            if (m->clientId)
                outbox_.confirm(*m->clientId);
            stored.append(m);
        }
        first.messages = miMergeMessages(stored, outbox_.copies());
    }
    if (!resumable_.isEmpty()) {
        QPointer<ChatNotifier> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self)
                self->_resumeKept();
        });
    }
    first.hasMore = page.rows >= MiChatRepository::kPageSize;
    first.partnerReadAt = readAt;
    return first;
}

void ChatNotifier::_scheduleFirstPageRetry() {
    retryTimer_ = std::make_unique<QTimer>();
    retryTimer_->setSingleShot(true);
    QPointer<ChatNotifier> self(this);
    connect(retryTimer_.get(), &QTimer::timeout, this, [self] {
        if (self)
            self->_retryFirstPage();
    });
    retryTimer_->start(retryDelayMs(retryAttempt_++));
}

QCoro::Task<> ChatNotifier::_retryFirstPage() {
    QPointer<ChatNotifier> self(this);
    if (disposed_ || retrying_ || !coupleId_ || _current())
        co_return;
    if (retryTimer_)
        retryTimer_->stop();
    retrying_ = true;
    const int generation = generation_;
    const QString coupleId = *coupleId_;
    const auto userId = _userId();
    auto repo = _repo();
    MiMessagePage page;
    try {
        page = co_await repo->fetchPage();
    } catch (...) {
        if (!self || generation != generation_)
            co_return;
        retrying_ = false;
        if (!disposed_)
            _scheduleFirstPageRetry();
        co_return;
    }
    std::optional<MiInstant> readAt;
    if (userId)
        readAt = co_await repo->partnerReadAt(coupleId, *userId);
    if (!self || generation != generation_)
        co_return;
    retrying_ = false;
    if (disposed_ || _current())
        co_return;
    retryAttempt_ = 0;
    retryTimer_.reset();
    _write(_firstState(page, readAt));
}

QCoro::Task<> ChatNotifier::loadMore() {
    QPointer<ChatNotifier> self(this);
    if (pageLoading_) {
        // A caller that needs the page (a jump to a search hit) waits for
        // the one already coming instead of finding nothing new.
        auto settled = qCoro(this, &ChatNotifier::pageSettled, kPageWait);
        co_await std::move(settled);
        co_return;
    }
    const auto* current = _current();
    if (!current || current->loadingMore || !current->hasMore)
        co_return;
    const std::optional<MiMessageKey> before = pagedTo_ ? pagedTo_ : miOldestStored(current->messages);
    if (!before)
        co_return;
    const MiChatState snapshot = *current;
    const int generation = generation_;
    const quint64 heldBefore = held_.mark();
    pageLoading_ = true;
    _write(snapshot.copyWith(std::nullopt, true));
    auto repo = _repo();
    MiMessagePage page;
    try {
        page = co_await repo->fetchPage(*before);
    } catch (...) {
        if (!self)
            co_return;
        if (generation == generation_) {
            pageLoading_ = false;
            const MiChatState now = _current() ? *_current() : snapshot;
            _write(now.copyWith(std::nullopt, false));
        }
        emit pageSettled();
        co_return;
    }
    if (!self)
        co_return;
    if (generation != generation_) { // rebuilt meanwhile: this page belongs to nothing
        emit pageSettled();
        co_return;
    }
    pageLoading_ = false;
    const MiChatState now = _current() ? *_current() : snapshot;
    const bool more = page.rows >= MiChatRepository::kPageSize;
    if (page.last && (!pagedTo_ || *page.last < *pagedTo_))
        pagedTo_ = page.last;

    QList<MiMessagePtr> messages = now.messages;
    bool ownRows = false;
    for (const auto& m : page.messages)
        if (m->clientId && outbox_.confirm(*m->clientId))
            ownRows = true;
    if (ownRows) // a copy shown out of place (a clock behind) meets its row
        messages = miMergeMessages(messages, page.messages);
    else
        messages.append(page.messages);

    // Changes held back until paging reached their message. One that came
    // before this page was asked for is older than the page's own copy.
    const QList<MiMessagePtr> reached = held_.takeReached(more, pagedTo_, heldBefore);
    if (!reached.isEmpty())
        messages = miMergeMessages(messages, reached);
    _write(now.copyWith(messages, false, more));
    emit pageSettled();
}

void ChatNotifier::_mergeAll(const QList<MiMessagePtr>& incoming) {
    const auto* current = _current();
    if (!current || incoming.isEmpty())
        return;
    QList<MiMessagePtr> now;
    now.reserve(incoming.size());
    for (const auto& m : incoming) {
        // Older than the loaded history: joining the list would make paging
        // continue from it and skip everything in between.
        if (current->hasMore && pagedTo_ && miKeyOf(*m) < *pagedTo_) {
            held_.hold(m);
            continue;
        }
        if (outbox_.awaitsMedia(*m)) // its pictures follow; the send brings the whole row
            continue;
        if (m->clientId)
            outbox_.confirm(*m->clientId);
        now.append(m);
    }
    if (now.isEmpty())
        return;
    _write(current->copyWith(merge(current->messages, now)));
}

QCoro::Task<> ChatNotifier::_touch(std::optional<QString> messageId) {
    QPointer<ChatNotifier> self(this);
    if (!messageId || disposed_)
        co_return;
    auto repo = _repo();
    const auto message = co_await repo->fetchOne(*messageId);
    if (!self || !message || disposed_)
        co_return;
    if (!_current() && retryPending()) // the backend answers again
        _retryFirstPage();
    _mergeAll({message});
}

MiChatLiveSync::Handlers ChatNotifier::_syncHandlers() {
    QPointer<ChatNotifier> self(this);
    return {
        .touched =
            [self](std::optional<QString> id) {
                if (self)
                    self->_touch(std::move(id));
            },
        .dropped =
            [self](const std::optional<QString>& id) {
                if (self)
                    self->_drop(id);
            },
        .readChanged =
            [self] {
                if (self)
                    self->_refreshRead();
            },
        .catchUp =
            [self] {
                if (self)
                    self->_catchUp();
            },
    };
}

void ChatNotifier::_scheduleRejoin() {
    if (sync_ && !disposed_)
        sync_->scheduleRejoin();
}

QCoro::Task<> ChatNotifier::_catchUp() {
    QPointer<ChatNotifier> self(this);
    if (catchingUp_) {
        // Two runs at once would ask for the same pages.
        auto settled = qCoro(this, &ChatNotifier::catchUpSettled, kPageWait);
        co_await std::move(settled);
        if (!self || catchingUp_)
            co_return;
    }
    if (disposed_ || !_current())
        co_return;
    const int generation = generation_;
    catchingUp_ = true;
    try {
        co_await _catchUpRun(generation);
    } catch (...) { // the next run goes on from the last page that came
    }
    if (self && generation == generation_) {
        catchingUp_ = false;
        emit catchUpSettled();
    }
}

// The catch-up keeps one mark, syncedTo_: everything up to it was fetched.
// A run first asks for the newest page since a little before the mark (a
// row whose write ended late may carry an earlier time). When that page
// reaches back to the mark, nothing lies between. Otherwise more came than
// one page holds (a long absence): the run walks forward from the mark,
// page after page, moving it after each, so no request is made twice and
// every message comes once. The walk is bounded per run; the next run goes
// on where it stopped.
QCoro::Task<> ChatNotifier::_catchUpRun(int generation) {
    QPointer<ChatNotifier> self(this);
    const auto stale = [&] { return !self || disposed_ || generation != generation_; };
    const auto* current = _current();
    // Without a mark only an empty history can be walked from its start.
    if (!syncedTo_ && current->hasMore)
        co_return;
    if (!walking_) {
        const auto since = syncedTo_ ? MiInstant::fromMicros(syncedTo_->createdAt.micros() - kCatchUpLookBackMicros)
                                     : MiInstant::fromMicros(0);
        auto repo = _repo();
        const auto newest = co_await repo->fetchSince(since);
        if (stale())
            co_return;
        _mergeAll(newest.messages);
        const bool reachesMark = syncedTo_ && newest.last && !(*syncedTo_ < *newest.last);
        if (newest.rows < MiChatRepository::kPageSize || reachesMark) {
            if (newest.first && (!syncedTo_ || *syncedTo_ < *newest.first))
                syncedTo_ = newest.first;
            co_return;
        }
        walking_ = true;
    }
    for (int page = 0; page < kCatchUpMaxPages; ++page) {
        auto repo = _repo();
        const auto next = co_await repo->fetchAfter(syncedTo_);
        if (stale())
            co_return;
        _mergeAll(next.messages);
        if (next.last && (!syncedTo_ || *syncedTo_ < *next.last))
            syncedTo_ = next.last;
        if (next.rows < MiChatRepository::kPageSize || !next.last) {
            walking_ = false;
            co_return;
        }
    }
}

void ChatNotifier::_drop(const std::optional<QString>& messageId) {
    const auto* current = _current();
    if (!messageId || !current)
        return;
    held_.forget(*messageId); // a row that is gone must not come back with paging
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
    if (!coupleId_ || !userId || disposed_)
        co_return;
    auto repo = _repo();
    const auto readAt = co_await repo->partnerReadAt(*coupleId_, *userId);
    if (!self || !readAt || disposed_ || !_current())
        co_return;
    _write(_current()->copyWith(std::nullopt, std::nullopt, std::nullopt, readAt));
}

void ChatNotifier::markRead() {
    const auto userId = _userId();
    if (!coupleId_ || !userId)
        return;
    _repo()->markRead(MiInstant::now(), *coupleId_, *userId);
    ref().container().notifier(unreadProvider).clear(); // read up to now, here too
}

std::optional<QString> ChatNotifier::sendRefusal() const {
    if (!_userId())
        return QStringLiteral("로그인이 풀려 보내지 못했어요. 다시 로그인한 뒤 보내 주세요.");
    if (!coupleId_)
        return QStringLiteral("아직 연결된 상대가 없어 보낼 수 없어요.");
    if (!_current())
        return QStringLiteral("대화를 불러오는 중이라 아직 보낼 수 없어요.");
    return std::nullopt;
}

QCoro::Task<> ChatNotifier::send(QString text, bool withAssistant) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || sendRefusal())
        co_return;
    co_await _deliver(outbox_.addText(*coupleId_, *_userId(), trimmed, withAssistant, MiInstant::now()), false);
}

QCoro::Task<> ChatNotifier::sendSticker(QString stickerId) {
    if (sendRefusal())
        co_return;
    co_await _deliver(outbox_.addSticker(*coupleId_, *_userId(), stickerId, MiInstant::now()), false);
}

QCoro::Task<> ChatNotifier::resend(MiMessagePtr message) {
    if (!message || !message->clientId || sendRefusal())
        co_return;
    auto copy = outbox_.retry(*message->clientId);
    if (!copy)
        co_return;
    co_await _deliver(std::move(copy), true);
}

QCoro::Task<std::optional<QString>> ChatNotifier::discard(MiMessagePtr message) {
    if (!message || !message->clientId)
        co_return std::nullopt;
    const QString clientId = *message->clientId;
    const auto* entry = outbox_.find(clientId);
    if (!entry || entry->copy->sendState != MiSendState::failed)
        co_return std::nullopt;
    // A photo message's row is written only after its files; a file stored
    // or a row recorded means the server holds part of it.
    const bool reached = entry->storedId || std::any_of(entry->photos.cbegin(), entry->photos.cend(),
                                                        [](const MiOutbox::Photo& p) { return p.uploaded; });
    if (reached)
        co_return co_await _withdraw(clientId);
    if (outbox_.discard(clientId))
        _showCopy(clientId, nullptr);
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> ChatNotifier::_withdraw(QString clientId) {
    QPointer<ChatNotifier> self(this);
    const auto* entry = outbox_.find(clientId);
    if (!entry)
        co_return std::nullopt;
    std::optional<QString> id = entry->storedId;
    QStringList paths;
    for (const auto& photo : entry->photos)
        paths.append(photo.path);
    auto repo = _repo();
    std::optional<MiPendingWrites::Hold> inFlight;
    inFlight.emplace(ref().read(pendingWritesProvider)->hold());
    try {
        if (!id) {
            const auto row = co_await repo->fetchByClientId(clientId);
            if (!self)
                co_return std::nullopt;
            if (row)
                id = row->id;
        }
        // The row first: once it is marked deleted nobody is shown an empty photo.
        if (id)
            co_await repo->remove(*id);
        for (const auto& path : paths) {
            if (!self)
                co_return std::nullopt;
            co_await repo->removePhoto(path);
        }
    } catch (...) {
        co_return QStringLiteral("보내다 만 사진을 서버에서 지우지 못했어요. 연결을 확인한 뒤 다시 삭제해 주세요.");
    }
    if (!self)
        co_return std::nullopt;
    if (outbox_.discard(clientId))
        _showCopy(clientId, nullptr);
    co_return std::nullopt;
}

void ChatNotifier::_keepOutbox(const std::optional<QString>& userId, const QString& coupleId) {
    outbox_.setOnChange({});
    outbox_.clear();
    resumable_.clear();
    outboxUser_ = userId;
    outboxCouple_ = coupleId.isEmpty() ? std::nullopt : std::optional<QString>(coupleId);
    if (!userId)
        return;
    auto store = ref().read(unsentStoreProvider);
    for (auto& entry : store->loadOutbox(*userId, coupleId)) {
        if (entry.copy->sendState == MiSendState::sending)
            resumable_.append(*entry.copy->clientId);
        outbox_.restore(std::move(entry));
    }
    QPointer<ChatNotifier> self(this);
    outbox_.setOnChange([self, store, owner = *userId] {
        // Signed out meanwhile: what was kept is gone and stays gone.
        if (self && self->_userId() == owner)
            store->saveOutbox(owner, self->outbox_);
    });
}

void ChatNotifier::_resumeKept() {
    if (disposed_ || !_current() || sendRefusal())
        return;
    const QStringList ids = std::exchange(resumable_, {});
    for (const auto& clientId : ids) {
        const auto* entry = outbox_.find(clientId);
        if (entry && entry->copy->sendState == MiSendState::sending)
            _deliver(entry->copy, true);
    }
}

void ChatNotifier::_showCopy(const QString& clientId, const MiMessagePtr& copy) {
    if (const auto* current = _current())
        _write(current->copyWith(miReplaceCopy(current->messages, clientId, copy)));
}

QCoro::Task<> ChatNotifier::_deliver(MiMessagePtr copy, bool again) {
    QPointer<ChatNotifier> self(this);
    const QString clientId = *copy->clientId;
    const auto* entry = outbox_.find(clientId);
    const QString stickerId = entry ? entry->stickerId : QString();
    const bool withAssistant = entry && entry->withAssistant;
    if (again) {
        _showCopy(clientId, copy);
    } else if (const auto* current = _current()) {
        auto messages = current->messages;
        messages.prepend(copy);
        _write(current->copyWith(messages));
    }
    auto repo = _repo();
    // Quitting waits for the message to reach the server.
    std::optional<MiPendingWrites::Hold> inFlight;
    inFlight.emplace(ref().read(pendingWritesProvider)->hold());
    std::optional<QString> storedId;
    try {
        if (again && copy->type != MiMessageType::image) {
            // The first insert may have landed and only its reply been lost.
            const auto stored = co_await repo->fetchByClientId(clientId);
            if (!self)
                co_return;
            if (stored) {
                _mergeAll({stored});
                if (withAssistant) // never asked: the first reply was lost
                    repo->askAssistant(stored->id);
                co_return;
            }
        }
        if (copy->type == MiMessageType::image)
            storedId = co_await _sendPhotos(copy, again);
        else if (copy->type == MiMessageType::sticker)
            storedId = co_await repo->sendSticker(clientId, copy->coupleId, *copy->senderId, stickerId);
        else
            storedId = co_await repo->sendText(*copy->body, clientId, copy->coupleId, *copy->senderId, withAssistant);
    } catch (...) {
        // Only a copy still sending fails: the live insert may already have
        // brought the stored row, and that message was delivered.
        if (!self)
            co_return;
        if (auto failed = outbox_.fail(clientId))
            _showCopy(clientId, failed);
        co_return;
    }
    inFlight.reset();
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

QCoro::Task<QList<MiMessagePtr>> ChatSearchNotifier::build(state::Ref /*ref*/) {
    co_return QList<MiMessagePtr>{};
}

QCoro::Task<> ChatSearchNotifier::run(QString query) {
    using Hits = state::AsyncValue<QList<MiMessagePtr>>;
    QPointer<ChatSearchNotifier> self(this);
    const quint64 run = ++latest_;
    if (query.trimmed().isEmpty()) {
        setState(Hits::data({}));
        co_return;
    }
    setState(Hits::loading());
    auto repo = ref().read(chatRepositoryProvider);
    try {
        auto hits = co_await repo->search(query);
        if (self && self->latest_ == run)
            setState(Hits::data(std::move(hits)));
    } catch (...) {
        if (self && self->latest_ == run)
            setState(Hits::error(std::current_exception()));
    }
}

QList<MiMessagePtr> ChatSearchNotifier::clear() {
    ++latest_;
    setState(state::AsyncValue<QList<MiMessagePtr>>::data({}));
    return {};
}
