// PostgREST behaviour of mireo_devserver: errors, row rules, writes, paging.
#include "server_fixture.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {
// Runs a Qt Test suite against a development server started through MiServerFixture. It sends HTTP
// requests to the REST, storage and dev endpoints and checks status codes, error codes, headers
// and JSON bodies. initTestCase starts and seeds the server and mints tokens for three users; the
// later slots reuse the seeded ids and tokens held in the class fields. Slots run in declaration
// order and share one server, so rows added by one slot can be seen by the slots after it.
// filtersOrderingAndPaging calls seed again and overwrites ids and the tokens, so every slot after
// it works on that newer seed. kMessageSelect asks for each message with its media and reactions
// embedded as arrays.
const QString kMessageSelect = u"select=*,message_media(*),message_reactions(*)"_s;
}

// Each private slot is one test case; the _data slots feed rows to the slot of the same name
// without the suffix.
class TestRest : public QObject {
    Q_OBJECT
    MiServerFixture server;
    // Ids returned by seed(), such as me, partner, other_user, couple_id and other_couple_id.
    // filtersOrderingAndPaging replaces them.
    QJsonObject ids;
    // Bearer tokens of the three seeded users, minted in initTestCase and minted again after the
    // reseed in filtersOrderingAndPaging.
    QString me, partner, other;

    int messageCount(const QString& token) {
        return server.get(u"/rest/v1/messages?select=id"_s, token).array().size();
    }

    // Inserts one message as a text message from me in my couple. Entries in fields replace those
    // defaults, because QJsonObject::insert overwrites existing keys. The Prefer and Accept
    // headers make the server answer with the created row as a single object. A failed insert only
    // logs a warning, so callers notice it through the comparisons that follow.
    QJsonObject insertMessage(const QString& token, const QJsonObject& fields) {
        QJsonObject row{{u"couple_id"_s, ids[u"couple_id"_s]}, {u"sender_id"_s, ids[u"me"_s]}, {u"type"_s, u"text"_s}};
        for (auto it = fields.begin(); it != fields.end(); ++it)
            row.insert(it.key(), it.value());
        const auto r =
            server.post(u"/rest/v1/messages?select=*"_s, row, token,
                        {{"Prefer", "return=representation"}, {"Accept", "application/vnd.pgrst.object+json"}});
        if (r.status != 201)
            qWarning("insert failed: %d %s", r.status, r.body.constData());
        return r.object();
    }

  private Q_SLOTS:
    // Any failing QVERIFY here aborts the whole suite, because every other slot needs the running
    // server and the tokens.
    void initTestCase() {
        QVERIFY(server.start());
        ids = server.seed();
        QVERIFY(ids.contains(u"me"_s));
        me = MiServerFixture::token(server.session(u"me"_s));
        partner = MiServerFixture::token(server.session(u"partner"_s));
        other = MiServerFixture::token(server.session(u"other"_s));
        QVERIFY(!me.isEmpty() && !other.isEmpty());
    }

    // Checks that the seeded demo history belongs to my couple and has the promised content.
    void demoDataIsTheCouplesOwn() {
        // First page of the 40 newest messages with media and reactions embedded.
        const auto page =
            server.get(u"/rest/v1/messages?%1&order=created_at.desc.nullslast&limit=40"_s.arg(kMessageSelect), me);
        QCOMPARE(page.status, 200);
        QCOMPARE(page.array().size(), 40);
        // The header reports rows 0 to 39, and "*" stands for a total that was not counted.
        QCOMPARE(page.header("Content-Range"), QByteArray("0-39/*"));
        for (const auto& v : page.array()) {
            QCOMPARE(v[u"couple_id"_s].toString(), ids[u"couple_id"_s].toString());
            QVERIFY(v[u"message_media"_s].isArray());
            QVERIFY(v[u"message_reactions"_s].isArray());
        }
        const auto couple = server.get(u"/rest/v1/couples?select=*&id=eq.%1"_s.arg(ids[u"couple_id"_s].toString()), me,
                                       {{"Accept", "application/vnd.pgrst.object+json"}});
        QCOMPARE(couple.status, 200);
        // The object Accept header makes the response one couple object instead of an array.
        QCOMPARE(couple.object()[u"ai_persona"_s][u"name"_s].toString(), u"모모"_s);
        QVERIFY(couple.object()[u"ai_enabled"_s].toBool());
        const auto look =
            server.get(u"/rest/v1/profiles?select=appearance&id=eq.%1"_s.arg(ids[u"me"_s].toString()), me);
        QCOMPARE(look.array().first()[u"appearance"_s][u"light_mood"_s].toString(), u"blush"_s);
        // The history the demo promises: photos with thumbnails, a voice note,
        // stickers from the catalog, two three-way questions each answered, an
        // edit, a deletion, reactions and both read marks.
        const auto all = server.get(u"/rest/v1/messages?%1&order=created_at.asc"_s.arg(kMessageSelect), me).array();
        QCOMPARE(all.size(), 300);
        QHash<QString, int> types;
        int edited = 0, deleted = 0, reacted = 0;
        QStringList stickerIds;
        for (qsizetype i = 0; i < all.size(); ++i) {
            const QJsonObject m = all[i].toObject();
            ++types[m[u"type"_s].toString()];
            if (m[u"type"_s] == u"sticker"_s)
                stickerIds.append(m[u"metadata"_s][u"sticker"_s].toString());
            // A set timestamp comes back as a JSON string and an unset one as null, so isString
            // counts only the rows that have one.
            edited += m[u"edited_at"_s].isString();
            deleted += m[u"deleted_at"_s].isString();
            reacted += !m[u"message_reactions"_s].toArray().isEmpty();
            if (m[u"type"_s] == u"image"_s) {
                const QJsonObject media = m[u"message_media"_s].toArray().first().toObject();
                // Both the full image and its thumbnail must be signable in the chat-media bucket
                // with my token.
                for (const auto& key : {u"storage_path"_s, u"thumb_path"_s})
                    QCOMPARE(server
                                 .post(u"/storage/v1/object/sign/chat-media/"_s + media[key].toString(),
                                       QJsonObject{{u"expiresIn"_s, 60}}, me)
                                 .status,
                             200);
            }
            // An ai reply has no sender and must directly follow a question from me that is marked
            // as a trio question.
            if (m[u"type"_s] == u"ai"_s) {
                QVERIFY(m[u"sender_id"_s].isNull());
                const QJsonObject question = all[i - 1].toObject();
                QCOMPARE(question[u"metadata"_s][u"trio"_s], QJsonValue(true));
                QCOMPARE(question[u"sender_id"_s].toString(), ids[u"me"_s].toString());
            }
        }
        QCOMPARE(types.value(u"image"_s), 3);
        QCOMPARE(types.value(u"audio"_s), 1);
        QCOMPARE(types.value(u"ai"_s), 2);
        QVERIFY(types.value(u"sticker"_s) >= 5);
        QCOMPARE(edited, 1);
        QCOMPARE(deleted, 1);
        QVERIFY(reacted >= 10);
        // Exactly two read marks have a read_at, one for each member of the couple.
        QCOMPARE(server.get(u"/rest/v1/message_reads?select=read_at&read_at=not.is.null"_s, me).array().size(), 2);

        // Read with the other couple's token, because the sticker catalog is shared and not bound
        // to a couple.
        const auto packs =
            server.get(u"/rest/v1/mi_sticker_packs?select=*&active=eq.true&order=sort.asc.nullslast"_s, other);
        QCOMPARE(packs.array().size(), 2); // the catalog is everybody's
        QStringList catalog;
        for (const auto& p : packs.array())
            for (const auto& st : p[u"stickers"_s].toArray())
                catalog.append(p[u"id"_s].toString() + u'/' + st[u"file"_s].toString().chopped(4));
        // Each sticker message must point at a sticker that exists in the active catalog; on
        // failure the id is printed.
        for (const auto& id : std::as_const(stickerIds))
            QVERIFY2(catalog.contains(id), qPrintable(id));
        QVERIFY(server.get(u"/rest/v1/mi_sticker_packs?select=*"_s, {}).array().isEmpty()); // but not anonymous
    }

    // Embeds are read for all parents at once; each parent must still get what a
    // request for it alone returns, with the embed's filter, order and paging.
    void embedsMatchTheirParentAlone_data() {
        QTest::addColumn<QString>("embed"); // select item, then the embed's own parameters
        QTest::addColumn<QString>("name");  // its key in the parent
        QTest::addColumn<QString>("key");   // the parent's column it hangs on
        QTest::addColumn<QString>("alone"); // the child table's own query for key %1
        QTest::addColumn<bool>("one");      // many-to-one: an object or null
        QTest::newRow("ordered and limited per parent")
            << "message_reactions(emoji,user_id)&message_reactions.order=emoji.desc&message_reactions.limit=1"
            << "message_reactions"
            << "id"
            << "message_reactions?select=emoji,user_id&message_id=eq.%1&order=emoji.desc&limit=1" << false;
        QTest::newRow("offset per parent")
            << "message_reactions(emoji)&message_reactions.order=emoji.asc&message_reactions.offset=1"
            << "message_reactions"
            << "id"
            << "message_reactions?select=emoji&message_id=eq.%1&order=emoji.asc&offset=1" << false;
        QTest::newRow("filtered") << "message_media(storage_path)&message_media.mime_type=eq.audio/wav"
                                  << "message_media"
                                  << "id"
                                  << "message_media?select=storage_path&message_id=eq.%1&mime_type=eq.audio/wav"
                                  << false;
        // The alias "sender" with the hint on sender_id embeds the sending profile as one object.
        // Many messages share a sender, and ai messages have no sender, so their embed must be
        // null.
        QTest::newRow("many-to-one shared by parents") << "sender:profiles!sender_id(id,nickname)"
                                                       << "sender"
                                                       << "sender_id"
                                                       << "profiles?select=id,nickname&id=eq.%1" << true;
    }
    // Compares the embed on every parent with a separate query on the child table for that
    // parent's key.
    void embedsMatchTheirParentAlone() {
        QFETCH(QString, embed);
        QFETCH(QString, name);
        QFETCH(QString, key);
        QFETCH(QString, alone);
        QFETCH(bool, one);
        // One message with reactions of both members, so that per-parent paging shows.
        static bool twoReactions = false;
        if (!twoReactions) {
            // Finds one message the partner reacted to; my reaction on the same message gives it
            // two reactions, so limit and offset per parent show in the result.
            const QString partners = u"/rest/v1/message_reactions?select=message_id&user_id=eq.%1&limit=1"_s;
            const auto theirs = server.get(partners.arg(ids[u"partner"_s].toString()), me).array();
            QCOMPARE(theirs.size(), 1);
            const QJsonObject mine{{u"message_id"_s, theirs.first()[u"message_id"_s]},
                                   {u"user_id"_s, ids[u"me"_s]},
                                   {u"emoji"_s, u"🫶"_s}};
            QCOMPARE(server.post(u"/rest/v1/message_reactions"_s, mine, me).status, 201);
            twoReactions = true;
        }
        const auto parents =
            server.get(u"/rest/v1/messages?select=id,sender_id,%1&order=created_at.desc"_s.arg(embed), me);
        QCOMPARE(parents.status, 200);
        QCOMPARE(parents.array().size(), 300);
        // Caches the expected child rows per key, so that a sender shared by many messages is
        // queried only once.
        QHash<QString, QJsonArray> expected;
        int nonEmpty = 0;
        for (const auto& p : parents.array()) {
            const QJsonValue k = p[key];
            // A null key, such as the missing sender of an ai message, expects no rows and is
            // never queried.
            if (!k.isNull() && !expected.contains(k.toString()))
                expected.insert(k.toString(), server.get(u"/rest/v1/"_s + alone.arg(k.toString()), me).array());
            const QJsonArray want = k.isNull() ? QJsonArray() : expected.value(k.toString());
            const QJsonValue got = p[name];
            // A many-to-one embed must equal the first matching row, or null when none matches. A
            // one-to-many embed must equal the whole array, in the same order.
            if (one)
                QCOMPARE(got, want.isEmpty() ? QJsonValue(QJsonValue::Null) : want.first());
            else
                QCOMPARE(got, QJsonValue(want));
            nonEmpty += !want.isEmpty();
        }
        // Guards against a pass where every embed and every expectation came back empty.
        QVERIFY(nonEmpty > 0);
    }

    // With !inner and a filter on the embed, messages without a png media row must be removed
    // before limit counts. Otherwise fewer than two rows would come back.
    void anInnerEmbedDropsParentsBeforePaging() {
        const QString newest = u"order=created_at.desc&limit=2"_s;
        const auto images = server.get(u"/rest/v1/messages?select=id&type=eq.image&"_s + newest, me).array();
        const QString withPng = u"select=id,message_media!inner(mime_type)&message_media.mime_type=eq.image/png&"_s;
        const auto inner = server.get(u"/rest/v1/messages?"_s + withPng + newest, me).array();
        QCOMPARE(inner.size(), 2);
        for (qsizetype i = 0; i < inner.size(); ++i) {
            // The expected ids are the two newest image messages, so this holds only while each of
            // them has exactly one image/png media row.
            QCOMPARE(inner[i][u"id"_s], images[i][u"id"_s]);
            QCOMPARE(inner[i][u"message_media"_s].toArray().size(), 1);
        }
    }

    // Each reaction nests its own profile through who:profiles. The checks make sure that nested
    // rows attach to their own reaction and not to the message above it.
    void nestedEmbedsHangOnTheirOwnRow() {
        const QString select = u"select=id,message_reactions(message_id,user_id,who:profiles(id,nickname))"_s;
        const auto page = server.get(u"/rest/v1/messages?"_s + select, me).array();
        int reactions = 0;
        for (const auto& m : page) {
            for (const auto& r : m[u"message_reactions"_s].toArray()) {
                QCOMPARE(r[u"message_id"_s], m[u"id"_s]);
                QCOMPARE(r[u"who"_s][u"id"_s], r[u"user_id"_s]);
                QVERIFY(!r[u"who"_s][u"nickname"_s].toString().isEmpty());
                ++reactions;
            }
        }
        QVERIFY(reactions >= 10);
    }

    void badInputGetsTheProtocolErrorAndChangesNothing_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        // Besides the four listed, "anon" sends no token, and "profile" sends my token while
        // asking for another schema.
        QTest::addColumn<QString>("auth"); // me, expired, forged, none
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        // A valid message body, used where the failure must come from the path or the auth alone.
        const QByteArray good = R"({"type":"text","body":"x"})";
        QTest::newRow("malformed json") << QByteArray("POST") << u"/rest/v1/messages"_s << QByteArray("{\"body\":")
                                        << "me" << 400 << "PGRST102";
        QTest::newRow("json scalar") << QByteArray("POST") << u"/rest/v1/messages"_s << QByteArray("42") << "me" << 400
                                     << "PGRST102";
        QTest::newRow("unknown table") << QByteArray("GET") << u"/rest/v1/mesages?select=*"_s << QByteArray() << "me"
                                       << 404 << "PGRST205";
        QTest::newRow("unknown table write")
            << QByteArray("POST") << u"/rest/v1/users"_s << good << "me" << 404 << "PGRST205";
        QTest::newRow("unknown select column")
            << QByteArray("GET") << u"/rest/v1/messages?select=id,password"_s << QByteArray() << "me" << 400 << "42703";
        QTest::newRow("unknown filter column")
            << QByteArray("GET") << u"/rest/v1/messages?nope=eq.1"_s << QByteArray() << "me" << 400 << "42703";
        QTest::newRow("unknown order column")
            << QByteArray("GET") << u"/rest/v1/messages?order=nope.desc"_s << QByteArray() << "me" << 400 << "42703";
        QTest::newRow("unknown embed") << QByteArray("GET") << u"/rest/v1/messages?select=*,secrets(*)"_s
                                       << QByteArray() << "me" << 400 << "PGRST200";
        QTest::newRow("bad operator") << QByteArray("GET") << u"/rest/v1/messages?id=zz.1"_s << QByteArray() << "me"
                                      << 400 << "PGRST100";
        QTest::newRow("bad is") << QByteArray("GET") << u"/rest/v1/messages?deleted_at=is.maybe"_s << QByteArray()
                                << "me" << 400 << "PGRST100";
        QTest::newRow("bad select syntax")
            << QByteArray("GET") << u"/rest/v1/messages?select=id,(body"_s << QByteArray() << "me" << 400 << "PGRST100";
        QTest::newRow("bad uuid value") << QByteArray("GET") << u"/rest/v1/messages?id=eq.not-a-uuid"_s << QByteArray()
                                        << "me" << 400 << "22P02";
        QTest::newRow("bad timestamp value")
            << QByteArray("GET") << u"/rest/v1/messages?created_at=lt.soon"_s << QByteArray() << "me" << 400 << "22007";
        // The filter value contains quotes and an OR clause. It must fail to parse as a uuid with
        // 22P02, so it never becomes part of a condition.
        QTest::newRow("sql in a filter value")
            << QByteArray("PATCH") << u"/rest/v1/messages?id=eq.1%27%20OR%20%271%27=%271"_s
            << QByteArray(R"({"body":"pwned"})") << "me" << 400 << "22P02";
        // The unknown column must be reported with PGRST204 before anything else about the row is
        // checked.
        QTest::newRow("unknown body column")
            << QByteArray("POST") << u"/rest/v1/messages"_s << QByteArray(R"({"couple_id":null,"evil":1})") << "me"
            << 400 << "PGRST204";
        // The filter type=eq.text matches many rows. The unchanged snapshot afterwards shows that
        // the failed constraint changed none of them.
        QTest::newRow("bad message type") << QByteArray("PATCH") << u"/rest/v1/messages?type=eq.text"_s
                                          << QByteArray(R"({"type":"virus"})") << "me" << 400 << "23514";
        QTest::newRow("null into not-null") << QByteArray("PATCH") << u"/rest/v1/messages?type=eq.text"_s
                                            << QByteArray(R"({"type":null})") << "me" << 400 << "23502";
        // 2 << 20 is 2,097,152 bytes of 'a' in the body, which must be refused with 413.
        QTest::newRow("oversized body") << QByteArray("POST") << u"/rest/v1/messages"_s
                                        << (QByteArray(R"({"type":"text","body":")") + QByteArray(2 << 20, 'a') + "\"}")
                                        << "me" << 413 << "PGRST413";
        QTest::newRow("expired jwt") << QByteArray("PATCH") << u"/rest/v1/messages?type=eq.text"_s
                                     << QByteArray(R"({"body":"x"})") << "expired" << 401 << "PGRST303";
        QTest::newRow("forged jwt") << QByteArray("PATCH") << u"/rest/v1/messages?type=eq.text"_s
                                    << QByteArray(R"({"body":"x"})") << "forged" << 401 << "PGRST301";
        QTest::newRow("alg none jwt") << QByteArray("PATCH") << u"/rest/v1/messages?type=eq.text"_s
                                      << QByteArray(R"({"body":"x"})") << "none" << 401 << "PGRST301";
        QTest::newRow("anonymous insert")
            << QByteArray("POST") << u"/rest/v1/messages"_s << good << "anon" << 401 << "42501";
        // The Accept-Profile header asks for the schema "private", which must be refused with 406
        // and PGRST106.
        QTest::newRow("wrong schema") << QByteArray("GET") << u"/rest/v1/messages"_s << QByteArray() << "profile" << 406
                                      << "PGRST106";
    }
    // Takes a snapshot of all messages, sends the bad request, and requires the same snapshot
    // afterwards.
    void badInputGetsTheProtocolErrorAndChangesNothing() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(QString, auth);
        const QString before =
            QString::fromUtf8(server.get(u"/rest/v1/messages?select=id,body,type,couple_id&order=id"_s, me).body);
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const QString meId = ids[u"me"_s].toString();
        // Claims that are valid apart from the change made for each case: issued two hours ago and
        // expiring in one hour.
        const QJsonObject claims{{u"sub"_s, meId},
                                 {u"role"_s, u"authenticated"_s},
                                 {u"aud"_s, u"authenticated"_s},
                                 {u"iat"_s, now - 7200},
                                 {u"exp"_s, now + 3600}};
        QString token = me;
        MiServerFixture::Headers headers;
        if (auth == u"expired"_s) {
            QJsonObject c = claims;
            // An expiry ten seconds in the past.
            c.insert(u"exp"_s, now - 10);
            token = MiServerFixture::mint(c);
        } else if (auth == u"forged"_s) {
            // Signed with another secret, so the signature cannot be verified.
            token = MiServerFixture::mint(claims, "someone-elses-secret");
        } else if (auth == u"none"_s) {
            // Keeps the payload of a properly signed token but replaces its header with one that
            // names alg none. The signature after the final dot is left empty.
            const QString signed_ = MiServerFixture::mint(claims);
            const QByteArray head = QByteArray(R"({"alg":"none","typ":"JWT"})")
                                        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
            token = QString::fromLatin1(head) + u'.' + signed_.section(u'.', 1, 1) + u'.';
        } else if (auth == u"anon"_s) {
            // An empty token means the request carries no user.
            token.clear();
        } else if (auth == u"profile"_s) {
            headers.append(qMakePair(QByteArray("Accept-Profile"), QByteArray("private")));
        }
        const auto r = server.request(method, path, body, token, headers);
        // QTEST compares against the "status" and "code" columns of the current data row.
        QTEST(r.status, "status");
        QTEST(r.object()[u"code"_s].toString(), "code");
        // Each error body must carry message, details and hint; on failure the raw body is
        // printed.
        for (const auto& key : {u"message"_s, u"details"_s, u"hint"_s})
            QVERIFY2(r.object().contains(key), r.body.constData());
        // A 401 for a token that was sent must carry a Bearer challenge; the anonymous case is
        // left out of this check.
        if (r.status == 401 && auth != u"anon"_s)
            QVERIFY(r.header("WWW-Authenticate").startsWith("Bearer"));
        // The whole text of the id-ordered snapshot is compared, so a changed body, type or
        // couple, or an added or removed row, all fail.
        QCOMPARE(QString::fromUtf8(server.get(u"/rest/v1/messages?select=id,body,type,couple_id&order=id"_s, me).body),
                 before);
    }

    void requestsWithoutTheKeyAreRefused() {
        // Both calls pass false as the last argument. The second also sets its own apikey with an
        // unknown value. A valid user token alone must still be refused with 401.
        const auto none = server.request("GET", u"/rest/v1/messages"_s, {}, me, {}, false);
        QCOMPARE(none.status, 401);
        const auto wrong =
            server.request("GET", u"/rest/v1/messages"_s, {}, me, {{"apikey", "sb_publishable_wrong"}}, false);
        QCOMPARE(wrong.status, 401);
    }

    void theOtherCoupleIsInvisibleAndUnwritable() {
        const QString coupleId = ids[u"couple_id"_s].toString();
        // My couple's newest message, the target of the foreign writes below; its body is kept to
        // prove that it did not change.
        const auto mine = server.get(u"/rest/v1/messages?select=id,body&order=created_at.desc&limit=1"_s, me).array();
        const QString target = mine.first()[u"id"_s].toString();
        const QString body = mine.first()[u"body"_s].toString();

        const auto theirs = server.get(u"/rest/v1/messages?select=couple_id"_s, other).array();
        // The other couple sees exactly its own 20 messages.
        QCOMPARE(theirs.size(), 20);
        for (const auto& v : theirs)
            QCOMPARE(v[u"couple_id"_s].toString(), ids[u"other_couple_id"_s].toString());
        QVERIFY(server.get(u"/rest/v1/messages?id=eq.%1"_s.arg(target), other).array().isEmpty());
        // Asking for a single object when no row is visible gives 406.
        QCOMPARE(server
                     .get(u"/rest/v1/messages?id=eq.%1"_s.arg(target), other,
                          {{"Accept", "application/vnd.pgrst.object+json"}})
                     .status,
                 406);
        QVERIFY(server.get(u"/rest/v1/couples?id=eq.%1"_s.arg(coupleId), other).array().isEmpty());
        // The other user sees only two profiles.
        QCOMPARE(server.get(u"/rest/v1/profiles?select=id"_s, other).array().size(), 2);
        QVERIFY(server.get(u"/rest/v1/message_reads?couple_id=eq.%1"_s.arg(coupleId), other).array().isEmpty());

        // Writes: hidden rows are not touched; rows into the couple are refused.
        QCOMPARE(server.request("PATCH", u"/rest/v1/messages?id=eq.%1"_s.arg(target), R"({"body":"hijacked"})", other)
                     .status,
                 204);
        QCOMPARE(server.request("DELETE", u"/rest/v1/messages?id=eq.%1"_s.arg(target), {}, other).status, 204);
        QCOMPARE(server.request("PATCH", u"/rest/v1/couples?id=eq.%1"_s.arg(coupleId), R"({"ai_enabled":false})", other)
                     .status,
                 204);
        // Inserting into a couple the user does not belong to is refused with 403 and 42501.
        const auto intrude = server.post(u"/rest/v1/messages"_s,
                                         QJsonObject{{u"couple_id"_s, coupleId},
                                                     {u"sender_id"_s, ids[u"other_user"_s]},
                                                     {u"type"_s, u"text"_s},
                                                     {u"body"_s, u"hi"_s}},
                                         other);
        QCOMPARE(intrude.status, 403);
        QCOMPARE(intrude.object()[u"code"_s].toString(), u"42501"_s);
        // Media of the own couple may not hang on the other couple's message.
        const QString theirMessage =
            server.get(u"/rest/v1/messages?select=id&limit=1"_s, other).array().first()[u"id"_s].toString();
        // Media rows must belong to the same couple as their message, even when the writer belongs
        // to the media's couple.
        const auto foreignMedia = server.post(u"/rest/v1/message_media"_s,
                                              QJsonObject{{u"message_id"_s, theirMessage},
                                                          {u"couple_id"_s, coupleId},
                                                          {u"storage_path"_s, coupleId + u"/x.png"_s}},
                                              me);
        QCOMPARE(foreignMedia.status, 403);
        const auto react = server.post(
            u"/rest/v1/message_reactions"_s,
            QJsonObject{{u"message_id"_s, target}, {u"user_id"_s, ids[u"other_user"_s]}, {u"emoji"_s, u"👍"_s}}, other);
        QCOMPARE(react.status, 403);
        // An upsert with merge-duplicates into my couple's read marks must also be refused.
        // Otherwise it could overwrite my read_at.
        const auto upsert = server.post(u"/rest/v1/message_reads?on_conflict=couple_id,user_id"_s,
                                        QJsonObject{{u"couple_id"_s, coupleId},
                                                    {u"user_id"_s, ids[u"me"_s]},
                                                    {u"read_at"_s, u"2020-01-01T00:00:00Z"_s}},
                                        other, {{"Prefer", "resolution=merge-duplicates"}});
        QCOMPARE(upsert.status, 403);
        // Nor may a member write as the partner.
        const auto spoof = server.post(u"/rest/v1/messages"_s,
                                       QJsonObject{{u"couple_id"_s, coupleId},
                                                   {u"sender_id"_s, ids[u"partner"_s]},
                                                   {u"type"_s, u"text"_s},
                                                   {u"body"_s, u"not me"_s}},
                                       me);
        QCOMPARE(spoof.status, 403);

        // After all the attempts, my target message, the couple's ai_enabled flag and my read mark
        // are as before.
        const auto after = server.get(u"/rest/v1/messages?select=body&id=eq.%1"_s.arg(target), me).array();
        QCOMPARE(after.size(), 1);
        QCOMPARE(after.first()[u"body"_s].toString(), body);
        QVERIFY(server.get(u"/rest/v1/couples?id=eq.%1"_s.arg(coupleId), me).array().first()[u"ai_enabled"_s].toBool());
        const auto reads =
            server.get(u"/rest/v1/message_reads?select=read_at&user_id=eq.%1"_s.arg(ids[u"me"_s].toString()), me)
                .array();
        QVERIFY(!reads.first()[u"read_at"_s].toString().startsWith(u"2020"_s));
    }

    // Two messages one microsecond apart, inside one millisecond. The second is given in +09:00
    // and normalizes to the same UTC second as the first.
    void aPageBoundaryInsideOneMillisecondSkipsNothing() {
        const auto first =
            insertMessage(me, {{u"body"_s, u"first"_s}, {u"created_at"_s, u"2030-01-01T00:00:00.123401Z"_s}});
        const auto second =
            insertMessage(me, {{u"body"_s, u"second"_s}, {u"created_at"_s, u"2030-01-01T09:00:00.123402+09:00"_s}});
        QCOMPARE(first[u"created_at"_s].toString(), u"2030-01-01T00:00:00.123401+00:00"_s);
        QCOMPARE(second[u"created_at"_s].toString(), u"2030-01-01T00:00:00.123402+00:00"_s);
        // The server's own string is percent-encoded. Without that, the "+" in "+00:00" would be
        // read as a space in the query.
        const QString before = QString::fromLatin1(QUrl::toPercentEncoding(second[u"created_at"_s].toString()));
        const auto page = server.get(
            u"/rest/v1/messages?select=body,created_at&created_at=lt.%1&order=created_at.desc.nullslast&limit=1"_s.arg(
                before),
            me);
        // lt on the second message's time must return the first one, although both fall in the
        // same millisecond.
        QCOMPARE(page.array().first()[u"body"_s].toString(), u"first"_s);
        const QString after = QString::fromLatin1(QUrl::toPercentEncoding(u"2030-01-01T00:00:00.123401Z"_s));
        // gt on the first message's time must return only the second one, so these two must be
        // newer than every other message.
        const auto newer = server.get(u"/rest/v1/messages?select=body&created_at=gt.%1"_s.arg(after), me);
        QCOMPARE(newer.array().size(), 1);
        QCOMPARE(newer.array().first()[u"body"_s].toString(), u"second"_s);
        // Deletes both rows, so the message counts in later slots are not shifted.
        for (const auto& id : {first[u"id"_s].toString(), second[u"id"_s].toString()})
            QCOMPARE(server.request("DELETE", u"/rest/v1/messages?id=eq.%1"_s.arg(id), {}, me).status, 204);
    }

    void filtersOrderingAndPaging_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("bodies");
        // %5C%25 decodes to \%, so the percent sign is matched literally; "*" is the wildcard.
        QTest::newRow("ilike with escaped percent") << "body=ilike.*50%5C%25*" << QStringList{u"50% 할인"_s};
        QTest::newRow("ilike folds case") << "body=ilike.*HELLO*" << QStringList{u"hello world"_s, u"Hello_there"_s};
        // \_ is a literal underscore, so "o_t" matches only Hello_there and not "hello world".
        QTest::newRow("escaped underscore") << "body=like.*o%5C_t*" << QStringList{u"Hello_there"_s};
        // Quoted values keep their commas inside an in list.
        QTest::newRow("in with quoted comma")
            << "body=in.(%22a,b%22,%22500%20off%22)&order=body" << QStringList{u"500 off"_s, u"a,b"_s};
        // Outside a list, "a,b" is one value. In byte order, "hello world" sorts after
        // "Hello_there" ('h' > 'H'), and "500 off" sorts after "50% 할인" ('0' > '%').
        QTest::newRow("neq and is null") << "body=neq.a,b&edited_at=is.null&order=body.desc"
                                         << QStringList{u"hello world"_s, u"Hello_there"_s, u"500 off"_s,
                                                        u"50% 할인"_s};
        QTest::newRow("not is null") << "edited_at=not.is.null" << QStringList{u"a,b"_s};
        // As in SQL: a negated comparison is still never true for NULL.
        QTest::newRow("not eq skips nulls") << "edited_at=not.eq.2031-01-01T00:00:00Z" << QStringList{u"a,b"_s};
        // %2B is "+"; 09:00 at +09:00 is the same instant as 00:00 UTC, so gte includes the one
        // edited row.
        QTest::newRow("gte on timestamps") << "edited_at=gte.2030-01-01T09:00:00%2B09:00" << QStringList{u"a,b"_s};
        // An empty in list matches no row.
        QTest::newRow("empty in") << "body=in.()" << QStringList();
        // Only "a,b" has edited_at, so with nulls first the unedited rows come first, ordered by
        // body: "50% 할인" before "500 off".
        QTest::newRow("nulls first") << "order=edited_at.desc.nullsfirst,body.asc&limit=2"
                                     << QStringList{u"50% 할인"_s, u"500 off"_s};
        // With nulls last the one edited row leads, followed by the smallest unedited body.
        QTest::newRow("nulls last") << "order=edited_at.desc.nullslast,body.asc&limit=2"
                                    << QStringList{u"a,b"_s, u"50% 할인"_s};
        // Ascending byte order is "50% 할인", "500 off", "Hello_there", "a,b", "hello world".
        // Skipping one and taking two gives the second and third.
        QTest::newRow("offset") << "order=body.asc&offset=1&limit=2" << QStringList{u"500 off"_s, u"Hello_there"_s};
        // An offset past the five rows returns an empty array with status 200.
        QTest::newRow("range past the end") << "order=body.asc&offset=10" << QStringList();
        QTest::newRow("or") << "or=(body.eq.500%20off,edited_at.not.is.null)" << QStringList{u"500 off"_s, u"a,b"_s};
        // Inside or, the and clause matches both hello rows, because neither is edited.
        QTest::newRow("or with a nested and") << "or=(body.eq.zz,and(body.ilike.hello*,edited_at.is.null))"
                                              << QStringList{u"hello world"_s, u"Hello_there"_s};
        QTest::newRow("or with a quoted comma") << "or=(body.eq.%22a,b%22,body.eq.zz)" << QStringList{u"a,b"_s};
        QTest::newRow("or with an in list")
            << "or=(body.in.(%22a,b%22,zz),body.eq.500%20off)" << QStringList{u"500 off"_s, u"a,b"_s};
        // not.or negates the whole group: edited_at is set and body is not zz, which leaves only
        // "a,b".
        QTest::newRow("not.or") << "not.or=(edited_at.is.null,body.eq.zz)" << QStringList{u"a,b"_s};
        // NOT over an unknown stays unknown: rows without edited_at are not matched.
        QTest::newRow("not.or over nulls") << "not.or=(edited_at.gt.2031-01-01T00:00:00Z)" << QStringList{u"a,b"_s};
        // *o* matches three bodies, and the not.eq drops "500 off".
        QTest::newRow("and") << "and=(body.ilike.*o*,body.not.eq.500%20off)"
                             << QStringList{u"hello world"_s, u"Hello_there"_s};
        // A keyset page: after (time, key) in the order time, key.
        QTest::newRow("keyset")
            << "or=(edited_at.gt.2030-01-01T00:00:00Z,and(edited_at.eq.2030-01-01T00:00:00Z,body.gt.a))"
            << QStringList{u"a,b"_s};
        // The tie row "a,b" is not greater than itself, so the page after it is empty.
        QTest::newRow("keyset past the tie")
            << "or=(edited_at.gt.2030-01-01T00:00:00Z,and(edited_at.eq.2030-01-01T00:00:00Z,body.gt.%22a,b%22))"
            << QStringList();
    }
    // Runs each query against five known rows of the other couple and compares the bodies.
    void filtersOrderingAndPaging() {
        QFETCH(QString, query);
        // A small fixture in a couple of its own, so the demo rows stay out of the way.
        static QString token;
        if (token.isEmpty()) {
            const auto fresh = server.seed();
            // Overwrites the shared ids and tokens, so every slot after this one uses the new
            // seed.
            ids = fresh;
            me = MiServerFixture::token(server.session(u"me"_s));
            partner = MiServerFixture::token(server.session(u"partner"_s));
            other = MiServerFixture::token(server.session(u"other"_s));
            token = other;
            const QString couple = fresh[u"other_couple_id"_s].toString();
            // Removes the other user's seeded messages, so the sender filter below sees only the
            // five rows inserted here.
            QCOMPARE(server
                         .request("DELETE",
                                  u"/rest/v1/messages?couple_id=eq.%1&sender_id=eq.%2"_s.arg(
                                      couple, fresh[u"other_user"_s].toString()),
                                  {}, token)
                         .status,
                     204);
            // Inserts all five rows in one request that posts a JSON array; only "a,b" gets an
            // edited_at.
            QJsonArray rows;
            for (const auto& b : {u"50% 할인"_s, u"500 off"_s, u"hello world"_s, u"Hello_there"_s, u"a,b"_s})
                rows.append(QJsonObject{
                    {u"couple_id"_s, couple},
                    {u"sender_id"_s, fresh[u"other_user"_s]},
                    {u"type"_s, u"text"_s},
                    {u"body"_s, b},
                    {u"edited_at"_s, b == u"a,b"_s ? QJsonValue(u"2030-01-01T00:00:00Z"_s) : QJsonValue()}});
            QCOMPARE(server.post(u"/rest/v1/messages"_s, rows, token).status, 201);
        }
        const auto r = server.get(
            u"/rest/v1/messages?select=body&sender_id=eq.%1&%2"_s.arg(ids[u"other_user"_s].toString(), query), token);
        QCOMPARE(r.status, 200);
        QStringList got;
        for (const auto& v : r.array())
            got.append(v[u"body"_s].toString());
        QFETCH(QStringList, bodies);
        // Queries without an order are compared as sets, by sorting both lists.
        if (!query.contains(u"order"_s)) {
            got.sort();
            bodies.sort();
        }
        QCOMPARE(got, bodies);
    }

    void upsertConflictAndRepresentation() {
        const QString coupleId = ids[u"couple_id"_s].toString();
        const QString meId = ids[u"me"_s].toString();
        const QJsonObject mark{
            {u"couple_id"_s, coupleId}, {u"user_id"_s, meId}, {u"read_at"_s, u"2031-05-05T05:05:05.000005Z"_s}};
        // Merge on conflict, and return the resulting rows.
        const MiServerFixture::Headers upsert{{"Prefer", "resolution=merge-duplicates, return=representation"}};
        const auto merged =
            server.post(u"/rest/v1/message_reads?on_conflict=couple_id,user_id&select=read_at"_s, mark, me, upsert);
        QCOMPARE(merged.status, 200); // the seeded row was merged, not duplicated
        // The merged row comes back with its microseconds kept and the time shown as +00:00.
        QCOMPARE(merged.array().first()[u"read_at"_s].toString(), u"2031-05-05T05:05:05.000005+00:00"_s);
        // The merge left one read mark for me instead of adding a second one.
        QCOMPARE(server.get(u"/rest/v1/message_reads?user_id=eq.%1"_s.arg(meId), me).array().size(), 1);
        // Without return=representation the upsert answers with an empty body.
        const auto minimal = server.post(u"/rest/v1/message_reads?on_conflict=couple_id,user_id"_s, mark, me,
                                         {{"Prefer", "resolution=merge-duplicates"}});
        QCOMPARE(minimal.body, QByteArray());
        QVERIFY(minimal.status == 200 || minimal.status == 201);
        // A plain insert of the same key is a unique violation: 409 with 23505.
        const auto plain = server.post(u"/rest/v1/message_reads"_s, mark, me);
        QCOMPARE(plain.status, 409);
        QCOMPARE(plain.object()[u"code"_s].toString(), u"23505"_s);
        // on_conflict names a column with no unique key on it, which must give 400.
        const auto badKey = server.post(u"/rest/v1/message_reads?on_conflict=read_at"_s, mark, me, upsert);
        QCOMPARE(badKey.status, 400);

        // A reaction takes its couple from the message; a second one by the same user conflicts.
        const auto msg = insertMessage(me, {{u"body"_s, u"react to me"_s}});
        // The reaction carries no couple_id; the server must fill it in from the message.
        const QJsonObject reaction{{u"message_id"_s, msg[u"id"_s]}, {u"user_id"_s, meId}, {u"emoji"_s, u"❤️"_s}};
        const auto created = server.post(u"/rest/v1/message_reactions?select=couple_id"_s, reaction, me,
                                         {{"Prefer", "return=representation"}});
        QCOMPARE(created.status, 201);
        QCOMPARE(created.array().first()[u"couple_id"_s].toString(), coupleId);
        QCOMPARE(server.post(u"/rest/v1/message_reactions"_s, reaction, me).status, 409);
        const auto embedded =
            server.get(u"/rest/v1/messages?%1&id=eq.%2"_s.arg(kMessageSelect, msg[u"id"_s].toString()), me,
                       {{"Accept", "application/vnd.pgrst.object+json"}});
        QCOMPARE(embedded.object()[u"message_reactions"_s].toArray().size(), 1);
        const auto patched = server.request(
            "PATCH", u"/rest/v1/messages?id=eq.%1&select=body,edited_at"_s.arg(msg[u"id"_s].toString()),
            R"({"body":"edited","edited_at":"2031-01-01T00:00:00Z"})", me, {{"Prefer", "return=representation"}});
        QCOMPARE(patched.status, 200);
        QCOMPARE(patched.array().first()[u"body"_s].toString(), u"edited"_s);
        // A well-formed id that matches no row, asked for as a single object, gives 406 with
        // PGRST116 and a zero-row detail.
        const auto none = server.get(u"/rest/v1/messages?id=eq.%1"_s.arg(u"00000000-0000-4000-8000-000000000000"_s), me,
                                     {{"Accept", "application/vnd.pgrst.object+json"}});
        QCOMPARE(none.status, 406);
        QCOMPARE(none.object()[u"code"_s].toString(), u"PGRST116"_s);
        QCOMPARE(none.object()[u"details"_s].toString(), u"The result contains 0 rows"_s);
    }

    // Uses the dev fault endpoint, which is called without a token, to make requests fail, slow
    // down or come back malformed.
    void injectedFaults() {
        QCOMPARE(server
                     .post(u"/_dev/fault"_s,
                           QJsonObject{
                               {u"fail"_s,
                                QJsonObject{{u"path"_s, u"/rest/v1/messages"_s}, {u"status"_s, 503}, {u"count"_s, 2}}}},
                           {})
                     .status,
                 200);
        // The fault has count 2, so the first two messages requests fail with 503 and the third
        // one succeeds. The couples request in between is not affected and does not use up the
        // count.
        QCOMPARE(server.get(u"/rest/v1/messages?limit=1"_s, me).status, 503);
        QCOMPARE(server.get(u"/rest/v1/couples"_s, me).status, 200); // other paths unaffected
        QCOMPARE(server.get(u"/rest/v1/messages?limit=1"_s, me).status, 503);
        QCOMPARE(server.get(u"/rest/v1/messages?limit=1"_s, me).status, 200);
        // From here on, each request is delayed by 400 ms whatever its path, until the delay is
        // set back to 0.
        server.post(u"/_dev/fault"_s, QJsonObject{{u"delay_ms"_s, 400}}, {});
        QElapsedTimer waited;
        waited.start();
        QCOMPARE(server.get(u"/rest/v1/couples"_s, me).status, 200);
        QVERIFY(waited.elapsed() >= 400);
        server.post(u"/_dev/fault"_s, QJsonObject{{u"delay_ms"_s, 0}}, {});
        server.post(u"/_dev/fault"_s, QJsonObject{{u"malformed_next_message"_s, true}}, {});
        // Only the next message is malformed, with a null id. The request after it returns a
        // normal id string again.
        QVERIFY(server.get(u"/rest/v1/messages?limit=1"_s, me).array().first()[u"id"_s].isNull());
        QVERIFY(server.get(u"/rest/v1/messages?limit=1"_s, me).array().first()[u"id"_s].isString());
    }

    // A second server started with an empty argument must not serve the dev routes: seed and
    // session answer 404.
    void devApiNeedsItsFlag() {
        MiServerFixture plain;
        QVERIFY(plain.start({}));
        QCOMPARE(plain.post(u"/_dev/seed"_s, QJsonObject(), {}).status, 404);
        QCOMPARE(plain.post(u"/_dev/session"_s, QJsonObject{{u"user"_s, u"me"_s}}, {}).status, 404);
    }
};

// Creates a QCoreApplication without a GUI and runs every slot of TestRest.
QTEST_GUILESS_MAIN(TestRest)
#include "tst_rest.moc"
