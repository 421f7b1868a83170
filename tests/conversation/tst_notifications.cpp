// New-message notifications against a real development server, with the
// notification service and the window faked.
#include <QCoroTask>
#include <QJsonArray>
#include <QTest>

#include <services/tray_notifications.h>
#include <state/state.h>
#include <supabase/client.h>

#include "app_fixture.h"
#include "chat/chat_providers.h"
#include "lock/lock_providers.h"
#include "lock/tray.h"
#include "notify/notifier.h"
#include "notify/unread.h"
#include "settings/pc_settings.h"
#include "theme/mi_theme.h"

using namespace services::fakes;

class NotificationsTest : public QObject, MiAppFixture {
    Q_OBJECT

    FakeWindowManager& window = platform.window;
    FakePreferences& preferences = platform.preferences;
    FakeTray& tray = platform.tray;
    FakeNotifications& notifications = platform.notifications;
    // The same desktop without a notification service on the bus.
    ::services::TrayNotifications trayNotifications{tray};
    ::services::PlatformServices trayServices{window, preferences, platform.secureStore, tray, trayNotifications};

  public:
    // The app goes before the tray notifications it may point at.
    ~NotificationsTest() override { stopApp(); }

  private:
    void signInAgain(const QString& who) {
        const auto session = server.session(who);
        QCoro::waitFor(client->auth().setSession(session.value(QStringLiteral("refresh_token")).toString()));
    }
    // A fresh app run, signed in as "나", with the conversation loaded.
    void startApp(::services::PlatformServices* services = nullptr) {
        stopApp();
        tray.messages.clear();
        notifications.shown.clear();
        notifications.initializations = 0;
        signIn();
        mount({}, services);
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
    void initTestCase() { QVERIFY(start()); }
    void init() {
        window.focused = false;
        window.visible = true;
        window.minimized = false;
        preferences.values.clear();
    }
    void cleanup() {
        fault({{QStringLiteral("fail"), QJsonObject{{QStringLiteral("path"), QStringLiteral("/rest/v1/messages")},
                                                    {QStringLiteral("count"), 0}}}});
        server.dev(QStringLiteral("config"), {{QStringLiteral("row_clock_offset_ms"), 0}});
    }

    void aPartnersMessageInTheBackgroundIsAnnounced() {
        startApp();
        QCOMPARE(notifications.shown.size(), 0); // the first load raises nothing
        const QString id = partner().say(QStringLiteral("저녁 뭐 먹을까?"));
        QVERIFY(arrived(id));
        QTRY_COMPARE(notifications.shown.size(), 1);
        QCOMPARE(notifications.shown[0].id, 1);
        QCOMPARE(notifications.shown[0].title, QStringLiteral("미레온"));
        QCOMPARE(notifications.shown[0].body, QStringLiteral("저녁 뭐 먹을까?"));

        const QString photo = partner().say(QString(), QStringLiteral("image"));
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
        QVERIFY(arrived(partner().say(QStringLiteral("비밀 얘기"))));
        QTRY_COMPARE(notifications.shown.size(), 1);
        QCOMPARE(notifications.shown[0].body, QStringLiteral("새 메시지가 왔어요"));

        container->notifier(pcSettingsProvider).setNotifyBody(true);
        window.focused = true;
        QVERIFY(arrived(partner().say(QStringLiteral("보고 있지?"))));
        QTest::qWait(200);
        QCOMPARE(notifications.shown.size(), 1); // looking at it: nothing

        container->notifier(lockedProvider).lock();
        QVERIFY(arrived(partner().say(QStringLiteral("잠겨 있어도 와"))));
        QTRY_COMPARE(notifications.shown.size(), 2);
        QCOMPARE(notifications.shown[1].body, QStringLiteral("새 메시지가 왔어요"));
    }

    void ownSendsAndNotifyOffRaiseNothing() {
        preferences.values.insert(QStringLiteral("pc_notify"), false);
        startApp();
        QVERIFY(arrived(partner().say(QStringLiteral("알림 꺼져 있지?"))));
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
        const QString whileAway = partner().say(QStringLiteral("없는 동안 보낸 말"));
        signInAgain(QStringLiteral("me"));
        QVERIFY(arrived(whileAway));
        QTest::qWait(300);
        QCOMPARE(notifications.shown.size(), 0);

        QVERIFY(arrived(partner().say(QStringLiteral("이건 새 소식"))));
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

    // Where no notification service answers on the bus, the tray icon's
    // message carries the same texts under the same rules, and a click on it
    // brings the window forward.
    void withoutABusServiceTheTrayMessageCarriesThem() {
        QTest::ignoreMessage(QtInfoMsg,
                             "no notification service on the session bus; notifications go through the tray icon");
        QCOMPARE(&::services::chooseNotifications(false, notifications, trayNotifications),
                 static_cast<::services::Notifications*>(&trayNotifications));
        QTest::ignoreMessage(QtInfoMsg, "notifications go through the desktop notification service");
        QCOMPARE(&::services::chooseNotifications(true, notifications, trayNotifications),
                 static_cast<::services::Notifications*>(&notifications));

        startApp(&trayServices);
        QVERIFY(arrived(partner().say(QStringLiteral("오늘 몇 시에 끝나?"))));
        QTRY_COMPARE(tray.messages.size(), 1);
        QCOMPARE(tray.messages[0].title, QStringLiteral("미레온"));
        QCOMPARE(tray.messages[0].body, QStringLiteral("오늘 몇 시에 끝나?"));

        container->notifier(pcSettingsProvider).setNotifyBody(false);
        QVERIFY(arrived(partner().say(QStringLiteral("내용 숨김"))));
        QTRY_COMPARE(tray.messages.size(), 2);
        QCOMPARE(tray.messages[1].body, QStringLiteral("새 메시지가 왔어요"));

        container->notifier(pcSettingsProvider).setNotifyBody(true);
        window.focused = true;
        container->notifier(lockedProvider).lock();
        QVERIFY(arrived(partner().say(QStringLiteral("잠금 중"))));
        QTRY_COMPARE(tray.messages.size(), 3);
        QCOMPARE(tray.messages[2].body, QStringLiteral("새 메시지가 왔어요"));
        QCOMPARE(notifications.shown.size(), 0); // nothing went the other way

        window.visible = false;
        window.focused = false;
        emit tray.messageClicked();
        QVERIFY(window.visible && window.focused);
        QVERIFY(container->read(lockedProvider)); // the lock screen stays over it

        // No tray either: nothing is shown and nothing breaks.
        tray.available = false;
        startApp(&trayServices);
        QVERIFY(arrived(partner().say(QStringLiteral("아무도 못 봐"))));
        QTest::qWait(200);
        QCOMPARE(tray.messages.size(), 0);
        tray.available = true;
    }

    // This computer's clock runs an hour ahead of the server's: a failed
    // send stays at the head of the list, above the partner's replies. The
    // replies are still announced and counted.
    void aFailedCopyAheadOfTheServerHidesNoReply() {
        server.dev(QStringLiteral("config"), {{QStringLiteral("row_clock_offset_ms"), -3600.0 * 1000}});
        clearMessages();
        partner().say(QStringLiteral("먼저 한 말")); // stamped by the server's clock, like all that follow
        startApp();
        auto& chat = container->notifier(chatProvider);
        fault({{QStringLiteral("fail"), QJsonObject{{QStringLiteral("path"), QStringLiteral("/rest/v1/messages")},
                                                    {QStringLiteral("status"), 500},
                                                    {QStringLiteral("count"), 1000}}}});
        QCoro::waitFor(chat.send(QStringLiteral("못 간 말"), false));
        fault({{QStringLiteral("fail"), QJsonObject{{QStringLiteral("path"), QStringLiteral("/rest/v1/messages")},
                                                    {QStringLiteral("count"), 0}}}});
        (void)container->read(unreadProvider);
        window.visible = false;
        const auto loaded = [this](const QString& id) {
            return QTest::qWaitFor(
                [&] {
                    const auto value = container->read(chatProvider);
                    const auto* data = value.valueOrNull();
                    return data && std::any_of(data->messages.cbegin(), data->messages.cend(),
                                               [&](const MiMessagePtr& m) { return m->id == id; });
                },
                8000);
        };
        QVERIFY(loaded(partner().say(QStringLiteral("괜찮아?"))));
        QVERIFY(loaded(partner().say(QStringLiteral("답장 줘"))));
        QCOMPARE(container->read(chatProvider).valueOrNull()->messages.first()->sendState, MiSendState::failed);
        QTRY_COMPARE(notifications.shown.size(), 2);
        QCOMPARE(notifications.shown[1].body, QStringLiteral("답장 줘"));
        QCOMPARE(container->read(unreadProvider), 2);
    }

    // The partner's messages count while the window is hidden, not active or
    // locked; the count shows in the title, on the app's icon and on the tray
    // icon, and goes back to 0 once the window is active with the newest
    // message in view.
    void theUnreadCountFollowsWhatTheUserHasNotSeen() {
        preferences.values.insert(QStringLiteral("pc_notify"), false); // the count does not depend on it
        startApp();
        (void)container->read(unreadTitleProvider);
        MiTray miTray(tray, window, *container, [](int) {});
        miTray.start();
        auto& unread = container->notifier(unreadProvider);
        const auto count = [this] { return container->read(unreadProvider); };

        window.visible = false;
        QVERIFY(arrived(partner().say(QStringLiteral("하나"))));
        QVERIFY(arrived(partner().say(QStringLiteral("둘"))));
        QTRY_COMPARE(count(), 2);
        QCOMPARE(window.title, QStringLiteral("(2) 미레온"));
        QCOMPARE(window.badgeCount, 2);
        QVERIFY(!tray.iconImage.isNull());
        QCOMPARE(tray.iconIsTemplate, MiTray::kBadgeIsTemplate);
        if (!MiTray::kBadgeIsTemplate) {
            const QColor accent = miTheme(nullptr).colors.accent;
            const QImage badge = tray.iconImage;
            QCOMPARE(badge.pixelColor(badge.width() - badge.height() * 0.3, badge.height() * 0.1).rgb(), accent.rgb());
        }

        // Own sends and deleted messages are not the partner's news.
        QCoro::waitFor(container->notifier(chatProvider).send(QStringLiteral("내 말"), false));
        QTest::qWait(300);
        QCOMPARE(count(), 2);

        // Active, but scrolled up in the history: still unread.
        unread.setNewestInView(false);
        window.visible = true;
        window.focused = true;
        emit window.focusChanged(true);
        QCOMPARE(count(), 2);
        // While active, new messages do not count.
        QVERIFY(arrived(partner().say(QStringLiteral("셋"))));
        QTest::qWait(200);
        QCOMPARE(count(), 2);
        unread.setNewestInView(true);
        QCOMPARE(count(), 0);
        QCOMPARE(window.title, QStringLiteral("미레온"));
        QCOMPARE(window.badgeCount, 0);
        QVERIFY(tray.iconImage.isNull());
        QCOMPARE(tray.iconPath, MiTray::kIconPath);
        QVERIFY(tray.iconIsTemplate);

        // Locked counts even in front; unlocking with the newest in view clears.
        container->notifier(lockedProvider).lock();
        QVERIFY(arrived(partner().say(QStringLiteral("넷"))));
        QTRY_COMPARE(count(), 1);
        container->notifier(lockedProvider).unlock();
        QCOMPARE(count(), 0);

        // Minimised, then a reply (which writes the read mark) clears it too.
        window.minimized = true;
        QVERIFY(arrived(partner().say(QStringLiteral("다섯"))));
        QTRY_COMPARE(count(), 1);
        QCOMPARE(window.title, QStringLiteral("(1) 미레온"));
        container->notifier(chatProvider).markRead();
        QCOMPARE(count(), 0);
        // The read mark's write ends before the test does (nothing left in flight).
        const QString reads = QStringLiteral("/rest/v1/message_reads?select=read_at&user_id=eq.") +
                              ids.value(QStringLiteral("me")).toString();
        QTRY_VERIFY(!server.get(reads, partnerToken).array().isEmpty());
        QTest::qWait(100);
        miTray.dispose();
    }
};

QTEST_MAIN(NotificationsTest)
#include "tst_notifications.moc"
