// Where the client keeps its session between launches, when the keychain
// fails now and then.
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <services/fakes/fake_preferences.h>
#include <services/fakes/fake_secure_store.h>
#include <supabase/client.h>

#include "http_stub.h"

using namespace supabase;
using services::fakes::FakePreferences;
using services::fakes::FakeSecureStore;

namespace {
constexpr auto kKey = "sb_publishable_mireoLocalDevelopmentKey_000000";

qint64 now() {
    return QDateTime::currentSecsSinceEpoch();
}

QString sessionText(const QString& refresh, qint64 expiresAt) {
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{
                          {QStringLiteral("access_token"), QStringLiteral("access-") + refresh},
                          {QStringLiteral("token_type"), QStringLiteral("bearer")},
                          {QStringLiteral("expires_in"), 3600},
                          {QStringLiteral("expires_at"), expiresAt},
                          {QStringLiteral("refresh_token"), refresh},
                          {QStringLiteral("user"), QJsonObject{{QStringLiteral("id"), QStringLiteral("u-1")}}},
                      })
            .toJson(QJsonDocument::Compact));
}

Session session(const QString& refresh, qint64 expiresAt) {
    return *Session::fromJson(QJsonDocument::fromJson(sessionText(refresh, expiresAt).toUtf8()).object(), now());
}

// One keychain and one preferences file that outlive the clients, as they
// outlive the app between two launches.
struct Machine {
    MiHttpStub server; // never answers: sign-out's request stays open
    FakeSecureStore secure;
    FakePreferences preferences;
    std::unique_ptr<Client> client;

    ~Machine() {
        client.reset();
        QTest::qWait(20); // aborted requests resume through queued signals
    }

    [[nodiscard]] QString key() const { return QStringLiteral("sb-127-auth-token"); }

    /// Starts the app anew; the refresh token it starts with, if any.
    std::optional<QString> launch() {
        client.reset();
        ClientOptions options;
        options.url = server.url();
        options.key = QString::fromLatin1(kKey);
        options.secureStore = &secure;
        options.preferences = &preferences;
        options.autoRefresh = false;
        client = std::make_unique<Client>(options);
        bool done = false;
        [](Client* c, bool* flag) -> QCoro::Task<> {
            co_await c->auth().initialize();
            *flag = true;
        }(client.get(), &done);
        if (!QTest::qWaitFor([&done] { return done; }))
            return QStringLiteral("initialize did not finish");
        const auto& s = client->auth().session();
        return s ? std::optional<QString>(s->refreshToken) : std::nullopt;
    }

    // The fakes answer at once, so a save has landed when the call returns.
    void save(const Session& s) { client->auth().adoptSession(s); }
    void signOut() { client->auth().signOut(); }
};
} // namespace

class SessionStorageTest : public QObject {
    Q_OBJECT
  private slots:
    void aNewerSessionInThePreferencesWinsOverTheKeychainsOlderCopy() {
        Machine m;
        QCOMPARE(m.launch(), std::nullopt);
        const qint64 firstExpiry = now() + 600;
        m.save(session(QStringLiteral("first"), firstExpiry));
        QVERIFY(m.secure.values.contains(m.key()));

        // The refresh that rotated the token finds the keychain failing once.
        m.secure.failNext = 1;
        m.save(session(QStringLiteral("second"), now() + 3600));
        QCOMPARE(m.secure.values.value(m.key()), sessionText(QStringLiteral("first"), firstExpiry));
        QVERIFY(m.preferences.values.contains(m.key()));
        QCOMPARE(m.launch(), std::optional<QString>(QStringLiteral("second")));

        // The next save that reaches the keychain takes the file's copy away.
        m.save(session(QStringLiteral("third"), now() + 3700));
        QVERIFY(!m.preferences.values.contains(m.key()));
        QCOMPARE(m.launch(), std::optional<QString>(QStringLiteral("third")));
    }

    void anOlderCopyLeftInTheFileLosesToTheKeychain() {
        Machine m;
        m.launch();
        m.secure.fail = true;
        m.save(session(QStringLiteral("old"), now() + 600));
        m.secure.fail = false;
        m.preferences.failWrites = true; // the stale copy cannot be removed
        m.save(session(QStringLiteral("new"), now() + 3600));
        QVERIFY(m.preferences.values.contains(m.key()));
        m.preferences.failWrites = false;
        QCOMPARE(m.launch(), std::optional<QString>(QStringLiteral("new")));
    }

    void signingOutLeavesNoSessionForTheNextLaunch_data() {
        QTest::addColumn<QString>("fault");
        QTest::newRow("keychain works") << QStringLiteral("none");
        QTest::newRow("keychain refuses the delete") << QStringLiteral("delete");
        QTest::newRow("keychain refuses everything, then comes back") << QStringLiteral("all");
        QTest::newRow("a copy in each place") << QStringLiteral("both");
    }
    void signingOutLeavesNoSessionForTheNextLaunch() {
        QFETCH(QString, fault);
        Machine m;
        m.launch();
        m.save(session(QStringLiteral("kept"), now() + 3600));
        if (fault == QStringLiteral("both"))
            m.preferences.values.insert(m.key(), sessionText(QStringLiteral("file"), now() + 7200));
        m.secure.failRemoves = fault == QStringLiteral("delete");
        m.secure.fail = fault == QStringLiteral("all");
        m.signOut();
        QVERIFY(!m.client->auth().session());
        m.secure.failRemoves = false;
        m.secure.fail = false;
        QCOMPARE(m.launch(), std::nullopt);
        QCOMPARE(m.client->auth().latest()->event, AuthChangeEvent::InitialSession);

        // Linking again afterwards is remembered as usual.
        m.save(session(QStringLiteral("again"), now() + 3600));
        QCOMPARE(m.launch(), std::optional<QString>(QStringLiteral("again")));
    }
};

QTEST_GUILESS_MAIN(SessionStorageTest)
#include "tst_session_storage.moc"
