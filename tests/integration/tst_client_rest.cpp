/*
 * Integration tests for the REST, storage and error paths of supabase::Client against a
 * MiServerFixture server. One fixture and one client signed in as "me" serve every test. Each test
 * builds a query with the from() builder chain and runs it through await() for data or errorOf()
 * for the failure. It then checks rows, filters, the single-row rules, writes and error kinds.
 * Rows inserted by tests stay on the server, so checks that depend on exact counts rely on
 * distinct bodies or filters; fault settings sent through dev() are limited by a count or reset
 * within the test.
 */
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

#include "await.h"
#include "server_fixture.h"

using mitest::await;
using mitest::errorOf;
using supabase::Error;

namespace {
// Embeds the related tables, so each message row comes back with message_media and
// message_reactions arrays.
const QString kMessageSelect = QStringLiteral("*, message_media(*), message_reactions(*)");
QString s(const char* text) {
    return QString::fromUtf8(text);
}
} // namespace

class ClientRestTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() {
        server_ = std::make_unique<MiServerFixture>();
        QVERIFY(server_->start());
        seed_ = server_->seed();
        me_ = server_->client(s("me"));
        couple_ = seed_.value(s("couple_id")).toString();
    }
    void cleanupTestCase() {
        me_.reset();
        server_.reset();
    }

    // order with false sorts newest first, as the loop checks; the seed must hold at least 40
    // visible rows.
    void selectsWithEmbedsOrderAndLimit() {
        const auto rows =
            await(me_->from(s("messages")).select(kMessageSelect).order(s("created_at"), false).limit(40).execute())
                .toArray();
        QCOMPARE(rows.size(), 40);
        QString previous;
        for (const auto& value : rows) {
            const auto row = value.toObject();
            // Row visibility limits results to the user's couple even with no couple filter in the
            // query.
            QCOMPARE(row.value(s("couple_id")).toString(), couple_); // the other couple's rows stay hidden
            QVERIFY(row.value(s("message_media")).isArray());
            QVERIFY(row.value(s("message_reactions")).isArray());
            const auto created = row.value(s("created_at")).toString();
            // Compares the timestamp text, which sorts like time only while all values share one
            // format and offset.
            QVERIFY2(previous.isEmpty() || created <= previous, "newest first");
            previous = created;
        }
    }

    void filtersNarrowTheRows() {
        auto media = await(me_->from(s("messages"))
                               .select(s("id,type,deleted_at"))
                               .in(s("type"), {s("image"), s("video")})
                               .is(s("deleted_at"), s("null"))
                               .execute())
                         .toArray();
        // Guards against the loop passing with no rows to check.
        QVERIFY(!media.isEmpty());
        for (const auto& row : media) {
            const auto type = row.toObject().value(s("type")).toString();
            QVERIFY(type == s("image") || type == s("video"));
            QVERIFY(row.toObject().value(s("deleted_at")).isNull());
        }
        const auto notText =
            await(me_->from(s("messages")).select(s("type")).neq(s("type"), s("text")).execute()).toArray();
        for (const auto& row : notText)
            QVERIFY(row.toObject().value(s("type")).toString() != s("text"));
        // The other couple's id matches nothing for this user.
        const auto foreign = await(me_->from(s("messages"))
                                       .select(s("id"))
                                       .eq(s("couple_id"), seed_.value(s("other_couple_id")).toString())
                                       .execute());
        QCOMPARE(foreign.toArray().size(), 0);
    }

    // The texts hold characters that clash with URL and filter syntax: plus, space, percent,
    // underscore, comma, parentheses, quotes, backslash, &, =, ?, # and non-ASCII.
    void awkwardTextsSurviveTheQueryString() {
        // Each text goes in through a body and must come back through a filter.
        const QStringList texts{s("a+b c"), s("50% off_now"), s("x,y(z)\"q\"\\"), s("사랑해 ❤️ & =?#")};
        for (const auto& text : texts) {
            // client_id gets the same text so in() is tested on its own column.
            const QJsonObject row{{s("couple_id"), couple_},
                                  {s("sender_id"), seed_.value(s("me")).toString()},
                                  {s("type"), s("text")},
                                  {s("body"), text},
                                  {s("client_id"), text}};
            const auto created =
                await(me_->from(s("messages")).insert(row).select(s("id,body")).single().execute()).toObject();
            QCOMPARE(created.value(s("body")).toString(), text);

            const auto byEq = await(me_->from(s("messages")).select(s("id")).eq(s("body"), text).execute()).toArray();
            // Exactly one match needs each text to be new to the server.
            QCOMPARE(byEq.size(), 1);
            const auto byIn =
                await(me_->from(s("messages")).select(s("id")).in(s("client_id"), {text, s("none")}).execute())
                    .toArray();
            QCOMPARE(byIn.size(), 1);
            auto pattern = text;
            // LIKE's own escapes: backslash first, then the wildcards.
            pattern.replace(s("\\"), s("\\\\")).replace(s("%"), s("\\%")).replace(s("_"), s("\\_"));
            const auto byLike =
                await(me_->from(s("messages")).select(s("id")).ilike(s("body"), s("%") + pattern + s("%")).execute())
                    .toArray();
            // qPrintable names the text that failed.
            QVERIFY2(byLike.size() == 1, qPrintable(text));
        }
    }

    void aPageBoundaryInsideOneMillisecondLosesNothing() {
        // Both rows share the millisecond .123 and differ only in microseconds: .123456 and
        // .123789.
        const auto base = s("2031-05-06T07:08:09.123");
        for (const auto* micros : {"456", "789"}) {
            const QJsonObject row{{s("couple_id"), couple_},
                                  {s("sender_id"), seed_.value(s("me")).toString()},
                                  {s("type"), s("text")},
                                  {s("body"), s("boundary ") + QLatin1String(micros)},
                                  {s("created_at"), base + QLatin1String(micros) + s("Z")}};
            await(me_->from(s("messages")).insert(row).execute());
        }
        const auto first =
            await(
                me_->from(s("messages")).select(s("body,created_at")).order(s("created_at"), false).limit(1).execute())
                .toArray();
        QCOMPARE(first.size(), 1);
        // .123789 sorts after .123456, so it leads the descending order.
        QCOMPARE(first[0].toObject().value(s("body")).toString(), s("boundary 789"));
        // The server's own text, offset and all, goes back verbatim.
        const auto before = first[0].toObject().value(s("created_at")).toString();
        // The cursor is the server's full-precision string; cut to .123, lt would also skip the
        // .123456 row.
        const auto next = await(me_->from(s("messages"))
                                    .select(s("body"))
                                    .lt(s("created_at"), before)
                                    .order(s("created_at"), false)
                                    .limit(1)
                                    .execute())
                              .toArray();
        QCOMPARE(next.size(), 1);
        QCOMPARE(next[0].toObject().value(s("body")).toString(), s("boundary 456"));
        const auto newer =
            await(me_->from(s("messages")).select(s("body")).gt(s("created_at"), before).execute()).toArray();
        // Nothing is newer than the row used as the cursor.
        QCOMPARE(newer.size(), 0);
    }

    void singleAndMaybeSingle() {
        const auto mine = await(me_->from(s("couple_members"))
                                    .select(s("couple_id"))
                                    .eq(s("user_id"), seed_.value(s("me")).toString())
                                    .single()
                                    .execute());
        QCOMPARE(mine.toObject().value(s("couple_id")).toString(), couple_);

        const auto none =
            await(me_->from(s("messages")).select(s("id")).eq(s("body"), s("no such body")).maybeSingle().execute());
        // maybeSingle on zero rows returns null rather than an error.
        QVERIFY(none.isNull());

        const auto notOne =
            errorOf(me_->from(s("messages")).select(s("id")).eq(s("body"), s("no such body")).single().execute());
        // single on zero rows fails with 406 and PGRST116.
        QCOMPARE(notOne.status(), 406);
        QCOMPARE(notOne.code(), s("PGRST116"));
        // maybeSingle on many rows fails with the same code.
        const auto many = errorOf(me_->from(s("messages")).select(s("id")).maybeSingle().execute());
        QCOMPARE(many.code(), s("PGRST116"));
    }

    void writesUpsertUpdateAndDelete() {
        const auto meId = seed_.value(s("me")).toString();
        const QJsonObject message{
            {s("couple_id"), couple_}, {s("sender_id"), meId}, {s("type"), s("text")}, {s("body"), s("draft")}};
        const auto id = await(me_->from(s("messages")).insert(message).select(s("id")).single().execute())
                            .toObject()
                            .value(s("id"))
                            .toString();
        QVERIFY(!id.isEmpty());

        const QJsonObject change{{s("body"), s("edited")}};
        const auto updated =
            await(me_->from(s("messages")).update(change).eq(s("id"), id).select(s("body")).execute()).toArray();
        QCOMPARE(updated.size(), 1);
        QCOMPARE(updated[0].toObject().value(s("body")).toString(), s("edited"));

        // Both upserts hit the same conflict key couple_id,user_id, so the second overwrites the
        // first and one row remains.
        for (const auto* when : {"2031-01-01T00:00:00Z", "2031-01-02T00:00:00Z"}) {
            const QJsonObject mark{
                {s("couple_id"), couple_}, {s("user_id"), meId}, {s("read_at"), QLatin1String(when)}};
            await(me_->from(s("message_reads")).upsert(mark, s("couple_id,user_id")).execute());
        }
        const auto marks =
            await(me_->from(s("message_reads")).select(s("user_id,read_at")).eq(s("user_id"), meId).execute())
                .toArray();
        QCOMPARE(marks.size(), 1);
        // startsWith because the server may return the timestamp in its own format.
        QVERIFY(marks[0].toObject().value(s("read_at")).toString().startsWith(s("2031-01-02")));

        const QJsonObject reaction{{s("message_id"), id}, {s("user_id"), meId}, {s("emoji"), s("👍")}};
        const auto reactionId =
            await(me_->from(s("message_reactions")).insert(reaction).select(s("id")).single().execute())
                .toObject()
                .value(s("id"))
                .toString();
        const auto removed =
            await(me_->from(s("message_reactions")).remove().eq(s("id"), reactionId).select(s("id")).execute())
                .toArray();
        QCOMPARE(removed.size(), 1);
        const auto left =
            await(me_->from(s("message_reactions")).select(s("id")).eq(s("message_id"), id).execute()).toArray();
        QCOMPARE(left.size(), 0);
    }

    void errorsCarryTheirKind() {
        const auto missing = errorOf(me_->from(s("no_such_table")).select().execute());
        QCOMPARE(missing.kind(), Error::Kind::Http);
        QCOMPARE(missing.status(), 404);
        QVERIFY(!missing.code().isEmpty());

        // The fault fails the next request on this path with 500, once.
        server_->dev(s("fault"), QJsonObject{{s("fail"), QJsonObject{{s("path"), s("/rest/v1/messages")},
                                                                     {s("status"), 500},
                                                                     {s("count"), 1}}}});
        const auto failed = errorOf(me_->from(s("messages")).select(s("id")).limit(1).execute());
        QCOMPARE(failed.status(), 500);
        QVERIFY(failed.isRetryable());
        // Count 1 means the very next request succeeds.
        QCOMPARE(await(me_->from(s("messages")).select(s("id")).limit(1).execute()).toArray().size(), 1); // only once

        server_->dev(s("fault"), QJsonObject{{s("delay_ms"), 2000}});
        // A 2000 ms server delay against a 300 ms request timeout ends as a Timeout error.
        const auto late = errorOf(
            me_->from(s("messages")).select(s("id")).limit(1).timeout(std::chrono::milliseconds(300)).execute());
        // The delay is cleared before the assert, so a failing QCOMPARE cannot leave it on for
        // later tests.
        server_->dev(s("fault"), QJsonObject{{s("delay_ms"), 0}});
        QCOMPARE(late.kind(), Error::Kind::Timeout);

        // A client with no user name; the 401 below shows it acts unsigned.
        auto other = server_->client(QString());
        const QJsonObject row{{s("couple_id"), couple_}, {s("type"), s("text")}, {s("body"), s("anonymous")}};
        const auto denied = errorOf(other->from(s("messages")).insert(row).execute());
        QCOMPARE(denied.status(), 401);
        QCOMPARE(denied.code(), s("42501"));
    }

    void signedUrlsServeTheObjectUntilTheyExpire() {
        const QByteArray bytes("not really a picture \x01\x02");
        // A space and non-ASCII in the path exercise encoding of the object path.
        const auto path = couple_ + s("/it/photo 1 사진.png");
        await(me_->upload(s("chat-media"), path, bytes, "image/png"));
        // The URL is valid for 2 seconds, judging by the 3.1 s wait before it is refused.
        const auto url = await(me_->createSignedUrl(s("chat-media"), path, 2));
        QVERIFY(url.startsWith(server_->url().toString() + s("/storage/v1/object/sign/chat-media/")));

        // Fetched with no key and no token: the URL alone grants access.
        QNetworkAccessManager nam;
        auto fetch = [&nam, &url] {
            // fromEncoded, because the returned URL is already encoded; unique_ptr deletes the
            // reply.
            std::unique_ptr<QNetworkReply> reply(nam.get(QNetworkRequest(QUrl::fromEncoded(url.toLatin1()))));
            // A status of 0 marks a reply that never finished within 10 s.
            if (!QTest::qWaitFor([&reply] { return reply->isFinished(); }, 10000))
                return std::pair<int, QByteArray>{0, {}};
            return std::pair<int, QByteArray>{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                                              reply->readAll()};
        };
        const auto fresh = fetch();
        QCOMPARE(fresh.first, 200);
        QCOMPARE(fresh.second, bytes);
        QTest::qWait(3100);
        // After expiry, the same URL is answered with 400.
        QCOMPARE(fetch().first, 400);

        // Signing a path with no object behind it fails as an Http error.
        const auto missing = errorOf(me_->createSignedUrl(s("chat-media"), couple_ + s("/no/such.png"), 60));
        QCOMPARE(missing.kind(), Error::Kind::Http);
    }

  private:
    std::unique_ptr<MiServerFixture> server_;
    QJsonObject seed_;
    // Signed in as "me"; reused by every test.
    std::unique_ptr<supabase::Client> me_;
    QString couple_;
};

// Runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(ClientRestTest)
#include "tst_client_rest.moc"
