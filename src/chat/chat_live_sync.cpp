/*
 * Keeps a realtime channel subscribed for one couple and reports changes only as ids through the
 * Handlers callbacks. start subscribes to filtered changes on the message, reaction and read
 * tables and starts a repeating catch-up timer. A status other than Subscribed from the channel
 * still held arms a single-shot rejoin, which builds a new channel. stop sets stopped_ and drops
 * both timers and the channel.
 */
#include "chat_live_sync.h"

#include <QJsonObject>

#include <supabase/client.h>

namespace {
const QString kPublic = QStringLiteral("public");

// Returns nullopt when the key is absent or holds a non-string value.
std::optional<QString> textField(const QJsonObject& row, const char* key) {
    const auto v = row.value(QLatin1String(key));
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}
} // namespace

MiChatLiveSync::MiChatLiveSync(Handlers handlers, QObject* parent) : QObject(parent), handlers_(std::move(handlers)) {}

void MiChatLiveSync::start(supabase::Client* client, const QString& coupleId) {
    // The old channel is removed while client_ still points at the client that made it.
    _removeChannel();
    client_ = client;
    stopped_ = false;
    coupleId_ = coupleId;
    _subscribe(coupleId);
    // Replacing the pointer destroys any earlier timer, so calling start again does not stack
    // catch-up timers.
    pollTimer_ = std::make_unique<QTimer>();
    connect(pollTimer_.get(), &QTimer::timeout, this, [this] { handlers_.catchUp(); });
    pollTimer_->start(kCatchUpIntervalMs);
}

void MiChatLiveSync::stop() {
    stopped_ = true;
    pollTimer_.reset();
    rejoinTimer_.reset();
    _removeChannel();
}

void MiChatLiveSync::_removeChannel() {
    QPointer<supabase::Channel> channel = channel_;
    // channel_ is cleared first, so hasChannel is false afterwards even when no client is left to
    // remove the channel.
    channel_ = nullptr;
    if (channel && client_)
        client_->removeChannel(channel);
}

void MiChatLiveSync::_subscribe(const QString& coupleId) {
    if (!client_)
        return;
    _removeChannel();
    QPointer<MiChatLiveSync> self(this);
    // For couple "abc" this gives the filter "couple_id=eq.abc" and the channel name "chat:abc".
    const QString filter = QStringLiteral("couple_id=eq.") + coupleId;
    auto* channel = client_->channel(QStringLiteral("chat:") + coupleId);
    auto touched = [self](const supabase::PostgresChange& change) {
        if (self)
            self->handlers_.touched(textField(change.record, "id"));
    };
    channel->onPostgresChanges(QStringLiteral("INSERT"), kPublic, QStringLiteral("messages"), filter, touched)
        .onPostgresChanges(QStringLiteral("UPDATE"), kPublic, QStringLiteral("messages"), filter, touched)
        .onPostgresChanges(QStringLiteral("DELETE"), kPublic, QStringLiteral("messages"), filter,
                           [self](const supabase::PostgresChange& change) {
                               if (self)
                                   self->handlers_.dropped(textField(change.oldRecord, "id"));
                           })
        .onPostgresChanges(QStringLiteral("*"), kPublic, QStringLiteral("message_reactions"), filter,
                           [self](const supabase::PostgresChange& change) {
                               if (!self)
                                   return;
                               // A deleted reaction has no new record, so its message id comes
                               // from the old one.
                               auto id = textField(change.record, "message_id");
                               if (!id)
                                   id = textField(change.oldRecord, "message_id");
                               self->handlers_.touched(id);
                           })
        .onPostgresChanges(QStringLiteral("*"), kPublic, QStringLiteral("message_reads"), filter,
                           [self](const supabase::PostgresChange&) {
                               if (self)
                                   self->handlers_.readChanged();
                           });
    // A report from a channel that has been replaced says nothing about the
    // live one; acting on it would rejoin every 3 seconds forever.
    QPointer<supabase::Channel> mine(channel);
    channel->subscribe([self, mine](supabase::Channel::Status status, const QString&) {
        if (!self || status == supabase::Channel::Status::Subscribed)
            return;
        // When this channel has been destroyed and no other is held, the failure still schedules a
        // rejoin.
        if (mine && self->channel_ != mine)
            return;
        if (!mine && self->channel_)
            return;
        self->scheduleRejoin();
    });
    // Assigned only after subscribe: a failure reported before this point finds channel_ different
    // from mine and is ignored.
    channel_ = channel;
}

void MiChatLiveSync::scheduleRejoin() {
    if (stopped_)
        return;
    // An armed timer means a join is already due; further failures neither push it back nor add
    // another.
    if (rejoinTimer_ && rejoinTimer_->isActive())
        return;
    rejoinTimer_ = std::make_unique<QTimer>();
    rejoinTimer_->setSingleShot(true);
    connect(rejoinTimer_.get(), &QTimer::timeout, this, [this] {
        // A rejoin needs the couple given to start.
        if (!stopped_ && coupleId_)
            _subscribe(*coupleId_);
    });
    rejoinTimer_->start(kRejoinDelayMs);
}
