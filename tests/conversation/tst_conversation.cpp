// The conversation state against a real development server: paging, live
// sync, sending, search and the gallery, over real HTTP and WebSocket.
#include <QCoroTask>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <state/state.h>
#include <supabase/client.h>

#include "app_fixture.h"
#include "chat/chat_providers.h"
#include "chat/chat_repository.h"
#include "chat/widgets/media_drawer.h"
#include "core/pending_writes.h"
#include "server_fixture.h"
#include "session/session_providers.h"
#include "theme/appearance.h"

using Headers = MiServerFixture::Headers;

namespace {
const MiInstant kBase = *MiInstant::parse(QStringLiteral("2026-01-05T09:00:00Z"));

QString iso(qint64 offsetMicros) {
    return MiInstant::fromMicros(kBase.micros() + offsetMicros).toIso();
}
} // namespace

class ConversationTest : public QObject, MiAppFixture {
    Q_OBJECT

    // Replaces the couple's messages with `rows` (newest offsets last is fine).
    void setMessages(const QJsonArray& rows) {
        clearMessages();
        if (rows.isEmpty())
            return;
        const auto made = server.post(QStringLiteral("/rest/v1/messages"), rows, partnerToken);
        QVERIFY2(made.status < 300, made.body.constData());
    }
    QJsonObject row(const QString& body, qint64 offsetMicros, const QString& sender = {}) {
        return {
            {QStringLiteral("couple_id"), coupleId()},
            {QStringLiteral("sender_id"), sender.isEmpty() ? ids.value(QStringLiteral("partner")).toString() : sender},
            {QStringLiteral("type"), QStringLiteral("text")},
            {QStringLiteral("body"), body},
            {QStringLiteral("created_at"), iso(offsetMicros)}};
    }
    QJsonArray texts(int count) {
        QJsonArray rows;
        for (int i = 0; i < count; ++i)
            rows.append(row(QStringLiteral("메시지 %1").arg(i), qint64(i) * 1'000'000));
        return rows;
    }
    // A copy: the provider's value is returned by value.
    std::optional<MiChatState> chat() {
        const auto value = container->read(chatProvider);
        return value.valueOrNull() ? std::optional<MiChatState>(*value.valueOrNull()) : std::nullopt;
    }
    ChatNotifier& notifier() { return container->notifier(chatProvider); }
    bool waitLoaded() {
        (void)container->read(chatProvider);
        return QTest::qWaitFor([this] { return container->read(chatProvider).isData(); }, 10000);
    }
    MiMessagePtr find(const QString& id) {
        if (const auto c = chat())
            for (const auto& m : c->messages)
                if (m->id == id)
                    return m;
        return nullptr;
    }

    // The couple's messages as the server orders them: newest first, ties by id.
    QStringList serverIds() {
        QStringList out;
        for (const auto& r :
             server.get(QStringLiteral("/rest/v1/messages?select=id&order=created_at.desc,id.desc"), meToken).array())
            out << r.toObject().value(QStringLiteral("id")).toString();
        return out;
    }
    // How many reads of the messages the server has answered so far.
    int messageReads() {
        int n = 0;
        for (const auto& r : server.get(QStringLiteral("/_dev/requests"), {}).array())
            n += r.toObject().value(QStringLiteral("method")).toString() == u"GET" &&
                 r.toObject().value(QStringLiteral("path")).toString() == u"/rest/v1/messages";
        return n;
    }
    int assistantCalls() {
        int n = 0;
        for (const auto& r : server.get(QStringLiteral("/_dev/requests"), {}).array())
            n += r.toObject().value(QStringLiteral("path")).toString() == u"/functions/v1/ai-assistant";
        return n;
    }
    // Scrolls up to the start of the history.
    void pageToTheStart() {
        for (int page = 0; page < 100 && chat()->hasMore; ++page)
            QCoro::waitFor(notifier().loadMore());
        QVERIFY(!chat()->hasMore);
    }
  private slots:
    void initTestCase() { QVERIFY(start()); }
    // Armed for many requests and lifted by hand: a catch-up running in
    // between must not use up a fault meant for the request under test.
    void failMessages(int count) {
        fault({{QStringLiteral("fail"), QJsonObject{{QStringLiteral("path"), QStringLiteral("/rest/v1/messages")},
                                                    {QStringLiteral("status"), 500},
                                                    {QStringLiteral("count"), count}}}});
    }

    // The next `count` inserts land, but their replies are lost after `delayMs`.
    void loseInsertReplies(int count, int delayMs) {
        fault({{QStringLiteral("lose_reply"), QJsonObject{{QStringLiteral("path"), QStringLiteral("/rest/v1/messages")},
                                                          {QStringLiteral("method"), QStringLiteral("POST")},
                                                          {QStringLiteral("count"), count},
                                                          {QStringLiteral("delay_ms"), delayMs}}}});
    }
    int storedWith(const std::optional<QString>& clientId) {
        return int(server
                       .get(QStringLiteral("/rest/v1/messages?select=id&client_id=eq.") + clientId.value_or(QString()),
                            meToken)
                       .array()
                       .size());
    }
    QStringList loadedIds() {
        QStringList out;
        if (const auto c = chat())
            for (const auto& m : c->messages)
                out << m->id;
        return out;
    }
    bool joined() {
        if (!QTest::qWaitFor([this] { return notifier().hasChannel(); }, 5000))
            return false;
        QTest::qWait(300);
        return true;
    }

    void cleanup() {
        failMessages(0);
        loseInsertReplies(0, 0);
        fault({{QStringLiteral("refuse_joins"), false},
               {QStringLiteral("delay_ms"), 0},
               {QStringLiteral("malformed_next_message"), false},
               {QStringLiteral("release_held"), true}});
        container.reset();
        client.reset();
    }

    void aFullFirstPageHasMoreAndOlderPagesAppend() {
        // 41 messages; the oldest two lie within one millisecond, across the page boundary.
        QJsonArray rows = texts(40);
        rows.append(row(QStringLiteral("가장 오래된"), -1'000'000 + 1));
        rows.replace(0, row(QStringLiteral("메시지 0"), -1'000'000 + 2));
        setMessages(rows);
        startApp();
        QVERIFY(waitLoaded());
        QCOMPARE(chat()->messages.size(), 40);
        QVERIFY(chat()->hasMore);

        auto first = notifier().loadMore();
        QVERIFY(chat()->loadingMore);
        auto second = notifier().loadMore(); // guarded
        QVERIFY(QTest::qWaitFor([this] { return !chat()->loadingMore; }, 10000));
        QCOMPARE(chat()->messages.size(), 41);
        QVERIFY(!chat()->hasMore);
        QCOMPARE(chat()->messages.last()->body, std::optional<QString>(QStringLiteral("가장 오래된")));
    }

    void aShortFirstPageHasNoMore() {
        setMessages(texts(39));
        startApp();
        QVERIFY(waitLoaded());
        QCOMPARE(chat()->messages.size(), 39);
        QVERIFY(!chat()->hasMore);
        QCoro::waitFor(notifier().loadMore());
        QVERIFY(!chat()->loadingMore);
        QCOMPARE(chat()->messages.size(), 39);
    }

    void aFailedOlderPageKeepsWhatWasLoaded() {
        setMessages(texts(45));
        startApp();
        QVERIFY(waitLoaded());
        failMessages(1000);
        QCoro::waitFor(notifier().loadMore());
        failMessages(0);
        QCOMPARE(chat()->messages.size(), 40);
        QVERIFY(chat()->hasMore);
        QVERIFY(!chat()->loadingMore);
        QCoro::waitFor(notifier().loadMore()); // the same page again
        QCOMPARE(chat()->messages.size(), 45);
    }

    void livePushesChangesReactionsAndReadMarks() {
        setMessages(texts(3));
        startApp();
        QVERIFY(waitLoaded());
        QVERIFY(QTest::qWaitFor([this] { return notifier().hasChannel(); }, 5000));
        QTest::qWait(300); // joined

        const QString id = partner().say(QStringLiteral("방금 보낸 거 보여?"));
        QVERIFY(QTest::qWaitFor([&] { return find(id) != nullptr; }, 5000));
        QCOMPARE(chat()->messages.first()->id, id);

        server.request("PATCH", QStringLiteral("/rest/v1/messages?id=eq.") + id,
                       R"({"deleted_at":"2026-01-05T10:00:00Z"})", partnerToken,
                       {{"Content-Type", "application/json"}});
        QVERIFY(QTest::qWaitFor([&] { return find(id) && find(id)->deletedAt.has_value(); }, 5000));

        partner().react(id, QStringLiteral("❤️"));
        QVERIFY(QTest::qWaitFor([&] { return find(id) && find(id)->reactions.size() == 1; }, 5000));

        partner().read(QStringLiteral("2030-01-01T00:00:00Z"));
        QVERIFY(QTest::qWaitFor(
            [&] { return chat()->partnerReadAt == MiInstant::parse(QStringLiteral("2030-01-01T00:00:00Z")); }, 5000));

        server.request("DELETE", QStringLiteral("/rest/v1/messages?id=eq.") + id, {}, partnerToken);
        QVERIFY(QTest::qWaitFor([&] { return find(id) == nullptr; }, 5000));
    }

    void withJoinsRefusedTheCatchUpBringsTheMessage() {
        setMessages(texts(3));
        fault({{QStringLiteral("refuse_joins"), true}});
        startApp();
        QVERIFY(waitLoaded());
        const QString id = partner().say(QStringLiteral("채널 없이도 와야 해"));
        QVERIFY(QTest::qWaitFor([&] { return find(id) != nullptr; }, ChatNotifier::kCatchUpIntervalMs + 4000));
    }

    void failureReportsCoalesceIntoOneRejoin() {
        setMessages(texts(1));
        startApp();
        QVERIFY(waitLoaded());
        auto& n = notifier();
        n._scheduleRejoin();
        n._scheduleRejoin();
        n._scheduleRejoin();
        QVERIFY(n.rejoinPending());
        QVERIFY(QTest::qWaitFor([&] { return !n.rejoinPending(); }, ChatNotifier::kRejoinDelayMs + 2000));
        QVERIFY(n.hasChannel());
        QTest::qWait(ChatNotifier::kRejoinDelayMs + 500); // the replaced channel's report starts no cycle
        QVERIFY(!n.rejoinPending());
    }

    void sendingIsOptimisticAndConfirmedOrFailed() {
        setMessages(texts(2));
        startApp();
        QVERIFY(waitLoaded());
        const auto before = chat()->messages.size();
        QCoro::waitFor(notifier().send(QStringLiteral("   "), false));
        QCOMPARE(chat()->messages.size(), before);

        auto sending = notifier().send(QStringLiteral("  안녕  "), false);
        QVERIFY(chat()->messages.first()->id.startsWith(QStringLiteral("pending:")));
        QCOMPARE(chat()->messages.first()->sendState, MiSendState::sending);
        QCOMPARE(chat()->messages.first()->body, std::optional<QString>(QStringLiteral("안녕")));
        QVERIFY(QTest::qWaitFor([&] { return chat()->messages.first()->sendState == MiSendState::sent; }, 5000));
        const auto stored = chat()->messages.first();
        QVERIFY(!stored->id.startsWith(QStringLiteral("pending:")));
        QVERIFY(stored->metadata.isEmpty());
        QCOMPARE(chat()->messages.size(), before + 1);

        // Two quick sends, each confirmed into its own row.
        auto a = notifier().send(QStringLiteral("하나"), false);
        auto b = notifier().send(QStringLiteral("둘"), false);
        QVERIFY(QTest::qWaitFor(
            [&] {
                int sent = 0;
                const auto state = chat(); // kept: the loop must not outlive it
                for (const auto& m : state->messages)
                    sent += (m->body == QStringLiteral("하나") || m->body == QStringLiteral("둘")) &&
                            m->sendState == MiSendState::sent;
                return sent == 2;
            },
            5000));
        QCOMPARE(chat()->messages.size(), before + 3);

        failMessages(1000);
        QCoro::waitFor(notifier().send(QStringLiteral("실패할 말"), false));
        failMessages(0);
        const auto failed = chat()->messages.first();
        QCOMPARE(failed->sendState, MiSendState::failed);
        QVERIFY(failed->id.startsWith(QStringLiteral("pending:")));
        QCOMPARE(chat()->messages.size(), before + 4);
        QCOMPARE(chat()->messages[1]->sendState, MiSendState::sent);
    }

    void quittingWaitsForASendInFlight() {
        setMessages(texts(1));
        startApp();
        QVERIFY(waitLoaded());
        const auto pending = container->read(pendingWritesProvider);
        fault({{QStringLiteral("delay_ms"), 300}}); // a slow network
        auto sending = notifier().send(QStringLiteral("before-quitting"), false);
        QCOMPARE(pending->count(), 1);
        QVERIFY(QCoro::waitFor(pending->settle(std::chrono::seconds(10))));
        // What quitting waits for: the row is on the server.
        const auto rows = server.get(QStringLiteral("/rest/v1/messages?select=id&body=eq.before-quitting"), meToken);
        QCOMPARE(rows.array().size(), 1);
    }

    // A reaction, an edit and a deletion mark on messages older than the
    // loaded page wait until paging reaches them: paging still walks the
    // whole history, and each change shows on its message.
    void changesToUnloadedMessagesWaitForPaging() {
        setMessages(texts(100));
        startApp();
        QVERIFY(waitLoaded());
        QVERIFY(joined());
        const auto all =
            server.get(QStringLiteral("/rest/v1/messages?select=id,body&order=created_at.asc"), meToken).array();
        QCOMPARE(all.size(), 100);
        const QString oldest = all[0].toObject().value(QStringLiteral("id")).toString();
        const QString edited = all[30].toObject().value(QStringLiteral("id")).toString();
        const QString deleted = all[50].toObject().value(QStringLiteral("id")).toString();

        partner().react(oldest, QStringLiteral("❤️"));
        server.request("PATCH", QStringLiteral("/rest/v1/messages?id=eq.") + edited,
                       R"({"body":"고친 말","edited_at":"2026-01-05T10:00:00Z"})", partnerToken,
                       {{"Content-Type", "application/json"}});
        server.request("PATCH", QStringLiteral("/rest/v1/messages?id=eq.") + deleted,
                       R"({"deleted_at":"2026-01-05T10:00:00Z"})", partnerToken,
                       {{"Content-Type", "application/json"}});
        // What the pushes do, awaited, whether or not they came already.
        for (const auto& id : {oldest, edited, deleted})
            QCoro::waitFor(notifier()._touch(id));
        QCOMPARE(chat()->messages.size(), 40);
        QVERIFY(!find(oldest));

        for (int page = 0; page < 5 && chat()->hasMore; ++page)
            QCoro::waitFor(notifier().loadMore());
        QVERIFY(!chat()->hasMore);
        const QStringList loaded = loadedIds();
        QCOMPARE(loaded.size(), 100);
        QCOMPARE(QSet<QString>(loaded.begin(), loaded.end()).size(), 100);
        QCOMPARE(find(oldest)->reactions.size(), 1);
        QCOMPARE(find(edited)->body, std::optional<QString>(QStringLiteral("고친 말")));
        QVERIFY(find(deleted)->deletedAt.has_value());
        QCOMPARE(chat()->messages.last()->id, oldest);
    }

    // Stored rows newer than this machine's clock (a PC clock behind the
    // server's): a failed copy heads the list with an older time, and the
    // next catch-up must find the rows already shown instead of adding them.
    void aCatchUpAfterAFailedSendAddsNothingTwice() {
        const qint64 ahead = MiInstant::now().micros() - kBase.micros() + 3600LL * 1'000'000;
        QJsonArray rows;
        for (int i = 0; i < 3; ++i)
            rows.append(row(QStringLiteral("앞선 시계 %1").arg(i), ahead + qint64(i) * 1'000'000));
        setMessages(rows);
        fault({{QStringLiteral("refuse_joins"), true}});
        startApp();
        QVERIFY(waitLoaded());
        failMessages(1000);
        QCoro::waitFor(notifier().send(QStringLiteral("늦은 시계"), false));
        failMessages(0);
        QCOMPARE(chat()->messages.first()->sendState, MiSendState::failed);
        QCoro::waitFor(notifier()._catchUp());
        const QStringList loaded = loadedIds();
        QCOMPARE(loaded.size(), 4);
        QCOMPARE(QSet<QString>(loaded.begin(), loaded.end()).size(), 4);
    }

    // A row that does not build still counts as history: the first page of
    // 40 rows with one bad row has more, and the catch-up pages on past it.
    void aBadRowEndsNeitherTheHistoryNorTheCatchUp() {
        setMessages(texts(45));
        fault({{QStringLiteral("malformed_next_message"), true}});
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^skipped a message row: bad value for id$")));
        startApp();
        QVERIFY(waitLoaded());
        QCOMPARE(chat()->messages.size(), 39);
        QVERIFY(chat()->hasMore);
        QCoro::waitFor(notifier().loadMore());
        QCOMPARE(chat()->messages.size(), 44);
        QVERIFY(!chat()->hasMore);

        setMessages(texts(1));
        fault({{QStringLiteral("refuse_joins"), true}});
        startApp();
        QVERIFY(waitLoaded());
        QJsonArray burst;
        for (int i = 0; i < 45; ++i)
            burst.append(QJsonObject{{QStringLiteral("couple_id"), coupleId()},
                                     {QStringLiteral("sender_id"), ids.value(QStringLiteral("partner")).toString()},
                                     {QStringLiteral("type"), QStringLiteral("text")},
                                     {QStringLiteral("body"), QStringLiteral("몰아서 %1").arg(i)},
                                     {QStringLiteral("created_at"),
                                      MiInstant::fromMicros(MiInstant::now().micros() + qint64(i) * 1000).toIso()}});
        QVERIFY(server.post(QStringLiteral("/rest/v1/messages"), burst, partnerToken).status < 300);
        fault({{QStringLiteral("malformed_next_message"), true}});
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^skipped a message row")));
        QCoro::waitFor(notifier()._catchUp());
        // The bad row still counts, so the catch-up walks on from its mark
        // over all 45; that walk brings the bad row again, whole this time.
        QCOMPARE(chat()->messages.size(), 1 + 45);
        QVERIFY(std::any_of(chat()->messages.cbegin(), chat()->messages.cend(),
                            [](const MiMessagePtr& m) { return m->body == QStringLiteral("몰아서 0"); }));
    }

    // The insert lands and the live push shows the stored row; the reply is
    // lost afterwards. The message was delivered and stays so.
    void aLostReplyNeverMarksADeliveredMessageFailed() {
        setMessages(texts(1));
        startApp();
        QVERIFY(waitLoaded());
        QVERIFY(joined());
        loseInsertReplies(1, 1500);
        auto sending = notifier().send(QStringLiteral("잘 갔어?"), false);
        QVERIFY(QTest::qWaitFor([&] { return chat()->messages.first()->sendState == MiSendState::sent; }, 5000));
        QCoro::waitFor(std::move(sending));
        QCOMPARE(chat()->messages.size(), 2);
        QCOMPARE(chat()->messages.first()->sendState, MiSendState::sent);
        QCOMPARE(chat()->messages.first()->body, std::optional<QString>(QStringLiteral("잘 갔어?")));
    }

    // A failed message is sent again under its own client id: when only the
    // reply was lost the stored row is taken, so the server holds it once;
    // a refused insert is made again; a removed one leaves the list.
    void aFailedMessageCanBeSentAgainOrRemoved() {
        setMessages(texts(1));
        fault({{QStringLiteral("refuse_joins"), true}}); // no push brings the row
        startApp();
        QVERIFY(waitLoaded());

        loseInsertReplies(1, 0);
        QCoro::waitFor(notifier().send(QStringLiteral("답만 잃은 말"), false));
        auto failed = chat()->messages.first();
        QCOMPARE(failed->sendState, MiSendState::failed);
        QCOMPARE(storedWith(failed->clientId), 1);
        QCoro::waitFor(notifier().resend(failed));
        QCOMPARE(storedWith(failed->clientId), 1);
        QCOMPARE(chat()->messages.first()->sendState, MiSendState::sent);
        QCOMPARE(chat()->messages.first()->clientId, failed->clientId);
        QCOMPARE(chat()->messages.size(), 2);

        failMessages(1000);
        QCoro::waitFor(notifier().send(QStringLiteral("막힌 말"), false));
        failed = chat()->messages.first();
        QCOMPARE(failed->sendState, MiSendState::failed);
        QCoro::waitFor(notifier().resend(failed)); // still down: failed again
        QCOMPARE(chat()->messages.first()->sendState, MiSendState::failed);
        failMessages(0);
        QCoro::waitFor(notifier().resend(chat()->messages.first()));
        QCOMPARE(storedWith(failed->clientId), 1);
        QCOMPARE(chat()->messages.first()->sendState, MiSendState::sent);
        QCOMPARE(chat()->messages.size(), 3);

        failMessages(1000);
        QCoro::waitFor(notifier().sendSticker(QStringLiteral("heart")));
        failMessages(0);
        QCOMPARE(chat()->messages.first()->sendState, MiSendState::failed);
        notifier().discard(chat()->messages.first());
        QCOMPARE(chat()->messages.size(), 3);
        QVERIFY(notifier().outbox().isEmpty());
    }

    // Rows of one instant, as one insert of many rows gets from the server's
    // clock, straddle the page boundary: paging up still brings each once.
    void equalTimesAcrossAPageBoundaryAreAllPaged() {
        QJsonArray rows;
        for (int i = 0; i < 30; ++i)
            rows.append(row(QStringLiteral("뒤 %1").arg(i), 100'000'000 + qint64(i) * 1'000'000));
        for (int i = 0; i < 20; ++i)
            rows.append(row(QStringLiteral("같은 때 %1").arg(i), 0));
        setMessages(rows);
        startApp();
        QVERIFY(waitLoaded());
        QCOMPARE(chat()->messages.size(), 40);
        pageToTheStart();
        QCOMPARE(loadedIds(), serverIds());
    }

    // Away longer than a thousand messages (a laptop asleep, the network
    // down): once back, the catch-up walks the whole absence, each page
    // after the last, and paging up reaches the rest; every message shows
    // once and in order, and a run after that asks for nothing twice.
    void aLongAbsenceLeavesNoGap() {
        setMessages(texts(40));
        startApp();
        QVERIFY(waitLoaded());
        QVERIFY(joined());
        QVERIFY(chat()->hasMore);
        fault({{QStringLiteral("refuse_joins"), true}, {QStringLiteral("drop_sockets"), true}});
        QJsonArray away;
        for (int i = 0; i < 1100; ++i) // in runs of 30 of one instant, across page boundaries
            away.append(row(QStringLiteral("없는 동안 %1").arg(i), 100'000'000 + qint64(i / 30) * 1000));
        QVERIFY(server.post(QStringLiteral("/rest/v1/messages"), away, partnerToken).status < 300);
        const int readsBefore = messageReads();
        fault({{QStringLiteral("refuse_joins"), false}});
        const QString back = partner().say(QStringLiteral("이제 왔어?")); // newest of all, pushed or caught up
        QVERIFY(QTest::qWaitFor([&] { return chat()->messages.size() == 40 + 1100 + 1; },
                                4 * ChatNotifier::kCatchUpIntervalMs + 5000));
        QCOMPARE(chat()->messages.first()->id, back);
        // Each page of the absence asked for once, and a few probes of the runs.
        QVERIFY2(messageReads() - readsBefore <= 1100 / 40 + 8,
                 qPrintable(QString::number(messageReads() - readsBefore)));
        pageToTheStart();
        QCOMPARE(loadedIds(), serverIds());

        // Caught up: a run is one request (two, should the timer's run fall in).
        const int settled = messageReads();
        QCoro::waitFor(notifier()._catchUp());
        QVERIFY(messageReads() - settled <= 2);
        QCOMPARE(chat()->messages.size(), 1141);
    }

    // An edit that moves a row's time past every loaded one replaces the
    // loaded copy instead of showing the message twice.
    void aRowMovedForwardShowsOnce() {
        setMessages(texts(3));
        startApp();
        QVERIFY(waitLoaded());
        QVERIFY(joined());
        const QString oldest = chat()->messages.last()->id;
        const auto moved =
            server.request("PATCH", QStringLiteral("/rest/v1/messages?id=eq.") + oldest,
                           QStringLiteral(R"({"created_at":"%1"})").arg(iso(3600LL * 1'000'000)).toUtf8(), partnerToken,
                           {{"Content-Type", "application/json"}});
        QVERIFY2(moved.status < 300, moved.body.constData());
        QVERIFY(QTest::qWaitFor([&] { return chat()->messages.first()->id == oldest; }, 5000));
        QTest::qWait(300);
        QCOMPARE(loadedIds().count(oldest), 1);
        QCOMPARE(chat()->messages.size(), 3);
    }

    // A three-way message whose insert landed but whose reply was lost is
    // taken from the server when sent again, and the assistant is asked then.
    void resendingALandedThreeWayMessageAsksTheAssistant() {
        setMessages(texts(1));
        fault({{QStringLiteral("refuse_joins"), true}});
        startApp();
        QVERIFY(waitLoaded());
        loseInsertReplies(1, 0);
        QCoro::waitFor(notifier().send(QStringLiteral("모모야 답만 잃었어"), true));
        const auto failed = chat()->messages.first();
        QCOMPARE(failed->sendState, MiSendState::failed);
        QCOMPARE(storedWith(failed->clientId), 1);
        const int before = assistantCalls();
        QCoro::waitFor(notifier().resend(failed));
        QCOMPARE(chat()->messages.first()->sendState, MiSendState::sent);
        QCOMPARE(storedWith(failed->clientId), 1);
        QTRY_COMPARE(assistantCalls() - before, 1);
    }

    // Started while the backend is down: the first page is retried after 2 s,
    // then 4 s, … up to 60 s, and the conversation goes live once it loads.
    void aFailedFirstPageIsRetriedAndGoesLive() {
        QCOMPARE(ChatNotifier::retryDelayMs(0), 2000);
        QCOMPARE(ChatNotifier::retryDelayMs(1), 4000);
        QCOMPARE(ChatNotifier::retryDelayMs(4), 32000);
        QCOMPARE(ChatNotifier::retryDelayMs(5), 60000);
        QCOMPARE(ChatNotifier::retryDelayMs(40), 60000);

        setMessages(texts(3));
        failMessages(1000);
        startApp();
        (void)container->read(chatProvider);
        QVERIFY(QTest::qWaitFor([this] { return container->read(chatProvider).hasError(); }, 10000));
        QVERIFY(notifier().retryPending());
        QCOMPARE(notifier().pendingRetryMs(), 2000);
        QCoro::waitFor(notifier()._retryFirstPage()); // the timer's turn, still down
        QVERIFY(container->read(chatProvider).hasError());
        QCOMPARE(notifier().pendingRetryMs(), 4000);

        failMessages(0);
        QCoro::waitFor(notifier()._retryFirstPage());
        QVERIFY(container->read(chatProvider).isData());
        QCOMPARE(chat()->messages.size(), 3);
        QVERIFY(!notifier().retryPending());
        QVERIFY(joined());
        const QString id = partner().say(QStringLiteral("이제 들려?"));
        QVERIFY(QTest::qWaitFor([&] { return find(id) != nullptr; }, 5000));
    }

    // Backed off to half a minute, the retry does not wait for its turn once
    // the backend answers again: the socket opening again starts it.
    void aRetryRunsAtOnceWhenTheBackendIsBack() {
        setMessages(texts(2));
        failMessages(1000);
        startApp();
        (void)container->read(chatProvider);
        QVERIFY(QTest::qWaitFor([this] { return container->read(chatProvider).hasError(); }, 10000));
        for (int i = 0; i < 4; ++i)
            QCoro::waitFor(notifier()._retryFirstPage());
        QCOMPARE(notifier().pendingRetryMs(), 32000);
        failMessages(0);
        fault({{QStringLiteral("drop_sockets"), true}});
        QVERIFY(QTest::qWaitFor([this] { return container->read(chatProvider).isData(); }, 15000));
        QCOMPARE(chat()->messages.size(), 2);
    }

    // Messages written while the channel is down into a conversation that
    // had none yet come with the next catch-up.
    void anEmptyConversationCatchesUp() {
        setMessages({});
        fault({{QStringLiteral("refuse_joins"), true}});
        startApp();
        QVERIFY(waitLoaded());
        QVERIFY(chat()->messages.isEmpty());
        const QString first = partner().say(QStringLiteral("첫 마디"));
        const QString second = partner().say(QStringLiteral("두 번째"));
        QCoro::waitFor(notifier()._catchUp());
        QCOMPARE(loadedIds(), (QStringList{second, first}));
    }

    // A caller that needs the next page (a jump to a search hit) while one
    // is already loading waits for it instead of returning with nothing.
    void aSecondLoadMoreWaitsForTheRunningOne() {
        setMessages(texts(45));
        startApp();
        QVERIFY(waitLoaded());
        fault({{QStringLiteral("delay_ms"), 300}});
        auto first = notifier().loadMore();
        QVERIFY(chat()->loadingMore);
        QCoro::waitFor(notifier().loadMore());
        QCOMPARE(chat()->messages.size(), 45);
        QVERIFY(!chat()->loadingMore);
        QCoro::waitFor(std::move(first));
    }

    void aThreeWaySendAsksTheAssistantOnce() {
        setMessages(texts(1));
        startApp();
        QVERIFY(waitLoaded());
        QCoro::waitFor(notifier().send(QStringLiteral("모모야 오늘 뭐 먹지?"), true));
        QVERIFY(QTest::qWaitFor([&] { return chat()->messages.first()->sendState == MiSendState::sent; }, 5000));
        QVERIFY(chat()->messages.first()->withAssistant());
        const auto answered = [&] {
            int answers = 0;
            const auto state = chat();
            for (const auto& m : state->messages)
                answers += m->type == MiMessageType::ai;
            return answers;
        };
        QVERIFY(QTest::qWaitFor([&] { return answered() == 1; }, 8000));
        QTest::qWait(1000);
        QCOMPARE(answered(), 1);
    }

    void reactingTwiceTakesTheReactionBack() {
        setMessages(texts(1));
        startApp();
        QVERIFY(waitLoaded());
        const auto message = chat()->messages.first();
        QCoro::waitFor(notifier().react(message, QStringLiteral("👍")));
        QCOMPARE(find(message->id)->reactions.size(), 1);
        QCoro::waitFor(notifier().react(find(message->id), QStringLiteral("😂")));
        QCOMPARE(find(message->id)->reactions.size(), 1);
        QCOMPARE(find(message->id)->reactions[0].emoji, QStringLiteral("😂"));
        QCoro::waitFor(notifier().react(find(message->id), QStringLiteral("😂")));
        QVERIFY(find(message->id)->reactions.isEmpty());
    }

    void searchMatchesSignsLiterallyAndSkipsDeleted() {
        QJsonArray rows;
        rows.append(row(QStringLiteral("할인 100% 실화?"), 1));
        rows.append(row(QStringLiteral("file_name"), 2));
        rows.append(row(QStringLiteral("filexname"), 3));
        rows.append(row(QStringLiteral("a\\b"), 4));
        auto deleted = row(QStringLiteral("100% 지운 말"), 5);
        deleted.insert(QStringLiteral("deleted_at"), iso(6));
        rows.append(deleted);
        setMessages(rows);
        startApp();
        auto repo = container->read(chatRepositoryProvider);
        auto bodies = [&](const QString& q) {
            QStringList out;
            for (const auto& m : QCoro::waitFor(repo->search(q)))
                out << m->body.value_or(QString());
            return out.join(QLatin1Char('|'));
        };
        QCOMPARE(bodies(QStringLiteral("100%")), QStringLiteral("할인 100% 실화?"));
        QCOMPARE(bodies(QStringLiteral("e_n")), QStringLiteral("file_name"));
        QCOMPARE(bodies(QStringLiteral("e*n")), QStringLiteral("filexname|file_name"));
        QCOMPARE(bodies(QStringLiteral("a\\b")), QStringLiteral("a\\b"));
        QCOMPARE(bodies(QStringLiteral("   ")), QString());

        auto& search = container->notifier(chatSearchProvider);
        QCoro::waitFor(search.run(QStringLiteral("없는 말")));
        QVERIFY(container->read(chatSearchProvider).isData());
        QVERIFY(container->read(chatSearchProvider).value().isEmpty());
    }

    // The server holds the replies of the first search until they are let go,
    // so they arrive after a newer search's or after a clear: only the latest
    // search or clear decides the results.
    void aLateSearchReplyIsDropped() {
        setMessages(QJsonArray{row(QStringLiteral("강릉 바다"), 1), row(QStringLiteral("서울 야경"), 2)});
        startApp();
        auto& search = container->notifier(chatSearchProvider);
        auto held = [this] {
            return server.post(QStringLiteral("/_dev/fault"), QJsonObject{}, {})
                .object()
                .value(QStringLiteral("held_replies"))
                .toInt();
        };
        auto hits = [this] {
            const auto value = container->read(chatSearchProvider);
            QStringList out;
            for (const auto& m : value.isData() ? value.value() : QList<MiMessagePtr>{})
                out << m->body.value_or(QString());
            return out.join(QLatin1Char('|'));
        };
        auto failSearch = [this] {
            fault({{QStringLiteral("fail"), QJsonObject{{QStringLiteral("path"), QStringLiteral("/rest/v1/messages")},
                                                        {QStringLiteral("status"), 500},
                                                        {QStringLiteral("count"), 1}}}});
        };

        for (const bool olderFails : {false, true}) {
            // An older query answered after a newer one.
            if (olderFails)
                failSearch();
            fault({{QStringLiteral("delay_ms"), 60000}});
            auto older = search.run(QStringLiteral("강릉"));
            QTRY_COMPARE(held(), 1);
            fault({{QStringLiteral("delay_ms"), 0}});
            auto newer = search.run(QStringLiteral("서울"));
            QTRY_VERIFY(newer.isReady());
            QCOMPARE(hits(), QStringLiteral("서울 야경"));
            fault({{QStringLiteral("release_held"), true}});
            QTRY_VERIFY(older.isReady());
            QVERIFY(container->read(chatSearchProvider).isData());
            QCOMPARE(hits(), QStringLiteral("서울 야경"));

            // A query answered after the bar was cleared.
            if (olderFails)
                failSearch();
            fault({{QStringLiteral("delay_ms"), 60000}});
            auto cleared = search.run(QStringLiteral("강릉"));
            QTRY_COMPARE(held(), 1);
            search.clear();
            fault({{QStringLiteral("delay_ms"), 0}, {QStringLiteral("release_held"), true}});
            QTRY_VERIFY(cleared.isReady());
            QVERIFY(container->read(chatSearchProvider).isData());
            QCOMPARE(hits(), QString());
        }
    }

    void theCoupleAndTheLookComeFromTheBackend() {
        startApp();
        QVERIFY(QTest::qWaitFor([this] { return container->read(lookProvider).isData(); }, 5000));
        const MiLook look = container->read(lookProvider).value();
        QCOMPARE(look.accent, MiAccent::lavender);
        QCOMPARE(look.lightMood, MiMood::blush);
        QCOMPARE(look.darkMood, MiMood::wine);
        QCOMPARE(look.font->key, QStringLiteral("gaegu"));

        QVERIFY(QTest::qWaitFor([this] { return container->read(myCoupleProvider).isData(); }, 5000));
        const auto couple = container->read(myCoupleProvider).value();
        QVERIFY(couple && couple->aiEnabled);
        QCOMPARE(couple->aiName, QStringLiteral("모모"));
        QCOMPARE(couple->daysTogether(), std::optional<qint64>(100));
        QVERIFY(QTest::qWaitFor([this] { return container->read(partnerProvider).has_value(); }, 5000));
        QCOMPARE(container->read(partnerProvider)->name, QStringLiteral("하늘"));
        QCOMPARE(container->read(profilesProvider).value().size(), 2);
    }

    void afterSignOutNothingRunsOn() {
        setMessages(texts(2));
        startApp();
        QVERIFY(waitLoaded());
        QVERIFY(notifier().isPolling());
        QVERIFY(!notifier().sendRefusal());
        QCoro::waitFor(client->auth().signOut());
        QVERIFY(QTest::qWaitFor([&] { return !notifier().isPolling(); }, 3000));
        QVERIFY(notifier().sendRefusal()); // the composer keeps the text and says why
        QVERIFY(!notifier().hasChannel());
        QVERIFY(!notifier().rejoinPending());
    }
};

QTEST_GUILESS_MAIN(ConversationTest)
#include "tst_conversation.moc"
