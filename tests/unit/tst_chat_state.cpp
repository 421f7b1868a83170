#include <QTest>

#include "chat/chat_state.h"

namespace {
// Minutes after 10:00 UTC on one day.
MiMessagePtr msg(const char* id, int minute, std::optional<QString> clientId = std::nullopt,
                 const char* body = nullptr) {
    auto m = std::make_shared<MiMessage>();
    m->id = QString::fromLatin1(id);
    m->createdAt = MiInstant::fromMicros(1'709'287'200'000'000LL + qint64(minute) * 60'000'000LL);
    m->clientId = std::move(clientId);
    if (body)
        m->body = QString::fromUtf8(body);
    return m;
}

QString ids(const QList<MiMessagePtr>& list) {
    QStringList out;
    for (const auto& m : list)
        out << m->id;
    return out.join(QLatin1Char(','));
}
} // namespace

class ChatStateTest : public QObject {
    Q_OBJECT
  private slots:
    void mergeReplacesAddsAndKeepsNewestFirst() {
        const auto a = msg("a", 3), b = msg("b", 2), c = msg("c", 1);
        const QList<MiMessagePtr> old{a, b, c};

        // A copy already loaded (after a reaction or an edit) replaces the old one.
        const auto b2 = msg("b", 2, std::nullopt, "edited");
        auto merged = miMergeMessages(old, {b2});
        QCOMPARE(ids(merged), QStringLiteral("a,b,c"));
        QCOMPARE(merged[1], b2);
        QCOMPARE(ids(old), QStringLiteral("a,b,c")); // the input is untouched
        QCOMPARE(old[1], b);

        // New messages are added where their time puts them.
        merged = miMergeMessages(old, {msg("d", 0), msg("e", 4), msg("f", 2)});
        QCOMPARE(merged.size(), 6);
        QCOMPARE(merged.first()->id, QStringLiteral("e"));
        QCOMPARE(merged.last()->id, QStringLiteral("d"));
        QVERIFY(std::is_sorted(merged.begin(), merged.end(),
                               [](const auto& x, const auto& y) { return x->createdAt > y->createdAt; }));

        // An edit that moved a loaded row past every other one: still one copy.
        const auto movedOn = msg("c", 9, std::nullopt, "moved");
        merged = miMergeMessages(old, {movedOn});
        QCOMPARE(ids(merged), QStringLiteral("c,a,b"));
        QCOMPARE(merged[0], movedOn);

        // Equal times keep the server's order: the larger id first.
        QCOMPARE(ids(miMergeMessages(old, {msg("x", 2), msg("ab", 2)})), QStringLiteral("a,x,b,ab,c"));

        // Two incoming messages with one new id are both kept.
        QCOMPARE(miMergeMessages(old, {msg("g", 5), msg("g", 5)}).size(), 5);
        QCOMPARE(miMergeMessages(old, {}), old);
    }

    void theStoredRowReplacesTheOptimisticCopyInPlace() {
        auto sending = std::make_shared<MiMessage>(*msg("pending:k1", 3, QStringLiteral("k1")));
        sending->sendState = MiSendState::sending;
        const MiMessagePtr pending = sending;
        const QList<MiMessagePtr> old{pending, msg("b", 2)};

        const auto stored = msg("s1", 3, QStringLiteral("k1"));
        auto merged = miMergeMessages(old, {stored});
        QCOMPARE(ids(merged), QStringLiteral("s1,b"));
        QCOMPARE(merged[0], stored);

        // The server's clock may place the row elsewhere: still one copy, re-sorted.
        const auto late = msg("s1", 1, QStringLiteral("k1"));
        merged = miMergeMessages(old, {late});
        QCOMPARE(ids(merged), QStringLiteral("b,s1"));

        // Confirmation and live event both bring the row: one message.
        merged = miMergeMessages(miMergeMessages(old, {stored}), {msg("s1", 3, QStringLiteral("k1"))});
        QCOMPARE(ids(merged), QStringLiteral("s1,b"));
    }

    // A copy sent first by a clock behind the server's sits at the head with
    // an older time than stored rows below it; every stored row is still
    // found by its id, in whatever order the copies are.
    void aStoredRowIsFoundWhateverOrderTheCopiesAreIn_data() {
        QTest::addColumn<QString>("order");
        QTest::newRow("sending copy first, unsorted") << QStringLiteral("sending-first");
        QTest::newRow("failed copy sorted below") << QStringLiteral("failed-last");
        QTest::newRow("two copies around the rows") << QStringLiteral("both");
    }
    void aStoredRowIsFoundWhateverOrderTheCopiesAreIn() {
        QFETCH(QString, order);
        auto copy = [](const char* clientId, int minute, MiSendState state) {
            auto m = std::make_shared<MiMessage>(*msg("", minute, QString::fromLatin1(clientId)));
            m->id = QStringLiteral("pending:") + QString::fromLatin1(clientId);
            m->sendState = state;
            return MiMessagePtr(m);
        };
        const auto behind = copy("k1", 0, MiSendState::sending);
        const auto failed = copy("k2", 0, MiSendState::failed);
        const auto b = msg("b", 3), c = msg("c", 2);
        QList<MiMessagePtr> old;
        if (order == QStringLiteral("sending-first"))
            old = {behind, b, c};
        else if (order == QStringLiteral("failed-last"))
            old = {b, c, failed};
        else
            old = {behind, b, c, failed};
        const auto b2 = msg("b", 3, std::nullopt, "edited");
        const auto c2 = msg("c", 2, std::nullopt, "edited");
        const auto merged = miMergeMessages(old, {b2, c2});
        QCOMPARE(merged.size(), old.size());
        QCOMPARE(merged.count(b2), 1);
        QCOMPARE(merged.count(c2), 1);
        QVERIFY(!merged.contains(b));
    }

    void copyWithKeepsWhatIsLeftOut() {
        MiChatState s;
        s.partnerReadAt = MiInstant::fromMicros(5);
        const auto t = s.copyWith(QList<MiMessagePtr>{msg("a", 1)}, true);
        QCOMPARE(t.messages.size(), 1);
        QVERIFY(t.loadingMore);
        QVERIFY(!t.hasMore);
        QCOMPARE(t.partnerReadAt, s.partnerReadAt);
        QCOMPARE(t.copyWith(std::nullopt, std::nullopt, std::nullopt, std::nullopt).partnerReadAt, s.partnerReadAt);
    }

    // The periodic catch-up fetches the newest rows again: unchanged, they
    // keep the loaded objects, so the state compares equal and no view wakes.
    void anUnchangedRowFetchedAgainKeepsTheLoadedObject() {
        const auto a = msg("a", 3, std::nullopt, "hi"), b = msg("b", 2);
        MiChatState before;
        before.messages = {a, b};
        const auto merged = miMergeMessages(before.messages, {msg("a", 3, std::nullopt, "hi"), msg("b", 2)});
        QCOMPARE(merged[0], a);
        QCOMPARE(merged[1], b);
        QVERIFY(before.copyWith(merged) == before);

        // Any field that differs (a reaction here) still replaces it.
        auto reacted = std::make_shared<MiMessage>(*a);
        reacted->reactions.append(MiReaction{QStringLiteral("❤️")});
        const auto again = miMergeMessages(before.messages, {reacted});
        QCOMPARE(again[0], MiMessagePtr(reacted));
        QVERIFY(!(before.copyWith(again) == before));
    }
};

QTEST_GUILESS_MAIN(ChatStateTest)
#include "tst_chat_state.moc"
