// The development server fails safely: database errors are error replies with
// no realtime event, replies and request bodies are bounded, and the dev API
// ignores web pages.
#include "server_fixture.h"

#include <QSignalSpy>
#include <QTest>
#include <QWebSocket>

using namespace Qt::StringLiterals;

namespace {

// A realtime subscriber to the couple's message changes, v1 frames.
class Listener : public QObject {
  public:
    // Opens the socket on the server's base with "http" replaced by "ws", waits up to 5 s for the
    // connection, then joins one channel that asks for INSERT, UPDATE and DELETE on messages
    // filtered to this couple. Every text frame is parsed and kept in frames.
    Listener(const MiServerFixture& server, const QString& couple, const QString& token) {
        connect(&ws, &QWebSocket::textMessageReceived, this,
                [this](const QString& text) { frames.append(QJsonDocument::fromJson(text.toUtf8()).object()); });
        ws.open(QUrl(server.base().replace(u"http"_s, u"ws"_s) + u"/realtime/v1/websocket?vsn=1.0.0&apikey="_s +
                     QString::fromLatin1(MiServerFixture::kKey)));
        QSignalSpy connected(&ws, &QWebSocket::connected);
        // If the socket is already connected, the connected signal has passed and waiting on it
        // would only use up the timeout.
        if (ws.state() != QAbstractSocket::ConnectedState)
            connected.wait(5000);
        QJsonArray bindings;
        for (const auto& event : {u"INSERT"_s, u"UPDATE"_s, u"DELETE"_s})
            bindings.append(QJsonObject{{u"event"_s, event},
                                        {u"schema"_s, u"public"_s},
                                        {u"table"_s, u"messages"_s},
                                        {u"filter"_s, u"couple_id=eq."_s + couple}});
        // The join carries the user's access token in its payload, so the subscription is scoped
        // to what that user may read.
        send(QJsonObject{{u"topic"_s, u"realtime:chat:"_s + couple},
                         {u"event"_s, u"phx_join"_s},
                         {u"ref"_s, u"1"_s},
                         {u"payload"_s, QJsonObject{{u"config"_s, QJsonObject{{u"postgres_changes"_s, bindings}}},
                                                    {u"access_token"_s, token}}}});
    }

    // Frames are sent as compact JSON text, one per message.
    void send(const QJsonObject& frame) {
        ws.sendTextMessage(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
    }

    // Polls, processing events, for up to 5000 ms; it is true as soon as any frame received so far
    // matches, including frames that arrived before the call.
    bool waitFor(const std::function<bool(const QJsonObject&)>& pred) {
        return QTest::qWaitFor([&] { return std::any_of(frames.cbegin(), frames.cend(), pred); }, 5000);
    }

    // The message changes received so far, as "TYPE body".
    QStringList changes() const {
        QStringList out;
        for (const auto& f : frames) {
            // Join replies and heartbeat answers are skipped; only change events are listed.
            if (f[u"event"_s] != u"postgres_changes"_s)
                continue;
            const QJsonObject data = f[u"payload"_s][u"data"_s].toObject();
            // A DELETE event carries an empty record, so the body is taken from old_record in that
            // case.
            const QJsonObject row = data[u"record"_s].toObject().isEmpty() ? data[u"old_record"_s].toObject()
                                                                           : data[u"record"_s].toObject();
            out.append(data[u"type"_s].toString() + u' ' + row[u"body"_s].toString());
        }
        return out;
    }

    // Public so tests can watch disconnected and read closeCode.
    QWebSocket ws;
    QList<QJsonObject> frames;
};

// A PostgREST-shaped error has all four keys, whatever their values.
bool isPostgrestError(const QJsonObject& o) {
    return o.contains(u"code"_s) && o.contains(u"details"_s) && o.contains(u"hint"_s) && o.contains(u"message"_s);
}

} // namespace

// Checks that writes the database refuses leave no rows and emit no realtime events, that
// oversized queries, bodies, headers and socket frames are refused, and that the dev API refuses
// browser requests.
class TestFailsafe : public QObject {
    Q_OBJECT
    MiServerFixture server;
    QJsonObject ids;
    QString me;
    QString couple;

    // A text message in the seeded couple sent by "me"; the body is the only part tests vary.
    QJsonObject message(const QString& body) const {
        return QJsonObject{
            {u"couple_id"_s, couple}, {u"sender_id"_s, ids[u"me"_s]}, {u"type"_s, u"text"_s}, {u"body"_s, body}};
    }

    // Percent-encodes the body so non-ASCII text and spaces survive in the eq. filter; returns how
    // many rows match exactly.
    qsizetype countBody(const QString& body) {
        return server
            .get(u"/rest/v1/messages?select=id&body=eq."_s + QString::fromLatin1(QUrl::toPercentEncoding(body)), me)
            .array()
            .size();
    }

    // Asks the dev fault endpoint to make the next count database statements of the given kind
    // fail.
    void failNext(const QString& statement, int count = 1) {
        QCOMPARE(server
                     .post(u"/_dev/fault"_s,
                           QJsonObject{{u"db_fail"_s, QJsonObject{{u"count"_s, count}, {u"statement"_s, statement}}}},
                           {})
                     .status,
                 200);
    }

    // Headers and as much of the body as given, then whatever the server answers.
    MiServerFixture::Response rawRequest(const QByteArray& head, const QByteArray& body = {}) {
        // head ends after its last header line; the extra CRLF closes the header block, then body
        // is sent as given.
        return server.raw(head + "\r\n" + body);
    }

  private Q_SLOTS:
    void initTestCase() {
        QVERIFY(server.start());
        ids = server.seed();
        me = MiServerFixture::token(server.session(u"me"_s));
        couple = ids[u"couple_id"_s].toString();
    }

    void failedWritesAreErrorsWithoutEvents() {
        Listener listener(server, couple, me);
        // Waiting for the join reply first means the subscription is active before any write, so
        // no event is missed.
        QVERIFY(listener.waitFor([](const QJsonObject& f) { return f[u"event"_s] == u"phx_reply"_s; }));
        const auto kept = server.post(u"/rest/v1/messages?select=id"_s, message(u"남는 메시지"_s), me,
                                      {{"Prefer", "return=representation"}});
        QCOMPARE(kept.status, 201);
        const QString keptId = kept.array().first()[u"id"_s].toString();

        // A statement the database refuses, for each kind of write.
        failNext(u"INSERT"_s);
        // Each write below runs with one armed failure of its own statement kind, and each must
        // give a 500 with a PostgREST error body.
        auto r = server.post(u"/rest/v1/messages"_s, message(u"실패한 삽입"_s), me);
        QCOMPARE(r.status, 500);
        QVERIFY(isPostgrestError(r.object()));
        failNext(u"UPDATE"_s);
        r = server.request("PATCH", u"/rest/v1/messages?id=eq."_s + keptId, R"({"body":"실패한 수정"})", me);
        QCOMPARE(r.status, 500);
        QVERIFY(isPostgrestError(r.object()));
        failNext(u"DELETE"_s);
        r = server.request("DELETE", u"/rest/v1/messages?id=eq."_s + keptId, {}, me);
        QCOMPARE(r.status, 500);
        QVERIFY(isPostgrestError(r.object()));
        // A unique key that the second row breaks: the first row goes too.
        QJsonObject duplicate = message(u"중복"_s);
        // Giving the second row the id of an existing message makes it break the unique key.
        duplicate.insert(u"id"_s, keptId);
        r = server.post(u"/rest/v1/messages"_s, QJsonArray{message(u"함께 취소"_s), duplicate}, me);
        // The whole two-row insert is refused with 409 and SQLSTATE 23505, the unique-violation
        // code.
        QCOMPARE(r.status, 409);
        QCOMPARE(r.object()[u"code"_s].toString(), u"23505"_s);
        // A failed read is not an empty success.
        failNext(u"SELECT"_s);
        r = server.get(u"/rest/v1/messages?select=id"_s, me);
        QCOMPARE(r.status, 500);
        QVERIFY(isPostgrestError(r.object()));

        // None of the failed or cancelled writes left a row, and the one good message is still
        // there once.
        QCOMPARE(countBody(u"실패한 삽입"_s), 0);
        QCOMPARE(countBody(u"함께 취소"_s), 0);
        QCOMPARE(countBody(u"실패한 수정"_s), 0);
        QCOMPARE(countBody(u"남는 메시지"_s), 1);

        // Events arrive in order: once the next good write's is in, none can
        // still come for the failed ones.
        QCOMPARE(server.post(u"/rest/v1/messages"_s, message(u"마지막"_s), me).status, 201);
        QVERIFY(listener.waitFor(
            [](const QJsonObject& f) { return f[u"payload"_s][u"data"_s][u"record"_s][u"body"_s] == u"마지막"_s; }));
        // Exactly two inserts were seen: the failed update and delete and the cancelled batch sent
        // nothing.
        QCOMPARE(listener.changes(), (QStringList{u"INSERT 남는 메시지"_s, u"INSERT 마지막"_s}));
    }

    // A storage upload and a token refresh each hit one armed INSERT failure; both must report an
    // error rather than partial success.
    void failedStorageAndAuthWritesAreErrors() {
        failNext(u"INSERT"_s);
        const auto upload = server.request("POST", u"/storage/v1/object/chat-media/%1/failsafe.png"_s.arg(couple),
                                           "png bytes", me, {{"Content-Type", "image/png"}});
        QCOMPARE(upload.status, 500);
        QCOMPARE(upload.object()[u"statusCode"_s].toString(), u"500"_s);
        // The object whose upload failed cannot be read back.
        QCOMPARE(server.get(u"/storage/v1/object/authenticated/chat-media/%1/failsafe.png"_s.arg(couple), me).status,
                 400);

        const auto session = server.session(u"me"_s);
        failNext(u"INSERT"_s);
        const auto refreshed = server.post(u"/auth/v1/token?grant_type=refresh_token"_s,
                                           QJsonObject{{u"refresh_token"_s, session[u"refresh_token"_s]}}, {});
        QCOMPARE(refreshed.status, 500);
        // The failed refresh must not hand out an access token.
        QVERIFY(!refreshed.object().contains(u"access_token"_s));
    }

    // Nested embeds of messages within couples within messages grow multiplicatively; the server
    // must refuse before rendering, with code 54000 and a small body, while the same embeds with
    // limits pass.
    void fanOutEmbedsStopAtALimit() {
        // Enough messages that each level of the embed multiplies past the limit.
        QJsonArray many;
        // 60 messages in one couple: each messages level embeds all of them again.
        for (int i = 0; i < 60; ++i)
            many.append(message(u"펼침 %1"_s.arg(i)));
        QCOMPARE(server.post(u"/rest/v1/messages"_s, many, me).status, 201);

        const auto r = server.get(u"/rest/v1/messages?select=*,couples(*,messages(*,couples(*,messages(*))))"_s, me);
        QCOMPARE(r.status, 500);
        QVERIFY(isPostgrestError(r.object()));
        QCOMPARE(r.object()[u"code"_s].toString(), u"54000"_s);
        // The refusal is a short error, not a partly rendered reply.
        QVERIFY(r.body.size() < 4096);
        // Counted and !inner selects, which render before paging, are bounded too.
        const auto counted =
            server.get(u"/rest/v1/messages?select=*,couples!inner(*,messages(*,couples(*,messages(*))))"_s, me,
                       {{"Prefer", "count=exact"}});
        QCOMPARE(counted.status, 500);

        // The same embeds with limits, and the plain rows, are fine.
        const auto bounded = server.get(
            u"/rest/v1/messages?select=*,couples(*,messages(*,couples(*,messages(*))))&limit=3&couples.messages.limit=3&couples.messages.couples.messages.limit=3"_s,
            me, {{"Prefer", "count=exact"}});
        QCOMPARE(bounded.status, 200);
        QCOMPARE(bounded.array().size(), 3);
        QCOMPARE(bounded.array().first()[u"couples"_s][u"messages"_s].toArray().size(), 3);
        QCOMPARE(server.get(u"/rest/v1/messages?select=*,couples(*)"_s, me).status, 200);

        // Few rows but large ones: the byte estimate stops them.
        QJsonArray large;
        for (int i = 0; i < 10; ++i)
            large.append(message(QString(30000, u'가'))); // 90 KB of UTF-8 each
        for (int i = 0; i < 4; ++i)
            QCOMPARE(server.post(u"/rest/v1/messages"_s, large, me).status, 201);
        // Only 40 top rows, each embedding the couple's messages, which include the 40 large ones,
        // so the reply would run to many megabytes.
        const auto heavy = server.get(u"/rest/v1/messages?select=id,couples(messages(*))&limit=40"_s, me);
        QCOMPARE(heavy.status, 500);
        QCOMPARE(heavy.object()[u"code"_s].toString(), u"54000"_s);
        // The fifth space-separated word of details is taken as the number of rows held when the
        // estimate stopped it.
        const QString rowsHeld = heavy.object()[u"details"_s].toString().section(u' ', 4, 4);
        QVERIFY(rowsHeld.toLongLong() > 0 && rowsHeld.toLongLong() < 100000); // under the row limit
        // Plain selects of the same large rows are still served.
        QCOMPARE(server.get(u"/rest/v1/messages?select=id,body"_s, me).status, 200);
    }

    void oversizedBodiesAreRefusedUnread() {
        const QByteArray key = "apikey: " + QByteArray(MiServerFixture::kKey) + "\r\n";
        // Only the headers are sent: the refusal cannot have waited for a body.
        auto r = rawRequest("POST /rest/v1/messages HTTP/1.1\r\nHost: x\r\n" + key +
                            "Content-Type: application/json\r\nContent-Length: 5000000\r\n");
        // The refusal came with only the headers sent, so it was decided from Content-Length
        // alone.
        QCOMPARE(r.status, 413);
        QVERIFY(isPostgrestError(r.object()));
        QCOMPARE(r.object()[u"code"_s].toString(), u"PGRST413"_s);
        // 30000000 bytes is over the storage limit, while the 2 MiB upload below is under it.
        r = rawRequest("POST /storage/v1/object/chat-media/" + couple.toLatin1() + "/big.bin HTTP/1.1\r\nHost: x\r\n" +
                       key + "Content-Length: 30000000\r\n");
        QCOMPARE(r.status, 413);
        QCOMPARE(r.object()[u"statusCode"_s].toString(), u"413"_s);
        // A Content-Length too large for a 64-bit integer is still treated as too large, not as
        // malformed.
        r = rawRequest("POST /_dev/seed HTTP/1.1\r\nHost: x\r\n" + key + "Content-Length: 99999999999999999999\r\n");
        QCOMPARE(r.status, 413);
        // A chunked body has no length to check: it is cut once it passes the limit.
        const QByteArray chunk = QByteArray::number(64 << 10, 16) + "\r\n" + QByteArray(64 << 10, 'a') + "\r\n";
        r = rawRequest("POST /rest/v1/messages HTTP/1.1\r\nHost: x\r\n" + key + "Transfer-Encoding: chunked\r\n",
                       chunk.repeated(20));
        QCOMPARE(r.status, 413);
        // Headers without an end.
        r = server.raw("GET /rest/v1/messages HTTP/1.1\r\nX-Pad: " + QByteArray(70 << 10, 'p'));
        // About 70 KiB of one header with no terminating line gives 431.
        QCOMPARE(r.status, 431);

        // Within the limits, on one connection after another, all is as before.
        r = rawRequest("POST /rest/v1/messages HTTP/1.1\r\nHost: x\r\n" + key + "Authorization: Bearer " +
                           me.toLatin1() + "\r\nContent-Type: application/json\r\nContent-Length: " +
                           QByteArray::number(jsonBytes(message(u"딱 맞는 크기"_s)).size()) + "\r\n",
                       jsonBytes(message(u"딱 맞는 크기"_s)));
        // A request with an exactly matching Content-Length is accepted after the refusals above.
        QCOMPARE(r.status, 201);
        const QByteArray upload(2 << 20, 'u');
        QCOMPARE(server
                     .request("POST", u"/storage/v1/object/chat-media/%1/two-megabytes.bin"_s.arg(couple), upload, me,
                              {{"Content-Type", "application/octet-stream"}})
                     .status,
                 200);
    }

    // Any request to /_dev carrying an Origin header, even "null", is refused with 403 and no CORS
    // header, and does nothing; the REST API keeps its CORS answers for the same page.
    void devApiRefusesWebPages() {
        const qsizetype before = server.get(u"/rest/v1/messages?select=id"_s, me).array().size();
        QVERIFY(before > 0);
        const MiServerFixture::Headers page{{"Origin", "https://example.com"}};
        // Each pair is a dev endpoint and method: reset, session and link-codes, plus an OPTIONS
        // preflight to seed.
        for (const auto& [method, path] :
             {std::pair{QByteArray("POST"), u"/_dev/reset"_s}, std::pair{QByteArray("POST"), u"/_dev/session"_s},
              std::pair{QByteArray("OPTIONS"), u"/_dev/seed"_s}, std::pair{QByteArray("GET"), u"/_dev/link-codes"_s}}) {
            // POSTs carry a body naming "me", so a 403 here means the session request was refused,
            // not malformed.
            const auto r = server.request(method, path, method == "POST" ? R"({"user":"me"})" : "", {}, page);
            QCOMPARE(r.status, 403);
            QVERIFY(r.header("Access-Control-Allow-Origin").isEmpty());
            // A browser page must not get a session token from the dev API.
            QVERIFY(!r.object().contains(u"access_token"_s));
        }
        // Even an empty Origin, as some privacy settings send "null".
        QCOMPARE(server.request("POST", u"/_dev/reset"_s, {}, {}, {{"Origin", "null"}}).status, 403);
        // The reset was refused, so the message count is unchanged.
        QCOMPARE(server.get(u"/rest/v1/messages?select=id"_s, me).array().size(), before);

        // The APIs a web client uses keep their CORS.
        const auto rest = server.get(u"/rest/v1/messages?select=id&limit=1"_s, me, page);
        QCOMPARE(rest.status, 200);
        QCOMPARE(rest.header("Access-Control-Allow-Origin"), QByteArray("*"));
        QVERIFY(rest.header("Access-Control-Expose-Headers").contains("Content-Range"));
        // Allow-Headers is sent only on the preflight, not on ordinary replies.
        QVERIFY(rest.header("Access-Control-Allow-Headers").isEmpty()); // the preflight's answer only
        const auto preflight = server.request("OPTIONS", u"/rest/v1/messages"_s, {}, {}, page);
        QCOMPARE(preflight.status, 204);
        QCOMPARE(preflight.header("Access-Control-Allow-Origin"), QByteArray("*"));
        // The preflight must allow the apikey header and PATCH, which web clients use.
        QVERIFY(preflight.header("Access-Control-Allow-Headers").contains("apikey"));
        QVERIFY(preflight.header("Access-Control-Allow-Methods").contains("PATCH"));
        // Tools send no Origin and are served.
        QCOMPARE(server.session(u"me"_s)[u"access_token"_s].isString(), true);
    }

    // A 200 KiB heartbeat is answered, while a 2 MiB text message makes the server close the
    // socket with close code 1009, TooMuchData.
    void oversizedWebSocketMessagesCloseTheSocket() {
        Listener listener(server, couple, me);
        QVERIFY(listener.waitFor([](const QJsonObject& f) { return f[u"event"_s] == u"phx_reply"_s; }));
        // A large but allowed frame is answered.
        listener.send(QJsonObject{{u"topic"_s, u"phoenix"_s},
                                  {u"event"_s, u"heartbeat"_s},
                                  {u"ref"_s, u"big"_s},
                                  {u"payload"_s, QJsonObject{{u"pad"_s, QString(200 << 10, u'x')}}}});
        QVERIFY(listener.waitFor([](const QJsonObject& f) { return f[u"ref"_s] == u"big"_s; }));
        // The spy is created before sending, so a disconnect that follows at once is not missed.
        QSignalSpy closed(&listener.ws, &QWebSocket::disconnected);
        listener.ws.sendTextMessage(QString(2 << 20, u'x'));
        QVERIFY(closed.wait(5000));
        QCOMPARE(listener.ws.closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
    }
};

QTEST_GUILESS_MAIN(TestFailsafe)
#include "tst_failsafe.moc"
