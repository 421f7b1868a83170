// No secret of the user reaches a log line, a notification or an error's
// text. Every message of every logging category is captured while the flows
// that handle the access and refresh tokens, the link secret and the PIN run
// against a real development server; then each secret is looked for in all
// of it.
#include <exception>
#include <optional>

#include <QCoroTask>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTest>

#include <state/state.h>
#include <supabase/client.h>

#include "auth/auth_repository.h"
#include "auth/link_repository.h"
#include "await.h"
#include "chat/chat_providers.h"
#include "core/platform_provider.h"
#include "core/supabase.h"
#include "fake_platform.h"
#include "lock/lock_providers.h"
#include "lock/lock_store.h"
#include "notify/notifier.h"
#include "server_fixture.h"
#include "theme/appearance.h"

using namespace std::chrono_literals;

namespace {
// A message handler has no context: the captured lines live here.
QStringList* gLines = nullptr;
QtMessageHandler gPrevious = nullptr;

void capture(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (gLines)
        gLines->append(QLatin1String(context.category ? context.category : "default") + QStringLiteral(": ") + message);
    // Warnings still reach the test log; the flood of debug lines does not.
    if (type != QtDebugMsg && type != QtInfoMsg && gPrevious)
        gPrevious(type, context, message);
}
} // namespace

class NoSecretsTest : public QObject, MiFakePlatform {
    Q_OBJECT

    MiServerFixture server;
    QJsonObject ids;
    QStringList lines;
    QStringList errors;  ///< what() of every failure the flows raised
    QStringList secrets; ///< tokens, link secrets: never anywhere, not even inside a word
    QStringList pins;    ///< four digits: never on their own

    // Runs a task to its end. A failure's text is kept, as a crash report or
    // an error view would show it; the result is none then.
    template <class T> std::optional<T> run(QCoro::Task<T> task) {
        try {
            return mitest::await(std::move(task));
        } catch (const std::exception& e) {
            errors << QString::fromUtf8(e.what());
            return std::nullopt;
        }
    }
    bool run(QCoro::Task<> task) {
        try {
            mitest::await(std::move(task));
            return true;
        } catch (const std::exception& e) {
            errors << QString::fromUtf8(e.what());
            return false;
        }
    }

    void keepSecret(const QString& secret) {
        if (!secret.isEmpty() && !secrets.contains(secret))
            secrets << secret;
    }
    void keepSession(const QJsonObject& session) {
        keepSecret(session.value(QStringLiteral("access_token")).toString());
        keepSecret(session.value(QStringLiteral("refresh_token")).toString());
    }

    // A client as start-up makes it, on the test server; every session it
    // ever holds joins the secrets.
    std::unique_ptr<supabase::Client> newClient() {
        supabase::ClientOptions options;
        options.url = QUrl(server.base());
        options.key = QString::fromLatin1(MiServerFixture::kKey);
        options.secureStore = &secureStore;
        options.preferences = &preferences;
        options.refreshTick = 100ms;
        auto client = std::make_unique<supabase::Client>(options);
        client->auth().onAuthStateChange(client.get(), [this](const supabase::AuthState& state) {
            if (state.session) {
                keepSecret(state.session->accessToken);
                keepSecret(state.session->refreshToken);
            }
        });
        return client;
    }
    std::unique_ptr<state::Container> appOver(supabase::Client* client) {
        return std::make_unique<state::Container>(std::vector<state::Override>{
            platformProvider.overrideWithValue(&services), supabaseProvider.overrideWithValue(client)});
    }
    QString storageKey() const { return supabase::Auth::storageKey(QUrl(server.base())); }
    void storeSession(QJsonObject session, qint64 expiresAt) {
        session.insert(QStringLiteral("expires_at"), expiresAt);
        secureStore.values.insert(storageKey(),
                                  QString::fromUtf8(QJsonDocument(session).toJson(QJsonDocument::Compact)));
    }
    void fault(const QString& path, int status, int count) {
        server.post(QStringLiteral("/_dev/fault"),
                    QJsonObject{{QStringLiteral("fail"), QJsonObject{{QStringLiteral("path"), path},
                                                                     {QStringLiteral("status"), status},
                                                                     {QStringLiteral("count"), count}}}},
                    {});
    }
    void clearFaults() { fault(QStringLiteral("/"), 500, 0); }

    // Fails on the first text holding a secret, naming where it was found
    // with the secret blanked out.
    void verifyNothingLeaked() {
        QStringList texts = lines + errors;
        for (const auto& shown : notifications.shown)
            texts << shown.title + QLatin1Char(' ') + shown.body;
        QVERIFY(!secrets.isEmpty());
        for (const auto& text : texts) {
            for (const auto& secret : secrets) {
                if (text.contains(secret)) {
                    QString shown = text;
                    QFAIL(qPrintable(QStringLiteral("a secret reached: ") +
                                     shown.replace(secret, QStringLiteral("<secret>"))));
                }
            }
            for (const auto& pin : pins) {
                const QRegularExpression alone(QStringLiteral("(?<![0-9A-Za-z])") + pin +
                                               QStringLiteral("(?![0-9A-Za-z])"));
                QVERIFY2(!alone.match(text).hasMatch(), qPrintable(QStringLiteral("the PIN reached: ") + text));
            }
        }
    }

  private slots:
    void initTestCase() {
        gLines = &lines;
        gPrevious = qInstallMessageHandler(capture);
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));
        QVERIFY(server.start());
        ids = server.seed();
    }
    void cleanupTestCase() {
        QLoggingCategory::setFilterRules(QString());
        qInstallMessageHandler(gPrevious);
        gLines = nullptr;
    }
    void init() {
        secureStore.fail = false;
        secureStore.values.clear();
        preferences.values.clear();
        notifications.shown.clear();
        clearFaults();
    }
    void cleanup() { verifyNothingLeaked(); }

    // An expired stored session is refreshed at start, refreshed again, used
    // for the live conversation and its notifications, and signed out.
    void restoreRefreshChatAndSignOut() {
        const auto stored = server.session(QStringLiteral("me"));
        keepSession(stored);
        storeSession(stored, QDateTime::currentSecsSinceEpoch() - 5);
        auto client = newClient();
        QVERIFY(run(miInitSupabase(client.get())));
        QTRY_VERIFY_WITH_TIMEOUT(client->auth().session() &&
                                     client->auth().session()->refreshToken !=
                                         stored.value(QStringLiteral("refresh_token")).toString(),
                                 10000);
        QVERIFY(run(client->auth().refreshSession()));

        auto app = appOver(client.get());
        (void)app->read(chatNotifyProvider);
        QTRY_VERIFY_WITH_TIMEOUT(app->read(chatProvider).isData(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(app->notifier(chatProvider).hasChannel(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!app->read(lookProvider).isLoading(), 5000);
        QTest::qWait(300); // joined
        const auto partner = server.session(QStringLiteral("partner"));
        keepSession(partner);
        server.post(QStringLiteral("/rest/v1/messages"),
                    QJsonObject{{QStringLiteral("couple_id"), ids.value(QStringLiteral("couple_id"))},
                                {QStringLiteral("sender_id"), ids.value(QStringLiteral("partner"))},
                                {QStringLiteral("type"), QStringLiteral("text")},
                                {QStringLiteral("body"), QStringLiteral("오늘 몇 시에 끝나?")}},
                    MiServerFixture::token(partner));
        QTRY_VERIFY_WITH_TIMEOUT(!notifications.shown.isEmpty(), 10000);
        QVERIFY(run(app->notifier(chatProvider).send(QStringLiteral("여섯 시쯤"), false)));

        QVERIFY(run(app->read(authRepositoryProvider)->signOut()));
        QVERIFY(!client->auth().session());
        QVERIFY(!secureStore.values.contains(storageKey()));
        app.reset();
    }

    // The phone confirms the code while some claims fail; the secret and
    // the session it brings stay out of every text.
    void linkCodeClaim() {
        auto client = newClient();
        QVERIFY(run(client->auth().initialize()));
        MiLinkRepository link(client.get(), 100ms);
        const auto session = run(link.start());
        QVERIFY(session && *session);
        keepSecret((*session)->secret);
        const auto me = server.session(QStringLiteral("me"));
        keepSession(me);
        server.post(QStringLiteral("/functions/v1/desktop-login"),
                    QJsonObject{{QStringLiteral("action"), QStringLiteral("confirm")},
                                {QStringLiteral("code"), (*session)->code}},
                    MiServerFixture::token(me));
        fault(QStringLiteral("/functions/v1/desktop-login"), 503, 2);
        const auto linked = run(link.waitFor(**session, [] { return true; }));
        QVERIFY(linked && *linked);
        QVERIFY(client->auth().session());
    }

    // Set, check, mistype and clear a PIN, with the keychain and without it.
    void pinSetAndCheck() {
        auto app = appOver(nullptr);
        const auto store = app->read(lockStoreProvider);
        for (const bool keychainFails : {false, true}) {
            secureStore.fail = keychainFails;
            const QString pin = keychainFails ? QStringLiteral("0519") : QStringLiteral("4827");
            pins << pin;
            QVERIFY(run(store->set(pin)));
            app->invalidate(pinSetProvider);
            QTRY_VERIFY(app->read(pinSetProvider).valueOrNull() && *app->read(pinSetProvider).valueOrNull());
            app->notifier(lockedProvider).lock();
            QCOMPARE(run(store->verify(QStringLiteral("1111"))), std::optional<bool>(false));
            QCOMPARE(run(store->verify(pin)), std::optional<bool>(true));
            app->notifier(lockedProvider).unlock();
            QVERIFY(run(store->clear()));
            QCOMPARE(run(store->isSet()), std::optional<bool>(false));
        }
    }

    // Refreshes that fail in each way the client knows, each of which logs.
    void failingRefreshes() {
        // A stored session whose refresh token was revoked by a sign-out.
        const auto revoked = server.session(QStringLiteral("me"));
        keepSession(revoked);
        {
            auto other = newClient();
            QVERIFY(run(other->auth().setSession(revoked.value(QStringLiteral("refresh_token")).toString())));
            QVERIFY(run(other->auth().signOut()));
        }
        storeSession(revoked, QDateTime::currentSecsSinceEpoch() - 5);
        const auto first = lines.size();
        {
            auto client = newClient();
            QVERIFY(run(miInitSupabase(client.get())));
            QTRY_VERIFY_WITH_TIMEOUT(!client->auth().session(), 10000);
        }
        // The capture sees the client's own lines, or this test proves nothing.
        QVERIFY(!lines.mid(first).filter(QStringLiteral("mireo.supabase.auth")).isEmpty());

        // A stored value that is not a session.
        const auto broken = server.session(QStringLiteral("me"));
        keepSession(broken);
        secureStore.values.insert(
            storageKey(),
            QStringLiteral("{\"access_token\":\"%1\"}").arg(broken.value(QStringLiteral("access_token")).toString()));
        {
            auto client = newClient();
            QVERIFY(run(client->auth().initialize()));
            QVERIFY(!client->auth().session());
        }

        // The server refuses the refresh: asked for, and by the ticker near expiry.
        const auto live = server.session(QStringLiteral("me"));
        keepSession(live);
        storeSession(live, QDateTime::currentSecsSinceEpoch() + 3); // the ticker refreshes in its last 300 ms
        auto client = newClient();
        QVERIFY(run(client->auth().initialize()));
        fault(QStringLiteral("/auth/v1/token"), 400, 1000);
        QVERIFY(!run(client->auth().refreshSession()).has_value());
        const auto before = lines.size();
        QTRY_VERIFY_WITH_TIMEOUT(!lines.mid(before).filter(QStringLiteral("automatic refresh failed")).isEmpty(), 8000);
        // Past its expiry the refused token signs out and the ticker rests, so
        // no refresh is left in flight when the client goes.
        QTRY_VERIFY_WITH_TIMEOUT(!client->auth().session(), 8000);
        clearFaults();

        // A keychain that refuses the session moves it to the preferences.
        secureStore.fail = true;
        const auto moved = server.session(QStringLiteral("me"));
        keepSession(moved);
        auto keychainless = newClient();
        QVERIFY(run(keychainless->auth().setSession(moved.value(QStringLiteral("refresh_token")).toString())));
        QTRY_VERIFY(preferences.values.contains(storageKey()));
    }
};

QTEST_GUILESS_MAIN(NoSecretsTest)
#include "tst_no_secrets.moc"
