// The conversation across token refreshes, token expiry and failed couple
// lookups, against a real development server: what the user sees stays put
// and every failure mends itself.
#include <QCoroTask>
#include <QJsonArray>
#include <QTest>

#include <state/state.h>
#include <supabase/client.h>

#include "app_fixture.h"
#include "chat/chat_providers.h"
#include "chat/chat_screen.h"
#include "session/lookup_retry.h"
#include "session/session_providers.h"

using namespace std::chrono_literals;

class SessionRecoveryTest : public QObject, MiAppFixture {
    Q_OBJECT

    std::unique_ptr<MiChatScreen> screen;
    int refreshes = 0;

    void tokenLifetime(int seconds) {
        QCOMPARE(
            server.post(QStringLiteral("/_dev/config"), QJsonObject{{QStringLiteral("access_token_ttl"), seconds}}, {})
                .status,
            200);
    }
    void failPath(const QString& path, int count) {
        fault({{QStringLiteral("fail"), QJsonObject{{QStringLiteral("path"), path},
                                                    {QStringLiteral("status"), 503},
                                                    {QStringLiteral("count"), count}}}});
    }
    void setMessages(int count) {
        clearMessages();
        QJsonArray rows;
        for (int i = 0; i < count; ++i)
            rows.append(
                QJsonObject{{QStringLiteral("couple_id"), coupleId()},
                            {QStringLiteral("sender_id"), ids.value(QStringLiteral("partner"))},
                            {QStringLiteral("type"), QStringLiteral("text")},
                            {QStringLiteral("body"), QStringLiteral("메시지 %1").arg(i)},
                            {QStringLiteral("created_at"),
                             QDateTime::currentDateTimeUtc().addSecs(i - count - 60).toString(Qt::ISODateWithMs)}});
        if (!rows.isEmpty())
            QVERIFY(server.post(QStringLiteral("/rest/v1/messages"), rows, partnerToken).status < 300);
    }

    // Signed in as "나" with a session issued now; the container and the
    // chat screen are made only when asked, so a test can override first.
    void signIn(supabase::ClientOptions options = {}) {
        screen.reset();
        MiAppFixture::signIn(std::move(options));
        client->auth().onAuthStateChange(client.get(), [this](const supabase::AuthState& state) {
            if (state.event == supabase::AuthChangeEvent::TokenRefreshed)
                ++refreshes;
        });
        refreshes = 0;
    }
    void mount(std::vector<state::Override> extra = {}) {
        MiAppFixture::mount(std::move(extra));
        screen = std::make_unique<MiChatScreen>(*container);
        screen->resize(700, 480);
        screen->show();
    }
    ChatNotifier& notifier() { return container->notifier(chatProvider); }
    const MiChatState* chat() {
        // The element keeps its value; the pointer stays valid until the next change.
        const auto* value = container->element(chatProvider).peek();
        return value ? value->valueOrNull() : nullptr;
    }
    bool loaded() {
        return QTest::qWaitFor(
            [this] {
                return container->read(chatProvider).isData() && screen->page() == MiChatScreen::Page::conversation;
            },
            10000);
    }
    supabase::Channel* joinedChannel() {
        for (auto* channel : client->realtime().channels())
            if (channel->state() == supabase::Channel::State::Joined)
                return channel;
        return nullptr;
    }

  private slots:
    void initTestCase() { QVERIFY(start()); }
    void cleanup() {
        failPath(QStringLiteral("/none"), 0);
        tokenLifetime(3600);
        screen.reset();
        container.reset();
        client.reset();
    }

    // Every refresh brings a user record with a new sign-in stamp; nothing
    // that belongs to the same user may be rebuilt for it.
    void aRefreshForTheSameUserChangesNothingOnScreen() {
        setMessages(45);
        signIn();
        mount();
        QVERIFY(loaded());
        QTRY_VERIFY(container->read(partnerProvider).has_value());
        QTRY_VERIFY(joinedChannel() != nullptr);
        QCoro::waitFor(notifier().loadMore());
        QCOMPARE(chat()->messages.size(), 45);
        supabase::Channel* channel = joinedChannel();

        // A catch-up may merge meanwhile; only a rebuild passes through loading.
        int chatReloads = 0;
        int profileChanges = 0;
        auto chatSub = container->subscribe(chatProvider, [&](const auto& next) { chatReloads += next.isLoading(); });
        auto profileSub = container->subscribe(profilesProvider, [&](const auto&) { ++profileChanges; });
        const auto before = client->auth().session()->user;
        QCoro::waitFor(client->auth().refreshSession());
        QVERIFY(client->auth().session()->user != before); // the server did stamp it anew
        QTest::qWait(300);

        QCOMPARE(chatReloads, 0);
        QCOMPARE(profileChanges, 0);
        QCOMPARE(chat()->messages.size(), 45); // the older page is still there
        QCOMPARE(joinedChannel(), channel);    // not rejoined
        QCOMPARE(screen->topBarTexts().value(1), container->read(partnerProvider)->name);
    }

    // Tokens shorter than the refresh margin: the conversation still opens,
    // and requests do not each refresh first.
    void shortLivedTokensStillOpenTheConversation() {
        setMessages(3);
        tokenLifetime(20);
        signIn();
        QCOMPARE(client->auth().session()->expiresIn, qint64(20));
        mount();
        QVERIFY(loaded());
        QCOMPARE(chat()->messages.size(), 3);
        QCoro::waitFor(notifier()._catchUp());
        QCoro::waitFor(notifier()._catchUp());
        QCOMPARE(refreshes, 0);
    }

    void concurrentCallersShareOneRefresh() {
        tokenLifetime(2);
        signIn();
        QTRY_VERIFY_WITH_TIMEOUT(client->auth().session()->expiresAt <= QDateTime::currentSecsSinceEpoch(), 5000);
        tokenLifetime(3600);
        bool done[4] = {};
        const auto ask = [](supabase::Client* c, bool* finished) -> QCoro::Task<> {
            co_await c->auth().accessToken();
            *finished = true;
        };
        for (auto& finished : done)
            ask(client.get(), &finished);
        QTRY_VERIFY(done[0] && done[1] && done[2] && done[3]);
        QCOMPARE(refreshes, 1);
        QVERIFY(client->auth().session()); // no second use of the rotated refresh token
    }

    // A failed lookup is an error the screen reports as such, never "no
    // couple" with its empty conversation; it is tried again.
    void aFailedCoupleLookupIsRetriedNotTakenForNoCouple() {
        setMessages(2);
        signIn();
        failPath(QStringLiteral("/rest/v1/couple_members"), 1);
        // Pauses long enough that only a succeeding request brings the retry.
        mount({coupleIdRetryProvider.overrideWithValue(std::make_shared<MiLookupRetry>(client.get(), 60s, 60s))});
        QTRY_VERIFY(container->read(coupleIdProvider).hasError());
        QTRY_COMPARE(screen->page(), MiChatScreen::Page::error);
        QCOMPARE(screen->statusText(), MiChatScreen::kNotConnected);
        QVERIFY(!screen->showsEmpty());

        auto other = client->from(QStringLiteral("profiles"));
        other.select(QStringLiteral("id"));
        QCoro::waitFor(other.execute());
        QVERIFY(loaded());
        QVERIFY(container->read(coupleIdProvider).value() == std::optional<QString>(coupleId()));
        QCOMPARE(chat()->messages.size(), 2);
    }

    void aFailedProfileLookupIsRetriedAfterAPause() {
        signIn();
        failPath(QStringLiteral("/rest/v1/profiles"), 1);
        mount({profilesRetryProvider.overrideWithValue(std::make_shared<MiLookupRetry>(client.get(), 50ms, 50ms))});
        QTRY_VERIFY(container->read(partnerProvider).has_value());
        QCOMPARE(container->read(profilesProvider).value().size(), 2);
    }

    void theBackOffDoublesFromTwoSecondsToAMinute() {
        const MiLookupRetry retry(nullptr);
        const QList<qint64> expected{2, 4, 8, 16, 32, 60, 60};
        for (int failures = 1; failures <= expected.size(); ++failures)
            QCOMPARE(qint64(retry.delayAfter(failures).count()), expected[failures - 1] * 1000);
    }

    // The server closes a channel whose token expired (a machine that slept
    // past the refresh); the conversation refreshes and joins again.
    void theChannelSurvivesTokenExpiry() {
        setMessages(2);
        tokenLifetime(3);
        signIn();
        tokenLifetime(3600);
        const QString firstToken = client->auth().session()->accessToken;
        mount();
        QVERIFY(loaded());
        QTRY_VERIFY(joinedChannel() != nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(notifier().rejoinPending(), 8000); // closed by the server
        QTRY_VERIFY_WITH_TIMEOUT(joinedChannel() != nullptr, 10000);
        QVERIFY(client->auth().session()->accessToken != firstToken);
    }
};

QTEST_MAIN(SessionRecoveryTest)
#include "tst_session_recovery.moc"
