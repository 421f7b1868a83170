// The partner writes a long burst of messages through REST while the server
// drops every WebSocket at random moments, and this side sends too while its
// inserts fail or lose their replies. After the catch-up has run a few times
// and the failed messages were sent again, the loaded conversation must hold
// every message exactly once, in the server's order, with no delivered
// message marked failed, without restarting the app.
//
// anOutageBeforeTheFirstCatchUpIsFilled pins the early case: messages written
// while the socket is down right after the first load, then hidden behind a
// newer push, are still fetched by the catch-up.
#include <QCoroTask>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QSet>
#include <QTest>

#include <state/state.h>
#include <supabase/client.h>

#include "app_fixture.h"
#include "chat/chat_providers.h"

namespace {
constexpr int kDefaultMessages = 300;
constexpr int kSendIntervalMs = 40; // 25 a second
constexpr int kDropMinMs = 500;
constexpr int kDropMaxMs = 3000;
constexpr quint32 kDefaultSeed = 20260105;
constexpr int kOwnEvery = 10; // this side sends after every tenth message of the partner

int envInt(const char* name, int fallback) {
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}
} // namespace

class SoakTest : public QObject, MiAppFixture {
    Q_OBJECT

    void partnerSays(const QString& text) {
        const QJsonObject body{{QStringLiteral("couple_id"), coupleId()},
                               {QStringLiteral("sender_id"), ids.value(QStringLiteral("partner")).toString()},
                               {QStringLiteral("type"), QStringLiteral("text")},
                               {QStringLiteral("body"), text}};
        // A fault meant for this side's sends may hit the partner's instead:
        // a refused insert is made again; a lost reply was stored.
        for (int attempt = 0; attempt < 5; ++attempt) {
            const auto made = server.post(QStringLiteral("/rest/v1/messages"), body, partnerToken);
            if (made.status < 300 || made.status == 503)
                return;
            QVERIFY2(attempt < 4, made.body.constData());
        }
    }
    void dropSockets() {
        const auto dropped =
            server.post(QStringLiteral("/_dev/fault"), QJsonObject{{QStringLiteral("drop_sockets"), true}}, {});
        QCOMPARE(dropped.status, 200);
    }
    // Loads the conversation and waits until its channel exists.
    void loadConversation() {
        startApp();
        (void)container->read(chatProvider);
        QVERIFY(QTest::qWaitFor([this] { return container->read(chatProvider).isData(); }, 10000));
        QVERIFY(QTest::qWaitFor([this] { return container->notifier(chatProvider).hasChannel(); }, 5000));
    }
    QList<MiMessagePtr> loaded() {
        const auto value = container->read(chatProvider);
        return value.valueOrNull() ? value.valueOrNull()->messages : QList<MiMessagePtr>{};
    }
    // The couple's messages as the server orders them: newest first.
    QStringList serverIds() {
        const auto reply = server.get(QStringLiteral("/rest/v1/messages?select=id&couple_id=eq.") + coupleId() +
                                          QStringLiteral("&order=created_at.desc,id.desc"),
                                      meToken);
        QStringList list;
        for (const auto& row : reply.array())
            list.append(row.toObject().value(QStringLiteral("id")).toString());
        return list;
    }
    static QStringList idsOf(const QList<MiMessagePtr>& messages) {
        QStringList list;
        for (const auto& m : messages)
            list.append(m->id);
        return list;
    }

  private slots:
    void initTestCase() { QVERIFY(start()); }

    void everyMessageArrivesOnceAndInOrderWhileSocketsDrop() {
        const int count = envInt("MIREO_SOAK_MESSAGES", kDefaultMessages);
        const auto seed = static_cast<quint32>(envInt("MIREO_SOAK_SEED", int(kDefaultSeed)));
        QRandomGenerator random(seed);

        clearMessages();
        partnerSays(QStringLiteral("before the soak")); // the catch-up skips an empty conversation
        loadConversation();
        auto& notifier = container->notifier(chatProvider);
        QTest::qWait(ChatNotifier::kCatchUpIntervalMs + 1000); // past the first complete catch-up

        // One loop sends and drops, so no request starts inside another's wait.
        QElapsedTimer clock;
        clock.start();
        qint64 nextDrop = random.bounded(kDropMinMs, kDropMaxMs + 1);
        int drops = 0;
        int own = 0;
        for (int i = 0; i < count; ++i) {
            const auto due = qint64(i) * kSendIntervalMs;
            if (clock.elapsed() < due)
                QTest::qWait(int(due - clock.elapsed()));
            if (clock.elapsed() >= nextDrop) {
                dropSockets();
                ++drops;
                nextDrop = clock.elapsed() + random.bounded(kDropMinMs, kDropMaxMs + 1);
            }
            partnerSays(QStringLiteral("soak %1").arg(i));
            if (QTest::currentTestFailed())
                return;
            if (i % kOwnEvery == kOwnEvery - 1) {
                // Refused, its reply lost, or through: whichever the dice say.
                const QString path = QStringLiteral("/rest/v1/messages");
                switch (random.bounded(3)) {
                case 0:
                    fault({{QStringLiteral("fail"),
                            QJsonObject{{QStringLiteral("path"), path}, {QStringLiteral("count"), 1}}}});
                    break;
                case 1:
                    fault(
                        {{QStringLiteral("lose_reply"), QJsonObject{{QStringLiteral("path"), path},
                                                                    {QStringLiteral("method"), QStringLiteral("POST")},
                                                                    {QStringLiteral("count"), 1}}}});
                    break;
                default:
                    break;
                }
                notifier.send(QStringLiteral("mine %1").arg(i), false);
                ++own;
            }
        }
        const auto sendMs = clock.elapsed();
        fault({{QStringLiteral("fail"),
                QJsonObject{{QStringLiteral("path"), QStringLiteral("/")}, {QStringLiteral("count"), 0}}},
               {QStringLiteral("lose_reply"), QJsonObject{{QStringLiteral("path"), QString()}}}});

        // Every failed message is sent again, as the user would from its mark.
        auto failedOnes = [&] {
            QList<MiMessagePtr> out;
            for (const auto& m : loaded())
                if (m->sendState == MiSendState::failed)
                    out.append(m);
            return out;
        };
        QVERIFY(QTest::qWaitFor(
            [&] {
                const auto now = loaded();
                return std::none_of(now.cbegin(), now.cend(),
                                    [](const MiMessagePtr& m) { return m->sendState == MiSendState::sending; });
            },
            10000));
        const auto failed = failedOnes();
        for (const auto& m : failed)
            QCoro::waitFor(notifier.resend(m));

        const QStringList expected = serverIds();
        QCOMPARE(expected.size(), count + 1 + own);
        // A few catch-up periods: the last drop may have hidden the last inserts.
        QElapsedTimer settle;
        settle.start();
        const bool converged =
            QTest::qWaitFor([&] { return idsOf(loaded()) == expected; }, 3 * ChatNotifier::kCatchUpIntervalMs + 5000);
        qInfo("soak: %d sent from this side, %lld failed and sent again", own, qint64(failed.size()));
        qInfo("soak: %d messages in %lld ms (%.1f/s), %d socket drops (seed %u), %s after the last send in %lld ms",
              count, sendMs, count * 1000.0 / double(std::max<qint64>(sendMs, 1)), drops, seed,
              converged ? "converged" : "NOT converged", settle.elapsed());

        const auto messages = loaded();
        QStringList got = idsOf(messages);
        QSet<QString> seen;
        QStringList duplicates;
        for (const auto& id : got)
            if (seen.contains(id))
                duplicates.append(id);
            else
                seen.insert(id);
        // Missing messages by their body and time, so a gap shows where it lies.
        QStringList missing;
        const auto rows = server
                              .get(QStringLiteral("/rest/v1/messages?select=id,body,created_at&couple_id=eq.") +
                                       coupleId() + QStringLiteral("&order=created_at.desc,id.desc"),
                                   meToken)
                              .array();
        for (const auto& value : rows) {
            const auto row = value.toObject();
            if (!seen.contains(row.value(QStringLiteral("id")).toString()))
                missing.append(row.value(QStringLiteral("body")).toString() + u'@' +
                               row.value(QStringLiteral("created_at")).toString());
        }
        if (!messages.isEmpty())
            qInfo("loaded %lld, newest loaded %s, polling %d", qint64(messages.size()),
                  qPrintable(messages.first()->createdAt.toIso()), int(notifier.isPolling()));
        QVERIFY2(duplicates.isEmpty(), qPrintable(QStringLiteral("duplicated: ") + duplicates.join(u' ')));
        QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("missing %1 of %2: ").arg(missing.size()).arg(count) +
                                               missing.mid(0, 40).join(u' ')));
        for (qsizetype k = 1; k < messages.size(); ++k)
            QVERIFY2(messages[k - 1]->createdAt >= messages[k]->createdAt,
                     qPrintable(QStringLiteral("out of order at %1").arg(k)));
        QCOMPARE(got, expected);
        for (const auto& m : messages)
            QVERIFY2(m->sendState == MiSendState::sent, qPrintable(m->body.value_or(QString())));
    }

    // Messages written while the socket is down, before the first catch-up has
    // completed, followed by a push more than the look-back later: the first
    // catch-up looks back from that push and never reaches them.
    void anOutageBeforeTheFirstCatchUpIsFilled() {
        container.reset();
        client.reset();
        clearMessages();
        partnerSays(QStringLiteral("loaded"));
        loadConversation();
        QTest::qWait(300); // joined
        dropSockets();
        for (int i = 0; i < 3; ++i)
            partnerSays(QStringLiteral("while down %1").arg(i));
        QTest::qWait(int(ChatNotifier::kCatchUpLookBackMicros / 1000) + 500); // reconnected meanwhile
        partnerSays(QStringLiteral("after the outage"));
        const bool pushed = QTest::qWaitFor([this] { return loaded().size() >= 2; }, 2000);
        if (!pushed)
            QSKIP("the push did not come before the first catch-up; nothing to show");
        const auto expected = serverIds();
        QCOMPARE(expected.size(), 5);
        const bool filled =
            QTest::qWaitFor([&] { return idsOf(loaded()) == expected; }, 3 * ChatNotifier::kCatchUpIntervalMs + 2000);
        QVERIFY(filled);
    }

    void cleanupTestCase() {
        container.reset();
        client.reset();
    }
};

QTEST_MAIN(SoakTest)
#include "tst_soak.moc"
