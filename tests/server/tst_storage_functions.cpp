// The "chat-media" bucket (signed URLs, uploads, traversal) and the assistant.
#include "server_fixture.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestStorageFunctions : public QObject {
    Q_OBJECT
    MiServerFixture server;
    QJsonObject ids;
    QString me, other;

    // Appends the already percent-encoded path unchanged and asks for a signed URL that lives
    // expiresIn seconds, 60 unless a test asks for less; the reply is read from its JSON signedURL
    // field.
    MiServerFixture::Response sign(const QString& encodedPath, const QString& token, int expiresIn = 60) {
        return server.post(u"/storage/v1/object/sign/chat-media/"_s + encodedPath,
                           QJsonObject{{u"expiresIn"_s, expiresIn}}, token);
    }

  private Q_SLOTS:
    // The server must be running before seed() fills it, and both bearer tokens come from sessions
    // made after seeding, so every later test depends on this order.
    void initTestCase() {
        QVERIFY(server.start());
        ids = server.seed();
        me = MiServerFixture::token(server.session(u"me"_s));
        other = MiServerFixture::token(server.session(u"other"_s));
    }

    void uploadSignAndFetch() {
        // The couple folder is the first path segment; the tests below expect the server to
        // authorize storage access by that segment.
        const QString couple = ids[u"couple_id"_s].toString();
        const QByteArray bytes = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(300, 'x');
        // The %20 stays encoded in the request, so the stored name holds a space: the signed URL
        // at the next check shows it decoded as "sea view.png".
        const QString path = couple + u"/photos/sea%20view.png"_s;
        const auto up = server.request("POST", u"/storage/v1/object/chat-media/"_s + path, bytes, me,
                                       {{"Content-Type", "image/png"}});
        QCOMPARE(up.status, 200);
        // Uploading the same bytes to the same path a second time is refused with statusCode "409"
        // in the body, so uploads do not overwrite.
        QCOMPARE(
            server
                .request("POST", u"/storage/v1/object/chat-media/"_s + path, bytes, me, {{"Content-Type", "image/png"}})
                .object()[u"statusCode"_s]
                .toString(),
            u"409"_s);

        const auto signedReply = sign(path, me);
        QCOMPARE(signedReply.status, 200);
        const QString url = signedReply.object()[u"signedURL"_s].toString();
        QVERIFY2(url.startsWith(u"/object/sign/chat-media/%1/photos/sea view.png?token="_s.arg(couple)),
                 qPrintable(url));

        // Fetched like storage-js does: encodeURI of the storage URL, no key needed.
        const QString fetchPath = u"/storage/v1"_s + QString::fromLatin1(QUrl::toPercentEncoding(url, "/?=&:"));
        const auto got = server.request("GET", fetchPath, {}, {}, {}, false);
        QCOMPARE(got.status, 200);
        QCOMPARE(got.body, bytes);
        QCOMPARE(got.header("Content-Type"), QByteArray("image/png"));

        // Downloads with the user's own token, only within the couple.
        const auto direct = server.get(u"/storage/v1/object/authenticated/chat-media/"_s + path, me);
        QCOMPARE(direct.status, 200);
        QCOMPARE(direct.body, bytes);
        // The other couple sees a 404 rather than a 403, so the file's existence is not revealed
        // across couples.
        QCOMPARE(server.get(u"/storage/v1/object/authenticated/chat-media/"_s + path, other)
                     .object()[u"statusCode"_s]
                     .toString(),
                 u"404"_s);

        // A token for one path does not open another, and a tampered token is refused.
        const QString token = url.section(u"token="_s, 1);
        // Any one seeded media path of this couple, to pair with a token that was signed for a
        // different path.
        const QString seeded = server.get(u"/rest/v1/message_media?select=storage_path&limit=1"_s, me)
                                   .array()
                                   .first()[u"storage_path"_s]
                                   .toString();
        const auto swapped = server.request(
            "GET", u"/storage/v1/object/sign/chat-media/%1?token=%2"_s.arg(seeded, token), {}, {}, {}, false);
        QCOMPARE(swapped.object()[u"code"_s].toString(), u"InvalidSignature"_s);
        // Replacing the token's last two characters breaks its signature, which the server reports
        // as InvalidJWT with status 400, unlike the path swap above, which keeps a valid token and
        // yields InvalidSignature.
        const auto tampered = server.request("GET", fetchPath.chopped(2) + u"xx"_s, {}, {}, {}, false);
        QCOMPARE(tampered.status, 400);
        QCOMPARE(tampered.object()[u"code"_s].toString(), u"InvalidJWT"_s);

        // The token expires.
        const auto brief = sign(path, me, 1).object()[u"signedURL"_s].toString();
        // The token was signed for one second; waiting over two seconds puts the fetch well past
        // that expiry.
        QTest::qWait(2100);
        const auto late = server.request(
            "GET", u"/storage/v1"_s + QString::fromLatin1(QUrl::toPercentEncoding(brief, "/?=&:")), {}, {}, {}, false);
        QCOMPARE(late.status, 400);
        QCOMPARE(late.object()[u"code"_s].toString(), u"InvalidJWT"_s);
    }

    void theOtherCoupleCannotSignOrUpload() {
        const QString seeded = server.get(u"/rest/v1/message_media?select=storage_path&limit=1"_s, me)
                                   .array()
                                   .first()[u"storage_path"_s]
                                   .toString();
        // Signing works for the owning couple, so the refusals that follow come from who asks, not
        // from a bad path.
        QCOMPARE(sign(seeded, me).status, 200);
        const auto denied = sign(seeded, other);
        QCOMPARE(denied.status, 400);
        QCOMPARE(denied.object()[u"statusCode"_s].toString(), u"404"_s);
        // Without any token the answer is the same 404 as for the other couple.
        QCOMPARE(sign(seeded, {}).object()[u"statusCode"_s].toString(), u"404"_s);
        // Uploading into this couple's folder with the other couple's token is a 403, while
        // reading it was a 404.
        const auto intrude =
            server.request("POST", u"/storage/v1/object/chat-media/%1/x.png"_s.arg(ids[u"couple_id"_s].toString()),
                           "data", other, {{"Content-Type", "image/png"}});
        QCOMPARE(intrude.status, 400);
        QCOMPARE(intrude.object()[u"statusCode"_s].toString(), u"403"_s);
    }

    // Only the couple deletes its own files; a file already gone is a 404.
    void deletingAnObject() {
        const QString path = ids[u"couple_id"_s].toString() + u"/2026/gone.jpg"_s;
        const QString url = u"/storage/v1/object/chat-media/"_s + path;
        QCOMPARE(server.request("POST", url, "jpeg", me, {{"Content-Type", "image/jpeg"}}).status, 200);
        // The other couple's delete is refused, and the following GET proves the file is still
        // there.
        const auto intrude = server.request("DELETE", url, {}, other);
        QCOMPARE(intrude.object()[u"statusCode"_s].toString(), u"403"_s);
        QCOMPARE(server.request("GET", url, {}, me).status, 200);
        QCOMPARE(server.request("DELETE", url, {}, me).status, 200);
        QCOMPARE(server.request("GET", url, {}, me).object()[u"statusCode"_s].toString(), u"404"_s);
        // Deleting the same path twice gives 404 the second time instead of succeeding again.
        QCOMPARE(server.request("DELETE", url, {}, me).object()[u"statusCode"_s].toString(), u"404"_s);
    }

    void pathTraversalIsRefused_data() {
        QTest::addColumn<QByteArray>("tail"); // after /storage/v1/object/[sign/]chat-media/<couple>
        QTest::newRow("dot dot") << QByteArray("/../../etc/passwd");
        QTest::newRow("encoded dot dot") << QByteArray("/%2e%2e/%2E%2E/x");
        QTest::newRow("encoded slash") << QByteArray("/a%2F..%2F..%2Fx");
        QTest::newRow("backslash") << QByteArray("/..%5C..%5Cx");
        QTest::newRow("absolute") << QByteArray("//etc/passwd");
        QTest::newRow("nul byte") << QByteArray("/x%00.png");
        // %25 decodes to a literal %, so one decoding pass leaves "%2e%2e" as plain characters
        // rather than dots.
        QTest::newRow("double encoded") << QByteArray("/%252e%252e/x");
    }
    // Each tail is sent as raw HTTP so no client library normalizes or re-encodes the path before
    // the server sees it.
    void pathTraversalIsRefused() {
        QFETCH(QByteArray, tail);
        const QByteArray couple = ids[u"couple_id"_s].toString().toLatin1();
        const QByteArray key = MiServerFixture::kKey;
        const QByteArray auth = "Authorization: Bearer " + me.toLatin1() + "\r\n";
        for (const QByteArray& route :
             {QByteArray("/storage/v1/object/chat-media/"), QByteArray("/storage/v1/object/sign/chat-media/")}) {
            // The sign route reads a JSON expiresIn body; the upload route stores whatever bytes
            // it receives, so any body does.
            const QByteArray body = route.contains("sign") ? QByteArray(R"({"expiresIn":60})") : QByteArray("evil");
            // Content-Length comes from the body built just above, and Connection: close ends the
            // exchange after one reply.
            const auto r = server.raw(
                "POST " + route + couple + tail + " HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + key + "\r\n" + auth +
                "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
                "\r\nConnection: close\r\n\r\n" + body);
            // Refused with the storage error shape, or (double encoding) kept as a literal, harmless name.
            if (tail.contains("%25")) {
                // Double-encoded tails may be stored under a harmless literal name (200) or
                // refused (400); either passes.
                QVERIFY2(r.status == 200 || r.status == 400, r.body.constData());
                continue;
            }
            // Every other tail must be refused on both routes with the storage error shape:
            // statusCode "400", code InvalidKey, plus error and message fields.
            QCOMPARE(r.status, 400);
            const QJsonObject e = QJsonDocument::fromJson(r.body).object();
            QCOMPARE(e[u"statusCode"_s].toString(), u"400"_s);
            QCOMPARE(e[u"code"_s].toString(), u"InvalidKey"_s);
            QVERIFY(e.contains(u"error"_s) && e.contains(u"message"_s));
        }
    }

    void publicStickersNeedNoKey() {
        const auto packs = server.get(u"/rest/v1/mi_sticker_packs?select=*&order=sort.asc"_s, me).array();
        const QJsonObject pack = packs.first().toObject();
        const QString file = pack[u"stickers"_s].toArray().first()[u"file"_s].toString();
        // base_url is absolute, so the URL is checked against the server's base and then cut to a
        // path for request().
        const QString url = pack[u"base_url"_s].toString() + u'/' + file;
        QVERIFY(url.startsWith(server.base()));
        // Fetched with the same trailing false as the signed-URL fetch, so the sticker file must
        // be served with a PNG content type and body without a key.
        const auto r = server.request("GET", url.mid(server.base().size()), {}, {}, {}, false);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.header("Content-Type"), QByteArray("image/png"));
        QVERIFY(r.body.startsWith("\x89PNG"));
    }

    void assistantAnswersInTheSameCouple() {
        const QString couple = ids[u"couple_id"_s].toString();
        // Prefer return=representation with the single-object Accept header makes the insert
        // answer with one object carrying the new id.
        const auto asked =
            server.post(u"/rest/v1/messages?select=id"_s,
                        QJsonObject{{u"couple_id"_s, couple},
                                    {u"sender_id"_s, ids[u"me"_s]},
                                    {u"type"_s, u"text"_s},
                                    {u"body"_s, u"모모야 오늘 저녁 뭐 먹지?"_s},
                                    {u"metadata"_s, QJsonObject{{u"trio"_s, true}}}},
                        me, {{"Prefer", "return=representation"}, {"Accept", "application/vnd.pgrst.object+json"}});
        const QString id = asked.object()[u"id"_s].toString();
        QVERIFY(!id.isEmpty());
        // force is sent here; the later call without a token omits it and is refused with 401.
        const auto r =
            server.post(u"/functions/v1/ai-assistant"_s, QJsonObject{{u"message_id"_s, id}, {u"force"_s, true}}, me);
        QCOMPARE(r.status, 200);
        QVERIFY(r.header("Content-Type").startsWith("application/json"));
        QJsonArray answers;
        // The answer is written asynchronously; the poll repeats the query for up to 5000 ms until
        // exactly one message replies to the question.
        QTRY_VERIFY_WITH_TIMEOUT(
            (answers = server.get(u"/rest/v1/messages?reply_to=eq.%1"_s.arg(id), me).array()).size() == 1, 5000);
        const QJsonObject answer = answers.first().toObject();
        QCOMPARE(answer[u"type"_s].toString(), u"ai"_s);
        // The assistant's message has a null sender_id and type ai, yet it is stored in the asking
        // couple.
        QVERIFY(answer[u"sender_id"_s].isNull());
        QCOMPARE(answer[u"couple_id"_s].toString(), couple);
        QVERIFY(answer[u"body"_s].toString().contains(u"모모"_s));
        // Not for a message of another couple, nor without a user.
        QCOMPARE(
            server.post(u"/functions/v1/ai-assistant"_s, QJsonObject{{u"message_id"_s, id}, {u"force"_s, true}}, other)
                .status,
            404);
        QCOMPARE(server.post(u"/functions/v1/ai-assistant"_s, QJsonObject{{u"message_id"_s, id}}, {}).status, 401);
        QCOMPARE(server.post(u"/functions/v1/nope"_s, QJsonObject(), me).status, 404);
    }
};

// Runs the slots in declaration order under a non-GUI application object, so initTestCase fills
// ids before any test reads them.
QTEST_GUILESS_MAIN(TestStorageFunctions)
#include "tst_storage_functions.moc"
