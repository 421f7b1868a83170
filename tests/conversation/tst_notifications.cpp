// New-message notifications against a real development server, with the
// notification service and the window faked.
#include <QCoroTask>
#include <QJsonArray>
#include <QTest>

#include <services/fakes/fake_notifications.h>
#include <services/fakes/fake_preferences.h>
#include <services/fakes/fake_secure_store.h>
#include <services/fakes/fake_tray.h>
#include <services/fakes/fake_window_manager.h>
#include <services/platform_services.h>
#include <state/state.h>
#include <supabase/client.h>

#include "chat/chat_providers.h"
#include "core/platform_provider.h"
#include "core/supabase.h"
#include "lock/lock_providers.h"
#include "notify/notifier.h"
#include "server_fixture.h"
#include "settings/pc_settings.h"

using namespace services::fakes;

class NotificationsTest : public QObject {
    Q_OBJECT

    MiServerFixture server;
    QJsonObject ids;
    QString partnerToken;
    FakeWindowManager window;
    FakePreferences preferences;
    FakeSecureStore secureStore;
    FakeTray tray;
    FakeNotifications notifications;
    services::PlatformServices services{window, preferences, secureStore, tray, notifications};
    std::unique_ptr<supabase::Client> client;
    std::unique_ptr<state::Container> container;

    QString partnerSays(const QString& text, const QString& type = QStringLiteral("text")) {
        const QJsonObject body{{QStringLiteral("couple_id"), ids.value(QStringLiteral("couple_id"))},
                               {QStringLiteral("sender_id"), ids.value(QStringLiteral("partner"))},
                               {QStringLiteral("type"), type},
                               {QStringLiteral("body"), text}};
        return server
            .post(QStringLiteral("/rest/v1/messages?select=id"), body, partnerToken,
                  {{"Prefer", "return=representation"}, {"Accept", "application/vnd.pgrst.object+json"}})
            .object()
            .value(QStringLiteral("id"))
            .toString();
    }
    void signInAgain(const QString& who) {
        const auto session = server.session(who);
        QCoro::waitFor(client->auth().setSession(session.value(QStringLiteral("refresh_token")).toString()));
    }
    // A fresh app run, signed in as "나", with the conversation loaded.
    void startApp() {
        container.reset();
        client.reset();
        notifications.shown.clear();
        notifications.initializations = 0;
        supabase::ClientOptions options;
        options.url = QUrl(server.base());
        options.key = QString::fromLatin1(MiServerFixture::kKey);
        client = std::make_unique<supabase::Client>(options);
        const auto session = server.session(QStringLiteral("me"));
        QCoro::waitFor(client->auth().setSession(session.value(QStringLiteral("refresh_token")).toString()));
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            platformProvider.overrideWithValue(&services), supabaseProvider.overrideWithValue(client.get())});
        (void)container->read(chatNotifyProvider);
        QVERIFY(QTest::qWaitFor([this] { return container->read(chatProvider).isData(); }, 10000));
        QVERIFY(QTest::qWaitFor([this] { return container->notifier(chatProvider).hasChannel(); }, 5000));
        QTest::qWait(300); // joined
    }
    bool arrived(const QString& id) {
        return QTest::qWaitFor(
            [&] {
                const auto chat = container->read(chatProvider);
                return chat.valueOrNull() && !chat.valueOrNull()->messages.isEmpty() &&
                       chat.valueOrNull()->messages.first()->id == id;
            },
            8000);
    }

  private slots:
    void initTestCase() {
        QVERIFY(server.start());
        ids = server.seed();
        partnerToken = MiServerFixture::token(server.session(QStringLiteral("partner")));
    }
    void init() {
        window.focused = false;
        preferences.values.clear();
    }

    void aPartnersMessageInTheBackgroundIsAnnounced() {
        startApp();
        QCOMPARE(notifications.shown.size(), 0); // the first load raises nothing
        const QString id = partnerSays(QStringLiteral("저녁 뭐 먹을까?"));
        QVERIFY(arrived(id));
        QTRY_COMPARE(notifications.shown.size(), 1);
        QCOMPARE(notifications.shown[0].id, 1);
        QCOMPARE(notifications.shown[0].title, QStringLiteral("미레온"));
        QCOMPARE(notifications.shown[0].body, QStringLiteral("저녁 뭐 먹을까?"));

        const QString photo = partnerSays(QString(), QStringLiteral("image"));
        QVERIFY(arrived(photo));
        QTRY_COMPARE(notifications.shown.size(), 2);
        QCOMPARE(notifications.shown[1].id, 2);
        QCOMPARE(notifications.shown[1].body, QStringLiteral("사진을 보냈어요"));

        // A click brings the hidden window forward.
        window.visible = false;
        emit notifications.activated(2);
        QVERIFY(window.visible && window.focused);
    }

    void theSwitchesAndTheLockDecideTheText() {
        startApp();
        container->notifier(pcSettingsProvider).setNotifyBody(false);
        QVERIFY(arrived(partnerSays(QStringLiteral("비밀 얘기"))));
        QTRY_COMPARE(notifications.shown.size(), 1);
        QCOMPARE(notifications.shown[0].body, QStringLiteral("새 메시지가 왔어요"));

        container->notifier(pcSettingsProvider).setNotifyBody(true);
        window.focused = true;
        QVERIFY(arrived(partnerSays(QStringLiteral("보고 있지?"))));
        QTest::qWait(200);
        QCOMPARE(notifications.shown.size(), 1); // looking at it: nothing

        container->notifier(lockedProvider).lock();
        QVERIFY(arrived(partnerSays(QStringLiteral("잠겨 있어도 와"))));
        QTRY_COMPARE(notifications.shown.size(), 2);
        QCOMPARE(notifications.shown[1].body, QStringLiteral("새 메시지가 왔어요"));
    }

    void ownSendsAndNotifyOffRaiseNothing() {
        preferences.values.insert(QStringLiteral("pc_notify"), false);
        startApp();
        QVERIFY(arrived(partnerSays(QStringLiteral("알림 꺼져 있지?"))));
        QTest::qWait(200);
        QCOMPARE(notifications.initializations, 0); // never started

        container->notifier(pcSettingsProvider).setNotify(true);
        QCoro::waitFor(container->notifier(chatProvider).send(QStringLiteral("내가 보낸 말"), false));
        QTest::qWait(300);
        QCOMPARE(notifications.shown.size(), 0);
        QCOMPARE(notifications.initializations, 0);
    }

    // What arrived while nobody was signed in is the conversation as the new
    // sign-in finds it, not news: whoever signs in starts a fresh baseline.
    void aNewSignInStartsAFreshBaseline() {
        startApp();
        QCoro::waitFor(client->auth().signOut());
        const QString whileAway = partnerSays(QStringLiteral("없는 동안 보낸 말"));
        signInAgain(QStringLiteral("me"));
        QVERIFY(arrived(whileAway));
        QTest::qWait(300);
        QCOMPARE(notifications.shown.size(), 0);

        QVERIFY(arrived(partnerSays(QStringLiteral("이건 새 소식"))));
        QTRY_COMPARE(notifications.shown.size(), 1);

        // Signed in as the partner, the newest message is one of "나" that
        // is not the partner's own: still not news.
        QCoro::waitFor(client->auth().signOut());
        const QJsonObject body{{QStringLiteral("couple_id"), ids.value(QStringLiteral("couple_id"))},
                               {QStringLiteral("sender_id"), ids.value(QStringLiteral("me"))},
                               {QStringLiteral("type"), QStringLiteral("text")},
                               {QStringLiteral("body"), QStringLiteral("나도 보냈어")}};
        const auto sent =
            server.post(QStringLiteral("/rest/v1/messages?select=id"), body,
                        MiServerFixture::token(server.session(QStringLiteral("me"))),
                        {{"Prefer", "return=representation"}, {"Accept", "application/vnd.pgrst.object+json"}});
        signInAgain(QStringLiteral("partner"));
        QVERIFY(arrived(sent.object().value(QStringLiteral("id")).toString()));
        QTest::qWait(300);
        QCOMPARE(notifications.shown.size(), 1);
    }
};

QTEST_GUILESS_MAIN(NotificationsTest)
#include "tst_notifications.moc"
