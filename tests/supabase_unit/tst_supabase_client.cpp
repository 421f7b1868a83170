/*
 * Unit tests for the Supabase client, run against an HTTP stub, a fake keychain and fake
 * preferences. Some tests only check values the client builds without sending anything: query
 * strings, Session parsing, storage keys and error decoding. Others drive the auth lifecycle:
 * startup from storage, refresh, the refresh ticker, sign-out and where a session is saved. The
 * rest cover REST result mapping, request headers, timeouts, signed storage URLs, function calls
 * and refused object paths. Each auth test builds a Fixture, queues stub replies before the call
 * that needs them, and awaits the client's coroutines.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <services/fakes/fake_preferences.h>
#include <services/fakes/fake_secure_store.h>
#include <supabase/client.h>
#include <supabase/storage_path.h>

#include "await.h"
#include "http_stub.h"

using namespace supabase;
using mitest::await;
using services::fakes::FakePreferences;
using services::fakes::FakeSecureStore;

// Registers AuthState with Qt's meta-type system so it can travel inside QVariant.
Q_DECLARE_METATYPE(supabase::AuthState)

namespace {
constexpr auto kKey = "sb_publishable_mireoLocalDevelopmentKey_000000";

// The expiry is given separately from expires_in, which stays 3600. This lets tests make a session
// fresh, expired or about to expire. The same object serves both as a stored session and as a
// token reply body.
QJsonObject tokenResponse(const QString& access, const QString& refresh, qint64 expiresAt) {
    return QJsonObject{
        {QStringLiteral("access_token"), access},
        {QStringLiteral("token_type"), QStringLiteral("bearer")},
        {QStringLiteral("expires_in"), 3600},
        {QStringLiteral("expires_at"), expiresAt},
        {QStringLiteral("refresh_token"), refresh},
        {QStringLiteral("user"), QJsonObject{{QStringLiteral("id"), QStringLiteral("u-1")},
                                             {QStringLiteral("aud"), QStringLiteral("authenticated")}}},
    };
}

// Single-line JSON, the form used both for values stored in the fakes and for reply bodies.
QString compact(const QJsonObject& o) {
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// Whole seconds, the unit of expires_at, so now() - 10 is ten seconds in the past.
qint64 now() {
    return QDateTime::currentSecsSinceEpoch();
}

// A client over fakes, recording its auth events.
struct Fixture {
    MiHttpStub server;
    FakeSecureStore secure;
    FakePreferences preferences;
    std::unique_ptr<Client> client;
    // Every AuthState the listener registered in make() received, in order of delivery.
    QList<AuthState> events;
    // Passed as the context object to each onAuthStateChange call in these tests.
    QObject context;

    // The destructor body runs before any member is destroyed. So the client goes first, and the
    // wait lets its coroutines finish while the stub and the fakes still exist.
    ~Fixture() {
        // Aborted requests resume their coroutines through queued signals.
        client.reset();
        QTest::qWait(50);
    }

    // Replaces any earlier client. Auto-refresh is off by default, so only explicit calls refresh.
    // The 100 ms tick keeps ticker tests short. The listener is attached before initialize() so
    // the InitialSession event is captured.
    Client& make(bool autoRefresh = false) {
        ClientOptions options;
        options.url = server.url();
        options.key = QString::fromLatin1(kKey);
        options.secureStore = &secure;
        options.preferences = &preferences;
        options.autoRefresh = autoRefresh;
        options.refreshTick = std::chrono::milliseconds(100);
        client = std::make_unique<Client>(options);
        client->auth().onAuthStateChange(&context, [this](const AuthState& s) { events.append(s); });
        return *client;
    }
    [[nodiscard]] QString key() const { return QStringLiteral("sb-127-auth-token"); }
    // Seeds the keychain as a previous launch would have left it.
    void store(const QJsonObject& session) { secure.values.insert(key(), compact(session)); }
};
} // namespace

class SupabaseClientTest : public QObject {
    Q_OBJECT
  private slots:
    // Builds URLs only, so the client needs no stub or fakes. Each query string is compared
    // exactly in fully encoded form.
    void queryValuesAreFullyEncoded() {
        ClientOptions options;
        options.url = QUrl(QStringLiteral("https://abcd.supabase.co"));
        options.key = QString::fromLatin1(kKey);
        Client client(options);
        const QJsonObject row{{QStringLiteral("a"), 1}};
        // query_string is the expected fully encoded query; prefer is the expected Prefer header,
        // empty when none is set.
        struct Case {
            const char* name;
            Query query;
            QByteArray query_string;
            QByteArray prefer;
        };
        // Worked examples: "message_reactions ( * )" loses its spaces, and its brackets become %28
        // and %29. A "+" in a timestamp becomes %2B so it is not read as a space. In the in list,
        // the second "a,b" is dropped, values are wrapped in quotes, and quotes and backslashes
        // are escaped. order(false) gives desc.nullslast, while passing std::nullopt leaves the
        // nulls part off, giving id.desc.
        const QList<Case> cases{
            {"embeds, whitespace removed",
             client.from(QStringLiteral("messages"))
                 .select(QStringLiteral("*, message_media(*), message_reactions ( * )")),
             "select=*%2Cmessage_media%28*%29%2Cmessage_reactions%28*%29", ""},
            {"plus in an offset is not a space",
             client.from(QStringLiteral("messages"))
                 .lt(QStringLiteral("created_at"), QStringLiteral("2024-03-01T15:00:00.123456+00:00")),
             "created_at=lt.2024-03-01T15%3A00%3A00.123456%2B00%3A00", ""},
            {"in list quoted and escaped, duplicates dropped",
             client.from(QStringLiteral("t"))
                 .in(QStringLiteral("name"), {QStringLiteral("a,b"), QStringLiteral("say \"hi\""),
                                              QStringLiteral("back\\slash"), QStringLiteral("a,b")}),
             "name=in.%28%22a%2Cb%22%2C%22say%20%5C%22hi%5C%22%22%2C%22back%5C%5Cslash%22%29", ""},
            {"ilike keeps escapes",
             client.from(QStringLiteral("messages")).ilike(QStringLiteral("body"), QStringLiteral("%50\\%\\_x%")),
             "body=ilike.%2550%5C%25%5C_x%25", ""},
            {"separators inside a value",
             client.from(QStringLiteral("messages"))
                 .eq(QStringLiteral("body"), QStringLiteral("a b&c=d#e"))
                 .neq(QStringLiteral("id"), 7),
             "body=eq.a%20b%26c%3Dd%23e&id=neq.7", ""},
            {"is, order with nulls last, limit",
             client.from(QStringLiteral("messages"))
                 .is(QStringLiteral("deleted_at"), QStringLiteral("null"))
                 .order(QStringLiteral("created_at"), false)
                 .limit(30),
             "deleted_at=is.null&order=created_at.desc.nullslast&limit=30", ""},
            {"a keyset page: or with a nested and, two orderings",
             client.from(QStringLiteral("messages"))
                 .orFilter(QStringLiteral("created_at.lt.2024-03-01T15:00:00Z,and(created_at.eq.2024-03-01T15:00:00Z,"
                                          "id.lt.b6f1)"))
                 .order(QStringLiteral("created_at"), false)
                 .order(QStringLiteral("id"), false, std::nullopt),
             "or=%28created_at.lt.2024-03-01T15%3A00%3A00Z%2Cand%28created_at.eq.2024-03-01T15%3A00%3A00Z%2Cid.lt."
             "b6f1%29%29&order=created_at.desc.nullslast%2Cid.desc",
             ""},
            {"upsert on conflict",
             client.from(QStringLiteral("message_reads")).upsert(row, QStringLiteral("couple_id,user_id")),
             "on_conflict=couple_id%2Cuser_id", "resolution=merge-duplicates"},
            {"insert asking for the row",
             client.from(QStringLiteral("messages")).insert(row).select(QStringLiteral("id")).single(), "select=id",
             "return=representation"},
            {"update by id",
             client.from(QStringLiteral("messages")).update(row).eq(QStringLiteral("id"), QStringLiteral("m-1")),
             "id=eq.m-1", ""},
        };
        // QFAIL names the failing case and shows the actual string, which a bare comparison inside
        // the loop would not.
        for (const auto& c : cases) {
            const auto url = c.query.url();
            QVERIFY(url.path().startsWith(QStringLiteral("/rest/v1/")));
            if (url.query(QUrl::FullyEncoded).toLatin1() != c.query_string)
                QFAIL(qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(c.name), url.query(QUrl::FullyEncoded))));
            QCOMPARE(c.query.prefer(), c.prefer);
        }
    }

    // fromJson is given the current time so it can work out a missing expires_at.
    void sessionJsonRoundTripsAndNeedsItsFields() {
        const auto t = now();
        auto session = Session::fromJson(tokenResponse(QStringLiteral("a"), QStringLiteral("r"), t + 3600), t);
        QVERIFY(session);
        QCOMPARE(session->user.id, QStringLiteral("u-1"));
        QCOMPARE(Session::fromJson(session->toJson(), t), session);

        auto noExpiresAt = tokenResponse(QStringLiteral("a"), QStringLiteral("r"), 0);
        noExpiresAt.remove(QStringLiteral("expires_at"));
        // With no expires_at, the expiry is now plus expires_in: t + 3600.
        QCOMPARE(Session::fromJson(noExpiresAt, t)->expiresAt, t + 3600);

        // Missing any one of these three fields makes parsing yield no session.
        for (const auto* field : {"access_token", "refresh_token", "user"}) {
            auto broken = tokenResponse(QStringLiteral("a"), QStringLiteral("r"), t);
            broken.remove(QLatin1String(field));
            QVERIFY2(!Session::fromJson(broken, t), field);
        }
    }

    void storageKeyFollowsTheProjectHost() {
        QCOMPARE(Auth::storageKey(QUrl(QStringLiteral("https://abcd.supabase.co"))),
                 QStringLiteral("sb-abcd-auth-token"));
        QCOMPARE(Auth::storageKey(QUrl(QStringLiteral("http://127.0.0.1:54321"))), QStringLiteral("sb-127-auth-token"));
        QCOMPARE(Auth::storageKey(QUrl(QStringLiteral("http://localhost:54321"))),
                 QStringLiteral("sb-localhost-auth-token"));
    }

    void errorRepliesAreRead() {
        // A PostgREST-style body gives the code as a string, plus details; a 409 conflict is not
        // worth retrying.
        const auto pgrst = Error::fromReply(
            409, R"({"code":"23505","details":"Key (id)=(1) already exists.","hint":null,"message":"duplicate key"})");
        QCOMPARE(pgrst.kind(), Error::Kind::Http);
        QCOMPARE(pgrst.status(), 409);
        QCOMPARE(pgrst.code(), QStringLiteral("23505"));
        QCOMPARE(pgrst.details(), QStringLiteral("Key (id)=(1) already exists."));
        QVERIFY(!pgrst.isRetryable());

        // In the older auth shape, code is the numeric status, so error_code and msg supply the
        // code and the message.
        const auto legacy =
            Error::fromReply(400, R"({"code":400,"error_code":"refresh_token_not_found","msg":"Invalid"})");
        QCOMPARE(legacy.code(), QStringLiteral("refresh_token_not_found"));
        QCOMPARE(legacy.message(), QStringLiteral("Invalid"));

        // A 503 is retryable, and so is a 400 whose body is not JSON.
        QVERIFY(Error::fromReply(503, R"({"message":"down"})").isRetryable());
        QVERIFY(Error::fromReply(400, "<html>proxy</html>").isRetryable()); // not JSON
    }

    void initialSessionComesFromTheStoreWithoutNetwork_data() {
        QTest::addColumn<QString>("where");
        QTest::addColumn<bool>("usable");
        QTest::newRow("secure store") << QStringLiteral("secure") << true;
        QTest::newRow("preferences when the keychain fails") << QStringLiteral("preferences") << true;
        QTest::newRow("no stored session") << QStringLiteral("none") << false;
        QTest::newRow("value without expires_at is removed") << QStringLiteral("broken") << false;
        QTest::newRow("expiry beyond any date is removed") << QStringLiteral("9.2e18") << false;
        QTest::newRow("negative expiry is removed") << QStringLiteral("-9.2e18") << false;
    }
    // Each row seeds storage in one way, then checks what initialize() reports without any network
    // reply queued.
    void initialSessionComesFromTheStoreWithoutNetwork() {
        QFETCH(QString, where);
        QFETCH(bool, usable);
        Fixture f;
        const auto stored = tokenResponse(QStringLiteral("acc"), QStringLiteral("ref"), now() + 3600);
        if (where == QStringLiteral("secure"))
            f.store(stored);
        if (where == QStringLiteral("preferences")) {
            f.secure.fail = true;
            f.preferences.values.insert(f.key(), compact(stored));
        }
        if (where == QStringLiteral("broken")) {
            auto broken = stored;
            broken.remove(QStringLiteral("expires_at"));
            f.store(broken);
        }
        // Matches both the row beyond any date and the negative row.
        const bool outOfRange = where.endsWith(QStringLiteral("e18"));
        if (outOfRange) {
            auto broken = stored;
            broken.insert(QStringLiteral("expires_at"), where.toDouble());
            f.store(broken);
        }
        auto& client = f.make();
        await(client.auth().initialize());
        // Exactly one InitialSession event is sent, with or without a session.
        QCOMPARE(f.events.size(), 1);
        QCOMPARE(f.events[0].event, AuthChangeEvent::InitialSession);
        QCOMPARE(f.events[0].session.has_value(), usable);
        if (usable)
            QCOMPARE(f.events[0].session->accessToken, QStringLiteral("acc"));
        // A stored value that cannot be used is removed from the keychain, not left for the next
        // launch.
        if (where == QStringLiteral("broken") || outOfRange)
            QVERIFY(!f.secure.values.contains(f.key()));

        // A valid session needs no recovery, and a late listener gets the state at once.
        await(client.auth().recover());
        // The wait gives any stray request time to reach the stub before the empty check.
        QTest::qWait(50);
        QVERIFY(f.server.requests.isEmpty());
        QList<AuthState> late;
        // The listener is called during registration with the current state, so late holds it
        // immediately.
        client.auth().onAuthStateChange(&f.context, [&late](const AuthState& s) { late.append(s); });
        QCOMPARE(late, QList<AuthState>{f.events[0]});
    }

    void recoveryRefreshesAnExpiredSession_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("rotated") << 200 << true;
        QTest::newRow("refresh token already used") << 400 << false;
    }
    void recoveryRefreshesAnExpiredSession() {
        QFETCH(int, status);
        QFETCH(bool, signedIn);
        Fixture f;
        // The stored session expired ten seconds ago, so recover() must refresh it.
        f.store(tokenResponse(QStringLiteral("old-access"), QStringLiteral("old-refresh"), now() - 10));
        // The reply is queued before the client exists so that the refresh request finds it.
        f.server.reply(
            status,
            status == 200
                ? compact(tokenResponse(QStringLiteral("new-access"), QStringLiteral("new-refresh"), now() + 3600))
                      .toUtf8()
                : QByteArray(
                      R"({"code":"refresh_token_already_used","message":"Invalid Refresh Token: Already Used"})"));
        auto& client = f.make();
        await(client.auth().initialize());
        await(client.auth().recover());

        // initialize() and recover() together send exactly one request: the refresh.
        QCOMPARE(f.server.requests.size(), 1);
        const auto& request = f.server.requests[0];
        QCOMPARE(request.target, QByteArray("/auth/v1/token?grant_type=refresh_token"));
        QCOMPARE(QJsonDocument::fromJson(request.body).object().value(QStringLiteral("refresh_token")).toString(),
                 QStringLiteral("old-refresh"));
        QCOMPARE(request.header("apikey"), QByteArray(kKey));
        QCOMPARE(request.header("X-Supabase-Api-Version"), QByteArray("2024-01-01"));

        // The first event is InitialSession; the second is the refresh outcome.
        QCOMPARE(f.events.size(), 2);
        QCOMPARE(f.events[1].event, signedIn ? AuthChangeEvent::TokenRefreshed : AuthChangeEvent::SignedOut);
        QCOMPARE(client.auth().session().has_value(), signedIn);
        if (signedIn) {
            const auto saved = QJsonDocument::fromJson(f.secure.values.value(f.key()).toUtf8()).object();
            QCOMPARE(saved.value(QStringLiteral("refresh_token")).toString(), QStringLiteral("new-refresh"));
        } else {
            // A rejected refresh token also removes the stored session.
            QVERIFY(!f.secure.values.contains(f.key()));
        }
    }

    void theTickerRefreshesWhenFewerThanThreeTicksRemain() {
        // 100 ms ticks: refreshed once at most three whole ticks remain.
        Fixture f;
        // The expiry is about 3 s away, roughly 30 ticks of 100 ms. The ticker refreshes only when
        // at most three ticks remain, so nothing is sent in the first 600 ms and one refresh
        // arrives well inside the 5 s timeout. Because now() has whole-second precision, the exact
        // moment varies.
        f.store(tokenResponse(QStringLiteral("acc"), QStringLiteral("ref"), now() + 3));
        f.server.reply(200,
                       compact(tokenResponse(QStringLiteral("acc2"), QStringLiteral("ref2"), now() + 3600)).toUtf8());
        auto& client = f.make(true);
        await(client.auth().initialize());
        QTest::qWait(600);
        QVERIFY(f.server.requests.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(f.events.last().event, AuthChangeEvent::TokenRefreshed, 5000);
        QCOMPARE(f.server.requests.size(), 1);
        QCOMPARE(client.auth().session()->refreshToken, QStringLiteral("ref2"));
    }

    // Sign-out clears the session, emits SignedOut and empties the keychain synchronously; the
    // logout request is still sent.
    void signOutIsLocalBeforeAnyReply() {
        Fixture f;
        f.store(tokenResponse(QStringLiteral("acc"), QStringLiteral("ref"), now() + 3600));
        auto& client = f.make();
        await(client.auth().initialize());

        client.auth().signOut(); // the server never answers
        QCOMPARE(f.events.last().event, AuthChangeEvent::SignedOut);
        QVERIFY(!f.events.last().session);
        QVERIFY(!client.auth().session());
        QVERIFY(!f.secure.values.contains(f.key()));

        // The logout request goes out asynchronously, so the test retries until it reaches the
        // stub.
        QTRY_COMPARE(f.server.requests.size(), 1);
        QCOMPARE(f.server.requests[0].target, QByteArray("/auth/v1/logout?scope=local"));
        // The logout request carries the access token of the session that was just cleared.
        QCOMPARE(f.server.requests[0].header("Authorization"), QByteArray("Bearer acc"));
        f.client.reset(); // aborts the pending request
    }

    // The refresh is held open, sign-out happens meanwhile, and the refresh then succeeds. Its
    // result must not bring the session back.
    void aSignOutDuringARefreshStaysSignedOut() {
        Fixture f;
        f.store(tokenResponse(QStringLiteral("old"), QStringLiteral("old-refresh"), now() - 10));
        auto& client = f.make();
        await(client.auth().initialize());
        // recover() is started but not awaited, so the refresh is still pending when signOut()
        // runs.
        auto recovering = client.auth().recover(); // its refresh waits for release()
        QTRY_COMPARE(f.server.requests.size(), 1);
        client.auth().signOut();
        f.server.release(
            200, compact(tokenResponse(QStringLiteral("new"), QStringLiteral("new-refresh"), now() + 3600)).toUtf8());
        await(std::move(recovering));
        QVERIFY(!client.auth().session());
        QCOMPARE(f.events.last().event, AuthChangeEvent::SignedOut);
        QVERIFY(!f.secure.values.contains(f.key()));
        f.client.reset();
    }

    // A fresh Fixture for each mode, so nothing carries over between the two runs.
    void theSessionFallsBackToPreferencesOnlyWhenTheKeychainFails() {
        for (const bool keychainFails : {false, true}) {
            Fixture f;
            f.secure.fail = keychainFails;
            auto& client = f.make();
            await(client.auth().initialize());
            auto session =
                Session::fromJson(tokenResponse(QStringLiteral("a"), QStringLiteral("r"), now() + 3600), now());
            await(client.auth().adoptSession(*session));
            // The two stores are exclusive: preferences hold the session only when the keychain
            // failed.
            QCOMPARE(f.preferences.values.contains(f.key()), keychainFails);
            QCOMPARE(f.secure.values.contains(f.key()), !keychainFails);
            QCOMPARE(f.events.last().event, AuthChangeEvent::SignedIn);
        }
    }

    void restRepliesMapToResults() {
        Fixture f;
        auto& client = f.make();
        await(client.auth().initialize());
        // Replies are consumed in order, one per execute() below.
        f.server.reply(200, "[]");
        f.server.reply(200, R"([{"id":1}])");
        f.server.reply(200, R"([{"id":1},{"id":2}])");
        f.server.reply(409, R"({"code":"23505","details":null,"hint":null,"message":"duplicate key"})");

        // maybeSingle over an empty array gives null; over one row, gives that row.
        QCOMPARE(await(client.from(QStringLiteral("t")).select().maybeSingle().execute()),
                 QJsonValue(QJsonValue::Null));
        QCOMPARE(await(client.from(QStringLiteral("t")).select().maybeSingle().execute()),
                 QJsonValue(QJsonObject{{QStringLiteral("id"), 1}}));
        // Two rows give PGRST116, and the 409 body gives 23505; both are Http errors.
        for (const auto* expected : {"PGRST116", "23505"}) {
            try {
                await(client.from(QStringLiteral("t")).select().maybeSingle().execute());
                QFAIL("no error");
            } catch (const Error& e) {
                QCOMPARE(e.kind(), Error::Kind::Http);
                QCOMPARE(e.code(), QLatin1String(expected));
            }
        }
        // Signed out: the key is the bearer; reads name their schema.
        const auto& get = f.server.requests[0];
        QCOMPARE(get.method, QByteArray("GET"));
        // With no session, the API key is sent as the bearer token.
        QCOMPARE(get.header("Authorization"), QByteArray("Bearer ") + kKey);
        QCOMPARE(get.header("Accept-Profile"), QByteArray("public"));
    }

    // Three requests under one session must each carry the stored access token, and the session
    // must still hold it afterwards.
    void everyRequestCarriesTheSessionToken() {
        // GCC 12 once moved the token out of the session on the first request.
        Fixture f;
        f.store(tokenResponse(QStringLiteral("acc"), QStringLiteral("ref"), now() + 3600));
        auto& client = f.make();
        await(client.auth().initialize());
        for (int i = 0; i < 3; ++i) {
            f.server.reply(200, "[]");
            await(client.from(QStringLiteral("t")).select().execute());
        }
        for (const auto& request : f.server.requests)
            QCOMPARE(request.header("Authorization"), QByteArray("Bearer acc"));
        QCOMPARE(client.auth().session()->accessToken, QStringLiteral("acc"));
    }

    // No reply is queued, so the request can only end through the 200 ms timeout.
    void aRequestTimeOutRaisesTimeout() {
        Fixture f;
        auto& client = f.make();
        await(client.auth().initialize());
        try {
            await(client.from(QStringLiteral("messages")).select().timeout(std::chrono::milliseconds(200)).execute());
            QFAIL("no error");
        } catch (const Error& e) {
            QCOMPARE(e.kind(), Error::Kind::Timeout);
        }
    }

    void storageAndFunctions() {
        Fixture f;
        auto& client = f.make();
        await(client.auth().initialize());
        // The reply's signedURL is relative to /storage/v1 and contains a raw space.
        f.server.reply(200, R"({"signedURL":"/object/sign/chat-media/c42/photo 1.jpg?token=abc.def"})");
        const auto url =
            await(client.createSignedUrl(QStringLiteral("chat-media"), QStringLiteral("c42/photo 1.jpg"), 60));
        // The space in the object path is sent as %20.
        QCOMPARE(f.server.requests[0].target, QByteArray("/storage/v1/object/sign/chat-media/c42/photo%201.jpg"));
        QCOMPARE(QJsonDocument::fromJson(f.server.requests[0].body).object().value(QStringLiteral("expiresIn")).toInt(),
                 60);
        // The returned address is the project URL plus /storage/v1 plus signedURL, with the space
        // encoded.
        QCOMPARE(url, f.server.url().toString() +
                          QStringLiteral("/storage/v1/object/sign/chat-media/c42/photo%201.jpg?token=abc.def"));

        // A reply that points anywhere but an object of the bucket gives no address.
        const QList<QByteArray> elsewhere{
            "/object/sign/chat-media/c42/../../../rest/v1/profiles?token=t", "/object/sign/stickers/c42/a.jpg?token=t",
            "//evil.example/object/sign/chat-media/c42/a.jpg", "https://evil.example/x", ""};
        // Each reply leaves the requested bucket and object: climbing out with "..", a different
        // bucket, a protocol-relative or absolute address, or nothing at all. Each one raises a
        // Decode error.
        for (const auto& signedUrl : elsewhere) {
            const QByteArray reply = "{\"signedURL\":\"" + signedUrl + "\"}";
            f.server.reply(200, reply);
            try {
                await(client.createSignedUrl(QStringLiteral("chat-media"), QStringLiteral("c42/a.jpg"), 60));
                QFAIL(reply.constData());
            } catch (const Error& e) {
                QCOMPARE(e.kind(), Error::Kind::Decode);
            }
        }
        // Cleared so that requests[0] below is the function call.
        f.server.requests.clear();

        f.server.reply(404, R"({"error":"no such function"})");
        try {
            await(client.invoke(QStringLiteral("desktop-login"),
                                QJsonObject{{QStringLiteral("action"), QStringLiteral("start")}}));
            QFAIL("no error");
        } catch (const Error& e) {
            // The function's 404 comes back as the error's status.
            QCOMPARE(e.status(), 404);
        }
        // A new-format key is never a bearer for functions.
        QVERIFY(f.server.requests[0].header("Authorization").isEmpty());
        // Functions are called under /functions/v1/ followed by the function name.
        QCOMPARE(f.server.requests[0].target, QByteArray("/functions/v1/desktop-login"));
    }

    void pathsOutsideTheBucketAreNeverSent_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("climbing") << QStringLiteral("c42/../../rest/v1/profiles");
        QTest::newRow("dot") << QStringLiteral("c42/./a.jpg");
        QTest::newRow("empty segment") << QStringLiteral("c42//a.jpg");
        QTest::newRow("trailing slash") << QStringLiteral("c42/");
        QTest::newRow("leading slash") << QStringLiteral("/c42/a.jpg");
        QTest::newRow("backslash") << QStringLiteral("c42\\..\\a.jpg");
        QTest::newRow("scheme") << QStringLiteral("https://evil.example/a.jpg");
        QTest::newRow("bare scheme") << QStringLiteral("javascript:alert(1)");
        QTest::newRow("control character") << QStringLiteral("c42/a\n.jpg");
        QTest::newRow("delete character") << QStringLiteral("c42/a\x7f.jpg");
        QTest::newRow("empty") << QString();
    }
    // Every bad path is refused before sending, for both upload and signing, as a non-retryable
    // Refused error.
    void pathsOutsideTheBucketAreNeverSent() {
        QFETCH(QString, path);
        Fixture f;
        auto& client = f.make();
        await(client.auth().initialize());
        for (const bool upload : {false, true}) {
            try {
                if (upload)
                    await(client.upload(QStringLiteral("chat-media"), path, "x", "image/png"));
                else
                    await(client.createSignedUrl(QStringLiteral("chat-media"), path, 60));
                QFAIL("sent");
            } catch (const Error& e) {
                QCOMPARE(e.kind(), Error::Kind::Refused);
                QVERIFY(!e.isRetryable());
            }
        }
        // The short wait lets any request that slipped out reach the stub before the empty check.
        QTest::qWait(20);
        QVERIFY(f.server.requests.isEmpty());
        // Names the bucket allows still pass.
        for (const auto& good : {QStringLiteral("c42/photo 1.jpg"), QStringLiteral("c42/..a/b..jpg"),
                                 QStringLiteral("c42/사진.jpg"), QStringLiteral("c42/a:b.jpg")})
            QVERIFY2(supabase::isObjectPath(good), qPrintable(good));
    }
};

// Runs the tests over a QCoreApplication event loop, which the coroutines and timers need, without
// a GUI.
QTEST_GUILESS_MAIN(SupabaseClientTest)
#include "tst_supabase_client.moc"
