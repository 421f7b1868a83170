/*
 * Serves Phoenix-channel WebSocket clients. accept checks the API key and registers a Client keyed
 * by its socket. _onMessage routes heartbeats, joins, leaves, token refreshes and broadcasts, and
 * _join builds a Channel whose bindings come from the join payload's postgres_changes config. Each
 * database change reaches _onChange, which builds one payload and sends it to every channel that
 * has a user token, whose user the row rules let read the row, and which has a matching binding. A
 * one-second timer runs _sweep, which closes idle sockets and expired channels; every outgoing
 * frame goes through _send, encoded for the client's protocol version.
 */
#include "realtime_hub.h"

#include "dev_context.h"
#include "phoenix_frame.h"
#include "row_filter.h"
#include "timestamp.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace {
// The sweep runs every second, so an idle socket or an expired token is acted on within about a
// second of its deadline.
constexpr int kSweepIntervalMs = 1000;
// Every text message received, even one that fails to parse, resets lastSeenMs; a client silent
// for more than this many milliseconds is closed as idle.
constexpr qint64 kIdleCloseMs = 60000;
// Phoenix frames are joins, heartbeats and small broadcasts; anything larger
// closes the socket (1009) before it is buffered whole.
constexpr quint64 kMaxMessageBytes = 1 << 20;

// The 30-bit mask keeps the id non-negative. Identical bindings in one channel get the same id,
// and _onChange lists that id once.
qint64 bindingId(const QString& event, const QString& schema, const QString& table, const QString& filter) {
    // Stable across runs: the id depends only on the binding's parameters.
    return qint64(qHash(u"%1|%2|%3|%4"_s.arg(event, schema, table, filter), 0) & 0x3fffffff);
}
} // namespace

// Only a reference to ctx is kept, so ctx must outlive the hub. The sweep timer starts at once,
// before any client exists.
MiRealtimeHub::MiRealtimeHub(MiDevContext& ctx, QObject* parent) : QObject(parent), ctx_(ctx) {
    connect(&ctx.db, &MiDatabase::changed, this, &MiRealtimeHub::_onChange);
    sweepTimer_.setInterval(kSweepIntervalMs);
    connect(&sweepTimer_, &QTimer::timeout, this, &MiRealtimeHub::_sweep);
    sweepTimer_.start();
}

// The socket leaves the unique_ptr and is owned by the hub as its Qt parent; it is freed through
// deleteLater on refusal or disconnect. The size caps are set before any message is read.
void MiRealtimeHub::accept(std::unique_ptr<QWebSocket> owned) {
    QWebSocket* socket = owned.release();
    socket->setParent(this);
    socket->setMaxAllowedIncomingFrameSize(kMaxMessageBytes);
    socket->setMaxAllowedIncomingMessageSize(kMaxMessageBytes);
    const QUrlQuery query(socket->requestUrl());
    // The apikey query parameter wins; the x-api-key header is read only when the parameter is
    // absent or empty.
    QString key = query.queryItemValue(u"apikey"_s, QUrl::FullyDecoded);
    if (key.isEmpty())
        key = QString::fromLatin1(socket->request().rawHeader("x-api-key"));
    if (key != ctx_.config.anonKey) {
        // The server refuses such an upgrade before it happens; this is the second lock.
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated,
                      key.isEmpty() ? u"API key is missing"_s : u"Invalid API key"_s);
        socket->deleteLater();
        return;
    }
    auto client = std::make_shared<Client>();
    client->socket = socket;
    // A vsn beginning "2." selects array frames; any other vsn, or none, gets object frames.
    client->v2 = query.queryItemValue(u"vsn"_s).startsWith(u"2."_s);
    client->lastSeenMs = QDateTime::currentMSecsSinceEpoch();
    // The disconnected handler below removes this entry, dropping the map's shared ownership of
    // the Client.
    clients_.insert(socket, client);
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, socket](const QString& text) { _onMessage(socket, text); });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        clients_.remove(socket);
        socket->deleteLater();
    });
}

// The keys are copied first, so entries removed from clients_ while sockets abort cannot disturb
// the loop.
void MiRealtimeHub::dropAll() {
    const auto sockets = clients_.keys();
    for (QWebSocket* s : sockets)
        s->abort();
}

// A null QPointer means the socket object is gone, and the frame is dropped silently.
void MiRealtimeHub::_send(Client& c, const QJsonValue& joinRef, const QJsonValue& ref, const QString& topic,
                          const QString& event, const QJsonObject& payload) {
    if (!c.socket)
        return;
    const QByteArray frame = miEncodePhoenixFrame({joinRef, ref, topic, event, payload}, c.v2);
    c.socket->sendTextMessage(QString::fromUtf8(frame));
}

// Wraps status and response in a phx_reply payload, which answers the push that carried ref.
void MiRealtimeHub::_reply(Client& c, const QJsonValue& joinRef, const QJsonValue& ref, const QString& topic,
                           const QString& status, const QJsonObject& response) {
    _send(c, joinRef, ref, topic, u"phx_reply"_s, QJsonObject{{u"status"_s, status}, {u"response"_s, response}});
}

// A non-empty systemError sends a system error event before phx_close. topic.mid(9) strips the
// nine-character "realtime:" prefix, so "realtime:room1" reports channel "room1".
void MiRealtimeHub::_closeChannel(Client& c, const QString& topic, const QString& systemError) {
    const auto it = c.channels.find(topic);
    if (it == c.channels.end())
        return;
    // Copied before erase, because erasing invalidates the iterator and the join ref is still
    // needed for phx_close.
    const QString joinRef = it->joinRef;
    if (!systemError.isEmpty())
        _send(c, joinRef, QJsonValue::Null, topic, u"system"_s,
              QJsonObject{{u"extension"_s, u"system"_s},
                          {u"status"_s, u"error"_s},
                          {u"message"_s, systemError},
                          {u"channel"_s, topic.mid(9)}});
    c.channels.erase(it);
    _send(c, joinRef, joinRef, topic, u"phx_close"_s, QJsonObject());
}

// Empty tokens, tokens beginning "sb_" and the anon key pass without a user, so their channels
// never receive postgres_changes. A JWT must verify and carry a string role, and only role
// "authenticated" fills in user, userId and sessionId.
MiRealtimeHub::TokenCheck MiRealtimeHub::_checkToken(const QString& token) const {
    TokenCheck t;
    if (token.isEmpty() || token.startsWith(u"sb_"_s) || token == ctx_.config.anonKey) {
        t.ok = true;
        return t;
    }
    const auto r = ctx_.jwt.verify(token);
    if (r.status == MiJwt::Status::Expired) {
        t.reason = u"InvalidJWTToken: Token has expired %1 seconds ago"_s.arg(r.expiredFor);
        return t;
    }
    if (r.status != MiJwt::Status::Valid || !r.claims.value(u"role"_s).isString()) {
        t.reason = u"InvalidJWTToken: The token provided is not a valid JWT"_s;
        return t;
    }
    t.ok = true;
    // A missing exp claim reads as 0, which _sweep and _onChange treat as already expired for a
    // user channel.
    t.exp = qint64(r.claims.value(u"exp"_s).toDouble());
    if (r.claims.value(u"role"_s).toString() == u"authenticated"_s) {
        t.user = true;
        t.userId = r.claims.value(u"sub"_s).toString();
        t.sessionId = r.claims.value(u"session_id"_s).toString();
    }
    return t;
}

// The checks run in this order: prefix, topic name, fault switch, token. A rejoin of a joined
// topic first closes the old channel with its old join ref, then replaces it.
void MiRealtimeHub::_join(Client& c, const QJsonValue& joinRef, const QJsonValue& ref, const QString& topic,
                          const QJsonObject& payload) {
    if (!topic.startsWith(u"realtime:"_s)) {
        _reply(c, joinRef, ref, topic, u"error"_s, {{u"reason"_s, u"unmatched topic"_s}});
        return;
    }
    // Exactly "realtime:", with nothing after the prefix.
    if (topic.size() == 9) {
        _reply(c, joinRef, ref, topic, u"error"_s,
               {{u"reason"_s, u"TopicNameRequired: You must provide a topic name"_s}});
        return;
    }
    if (ctx_.faults.refuseJoins) {
        _reply(c, joinRef, ref, topic, u"error"_s,
               {{u"reason"_s, u"Unauthorized: joins are refused by the development server"_s}});
        return;
    }
    const TokenCheck token = _checkToken(payload.value(u"access_token"_s).toString());
    if (!token.ok) {
        _reply(c, joinRef, ref, topic, u"error"_s, {{u"reason"_s, token.reason}});
        return;
    }
    if (c.channels.contains(topic))
        _closeChannel(c, topic, {});

    const QJsonObject config = payload.value(u"config"_s).toObject();
    Channel ch;
    ch.topic = topic;
    // Later pushes whose string join ref differs from this value are dropped as stale. A join ref
    // that is not a string falls back to ref's string.
    ch.joinRef = joinRef.isString() ? joinRef.toString() : ref.toString();
    ch.hasUser = token.user;
    ch.userId = token.userId;
    ch.sessionId = token.sessionId;
    ch.exp = token.exp;
    ch.token = payload.value(u"access_token"_s).toString();
    // Read from config.broadcast.self; it defaults to false, so by default the sender does not get
    // its own broadcasts back.
    ch.broadcastSelf = config.value(u"broadcast"_s).toObject().value(u"self"_s).toBool();
    QJsonArray echoed;
    QStringList badFilters;
    // Each entry is echoed in order with its id added, so the client can map the ids in later
    // postgres_changes events to its subscriptions.
    for (const auto& entry : config.value(u"postgres_changes"_s).toArray()) {
        QJsonObject o = entry.toObject();
        Binding b;
        b.event = o.value(u"event"_s).toString();
        b.schema = o.value(u"schema"_s).toString();
        b.table = o.value(u"table"_s).toString();
        const QString filter = o.value(u"filter"_s).toString();
        if (!filter.isEmpty()) {
            // "id=eq.5" splits at the first '=' into key "id" and value "eq.5". With no '=', or
            // '=' at the start, a default MiApiError stands in, and the filter counts as bad.
            const qsizetype eq = filter.indexOf(u'=');
            auto parsed = eq > 0 ? miParseFilter(filter.left(eq), filter.mid(eq + 1))
                                 : std::variant<MiFilter, MiApiError>(MiApiError{});
            const MiTable* table = MiSchema::table(b.table);
            auto* f = std::get_if<MiFilter>(&parsed);
            // The filter must name a real column of the bound table.
            const bool usable = f && f->path.isEmpty() && table &&
                                std::holds_alternative<MiCompiledFilter>(miCompileFilter(*table, *f));
            if (usable) {
                b.filter = *f;
            } else {
                b.broken = true; // never delivers, rather than delivering everything
                badFilters.append(filter);
            }
        }
        // The id is hashed from the raw filter text, so broken bindings still get an id and are
        // echoed.
        b.id = bindingId(b.event, b.schema, b.table, filter);
        o.insert(u"id"_s, b.id);
        echoed.append(o);
        ch.bindings.append(b);
    }
    c.channels.insert(topic, ch);
    _reply(c, joinRef, ref, topic, u"ok"_s, {{u"postgres_changes"_s, echoed}});
    // The system event follows the ok reply only when postgres_changes were requested. With bad
    // filters a and b, the message ends with ["a", "b"].
    if (!echoed.isEmpty()) {
        const bool ok = badFilters.isEmpty();
        _send(c, joinRef, QJsonValue::Null, topic, u"system"_s,
              QJsonObject{
                  {u"extension"_s, u"postgres_changes"_s},
                  {u"status"_s, ok ? u"ok"_s : u"error"_s},
                  {u"message"_s, ok ? u"Subscribed to PostgreSQL"_s
                                    : u"Error parsing `filter` params: [\"%1\"]"_s.arg(badFilters.join(u"\", \""_s))},
                  {u"channel"_s, topic.mid(9)}});
    }
}

// Messages from sockets not in clients_ are ignored.
void MiRealtimeHub::_onMessage(QWebSocket* socket, const QString& text) {
    const auto found = clients_.value(socket);
    if (!found)
        return;
    Client& c = *found;
    c.lastSeenMs = QDateTime::currentMSecsSinceEpoch();
    const auto frame = miParsePhoenixFrame(text.toUtf8());
    if (!frame)
        return; // not a Phoenix frame: ignored, as the server's serializer would fail it
    const QJsonValue joinRef = frame->joinRef;
    const QJsonValue ref = frame->ref;
    const QString& topic = frame->topic;
    const QString& event = frame->event;
    const QJsonObject& payload = frame->payload;

    // Heartbeats are answered with a null join ref and do not touch any channel.
    if (topic == u"phoenix"_s && event == u"heartbeat"_s) {
        _reply(c, QJsonValue::Null, ref, topic, u"ok"_s, {});
        return;
    }
    if (event == u"phx_join"_s) {
        // When the frame has no join ref, the push's ref becomes the channel's join ref.
        _join(c, joinRef.isNull() ? ref : joinRef, ref, topic, payload);
        return;
    }
    auto it = c.channels.find(topic);
    // Stale pushes of an older join are dropped without a reply.
    const bool stale = it != c.channels.end() && joinRef.isString() && joinRef.toString() != it->joinRef;
    // An unjoined topic still gets an ok reply to leave, but phx_close is sent only when a channel
    // existed.
    if (event == u"phx_leave"_s) {
        if (stale)
            return;
        _reply(c, joinRef, ref, topic, u"ok"_s, {});
        if (it != c.channels.end()) {
            const QString jr = it->joinRef;
            c.channels.erase(it);
            _send(c, jr, jr, topic, u"phx_close"_s, {});
        }
        return;
    }
    // Every other event on an unjoined topic, or from a stale join, gets no reply at all.
    if (it == c.channels.end() || stale)
        return;
    if (event == u"access_token"_s) {
        const QString token = payload.value(u"access_token"_s).toString();
        // Empty, unchanged and "sb_" tokens are ignored, so the channel keeps its current user. A
        // rejected token closes the channel, and section strips the prefix: "InvalidJWTToken:
        // Token has expired 5 seconds ago" becomes "Token has expired 5 seconds ago".
        if (token.isEmpty() || token == it->token || token.startsWith(u"sb_"_s))
            return;
        const TokenCheck check = _checkToken(token);
        if (!check.ok) {
            _closeChannel(c, topic, check.reason.section(u": "_s, 1));
            return;
        }
        it->token = token;
        it->hasUser = check.user;
        it->userId = check.userId;
        it->sessionId = check.sessionId;
        it->exp = check.exp;
        return;
    }
    // Relayed to every client joined to the same topic, each under its own join ref. The sender is
    // included only when its own channel set broadcast.self. The ack reply goes out only if the
    // payload asks for it.
    if (event == u"broadcast"_s) {
        const auto clients = clients_.values();
        for (const auto& other : clients) {
            if (other.get() == &c && !it->broadcastSelf)
                continue;
            const auto oc = other->channels.constFind(topic);
            if (oc != other->channels.cend())
                _send(*other, oc->joinRef, QJsonValue::Null, topic, u"broadcast"_s, payload);
        }
        if (payload.value(u"ack"_s).toBool())
            _reply(c, joinRef, ref, topic, u"ok"_s, {});
        return;
    }
    // Any other event on a joined topic gets a plain ok reply.
    _reply(c, joinRef, ref, topic, u"ok"_s, {});
}

// Changes to tables MiSchema does not know are dropped. A DELETE is checked against the old record
// and every other type against the new one. The payload is built once for all subscribers: record
// is left out for DELETE, old_record for INSERT, and both are included for UPDATE.
void MiRealtimeHub::_onChange(const MiChange& change) {
    const MiTable* table = MiSchema::table(change.table);
    if (!table)
        return;
    const QJsonObject& row = change.type == u"DELETE"_s ? change.oldRecord : change.record;
    const qint64 nowSecs = QDateTime::currentSecsSinceEpoch();
    QJsonArray columns;
    for (const auto& col : table->columns)
        columns.append(QJsonObject{{u"name"_s, col.name}, {u"type"_s, MiSchema::pgTypeName(col.type)}});
    QJsonObject data{{u"schema"_s, u"public"_s},
                     {u"table"_s, change.table},
                     {u"type"_s, change.type},
                     {u"commit_timestamp"_s,
                      MiTimestamp::toUtcDateTime(change.commitMicros).toString(u"yyyy-MM-ddTHH:mm:ss.zzzZ"_s)},
                     {u"columns"_s, columns},
                     {u"errors"_s, QJsonValue(QJsonValue::Null)}};
    if (change.type != u"DELETE"_s)
        data.insert(u"record"_s, change.record);
    if (change.type != u"INSERT"_s)
        data.insert(u"old_record"_s, change.oldRecord);

    const auto clients = clients_.values();
    for (const auto& client : clients) {
        // The topics are copied because _closeChannel may erase channels during the loop.
        const QStringList topics = client->channels.keys();
        for (const QString& topic : topics) {
            if (!client->channels.contains(topic))
                continue;
            Channel& ch = client->channels[topic];
            // Only channels opened with an authenticated user token receive changes.
            if (!ch.hasUser)
                continue;
            // Expiry is checked here as well as in _sweep, so an expired channel closes on the
            // next change, before any row is sent.
            if (ch.exp <= nowSecs) {
                _closeChannel(*client, topic, u"Token has expired %1 seconds ago"_s.arg(nowSecs - ch.exp));
                continue;
            }
            // Row rules are evaluated once per channel, with that channel's user and session.
            const MiCaller caller = ctx_.callerFor(ch.userId, ch.sessionId);
            if (!MiRowRules::canRead(*table, row, caller))
                continue;
            QJsonArray ids;
            for (const auto& b : ch.bindings) {
                if (b.broken)
                    continue;
                // The schema must be public or "*". An empty or "*" table matches any table. The
                // event is compared without case, so "insert" matches INSERT, and "*" matches
                // every type.
                if (b.schema != u"public"_s && b.schema != u"*"_s)
                    continue;
                if (!b.table.isEmpty() && b.table != u"*"_s && b.table != change.table)
                    continue;
                if (b.event != u"*"_s && b.event.compare(change.type, Qt::CaseInsensitive) != 0)
                    continue;
                // The filter is compiled again for each change; if it no longer compiles, the
                // binding is skipped.
                if (b.filter) {
                    auto cf = miCompileFilter(*table, *b.filter);
                    const auto* compiled = std::get_if<MiCompiledFilter>(&cf);
                    if (!compiled || !miFilterMatches(*compiled, row))
                        continue;
                }
                // Each channel gets one message that lists every matching binding id once.
                if (!ids.contains(b.id))
                    ids.append(b.id);
            }
            if (!ids.isEmpty())
                _send(*client, ch.joinRef, QJsonValue::Null, topic, u"postgres_changes"_s,
                      QJsonObject{{u"ids"_s, ids}, {u"data"_s, data}});
        }
    }
}

// An idle client is closed with 1001 and its channels are not checked further. Its entry is
// removed later by the disconnected handler.
void MiRealtimeHub::_sweep() {
    const qint64 nowSecs = QDateTime::currentSecsSinceEpoch();
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    const auto clients = clients_.values();
    for (const auto& client : clients) {
        if (nowMs - client->lastSeenMs > kIdleCloseMs && client->socket) {
            client->socket->close(QWebSocketProtocol::CloseCodeGoingAway, u"idle"_s);
            continue;
        }
        const QStringList topics = client->channels.keys();
        for (const QString& topic : topics) {
            // Copied by value, because _closeChannel erases the channel from the map.
            const Channel ch = client->channels.value(topic);
            if (ch.hasUser && ch.exp <= nowSecs)
                _closeChannel(*client, topic, u"Token has expired %1 seconds ago"_s.arg(nowSecs - ch.exp));
        }
    }
}
