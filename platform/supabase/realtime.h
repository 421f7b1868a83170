#pragma once

#include <functional>
#include <optional>

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <QCoroTask>

#include "options.h"

class QWebSocket;

namespace supabase {

class Realtime;

/// One database change delivered on a channel.
struct PostgresChange {
    QString schema;
    QString table;
    QString eventType; ///< INSERT, UPDATE or DELETE
    QString commitTimestamp;
    QJsonObject record;    ///< the new row; empty for DELETE
    QJsonObject oldRecord; ///< the old row (primary key at least); empty for INSERT
};

/// A realtime channel (Phoenix topic "realtime:" + name) with
/// postgres_changes listeners. Owned by its Realtime client.
class Channel : public QObject {
    Q_OBJECT
  public:
    enum class Status { Subscribed, ChannelError, TimedOut, Closed };
    enum class State { Closed, Joining, Joined, Errored, Leaving };
    using ChangeCallback = std::function<void(const PostgresChange&)>;
    using StatusCallback = std::function<void(Status status, const QString& error)>;

    /// Binds a listener before subscribe(): `event` is "*", "INSERT", "UPDATE"
    /// or "DELETE"; `filter` like "couple_id=eq.42", empty for none.
    Channel& onPostgresChanges(QString event, QString schema, const QString& table, const QString& filter,
                               ChangeCallback callback);
    /// Joins, and rejoins after failures until removed. `callback` hears
    /// Subscribed on every successful join, ChannelError, TimedOut, and
    /// Closed once when the channel ends.
    void subscribe(StatusCallback callback = {});

    [[nodiscard]] const QString& topic() const { return topic_; }
    [[nodiscard]] State state() const { return state_; }

  private:
    friend class Realtime;
    Channel(Realtime* realtime, QString topic);

    struct Binding {
        QJsonObject filter; // event, schema, table, filter (absent when empty)
        ChangeCallback callback;
        std::optional<qint64> serverId;
    };

    void _sendJoin();
    QCoro::Task<> _joinWithFreshToken(quint64 attempt);
    void _pushJoin();
    void _handleReply(const QString& ref, const QJsonObject& payload);
    void _handleMessage(const QString& event, const QJsonObject& payload, const QJsonValue& ref);
    void _fail(Status status, const QString& error);
    void _scheduleRejoin();
    void _report(Status status, const QString& error = {});

    Realtime* realtime_;
    QString topic_;
    State state_ = State::Closed;
    bool subscribed_ = false;
    QString joinRef_;
    QList<Binding> bindings_;
    StatusCallback statusCallback_;
    QTimer joinTimer_;
    QTimer rejoinTimer_;
    int rejoinTries_ = 0;
    quint64 joinAttempt_ = 0; ///< a token fetch of an older attempt sends nothing
};

/// One WebSocket to the realtime service (Phoenix, vsn 1.0.0): heartbeat,
/// reconnect, rejoin of errored channels and access token updates.
class Realtime : public QObject {
    Q_OBJECT
  public:
    /// `endpoint`: the websocket URL without query, e.g. wss://…/realtime/v1/websocket.
    Realtime(QUrl endpoint, QString key, RealtimeOptions options, QObject* parent = nullptr);
    ~Realtime() override;

    Channel* channel(const QString& name);
    /// Leaves and deletes the channel; Closed is reported at once. The socket
    /// closes two heartbeat intervals after the last channel is removed.
    void removeChannel(Channel* channel);
    void removeAllChannels();

    /// The token sent with joins; pushed to joined channels when it changes.
    /// Empty: the project key.
    void setAuth(QString accessToken);
    /// Asked before every join for a current token (refreshing an expired
    /// session first); its answer becomes the token as with setAuth. None
    /// keeps the token as it is.
    using TokenSource = std::function<QCoro::Task<std::optional<QString>>()>;
    void setTokenSource(TokenSource source) { tokenSource_ = std::move(source); }
    [[nodiscard]] QString token() const { return token_.isEmpty() ? key_ : token_; }

    [[nodiscard]] bool isConnected() const { return open_; }
    /// Closes the socket; no reconnect until a channel subscribes again.
    void disconnectSocket();
    [[nodiscard]] QList<Channel*> channels() const;
    [[nodiscard]] const RealtimeOptions& options() const { return options_; }

  signals:
    void socketOpened();
    void socketClosed();

  private:
    friend class Channel;
    void _ensureConnected();
    void _open();
    void _onOpened();
    void _onClosed();
    void _onText(const QString& text);
    void _onHeartbeatTick();
    void _scheduleReconnect();
    QString _push(const QString& topic, const QString& event, const QJsonObject& payload, const QString& joinRef = {});
    [[nodiscard]] QString _makeRef() { return QString::number(++ref_); }
    [[nodiscard]] std::chrono::milliseconds _retryDelay(int tries) const;

    const QUrl endpoint_;
    const QString key_;
    const RealtimeOptions options_;
    QString token_;
    TokenSource tokenSource_;
    QWebSocket* socket_ = nullptr;
    bool open_ = false;
    bool connecting_ = false;
    bool wanted_ = false; // false after a clean client disconnect
    qint64 ref_ = 0;
    QString pendingHeartbeat_;
    QTimer heartbeatTimer_;
    QTimer reconnectTimer_;
    QTimer idleTimer_; // closes the socket a while after the last channel left
    int reconnectTries_ = 0;
    QList<QPointer<Channel>> channels_;
};

} // namespace supabase
