// The outbox's moves between sending, failed and sent, as a table: each row
// brings a copy into a state and tries one move on it.
#include <QTest>

#include "chat/outbox.h"

namespace {
const MiInstant kNow = MiInstant::fromMicros(1'709'287'200'000'000LL);

enum class Move { fail, retry, confirm, discard };
enum class From { sending, failed, sent };
} // namespace

Q_DECLARE_METATYPE(Move)
Q_DECLARE_METATYPE(From)

class OutboxTest : public QObject {
    Q_OBJECT
  private slots:
    void copiesAreBuiltOnceForTextsAndStickers() {
        MiOutbox outbox;
        const auto text = outbox.addText(QStringLiteral("c"), QStringLiteral("me"), QStringLiteral("안녕"), true, kNow);
        const auto sticker = outbox.addSticker(QStringLiteral("c"), QStringLiteral("me"), QStringLiteral("s1"), kNow);
        QVERIFY(text->clientId && sticker->clientId && *text->clientId != *sticker->clientId);
        QCOMPARE(text->id, QStringLiteral("pending:") + *text->clientId);
        QCOMPARE(text->sendState, MiSendState::sending);
        QCOMPARE(text->type, MiMessageType::text);
        QVERIFY(text->withAssistant());
        QCOMPARE(text->createdAt, kNow);
        QCOMPARE(sticker->type, MiMessageType::sticker);
        QVERIFY(!sticker->body);
        QCOMPARE(sticker->metadata.value(QStringLiteral("sticker")).toString(), QStringLiteral("s1"));
        QCOMPARE(outbox.find(*sticker->clientId)->stickerId, QStringLiteral("s1"));
        QVERIFY(outbox.find(*text->clientId)->withAssistant);
        QCOMPARE(outbox.copies().size(), 2);
    }

    void movesFollowTheTable_data() {
        QTest::addColumn<From>("from");
        QTest::addColumn<Move>("move");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<int>("after"); // the copy's state afterwards; -1: gone from the outbox

        const int sending = int(MiSendState::sending), failed = int(MiSendState::failed);
        QTest::newRow("sending → failed") << From::sending << Move::fail << true << failed;
        QTest::newRow("sending → sent") << From::sending << Move::confirm << true << -1;
        QTest::newRow("sending: no retry") << From::sending << Move::retry << false << sending;
        QTest::newRow("sending: no removal") << From::sending << Move::discard << false << sending;
        QTest::newRow("failed → sending") << From::failed << Move::retry << true << sending;
        QTest::newRow("failed → sent (the reply was lost)") << From::failed << Move::confirm << true << -1;
        QTest::newRow("failed → removed") << From::failed << Move::discard << true << -1;
        QTest::newRow("failed: fails once") << From::failed << Move::fail << false << failed;
        QTest::newRow("sent: a late failure marks nothing") << From::sent << Move::fail << false << -1;
        QTest::newRow("sent: nothing to retry") << From::sent << Move::retry << false << -1;
        QTest::newRow("sent: nothing to remove") << From::sent << Move::discard << false << -1;
    }
    void movesFollowTheTable() {
        QFETCH(From, from);
        QFETCH(Move, move);
        QFETCH(bool, accepted);
        QFETCH(int, after);

        MiOutbox outbox;
        const QString id =
            *outbox.addText(QStringLiteral("c"), QStringLiteral("me"), QStringLiteral("x"), false, kNow)->clientId;
        if (from == From::failed)
            QVERIFY(outbox.fail(id));
        if (from == From::sent)
            QVERIFY(outbox.confirm(id));

        bool done = false;
        switch (move) {
        case Move::fail:
            done = outbox.fail(id) != nullptr;
            break;
        case Move::retry:
            done = outbox.retry(id) != nullptr;
            break;
        case Move::confirm:
            done = outbox.confirm(id);
            break;
        case Move::discard:
            done = outbox.discard(id);
            break;
        }
        QCOMPARE(done, accepted);
        const auto* entry = outbox.find(id);
        if (after < 0) {
            QVERIFY(!entry);
        } else {
            QVERIFY(entry);
            QCOMPARE(int(entry->copy->sendState), after);
            QCOMPARE(*entry->copy->clientId, id); // a retry keeps the client id
        }
    }

    void aCopyIsReplacedWhereItStandsAndAStoredRowIsLeftAlone() {
        MiOutbox outbox;
        const auto copy = outbox.addText(QStringLiteral("c"), QStringLiteral("me"), QStringLiteral("x"), false, kNow);
        auto stored = std::make_shared<MiMessage>(*copy);
        stored->id = QStringLiteral("s1");
        stored->sendState = MiSendState::sent;
        auto other = std::make_shared<MiMessage>();
        other->id = QStringLiteral("o");
        const QList<MiMessagePtr> list{other, copy};
        const auto failed = outbox.fail(*copy->clientId);
        QCOMPARE(miReplaceCopy(list, *copy->clientId, failed), (QList<MiMessagePtr>{other, failed}));
        QCOMPARE(miReplaceCopy(list, *copy->clientId, nullptr), (QList<MiMessagePtr>{other}));
        const QList<MiMessagePtr> delivered{MiMessagePtr(stored), other};
        QCOMPARE(miReplaceCopy(delivered, *copy->clientId, failed), delivered);
    }
};

QTEST_GUILESS_MAIN(OutboxTest)
#include "tst_outbox.moc"
