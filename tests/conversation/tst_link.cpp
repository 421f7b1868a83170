// Linking this computer from the phone, against a real development server.
#include <QCoroTask>
#include <QCryptographicHash>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <supabase/client.h>

#include "auth/link_repository.h"
#include "server_fixture.h"

using namespace std::chrono_literals;

class LinkTest : public QObject {
    Q_OBJECT

    MiServerFixture server;
    QJsonObject ids;
    std::unique_ptr<supabase::Client> client;

    std::unique_ptr<MiLinkRepository> repo() {
        supabase::ClientOptions options;
        options.url = QUrl(server.base());
        options.key = QString::fromLatin1(MiServerFixture::kKey);
        client = std::make_unique<supabase::Client>(options);
        return std::make_unique<MiLinkRepository>(client.get(), 100ms);
    }
    // The phone of "나" confirms the code shown on the desktop.
    void confirmLater(const QString& code, int afterMs) {
        QTimer::singleShot(afterMs, this, [this, code] {
            const auto token = MiServerFixture::token(server.session(QStringLiteral("me")));
            server.post(
                QStringLiteral("/functions/v1/desktop-login"),
                QJsonObject{{QStringLiteral("action"), QStringLiteral("confirm")}, {QStringLiteral("code"), code}},
                token);
        });
    }

  private slots:
    void initTestCase() {
        QVERIFY(server.start());
        ids = server.seed();
    }

    void secretsAreHexAndOnlyTheirDigestStarts() {
        const QString a = MiLinkRepository::newSecret();
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(a).hasMatch());
        QVERIFY(a != MiLinkRepository::newSecret());
        QCOMPARE(MiLinkRepository::digest(a),
                 QString::fromLatin1(QCryptographicHash::hash(a.toUtf8(), QCryptographicHash::Sha256).toHex()));
        MiLinkSession old{QStringLiteral("1"), a, QDateTime::currentDateTime().addSecs(-500)};
        QCOMPARE(old.left(), 0ms);
        MiLinkSession fresh{QStringLiteral("1"), a, QDateTime::currentDateTime()};
        QVERIFY(fresh.left() > 119s && fresh.left() <= 120s);
    }

    void aConfirmedCodeGivesTheClientASession() {
        auto r = repo();
        const auto session = QCoro::waitFor(r->start());
        QVERIFY(session);
        QVERIFY(!session->code.isEmpty());
        confirmLater(session->code, 400);
        const bool linked = QCoro::waitFor(r->waitFor(*session, [] { return true; }));
        QVERIFY(linked);
        QVERIFY(client->auth().session());
        QCOMPARE(client->auth().session()->user.id, ids.value(QStringLiteral("me")).toString());
    }

    void failedClaimsAreRetriedUntilTheLink() {
        auto r = repo();
        auto session = QCoro::waitFor(r->start());
        QVERIFY(session);
        session->issuedAt = session->issuedAt.addSecs(-110); // fail fast if it never links
        confirmLater(session->code, 0);
        QTest::qWait(300);
        server.post(QStringLiteral("/_dev/fault"),
                    QJsonObject{{QStringLiteral("fail"),
                                 QJsonObject{{QStringLiteral("path"), QStringLiteral("/functions/v1/desktop-login")},
                                             {QStringLiteral("status"), 503},
                                             {QStringLiteral("count"), 3}}}},
                    {});
        QVERIFY(QCoro::waitFor(r->waitFor(*session, [] { return true; })));
    }

    void stoppingOrExpiringEndsTheWaitWithoutASession() {
        auto r = repo();
        auto session = QCoro::waitFor(r->start());
        QVERIFY(session);
        int asked = 0;
        QVERIFY(!QCoro::waitFor(r->waitFor(*session, [&] { return ++asked < 3; })));
        QCOMPARE(asked, 3);

        session->issuedAt = QDateTime::currentDateTime().addSecs(-119); // about a second left
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!QCoro::waitFor(r->waitFor(*session, [] { return true; })));
        QVERIFY(timer.elapsed() < 5000);
        QVERIFY(!client->auth().session());
    }

    // A claim that hangs (a stalled network) is given up after its own
    // time-out: the wait ends soon after the code expired, so the sign-in
    // screen offers a new code instead of sitting on 0:00.
    void aHangingClaimEndsWithTheCode() {
        QVERIFY(MiLinkRepository::kClaimTimeout <= 10s);
        supabase::ClientOptions options;
        options.url = QUrl(server.base());
        options.key = QString::fromLatin1(MiServerFixture::kKey);
        client = std::make_unique<supabase::Client>(options);
        // Shared with the wait, which may outlive a failing test.
        auto r = std::make_shared<MiLinkRepository>(client.get(), 100ms, 300ms);
        auto session = QCoro::waitFor(r->start());
        QVERIFY(session);
        session->issuedAt = QDateTime::currentDateTime().addSecs(-119);
        const auto stall = [this](int ms) {
            return server.post(QStringLiteral("/_dev/fault"), QJsonObject{{QStringLiteral("delay_ms"), ms}}, {}).status;
        };
        QCOMPARE(stall(30000), 200);
        struct Outcome {
            bool done = false;
            bool linked = true;
        };
        auto outcome = std::make_shared<Outcome>();
        const auto wait = [](std::shared_ptr<MiLinkRepository> repo, MiLinkSession s,
                             std::shared_ptr<Outcome> out) -> QCoro::Task<> {
            out->linked = co_await repo->waitFor(std::move(s), [] { return true; });
            out->done = true;
        };
        wait(r, *session, outcome);
        const bool ended = QTest::qWaitFor([&] { return outcome->done; }, 8000);
        QCOMPARE(stall(0), 200);
        QVERIFY(ended);
        QVERIFY(!outcome->linked);
        QVERIFY(!client->auth().session());
    }

    void aWrongSecretNeverClaims() {
        auto r = repo();
        auto session = QCoro::waitFor(r->start());
        QVERIFY(session);
        confirmLater(session->code, 100);
        session->secret = MiLinkRepository::newSecret();
        session->issuedAt = QDateTime::currentDateTime().addSecs(-118);
        QVERIFY(!QCoro::waitFor(r->waitFor(*session, [] { return true; })));
        QVERIFY(!client->auth().session());
    }
};

QTEST_GUILESS_MAIN(LinkTest)
#include "tst_link.moc"
