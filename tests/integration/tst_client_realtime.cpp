/*
 * Integration tests for the realtime side of supabase::Client, run against a server that
 * MiServerFixture starts once for the whole test case. Each test subscribes one or more clients to
 * a per-couple channel through subscribe(), which records every status and postgres change into a
 * Heard. It then writes rows over REST through partner_ and waits with QTRY_* until the expected
 * change or status arrives. Faults and token lifetimes are steered through the fixture's dev()
 * calls, so a test that sets one affects later tests unless it undoes it. The last test skips the
 * fixture and points a client at its own silent QWebSocketServer.
 */
#include <QJsonArray>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>

#include "await.h"
#include "server_fixture.h"

using mitest::await;
using supabase::Channel;
using supabase::PostgresChange;
using Status = supabase::Channel::Status;

namespace {
// Converts from UTF-8, so non-ASCII literals such as the emoji reach QString intact.
QString s(const char* text) {
    return QString::fromUtf8(text);
}

// What one channel heard.
struct Heard {
    // Kept in arrival order; count() and statuses.last() rely on that.
    QList<Status> statuses;
    QList<PostgresChange> changes;
    [[nodiscard]] int count(Status status) const { return int(statuses.count(status)); }
    // Matches on id or message_id, so a reaction row counts for its message. For example, a
    // reaction insert with message_id equal to id makes has("INSERT", id) true. A DELETE is looked
    // up in oldRecord, the row as it was before removal.
    [[nodiscard]] bool has(const QString& type, const QString& id) const {
        for (const auto& change : changes) {
            const auto& row = change.eventType == s("DELETE") ? change.oldRecord : change.record;
            if (change.eventType == type &&
                (row.value(s("id")).toString() == id || row.value(s("message_id")).toString() == id))
                return true;
        }
        return false;
    }
};

// The app's channel: the couple's messages and reactions, filtered by couple.
Channel* subscribe(supabase::Client& client, const QString& couple, Heard* heard) {
    // The channel is named "chat:" plus the couple id.
    auto* channel = client.channel(s("chat:") + couple);
    // The server-side filter, e.g. couple_id=eq.<couple>, keeps other couples' rows off this
    // channel.
    const auto filter = s("couple_id=eq.") + couple;
    // Both tables feed the same list, so changes.last() is whichever event arrived most recently.
    auto record = [heard](const PostgresChange& change) { heard->changes.append(change); };
    for (const auto* event : {"INSERT", "UPDATE", "DELETE"})
        channel->onPostgresChanges(QLatin1String(event), s("public"), s("messages"), filter, record);
    channel->onPostgresChanges(s("*"), s("public"), s("message_reactions"), filter, record);
    // Only the status is kept; the message text passed with it is ignored.
    channel->subscribe([heard](Status status, const QString&) { heard->statuses.append(status); });
    return channel;
}
} // namespace

class ClientRealtimeTest : public QObject {
    Q_OBJECT
  private slots:
    // One server and one partner client are shared by every test; couple_ and seed_ come from the
    // fixture's seed.
    void initTestCase() {
        server_ = std::make_unique<MiServerFixture>();
        QVERIFY(server_->start());
        seed_ = server_->seed();
        couple_ = seed_.value(s("couple_id")).toString();
        partner_ = server_->client(s("partner"));
    }
    void cleanupTestCase() {
        // The partner client is released before the fixture that created it.
        partner_.reset();
        server_.reset();
    }

    // Both clients join; partner inserts, edits, reacts to and deletes a message. "me" hears each
    // step, while the other couple hears only its own insert.
    void changesReachTheCoupleAndNoOneElse() {
        auto me = server_->client(s("me"));
        auto other = server_->client(s("other"));
        Heard mine, theirs;
        subscribe(*me, couple_, &mine);
        subscribe(*other, seed_.value(s("other_couple_id")).toString(), &theirs);
        // The test waits for the join before writing, otherwise the insert could happen before the
        // subscription and never be heard.
        QTRY_COMPARE(mine.count(Status::Subscribed), 1);
        QTRY_COMPARE(theirs.count(Status::Subscribed), 1);

        const QJsonObject row{{s("couple_id"), couple_},
                              {s("sender_id"), seed_.value(s("partner")).toString()},
                              {s("type"), s("text")},
                              {s("body"), s("hello")}};
        const auto id = await(partner_->from(s("messages")).insert(row).select(s("id")).single().execute())
                            .toObject()
                            .value(s("id"))
                            .toString();
        QTRY_VERIFY(mine.has(s("INSERT"), id));
        // last() is the insert only because nothing else was written between the two checks.
        QCOMPARE(mine.changes.last().record.value(s("body")).toString(), s("hello"));
        QCOMPARE(mine.changes.last().table, s("messages"));

        const QJsonObject edit{{s("body"), s("edited")}};
        await(partner_->from(s("messages")).update(edit).eq(s("id"), id).execute());
        QTRY_VERIFY(mine.has(s("UPDATE"), id));
        QCOMPARE(mine.changes.last().record.value(s("body")).toString(), s("edited"));

        const QJsonObject reaction{
            {s("message_id"), id}, {s("user_id"), seed_.value(s("partner")).toString()}, {s("emoji"), s("👍")}};
        await(partner_->from(s("message_reactions")).insert(reaction).execute());
        // The reaction matches through message_id; the table check tells it apart from the earlier
        // message insert with the same id.
        QTRY_VERIFY(mine.has(s("INSERT"), id) && mine.changes.last().table == s("message_reactions"));

        await(partner_->from(s("messages")).remove().eq(s("id"), id).execute());
        QTRY_VERIFY(mine.has(s("DELETE"), id));

        // The other couple heard none of it, and hears its own.
        const QJsonObject theirRow{{s("couple_id"), seed_.value(s("other_couple_id")).toString()},
                                   {s("sender_id"), seed_.value(s("other_user")).toString()},
                                   {s("type"), s("text")},
                                   {s("body"), s("ours")}};
        const auto theirId = await(other->from(s("messages")).insert(theirRow).select(s("id")).single().execute())
                                 .toObject()
                                 .value(s("id"))
                                 .toString();
        QTRY_VERIFY(theirs.has(s("INSERT"), theirId));
        // A size of 1 shows that none of the partner's four changes reached the other couple's
        // channel.
        QCOMPARE(theirs.changes.size(), 1);
        // Gives a wrongly routed event time to arrive before its absence is asserted.
        QTest::qWait(200);
        QVERIFY(!mine.has(s("INSERT"), theirId));
    }

    void aDroppedSocketReconnectsAndRejoins() {
        auto me = server_->client(s("me"));
        Heard heard;
        subscribe(*me, couple_, &heard);
        QTRY_COMPARE(heard.count(Status::Subscribed), 1);

        // The drop_sockets fault is set and not cleared here.
        server_->dev(s("fault"), QJsonObject{{s("drop_sockets"), true}});
        // The dropped socket is reported to the channel as exactly one ChannelError.
        QTRY_COMPARE(heard.count(Status::ChannelError), 1);
        // A second Subscribed means the channel rejoined after the reconnect; 8000 ms covers the
        // reconnect delay.
        QTRY_COMPARE_WITH_TIMEOUT(heard.count(Status::Subscribed), 2, 8000); // reconnect after 1 s, then rejoin

        const QJsonObject row{{s("couple_id"), couple_},
                              {s("sender_id"), seed_.value(s("partner")).toString()},
                              {s("type"), s("text")},
                              {s("body"), s("after the drop")}};
        const auto id = await(partner_->from(s("messages")).insert(row).select(s("id")).single().execute())
                            .toObject()
                            .value(s("id"))
                            .toString();
        // A change written after the rejoin still arrives, so the filters were registered again.
        QTRY_VERIFY(heard.has(s("INSERT"), id));
    }

    void refusedJoinsAreRetriedAndRemovalReportsClosed() {
        auto me = server_->client(s("me"));
        // The fault is set before subscribing, so the very first join is refused.
        server_->dev(s("fault"), QJsonObject{{s("refuse_joins"), true}});
        Heard heard;
        auto* channel = subscribe(*me, couple_, &heard);
        // At least one, since retries may be refused several times before the fault is cleared.
        QTRY_VERIFY(heard.count(Status::ChannelError) >= 1);
        QCOMPARE(heard.count(Status::Subscribed), 0);
        server_->dev(s("fault"), QJsonObject{{s("refuse_joins"), false}});
        // Once joins are accepted, a later retry succeeds without a new subscribe call.
        QTRY_COMPARE_WITH_TIMEOUT(heard.count(Status::Subscribed), 1, 8000);

        me->removeChannel(channel);
        // Checked with no wait, so Closed is reported before removeChannel returns.
        QCOMPARE(heard.statuses.last(), Status::Closed);
        const auto changes = heard.changes.size();
        const QJsonObject row{{s("couple_id"), couple_},
                              {s("sender_id"), seed_.value(s("partner")).toString()},
                              {s("type"), s("text")},
                              {s("body"), s("after removal")}};
        await(partner_->from(s("messages")).insert(row).execute());
        // Gives any stray event 300 ms to arrive before the count is compared.
        QTest::qWait(300);
        QCOMPARE(heard.changes.size(), changes);
        QCOMPARE(heard.count(Status::Closed), 1);
    }

    void aRefreshedTokenIsPushedToJoinedChannels() {
        // Both join with tokens that live 4 s; only one of them refreshes.
        server_->dev(s("config"), QJsonObject{{s("access_token_ttl"), 4}});
        auto refreshed = server_->client(s("me"));
        auto stale = server_->client(s("me"));
        // The lifetime is restored before the refresh, so refreshed gets a long-lived token while
        // stale keeps its 4 s one.
        server_->dev(s("config"), QJsonObject{{s("access_token_ttl"), 3600}});
        Heard fresh, old;
        subscribe(*refreshed, couple_, &fresh);
        subscribe(*stale, couple_, &old);
        QTRY_COMPARE(fresh.count(Status::Subscribed), 1);
        QTRY_COMPARE(old.count(Status::Subscribed), 1);

        // The new token has to reach the already-joined channel for fresh to keep hearing changes.
        await(refreshed->auth().refreshSession());
        // 5.5 s is past the 4 s lifetime of both original tokens.
        QTest::qWait(5500); // past the first tokens' expiry

        const QJsonObject row{{s("couple_id"), couple_},
                              {s("sender_id"), seed_.value(s("partner")).toString()},
                              {s("type"), s("text")},
                              {s("body"), s("after expiry")}};
        const auto id = await(partner_->from(s("messages")).insert(row).select(s("id")).single().execute())
                            .toObject()
                            .value(s("id"))
                            .toString();
        QTRY_VERIFY(fresh.has(s("INSERT"), id));
        QTRY_COMPARE(old.count(Status::Closed), 1); // the server ended the channel whose token expired
        QVERIFY(!old.has(s("INSERT"), id));
        // Only the stale client's channel is closed; the refreshed one stays joined.
        QCOMPARE(fresh.count(Status::Closed), 0);
    }

    // A start with a stored session whose token has expired: the first join
    // waits for the refresh instead of being refused with the old token.
    void aJoinWithAnExpiredTokenWaitsForTheRefresh() {
        // A 1 s lifetime makes the stored session expire almost at once; 3600 is restored right
        // after the client is created.
        server_->dev(s("config"), QJsonObject{{s("access_token_ttl"), 1}});
        auto me = server_->client(s("me"));
        server_->dev(s("config"), QJsonObject{{s("access_token_ttl"), 3600}});
        const auto expired = me->auth().session()->accessToken;
        // Waits until the session's expiry time has passed before subscribing.
        QTRY_VERIFY(me->auth().session()->expiresAt < QDateTime::currentSecsSinceEpoch());
        Heard heard;
        subscribe(*me, couple_, &heard);
        QTRY_COMPARE(heard.count(Status::Subscribed), 1);
        // No ChannelError shows the join was never sent with the expired token.
        QCOMPARE(heard.count(Status::ChannelError), 0);
        QVERIFY(me->auth().session()->accessToken != expired);
    }

    void aSilentServerTimesOutJoinsAndHeartbeats() {
        // A socket that accepts and never answers: joins time out, heartbeats too.
        QWebSocketServer silent(s("silent"), QWebSocketServer::NonSecureMode);
        // Port 0 takes any free port; serverPort() reports it for the client URL.
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        QList<QWebSocket*> sockets;
        // Accepted sockets are kept open but never answered, and deleted at the end.
        connect(&silent, &QWebSocketServer::newConnection, &silent, [&] {
            while (auto* socket = silent.nextPendingConnection())
                sockets.append(socket);
        });

        supabase::ClientOptions options;
        options.url = QUrl(s("http://127.0.0.1:%1").arg(silent.serverPort()));
        options.key = QString::fromLatin1(MiServerFixture::kKey);
        options.autoRefresh = false;
        // Short timings keep the test quick: a join times out after 300 ms, a heartbeat goes every
        // 400 ms, and a retry waits 100 ms.
        options.realtime.timeout = std::chrono::milliseconds(300);
        options.realtime.heartbeatInterval = std::chrono::milliseconds(400);
        options.realtime.retryDelays = {std::chrono::milliseconds(100)};
        supabase::Client client(options);
        int opened = 0;
        // Counts socket opens, so a reconnect shows up as opened rising above 1.
        connect(&client.realtime(), &supabase::Realtime::socketOpened, &silent, [&opened] { ++opened; });

        Heard heard;
        auto* channel = subscribe(client, s("c"), &heard);
        // A join that gets no reply within the 300 ms timeout ends as TimedOut.
        QTRY_COMPARE(heard.count(Status::TimedOut), 1);
        QTRY_VERIFY_WITH_TIMEOUT(opened >= 2, 5000); // an unanswered heartbeat reconnects
        QCOMPARE(heard.count(Status::Subscribed), 0);

        // Without channels the socket closes after two heartbeat intervals, for good.
        client.removeChannel(channel);
        // 1200 ms is past two 400 ms heartbeat intervals plus margin; the next 1000 ms window then
        // checks that no reconnect follows.
        QTest::qWait(1200);
        const auto openedBefore = opened;
        QTest::qWait(1000);
        QCOMPARE(opened, openedBefore);
        QVERIFY(!client.realtime().isConnected());
        qDeleteAll(sockets);
    }

  private:
    // Shared by all tests and reset in cleanupTestCase.
    std::unique_ptr<MiServerFixture> server_;
    QJsonObject seed_;
    // The client that writes rows the subscribed channels should hear.
    std::unique_ptr<supabase::Client> partner_;
    QString couple_;
};

// Runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(ClientRealtimeTest)
#include "tst_client_realtime.moc"
