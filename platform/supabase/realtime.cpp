#include "realtime.h"

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QUrlQuery>
#include <QWebSocket>

Q_LOGGING_CATEGORY(lcRealtime, "mireo.supabase.realtime")

namespace supabase {

namespace {
const QString kJoin = QStringLiteral("phx_join");
const QString kLeave = QStringLiteral("phx_leave");
const QString kReply = QStringLiteral("phx_reply");
const QString kError = QStringLiteral("phx_error");
const QString kClose = QStringLiteral("phx_close");
const QString kChanges = QStringLiteral("postgres_changes");

QString refText(const QJsonValue& ref) {
    if (ref.isString())
        return ref.toString();
    if (ref.isDouble())
        return QString::number(ref.toInteger());
    return {};
}

bool sameBinding(const QJsonObject& client, const QJsonObject& server) {
    for (const auto* key : {"event", "schema", "table", "filter"}) {
        const auto name = QLatin1String(key);
        // Current realtime-js treats an absent key and null alike.
        const auto a = client.value(name).toString();
        const auto b = server.value(name).toString();
        if (a != b)
            return false;
    }
    return true;
}
} // namespace

// ---------------------------------------------------------------- Channel

Channel::Channel(Realtime* realtime, QString topic) : QObject(realtime), realtime_(realtime), topic_(std::move(topic)) {
    joinTimer_.setSingleShot(true);
    joinTimer_.setInterval(realtime->options().timeout);
    connect(&joinTimer_, &QTimer::timeout, this, [this] {
        if (state_ != State::Joining)
            return;
        if (realtime_->isConnected() && !joinRef_.isEmpty())
            realtime_->_push(topic_, kLeave, {}, joinRef_);
        _fail(Status::TimedOut, QStringLiteral("join timed out"));
    });
    rejoinTimer_.setSingleShot(true);
    connect(&rejoinTimer_, &QTimer::timeout, this, [this] {
        // A rejoin needs the socket; when it reopens, errored channels rejoin at once.
        if (state_ == State::Errored && realtime_->isConnected())
            _sendJoin();
    });
}

Channel& Channel::onPostgresChanges(QString event, QString schema, const QString& table, const QString& filter,
                                    ChangeCallback callback) {
    QJsonObject binding{{QStringLiteral("event"), event}, {QStringLiteral("schema"), schema}};
    if (!table.isEmpty())
        binding.insert(QStringLiteral("table"), table);
    if (!filter.isEmpty())
        binding.insert(QStringLiteral("filter"), filter);
    for (const auto& existing : bindings_) {
        if (existing.filter == binding) {
            qCWarning(lcRealtime) << "duplicate postgres_changes binding dropped" << topic_;
            return *this;
        }
    }
    bindings_.append({binding, std::move(callback), std::nullopt});
    return *this;
}

void Channel::subscribe(StatusCallback callback) {
    if (subscribed_)
        return;
    subscribed_ = true;
    statusCallback_ = std::move(callback);
    state_ = State::Joining;
    joinRef_.clear();
    // The join timer runs from subscribe(), even while the socket is still opening.
    joinTimer_.start();
    realtime_->_ensureConnected();
    if (realtime_->isConnected())
        _sendJoin();
}

void Channel::_sendJoin() {
    rejoinTimer_.stop();
    state_ = State::Joining;
    joinRef_.clear();
    ++joinAttempt_;
    if (!realtime_->tokenSource_) {
        _pushJoin();
        return;
    }
    // A join with an expired token is refused; the token is renewed first.
    joinTimer_.start();
    _joinWithFreshToken(joinAttempt_);
}

QCoro::Task<> Channel::_joinWithFreshToken(quint64 attempt) {
    QPointer<Channel> self(this);
    std::optional<QString> token;
    try {
        // Kept out of the co_await expression: GCC 12 may destroy its temporaries twice.
        auto pending = realtime_->tokenSource_();
        token = co_await std::move(pending);
    } catch (...) { // joins with the token it has
    }
    if (!self || attempt != joinAttempt_ || !subscribed_ || state_ != State::Joining || !realtime_->isConnected())
        co_return;
    if (token)
        realtime_->setAuth(*token);
    _pushJoin();
}

void Channel::_pushJoin() {
    QJsonArray changes;
    for (auto& binding : bindings_) {
        binding.serverId.reset();
        changes.append(binding.filter);
    }
    const QJsonObject payload{
        {QStringLiteral("config"),
         QJsonObject{
             {QStringLiteral("broadcast"),
              QJsonObject{{QStringLiteral("ack"), false}, {QStringLiteral("self"), false}}},
             {QStringLiteral("presence"),
              QJsonObject{{QStringLiteral("key"), QString()}, {QStringLiteral("enabled"), false}}},
             {QStringLiteral("postgres_changes"), changes},
             {QStringLiteral("private"), false},
         }},
        {QStringLiteral("access_token"), realtime_->token()},
    };
    state_ = State::Joining;
    joinRef_ = realtime_->_makeRef();
    realtime_->_push(topic_, kJoin, payload, joinRef_); // sent with ref == join_ref
    joinTimer_.start();
}

void Channel::_handleReply(const QString& ref, const QJsonObject& payload) {
    if (ref.isEmpty() || ref != joinRef_ || state_ != State::Joining)
        return;
    joinTimer_.stop();
    const auto response = payload.value(QStringLiteral("response")).toObject();
    if (payload.value(QStringLiteral("status")).toString() != QStringLiteral("ok")) {
        QStringList reasons;
        for (const auto& value : response)
            reasons.append(value.toString());
        _fail(Status::ChannelError, reasons.join(QStringLiteral(", ")));
        return;
    }
    if (response.contains(kChanges)) {
        const auto server = response.value(kChanges).toArray();
        bool matches = server.size() == bindings_.size();
        for (qsizetype i = 0; matches && i < bindings_.size(); ++i) {
            const auto entry = server.at(i).toObject();
            matches = sameBinding(bindings_[i].filter, entry) && entry.value(QStringLiteral("id")).isDouble();
            if (matches)
                bindings_[i].serverId = entry.value(QStringLiteral("id")).toInteger();
        }
        if (!matches) {
            QPointer<Channel> self(this);
            _report(Status::ChannelError,
                    QStringLiteral("mismatch between server and client bindings for postgres changes"));
            if (self)
                realtime_->removeChannel(this);
            return;
        }
    }
    state_ = State::Joined;
    rejoinTries_ = 0;
    _report(Status::Subscribed);
}

void Channel::_handleMessage(const QString& event, const QJsonObject& payload, const QJsonValue& ref) {
    if (event == kChanges) {
        if (state_ != State::Joined)
            return;
        const auto ids = payload.value(QStringLiteral("ids")).toArray();
        const auto data = payload.value(QStringLiteral("data")).toObject();
        PostgresChange change;
        change.schema = data.value(QStringLiteral("schema")).toString();
        change.table = data.value(QStringLiteral("table")).toString();
        change.eventType = data.value(QStringLiteral("type")).toString();
        change.commitTimestamp = data.value(QStringLiteral("commit_timestamp")).toString();
        change.record = data.value(QStringLiteral("record")).toObject();
        change.oldRecord = data.value(QStringLiteral("old_record")).toObject();
        QPointer<Channel> self(this);
        const auto bindings = bindings_; // a callback may remove the channel
        for (const auto& binding : bindings) {
            if (!self || state_ != State::Joined)
                return;
            if (!binding.serverId)
                continue;
            bool listed = false;
            for (const auto& id : ids)
                listed = listed || (id.isDouble() && id.toInteger() == *binding.serverId);
            const auto wanted = binding.filter.value(QStringLiteral("event")).toString();
            if (listed &&
                (wanted == QStringLiteral("*") || wanted.compare(change.eventType, Qt::CaseInsensitive) == 0) &&
                binding.callback)
                binding.callback(change);
        }
        return;
    }
    if (event == kError) {
        if (state_ == State::Joined || state_ == State::Joining)
            _fail(Status::ChannelError, QStringLiteral("channel error"));
        return;
    }
    if (event == kClose) {
        // A close for an older join (a replaced or left one) is not ours.
        const auto closeRef = refText(ref);
        if (!closeRef.isEmpty() && closeRef != joinRef_)
            return;
        state_ = State::Closed; // the server ended it: no leave to send
        realtime_->removeChannel(this);
    }
}

void Channel::_fail(Status status, const QString& error) {
    joinTimer_.stop();
    state_ = State::Errored;
    joinRef_.clear();
    QPointer<Channel> self(this);
    _report(status, error);
    if (self)
        _scheduleRejoin();
}

void Channel::_scheduleRejoin() {
    if (!subscribed_ || state_ != State::Errored)
        return;
    rejoinTimer_.start(realtime_->_retryDelay(rejoinTries_++));
}

void Channel::_report(Status status, const QString& error) {
    if (statusCallback_)
        statusCallback_(status, error);
}

// ---------------------------------------------------------------- Realtime

Realtime::Realtime(QUrl endpoint, QString key, RealtimeOptions options, QObject* parent)
    : QObject(parent), endpoint_(std::move(endpoint)), key_(std::move(key)), options_(std::move(options)) {
    heartbeatTimer_.setInterval(options_.heartbeatInterval);
    connect(&heartbeatTimer_, &QTimer::timeout, this, &Realtime::_onHeartbeatTick);
    reconnectTimer_.setSingleShot(true);
    connect(&reconnectTimer_, &QTimer::timeout, this, [this] {
        if (wanted_ && !open_ && !connecting_)
            _open();
    });
    idleTimer_.setSingleShot(true);
    idleTimer_.setInterval(options_.heartbeatInterval * 2);
    connect(&idleTimer_, &QTimer::timeout, this, [this] {
        if (channels().isEmpty())
            disconnectSocket();
    });
}

Realtime::~Realtime() {
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
    }
}

std::chrono::milliseconds Realtime::_retryDelay(int tries) const {
    if (options_.retryDelays.isEmpty())
        return std::chrono::milliseconds(1000);
    return options_.retryDelays.at(std::min<qsizetype>(tries, options_.retryDelays.size() - 1));
}

Channel* Realtime::channel(const QString& name) {
    auto* channel = new Channel(this, QStringLiteral("realtime:") + name);
    channels_.append(channel);
    return channel;
}

QList<Channel*> Realtime::channels() const {
    QList<Channel*> list;
    for (const auto& channel : channels_) {
        if (channel)
            list.append(channel);
    }
    return list;
}

void Realtime::removeChannel(Channel* channel) {
    if (!channel || !channels_.contains(channel))
        return;
    channels_.removeAll(channel);
    channels_.removeAll(nullptr);
    if (open_ && !channel->joinRef_.isEmpty() &&
        (channel->state_ == Channel::State::Joined || channel->state_ == Channel::State::Joining))
        _push(channel->topic_, kLeave, {}, channel->joinRef_);
    channel->joinTimer_.stop();
    channel->rejoinTimer_.stop();
    channel->subscribed_ = false;
    channel->state_ = Channel::State::Closed;
    channel->_report(Channel::Status::Closed);
    channel->statusCallback_ = {};
    channel->deleteLater();
    if (channels().isEmpty())
        idleTimer_.start();
}

void Realtime::removeAllChannels() {
    for (auto* channel : channels())
        removeChannel(channel);
}

void Realtime::setAuth(QString accessToken) {
    if (accessToken == token_)
        return;
    token_ = std::move(accessToken);
    if (!open_)
        return;
    const QJsonObject payload{{QStringLiteral("access_token"), token()}};
    for (auto* channel : channels()) {
        if (channel->state_ == Channel::State::Joined)
            _push(channel->topic_, QStringLiteral("access_token"), payload, channel->joinRef_);
    }
}

void Realtime::_ensureConnected() {
    idleTimer_.stop();
    wanted_ = true;
    if (!open_ && !connecting_ && !reconnectTimer_.isActive())
        _open();
}

void Realtime::_open() {
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
        socket_->deleteLater();
    }
    socket_ = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    connect(socket_, &QWebSocket::connected, this, &Realtime::_onOpened);
    connect(socket_, &QWebSocket::disconnected, this, &Realtime::_onClosed);
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    constexpr auto failed = &QWebSocket::errorOccurred;
#else
    constexpr auto failed = qOverload<QAbstractSocket::SocketError>(&QWebSocket::error);
#endif
    connect(socket_, failed, this, [this](QAbstractSocket::SocketError) {
        if (socket_ && socket_->state() == QAbstractSocket::UnconnectedState)
            _onClosed();
    });
    connect(socket_, &QWebSocket::textMessageReceived, this, &Realtime::_onText);
    QUrl url = endpoint_;
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("apikey"), QString::fromLatin1(QUrl::toPercentEncoding(key_)));
    query.addQueryItem(QStringLiteral("vsn"), QStringLiteral("1.0.0"));
    url.setQuery(query);
    connecting_ = true;
    socket_->open(url);
}

void Realtime::_onOpened() {
    connecting_ = false;
    open_ = true;
    reconnectTries_ = 0;
    pendingHeartbeat_.clear();
    heartbeatTimer_.start();
    emit socketOpened();
    for (auto* channel : channels()) {
        const bool unsent = channel->state_ == Channel::State::Joining && channel->joinRef_.isEmpty();
        if (open_ && (unsent || channel->state_ == Channel::State::Errored))
            channel->_sendJoin();
    }
}

void Realtime::_onClosed() {
    if (!open_ && !connecting_)
        return;
    open_ = false;
    connecting_ = false;
    heartbeatTimer_.stop();
    pendingHeartbeat_.clear();
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
        socket_->deleteLater();
        socket_ = nullptr;
    }
    for (auto* channel : channels()) {
        if (channel->state_ == Channel::State::Joined || channel->state_ == Channel::State::Joining)
            channel->_fail(Channel::Status::ChannelError, QStringLiteral("socket closed"));
    }
    emit socketClosed();
    if (wanted_)
        _scheduleReconnect();
}

void Realtime::_scheduleReconnect() {
    if (reconnectTimer_.isActive())
        return;
    reconnectTimer_.start(_retryDelay(reconnectTries_++));
}

void Realtime::disconnectSocket() {
    wanted_ = false;
    reconnectTimer_.stop();
    _onClosed();
}

void Realtime::_onHeartbeatTick() {
    if (!open_)
        return;
    if (!pendingHeartbeat_.isEmpty()) {
        qCWarning(lcRealtime) << "heartbeat timeout; reconnecting";
        _onClosed();
        return;
    }
    pendingHeartbeat_ = _push(QStringLiteral("phoenix"), QStringLiteral("heartbeat"), {});
}

QString Realtime::_push(const QString& topic, const QString& event, const QJsonObject& payload,
                        const QString& joinRef) {
    // A join is answered under its own ref, which is also the channel's join ref.
    auto ref = event == kJoin ? joinRef : _makeRef();
    if (!open_ || !socket_)
        return ref;
    QJsonObject frame{{QStringLiteral("topic"), topic},
                      {QStringLiteral("event"), event},
                      {QStringLiteral("payload"), payload},
                      {QStringLiteral("ref"), ref}};
    frame.insert(QStringLiteral("join_ref"), joinRef.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(joinRef));
    socket_->sendTextMessage(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
    return ref;
}

void Realtime::_onText(const QString& text) {
    const auto doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isObject()) {
        qCWarning(lcRealtime) << "ignoring a frame that is not a JSON object";
        return;
    }
    const auto frame = doc.object();
    const auto topic = frame.value(QStringLiteral("topic")).toString();
    const auto event = frame.value(QStringLiteral("event")).toString();
    const auto payload = frame.value(QStringLiteral("payload")).toObject();
    const auto ref = frame.value(QStringLiteral("ref"));
    if (topic == QStringLiteral("phoenix")) {
        if (event == kReply && refText(ref) == pendingHeartbeat_)
            pendingHeartbeat_.clear();
        return;
    }
    for (auto* channel : channels()) {
        if (channel->topic_ != topic)
            continue;
        if (event == kReply)
            channel->_handleReply(refText(ref), payload);
        else
            channel->_handleMessage(event, payload, ref);
    }
}

} // namespace supabase
