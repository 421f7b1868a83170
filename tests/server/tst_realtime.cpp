// Phoenix channels with postgres_changes, as realtime-js and the app speak them.
#include "server_fixture.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QWebSocket>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// One socket and every frame it received, normalised to {topic, event, payload, ref, join_ref}.
class Socket : public QObject {
  public:
    // v2 picks the array encoding for push(). The receive handler is connected before open(), so
    // no frame can arrive unrecorded.
    Socket(const MiServerFixture& server, const QString& vsn, bool withKey = true) : v2(vsn.startsWith(u'2')) {
        QObject::connect(&ws, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
            const QJsonDocument d = QJsonDocument::fromJson(text.toUtf8());
            if (d.isArray()) {
                const QJsonArray a = d.array();
                // Array frames are flattened into the object shape, with "array": true recording
                // which encoding the server used.
                frames.append(QJsonObject{{u"join_ref"_s, a[0]},
                                          {u"ref"_s, a[1]},
                                          {u"topic"_s, a[2]},
                                          {u"event"_s, a[3]},
                                          {u"payload"_s, a[4]},
                                          {u"array"_s, true}});
            } else {
                // Object frames are stored as they are. Text that is not JSON ends up as an empty
                // object.
                frames.append(d.object());
            }
        });
        // The fixture's base URL with its http scheme turned into ws, plus the protocol version.
        QString url = server.base().replace(u"http"_s, u"ws"_s) + u"/realtime/v1/websocket?vsn="_s + vsn;
        if (withKey)
            url += u"&apikey="_s + QString::fromLatin1(MiServerFixture::kKey);
        // Opening is asynchronous; waitOpen() tells when the handshake has finished.
        ws.open(QUrl(url));
    }

    // The state is checked first because connected() may already have been emitted before the spy
    // existed.
    bool waitOpen() {
        QSignalSpy connected(&ws, &QWebSocket::connected);
        return ws.state() == QAbstractSocket::ConnectedState || connected.wait(5000);
    }

    // Sends one frame in the encoding chosen by vsn. joinRef defaults to null for frames outside a
    // joined channel, such as heartbeats.
    void push(const QString& topic, const QString& event, const QJsonObject& payload, const QString& ref,
              const QJsonValue& joinRef = QJsonValue::Null) {
        QByteArray text;
        if (v2)
            text = QJsonDocument(QJsonArray{joinRef, ref, topic, event, payload}).toJson(QJsonDocument::Compact);
        else
            text = QJsonDocument(QJsonObject{{u"topic"_s, topic},
                                             {u"event"_s, event},
                                             {u"payload"_s, payload},
                                             {u"ref"_s, ref},
                                             {u"join_ref"_s, joinRef}})
                       .toJson(QJsonDocument::Compact);
        ws.sendTextMessage(QString::fromUtf8(text));
    }

    // The first frame from `from` on that satisfies pred, waiting up to 5 s.
    std::optional<QJsonObject> waitFor(const std::function<bool(const QJsonObject&)>& pred, qsizetype from = 0,
                                       int timeoutMs = 5000) {
        // Rescans frames from from on each pass and pumps events for 20 ms between passes, so
        // frames arrive while it waits. Callers pass a mark as from to ignore earlier frames.
        QElapsedTimer t;
        t.start();
        while (true) {
            for (qsizetype i = from; i < frames.size(); ++i)
                if (pred(frames[i]))
                    return frames[i];
            if (t.elapsed() > timeoutMs)
                return std::nullopt;
            QTest::qWait(20);
        }
    }

    // Finds the phx_reply to one pushed frame. Refs are strings, so this matches only what push()
    // was given.
    std::optional<QJsonObject> reply(const QString& ref) {
        return waitFor([&](const QJsonObject& f) { return f[u"event"_s] == u"phx_reply"_s && f[u"ref"_s] == ref; });
    }

    // Counts over every frame received so far; frames is never cleared.
    qsizetype count(const QString& event) const {
        return std::count_if(frames.begin(), frames.end(),
                             [&](const QJsonObject& f) { return f[u"event"_s] == event; });
    }

    QWebSocket ws;
    bool v2 = false;
    // Every frame received, in arrival order, in the shape the constructor's handler produces.
    QList<QJsonObject> frames;
};

// Five bindings, each with the filter couple_id=eq.<couple>: INSERT, UPDATE and DELETE on
// messages, plus every event on message_reactions and message_reads.
QJsonArray chatBindings(const QString& couple) {
    const QString filter = u"couple_id=eq."_s + couple;
    auto b = [&](const QString& table, const QString& event) {
        return QJsonObject{{u"event"_s, event}, {u"schema"_s, u"public"_s}, {u"table"_s, table}, {u"filter"_s, filter}};
    };
    return {b(u"messages"_s, u"INSERT"_s), b(u"messages"_s, u"UPDATE"_s), b(u"messages"_s, u"DELETE"_s),
            b(u"message_reactions"_s, u"*"_s), b(u"message_reads"_s, u"*"_s)};
}

// A join payload with broadcast and presence turned off, the given postgres_changes bindings, and
// the access token to join with.
QJsonObject joinPayload(const QJsonArray& bindings, const QString& token) {
    return QJsonObject{{u"config"_s, QJsonObject{{u"broadcast"_s, QJsonObject{{u"ack"_s, false}, {u"self"_s, false}}},
                                                 {u"presence"_s, QJsonObject{{u"key"_s, u""_s}, {u"enabled"_s, false}}},
                                                 {u"postgres_changes"_s, bindings},
                                                 {u"private"_s, false}}},
                       {u"access_token"_s, token}};
}

} // namespace

class TestRealtime : public QObject {
    Q_OBJECT
    MiServerFixture server;
    // The seeded ids: couples, users and so on. me, partner and other are access tokens for the
    // three seeded sessions.
    QJsonObject ids;
    QString me, partner, other;

    // Posts a text message as the given token and asks for the created row as a single object.
    // Tests use its id and created_at.
    QJsonObject say(const QString& token, const QString& couple, const QString& sender, const QString& body) {
        return server
            .post(u"/rest/v1/messages?select=*"_s,
                  QJsonObject{
                      {u"couple_id"_s, couple}, {u"sender_id"_s, sender}, {u"type"_s, u"text"_s}, {u"body"_s, body}},
                  token, {{"Prefer", "return=representation"}, {"Accept", "application/vnd.pgrst.object+json"}})
            .object();
    }

  private Q_SLOTS:
    // Each of the three users gets a session and token once; the slots share them.
    void initTestCase() {
        QVERIFY(server.start());
        ids = server.seed();
        me = MiServerFixture::token(server.session(u"me"_s));
        partner = MiServerFixture::token(server.session(u"partner"_s));
        other = MiServerFixture::token(server.session(u"other"_s));
    }

    void changesReachOnlyTheCoupleAndMatchingBindings() {
        const QString couple = ids[u"couple_id"_s].toString();
        const QString otherCouple = ids[u"other_couple_id"_s].toString();
        const QString topic = u"realtime:chat:"_s + couple;
        // mine speaks v1 objects and theirs v2 arrays, so both encodings are covered.
        Socket mine(server, u"1.0.0"_s);
        Socket theirs(server, u"2.0.0"_s);
        QVERIFY(mine.waitOpen() && theirs.waitOpen());

        const QJsonArray bindings = chatBindings(couple);
        // The join uses "3" as both ref and join ref.
        mine.push(topic, u"phx_join"_s, joinPayload(bindings, me), u"3"_s, u"3"_s);
        const auto joined = mine.reply(u"3"_s);
        QVERIFY(joined);
        QCOMPARE((*joined)[u"payload"_s][u"status"_s].toString(), u"ok"_s);
        // The reply echoes the bindings with a server-assigned numeric id each. idOf maps
        // table+event, for example "messagesINSERT", to that id, so the ids in later change frames
        // can be checked against the right binding.
        const QJsonArray echoed = (*joined)[u"payload"_s][u"response"_s][u"postgres_changes"_s].toArray();
        QCOMPARE(echoed.size(), bindings.size());
        QHash<QString, qint64> idOf;
        for (int i = 0; i < echoed.size(); ++i) {
            QJsonObject withoutId = echoed[i].toObject();
            QVERIFY(withoutId.take(u"id"_s).isDouble());
            QCOMPARE(withoutId, bindings[i].toObject()); // echoed unchanged, in order
            idOf.insert(bindings[i][u"table"_s].toString() + bindings[i][u"event"_s].toString(),
                        echoed[i][u"id"_s].toInteger());
        }
        // Subscription is confirmed by a separate system message after the join reply.
        QVERIFY(mine.waitFor([](const QJsonObject& f) {
            return f[u"event"_s] == u"system"_s && f[u"payload"_s][u"message"_s] == u"Subscribed to PostgreSQL"_s;
        }));

        // The other couple's user joins the same topic and filter: the filter
        // matches, but the row rules must still keep the rows from him.
        theirs.push(topic, u"phx_join"_s, joinPayload(chatBindings(couple), other), u"1"_s, u"1"_s);
        // other joins both the couple's topic with its filter and his own couple's topic.
        const QString ownTopic = u"realtime:chat:"_s + otherCouple;
        theirs.push(ownTopic, u"phx_join"_s, joinPayload(chatBindings(otherCouple), other), u"2"_s, u"2"_s);
        // Both joins must get a reply, whether ok or error.
        QVERIFY(theirs.reply(u"1"_s) && theirs.reply(u"2"_s));
        // The first frame theirs got is a reply in the array encoding, because the socket spoke
        // v2.
        QVERIFY(theirs.frames.first()[u"array"_s].toBool()); // v2 is answered in arrays

        // Change frames are searched only after this mark, which skips the join traffic.
        const qsizetype mark = mine.frames.size();
        // The partner writes and mine receives, because mine joined with me's token for the same
        // couple.
        const QJsonObject msg = say(partner, couple, ids[u"partner"_s].toString(), u"실시간 테스트"_s);
        const auto change =
            mine.waitFor([](const QJsonObject& f) { return f[u"event"_s] == u"postgres_changes"_s; }, mark);
        QVERIFY(change);
        const QJsonObject data = (*change)[u"payload"_s][u"data"_s].toObject();
        QCOMPARE(data[u"type"_s].toString(), u"INSERT"_s);
        QCOMPARE(data[u"table"_s].toString(), u"messages"_s);
        QCOMPARE(data[u"record"_s][u"id"_s].toString(), msg[u"id"_s].toString());
        QCOMPARE(data[u"record"_s][u"created_at"_s].toString(), msg[u"created_at"_s].toString());
        // Only the INSERT binding's id is listed, although the UPDATE and DELETE bindings share
        // the table and filter.
        QCOMPARE((*change)[u"payload"_s][u"ids"_s].toArray(), QJsonArray{idOf.value(u"messagesINSERT"_s)});
        // An INSERT carries only the new row, with no old_record.
        QVERIFY(!data.contains(u"old_record"_s));
        // The commit timestamp has millisecond precision and ends in "Z".
        QVERIFY(QRegularExpression(u"^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"_s)
                    .match(data[u"commit_timestamp"_s].toString())
                    .hasMatch());
        // The column list carries the SQL type names, here timestamptz for created_at.
        QVERIFY(data[u"columns"_s].toArray().contains(
            QJsonObject{{u"name"_s, u"created_at"_s}, {u"type"_s, u"timestamptz"_s}}));

        // The other couple's own message reaches only him, on his own channel.
        const QJsonObject theirsMsg = say(other, otherCouple, ids[u"other_user"_s].toString(), u"우리끼리"_s);
        // This searches from frame 0, so the first change theirs ever received must be this one on
        // his own topic, and nothing from the couple's topic came earlier.
        const auto own = theirs.waitFor([](const QJsonObject& f) { return f[u"event"_s] == u"postgres_changes"_s; });
        QVERIFY(own);
        QCOMPARE((*own)[u"topic"_s].toString(), ownTopic);
        QCOMPARE((*own)[u"payload"_s][u"data"_s][u"record"_s][u"id"_s].toString(), theirsMsg[u"id"_s].toString());

        // Reactions and their removal carry message_id; read marks notify too.
        const auto reaction = server.post(
            u"/rest/v1/message_reactions?select=id"_s,
            QJsonObject{{u"message_id"_s, msg[u"id"_s]}, {u"user_id"_s, ids[u"me"_s]}, {u"emoji"_s, u"👍"_s}}, me,
            {{"Prefer", "return=representation"}});
        QCOMPARE(reaction.status, 201);
        QCOMPARE(
            server
                .request("DELETE",
                         u"/rest/v1/message_reactions?id=eq.%1"_s.arg(reaction.array().first()[u"id"_s].toString()), {},
                         me)
                .status,
            204);
        // DELETE carries only old_record, which must still hold message_id. Its ids point at the
        // message_reactions "*" binding.
        const auto removed = mine.waitFor(
            [](const QJsonObject& f) { return f[u"payload"_s][u"data"_s][u"type"_s] == u"DELETE"_s; }, mark);
        QVERIFY(removed);
        QCOMPARE((*removed)[u"payload"_s][u"data"_s][u"old_record"_s][u"message_id"_s].toString(),
                 msg[u"id"_s].toString());
        QCOMPARE((*removed)[u"payload"_s][u"ids"_s].toArray(), QJsonArray{idOf.value(u"message_reactions*"_s)});
        // An upsert on (couple_id, user_id) with merge-duplicates, so the read mark is inserted or
        // updated; either way, mine must be notified.
        server.post(u"/rest/v1/message_reads?on_conflict=couple_id,user_id"_s,
                    QJsonObject{{u"couple_id"_s, couple},
                                {u"user_id"_s, ids[u"partner"_s]},
                                {u"read_at"_s, u"2030-01-01T00:00:00Z"_s}},
                    partner, {{"Prefer", "resolution=merge-duplicates"}});
        QVERIFY(mine.waitFor(
            [](const QJsonObject& f) { return f[u"payload"_s][u"data"_s][u"table"_s] == u"message_reads"_s; }, mark));
        // An edit arrives as UPDATE with the old row.
        server.request("PATCH", u"/rest/v1/messages?id=eq.%1"_s.arg(msg[u"id"_s].toString()),
                       R"({"deleted_at":"2030-01-01T00:00:00Z"})", partner);
        // Setting deleted_at is a PATCH, so it arrives as an UPDATE on messages.
        const auto updated = mine.waitFor(
            [](const QJsonObject& f) {
                return f[u"payload"_s][u"data"_s][u"type"_s] == u"UPDATE"_s &&
                       f[u"payload"_s][u"data"_s][u"table"_s] == u"messages"_s;
            },
            mark);
        QVERIFY(updated);
        // Only the UPDATE binding matches, among the three message bindings.
        QCOMPARE((*updated)[u"payload"_s][u"ids"_s].toArray(), QJsonArray{idOf.value(u"messagesUPDATE"_s)});

        // Gives late frames time to arrive before the sweeps below.
        QTest::qWait(300);
        // Every change theirs received is on his own topic. The couple's topic, though joined with
        // a matching filter, delivered none.
        for (const auto& f : std::as_const(theirs.frames)) {
            if (f[u"event"_s] != u"postgres_changes"_s)
                continue;
            QCOMPARE(f[u"topic"_s].toString(), ownTopic);
        }
        // Every change mine received belongs to the couple. DELETE frames carry only old_record,
        // so couple_id is taken from there when record has none.
        for (const auto& f : std::as_const(mine.frames))
            if (f[u"event"_s] == u"postgres_changes"_s)
                QCOMPARE(f[u"payload"_s][u"data"_s][u"record"_s][u"couple_id"_s].toString().isEmpty()
                             ? f[u"payload"_s][u"data"_s][u"old_record"_s][u"couple_id"_s].toString()
                             : f[u"payload"_s][u"data"_s][u"record"_s][u"couple_id"_s].toString(),
                         couple);
    }

    void channelLifecycle() {
        const QString couple = ids[u"couple_id"_s].toString();
        const QString topic = u"realtime:chat:"_s + couple;
        Socket s(server, u"1.0.0"_s);
        QVERIFY(s.waitOpen());

        // Frames that are not Phoenix messages are ignored; the socket lives on.
        for (const auto& junk : {u"not json"_s, u"[1,2]"_s, u"{\"topic\":5}"_s, u"[null,null,null,null,null]"_s,
                                 u"{\"topic\":\"realtime:x\",\"event\":\"phx_join\",\"payload\":[]}"_s})
            s.ws.sendTextMessage(junk);
        // The heartbeat gets an ok reply on "phoenix" after the junk. This shows the ignored
        // frames neither closed the socket nor stalled it.
        s.push(u"phoenix"_s, u"heartbeat"_s, {}, u"7"_s);
        const auto beat = s.reply(u"7"_s);
        QVERIFY(beat);
        QCOMPARE((*beat)[u"topic"_s].toString(), u"phoenix"_s);
        QCOMPARE((*beat)[u"payload"_s][u"status"_s].toString(), u"ok"_s);

        // A token that expired 12 s ago. The join must be refused with a reason that names the
        // expiry.
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const QString expired =
            MiServerFixture::mint({{u"sub"_s, ids[u"me"_s]}, {u"role"_s, u"authenticated"_s}, {u"exp"_s, now - 12}});
        s.push(topic, u"phx_join"_s, joinPayload(chatBindings(couple), expired), u"8"_s, u"8"_s);
        const auto refused = s.reply(u"8"_s);
        QVERIFY(refused);
        QCOMPARE((*refused)[u"payload"_s][u"status"_s].toString(), u"error"_s);
        QVERIFY((*refused)[u"payload"_s][u"response"_s][u"reason"_s].toString().contains(u"Token has expired"_s));

        // refuse_joins makes a valid join fail and is switched off right after, so the later joins
        // in this slot can succeed.
        server.post(u"/_dev/fault"_s, QJsonObject{{u"refuse_joins"_s, true}}, {});
        s.push(topic, u"phx_join"_s, joinPayload(chatBindings(couple), me), u"9"_s, u"9"_s);
        QCOMPARE((*s.reply(u"9"_s))[u"payload"_s][u"status"_s].toString(), u"error"_s);
        server.post(u"/_dev/fault"_s, QJsonObject{{u"refuse_joins"_s, false}}, {});

        // A filter on a column that does not exist is reported by the system message.
        s.push(u"realtime:bad"_s, u"phx_join"_s,
               joinPayload({QJsonObject{{u"event"_s, u"*"_s},
                                        {u"schema"_s, u"public"_s},
                                        {u"table"_s, u"messages"_s},
                                        {u"filter"_s, u"nope=eq.1"_s}}},
                           me),
               u"20"_s, u"20"_s);
        // An unknown filter column still surfaces: a system message with status error arrives on
        // that topic.
        QVERIFY(s.waitFor([](const QJsonObject& f) {
            return f[u"topic"_s] == u"realtime:bad"_s && f[u"event"_s] == u"system"_s &&
                   f[u"payload"_s][u"status"_s] == u"error"_s;
        }));

        s.push(topic, u"phx_join"_s, joinPayload(chatBindings(couple), me), u"10"_s, u"10"_s);
        QCOMPARE((*s.reply(u"10"_s))[u"payload"_s][u"status"_s].toString(), u"ok"_s);
        // Joining again closes the old join first.
        s.push(topic, u"phx_join"_s, joinPayload(chatBindings(couple), me), u"11"_s, u"11"_s);
        // The second join on the same topic first closes the old one, with phx_close carrying its
        // ref 10, and then replies ok.
        QVERIFY(
            s.waitFor([](const QJsonObject& f) { return f[u"event"_s] == u"phx_close"_s && f[u"ref"_s] == u"10"_s; }));
        QCOMPARE((*s.reply(u"11"_s))[u"payload"_s][u"status"_s].toString(), u"ok"_s);

        // A fresh token is taken without a reply; a bad one closes the channel.
        s.push(topic, u"access_token"_s, {{u"access_token"_s, MiServerFixture::token(server.session(u"me"_s))}},
               u"12"_s, u"11"_s);
        // The heartbeat reply marks a point by which a reply to the token push (ref 12) would have
        // arrived. The 100 ms check then finds none.
        s.push(u"phoenix"_s, u"heartbeat"_s, {}, u"13"_s);
        QVERIFY(s.reply(u"13"_s));
        QVERIFY(!s.waitFor([](const QJsonObject& f) { return f[u"ref"_s] == u"12"_s; }, 0, 100));
        // The expired token is pushed with join ref 11. A system error follows, then phx_close
        // with ref 11.
        s.push(topic, u"access_token"_s, {{u"access_token"_s, expired}}, u"14"_s, u"11"_s);
        QVERIFY(s.waitFor([](const QJsonObject& f) {
            return f[u"event"_s] == u"system"_s && f[u"payload"_s][u"status"_s] == u"error"_s;
        }));
        QVERIFY(
            s.waitFor([](const QJsonObject& f) { return f[u"event"_s] == u"phx_close"_s && f[u"ref"_s] == u"11"_s; }));

        // Leave: ok, then phx_close with the join ref.
        s.push(topic, u"phx_join"_s, joinPayload(chatBindings(couple), me), u"15"_s, u"15"_s);
        QVERIFY(s.reply(u"15"_s));
        // The leave uses the join ref 15. Its ok reply is followed by phx_close with that same
        // ref.
        s.push(topic, u"phx_leave"_s, {}, u"16"_s, u"15"_s);
        QCOMPARE((*s.reply(u"16"_s))[u"payload"_s][u"status"_s].toString(), u"ok"_s);
        QVERIFY(
            s.waitFor([](const QJsonObject& f) { return f[u"event"_s] == u"phx_close"_s && f[u"ref"_s] == u"15"_s; }));
        // After leaving, a new message must add no change frame within 300 ms.
        const qsizetype before = s.count(u"postgres_changes"_s);
        say(partner, couple, ids[u"partner"_s].toString(), u"after leave"_s);
        QTest::qWait(300);
        QCOMPARE(s.count(u"postgres_changes"_s), before);

        // The fault that drops every socket.
        QSignalSpy closed(&s.ws, &QWebSocket::disconnected);
        // The disconnect may already have been emitted while the post was processed, hence the
        // count check before waiting.
        server.post(u"/_dev/fault"_s, QJsonObject{{u"drop_sockets"_s, true}}, {});
        QVERIFY(closed.count() > 0 || closed.wait(5000));
    }

    void aChannelClosesWhenItsTokenExpires() {
        const QString couple = ids[u"couple_id"_s].toString();
        const QString topic = u"realtime:chat:"_s + couple;
        // The TTL is 2 s while the first two tokens are made and 3600 s for the third, so the
        // order of these calls matters.
        server.post(u"/_dev/config"_s, QJsonObject{{u"access_token_ttl"_s, 2}}, {});
        const QString shortLived = MiServerFixture::token(server.session(u"me"_s));
        const QString renewed = MiServerFixture::token(server.session(u"me"_s));
        server.post(u"/_dev/config"_s, QJsonObject{{u"access_token_ttl"_s, 3600}}, {});
        const QString longLived = MiServerFixture::token(server.session(u"me"_s));

        Socket s(server, u"2.0.0"_s);
        QVERIFY(s.waitOpen());
        // Both channels start with 2-second tokens; only realtime:renewed has its token replaced
        // below.
        s.push(topic, u"phx_join"_s, joinPayload(chatBindings(couple), shortLived), u"1"_s, u"1"_s);
        s.push(u"realtime:renewed"_s, u"phx_join"_s, joinPayload(chatBindings(couple), renewed), u"2"_s, u"2"_s);
        QVERIFY(s.reply(u"1"_s) && s.reply(u"2"_s));
        // The second channel gets a fresh token in time, as clients push it.
        s.push(u"realtime:renewed"_s, u"access_token"_s, {{u"access_token"_s, longLived}}, u"3"_s, u"2"_s);
        // Up to 6 s, enough for the 2-second token to lapse. Only the channel that kept its short
        // token must close.
        const auto closed = s.waitFor(
            [&](const QJsonObject& f) { return f[u"event"_s] == u"phx_close"_s && f[u"topic"_s] == topic; }, 0, 6000);
        QVERIFY(closed);
        QVERIFY(s.waitFor([&](const QJsonObject& f) {
            return f[u"event"_s] == u"system"_s && f[u"topic"_s] == topic &&
                   f[u"payload"_s][u"message"_s].toString().startsWith(u"Token has expired"_s);
        }));
        // After the close, a new message must reach only realtime:renewed.
        const qsizetype mark = s.frames.size();
        say(partner, couple, ids[u"partner"_s].toString(), u"still there?"_s);
        const auto change =
            s.waitFor([](const QJsonObject& f) { return f[u"event"_s] == u"postgres_changes"_s; }, mark);
        QVERIFY(change);
        QCOMPARE((*change)[u"topic"_s].toString(), u"realtime:renewed"_s);
    }

    void aSocketWithoutTheKeyIsRefused() {
        Socket s(server, u"1.0.0"_s, false);
        QSignalSpy connected(&s.ws, &QWebSocket::connected);
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
        // Newer Qt names the error signal errorOccurred; the other branch uses the older
        // overloaded error signal.
        QSignalSpy failed(&s.ws, &QWebSocket::errorOccurred);
#else
        QSignalSpy failed(&s.ws, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error));
#endif
        QVERIFY(failed.wait(5000));
        QCOMPARE(connected.count(), 0);
        // A raw handshake, so the status and JSON body of the refusal can be read, which the
        // failed WebSocket does not expose.
        const auto handshake = server.raw("GET /realtime/v1/websocket?vsn=1.0.0 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                          "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
        QCOMPARE(handshake.status, 401);
        QCOMPARE(QJsonDocument::fromJson(handshake.body).object()[u"error"_s].toString(), u"API key is missing"_s);
    }
};

QTEST_GUILESS_MAIN(TestRealtime)
#include "tst_realtime.moc"
