// Sessions: refresh rotation, the user, logout, and the desktop link exchange.
#include "server_fixture.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// Qt Test runs these private slots in declaration order against the one server started in
// initTestCase, so sessions, spent tokens and /_dev/config changes made by one slot are still in
// effect for the slots after it.
class TestAuthLink : public QObject {
    Q_OBJECT
    MiServerFixture server;
    // The ids returned by seed(), read by the "me", "partner" and "couple_id" keys; the tests
    // compare user ids in replies against them.
    QJsonObject ids;

    // Posts a refresh-token grant with the fixture's anonymous key. With modernErrors the version
    // header is sent and refusals carry a string "code"; without it,
    // refreshRotatesAndReuseIsRefused expects the older shape, with the reason in "error_code" and
    // the HTTP status as a numeric "code".
    MiServerFixture::Response refresh(const QString& token, bool modernErrors = true) {
        MiServerFixture::Headers h;
        if (modernErrors)
            h.append(qMakePair(QByteArray("X-Supabase-Api-Version"), QByteArray("2024-01-01")));
        return server.post(u"/auth/v1/token?grant_type=refresh_token"_s, QJsonObject{{u"refresh_token"_s, token}},
                           QString::fromLatin1(MiServerFixture::kKey), h);
    }

    // An empty bearer sends no user token, which is how the tests reach the anonymous start and
    // claim actions and show that confirm is refused with 401.
    MiServerFixture::Response link(const QJsonObject& body, const QString& bearer = {}) {
        return server.post(u"/functions/v1/desktop-login"_s, body, bearer);
    }

    // Lowercase hex of the SHA-256 of the UTF-8 text, always 64 characters, as the start action
    // expects for secret_hash.
    static QString sha256Hex(const QString& text) {
        return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
    }

  private Q_SLOTS:
    // Every later slot needs the running server and the seeded ids, so a failure here stops the
    // whole case.
    void initTestCase() {
        QVERIFY(server.start());
        ids = server.seed();
    }

    // Checks the session object's keys, then the access token: it must split on dots into three
    // parts, and the middle part, base64url-decoded, must hold the subject, role, audience and a
    // lifetime equal to expires_in.
    void sessionIsARealJwtSession() {
        const QJsonObject s = server.session(u"me"_s);
        for (const auto& key : {u"access_token"_s, u"refresh_token"_s, u"expires_in"_s, u"expires_at"_s, u"user"_s})
            QVERIFY2(s.contains(key), qPrintable(key));
        QCOMPARE(s[u"token_type"_s].toString(), u"bearer"_s);
        QCOMPARE(s[u"expires_in"_s].toInt(), 3600);
        QCOMPARE(s[u"user"_s][u"id"_s].toString(), ids[u"me"_s].toString());
        const QStringList parts = s[u"access_token"_s].toString().split(u'.');
        QCOMPARE(parts.size(), 3);
        const QJsonObject claims =
            QJsonDocument::fromJson(QByteArray::fromBase64(parts[1].toLatin1(), QByteArray::Base64UrlEncoding))
                .object();
        QCOMPARE(claims[u"sub"_s].toString(), ids[u"me"_s].toString());
        QCOMPARE(claims[u"role"_s].toString(), u"authenticated"_s);
        QCOMPARE(claims[u"aud"_s].toString(), u"authenticated"_s);
        // exp minus iat must equal the 3600 of expires_in, so the token's own lifetime and the
        // reply agree.
        QCOMPARE(claims[u"exp"_s].toInteger() - claims[u"iat"_s].toInteger(), 3600);
        QVERIFY(!claims[u"session_id"_s].toString().isEmpty());
        // A dev session for a user name that was not seeded is refused with 404 rather than
        // created.
        QCOMPARE(server.post(u"/_dev/session"_s, QJsonObject{{u"user"_s, u"nobody"_s}}, {}).status, 404);

        // A user without a couple sees his own profile and nothing else.
        const QString lonely = MiServerFixture::token(server.session(u"new"_s));
        // These three reads show that row visibility follows the token's user: no couple rows and
        // no messages, but exactly one profile row.
        QVERIFY(server.get(u"/rest/v1/couple_members?select=couple_id"_s, lonely).array().isEmpty());
        QVERIFY(server.get(u"/rest/v1/messages?select=id"_s, lonely).array().isEmpty());
        QCOMPARE(server.get(u"/rest/v1/profiles?select=id"_s, lonely).array().size(), 1);
    }

    // Follows one refresh-token chain: a → b → third's token, checking rotation, reuse refusal in
    // both error formats, and what a local logout ends.
    void refreshRotatesAndReuseIsRefused() {
        const QJsonObject first = server.session(u"partner"_s);
        const QString a = first[u"refresh_token"_s].toString();
        const auto second = refresh(a);
        QCOMPARE(second.status, 200);
        const QString b = second.object()[u"refresh_token"_s].toString();
        QVERIFY(!b.isEmpty() && b != a);
        QCOMPARE(second.object()[u"user"_s][u"id"_s].toString(), ids[u"partner"_s].toString());

        // The token a was spent by the refresh just above, so a second use is refused even though
        // it was once valid.
        const auto reused = refresh(a);
        QCOMPARE(reused.status, 400);
        QCOMPARE(reused.object()[u"code"_s].toString(), u"refresh_token_already_used"_s);
        QCOMPARE(reused.header("X-Supabase-Api-Version"), QByteArray("2024-01-01"));
        const auto legacy = refresh(a, false);
        QCOMPARE(legacy.object()[u"error_code"_s].toString(), u"refresh_token_already_used"_s);
        QCOMPARE(legacy.object()[u"code"_s].toInt(), 400);

        // A well-formed token that was never issued gives refresh_token_not_found, while one
        // containing a space and '!' fails validation before any lookup.
        const auto unknown = refresh(u"abcdefghijklmnopqrstuvwx"_s);
        QCOMPARE(unknown.object()[u"code"_s].toString(), u"refresh_token_not_found"_s);
        QCOMPARE(refresh(u"bad token!"_s).object()[u"code"_s].toString(), u"validation_failed"_s);

        const auto third = refresh(b);
        QCOMPARE(third.status, 200);
        const QString access = third.object()[u"access_token"_s].toString();
        // The rotated access token identifies the same user through /auth/v1/user.
        const auto user = server.get(u"/auth/v1/user"_s, access, {{"X-Supabase-Api-Version", "2024-01-01"}});
        QCOMPARE(user.status, 200);
        QCOMPARE(user.object()[u"id"_s].toString(), ids[u"partner"_s].toString());

        // Logging out this session ends it for its access and refresh tokens.
        QCOMPARE(server.request("POST", u"/auth/v1/logout?scope=local"_s, {}, access).status, 204);
        // After the logout the access token still has a valid signature and expiry, yet it is
        // refused with 403 because its session is gone.
        const auto gone = server.get(u"/auth/v1/user"_s, access, {{"X-Supabase-Api-Version", "2024-01-01"}});
        QCOMPARE(gone.status, 403);
        QCOMPARE(gone.object()[u"code"_s].toString(), u"session_not_found"_s);
        QCOMPARE(refresh(third.object()[u"refresh_token"_s].toString()).object()[u"code"_s].toString(),
                 u"session_not_found"_s);
        // Other sessions of the user are untouched by a local logout.
        QCOMPARE(refresh(first[u"refresh_token"_s].toString()).status, 400);
        // first's token was already spent at the first refresh, hence the 400 above; a brand-new
        // session for the same user still refreshes, showing the local logout ended only its own
        // session.
        QCOMPARE(refresh(server.session(u"partner"_s)[u"refresh_token"_s].toString()).status, 200);
    }

    // Each refusal is checked in isolation: no Authorization header, a token with valid-looking
    // claims minted with a different secret, a logout scope the server does not accept, and a
    // password grant with an empty body.
    void userAndLogoutRefusals() {
        const MiServerFixture::Headers v{{"X-Supabase-Api-Version", "2024-01-01"}};
        QCOMPARE(server.get(u"/auth/v1/user"_s, {}, v).object()[u"code"_s].toString(), u"no_authorization"_s);
        const auto forged = server.get(
            u"/auth/v1/user"_s,
            MiServerFixture::mint(
                {{u"sub"_s, ids[u"me"_s]}, {u"role"_s, u"authenticated"_s}, {u"exp"_s, qint64(4102444800)}}, "wrong"),
            v);
        // The claims match a real session's, so only the signature can be what fails here.
        QCOMPARE(forged.status, 403);
        QCOMPARE(forged.object()[u"code"_s].toString(), u"bad_jwt"_s);
        const QString access = MiServerFixture::token(server.session(u"me"_s));
        QCOMPARE(server.request("POST", u"/auth/v1/logout?scope=everything"_s, {}, access, v).status, 400);
        QCOMPARE(server.post(u"/auth/v1/token?grant_type=password"_s, QJsonObject(), {}, v).status, 400);
    }

    // The desktop starts with only the hash of its secret and gets a code; a signed-in phone
    // confirms that code; the desktop then claims with the secret itself. Only that order yields a
    // refresh token.
    void desktopLinkStartConfirmClaim() {
        const QString secret = u"0f"_s.repeated(32);
        const auto start = link({{u"action"_s, u"start"_s}, {u"secret_hash"_s, sha256Hex(secret)}});
        QCOMPARE(start.status, 200);
        const QString code = start.object()[u"code"_s].toString();
        QVERIFY(!code.isEmpty());
        // The dev listing shows the started code was actually stored on the server.
        const auto listed = server.get(u"/_dev/link-codes"_s, {}).array();
        QVERIFY(std::any_of(listed.begin(), listed.end(), [&](const QJsonValue& v) { return v[u"code"_s] == code; }));

        // Claiming before any confirm is not an error: the reply says pending instead of giving a
        // token.
        QCOMPARE(link({{u"action"_s, u"claim"_s}, {u"secret"_s, secret}}).object()[u"pending"_s].toBool(), true);
        // Confirming needs a signed-in phone; the anonymous key is not enough.
        QCOMPARE(link({{u"action"_s, u"confirm"_s}, {u"code"_s, code}}).status, 401);
        const QString partner = MiServerFixture::token(server.session(u"partner"_s));
        QCOMPARE(link({{u"action"_s, u"confirm"_s}, {u"code"_s, code}}, partner).status, 200);
        // A second confirm of the same code is a conflict, not a repeat success.
        QCOMPARE(link({{u"action"_s, u"confirm"_s}, {u"code"_s, code}}, partner).status, 409);

        // The wrong secret (even the digest itself) never collects the session.
        for (const QString& wrong : {u"1f"_s.repeated(32), sha256Hex(secret), code})
            QVERIFY(!link({{u"action"_s, u"claim"_s}, {u"secret"_s, wrong}}).object().contains(u"refresh_token"_s));

        // The claim returns only a refresh token, so the desktop has to refresh to get an access
        // token, which the next steps do.
        const auto claimed = link({{u"action"_s, u"claim"_s}, {u"secret"_s, secret}});
        QCOMPARE(claimed.status, 200);
        const QString refreshToken = claimed.object()[u"refresh_token"_s].toString();
        QVERIFY(!refreshToken.isEmpty());
        QVERIFY(!claimed.object().contains(u"access_token"_s));
        const auto session = refresh(refreshToken);
        QCOMPARE(session.status, 200);
        QCOMPARE(session.object()[u"user"_s][u"id"_s].toString(), ids[u"partner"_s].toString());

        // Single use: the code and the secret are spent.
        QVERIFY(!link({{u"action"_s, u"claim"_s}, {u"secret"_s, secret}}).object().contains(u"refresh_token"_s));
        // After a successful claim the code is removed, so confirm now finds nothing (404) rather
        // than reporting a conflict (409).
        QCOMPARE(link({{u"action"_s, u"confirm"_s}, {u"code"_s, code}}, partner).status, 404);
    }

    void desktopLinkRefusals() {
        // "ABC" is not 64 hex characters, so start refuses it as a bad secret_hash.
        QCOMPARE(link({{u"action"_s, u"start"_s}, {u"secret_hash"_s, u"ABC"_s}}).status, 400);
        QCOMPARE(link({{u"action"_s, u"start"_s}}).status, 400);
        QCOMPARE(link({{u"action"_s, u"dance"_s}}).status, 400);
        QCOMPARE(server.request("POST", u"/functions/v1/desktop-login"_s, "not json").status, 400);
        const QString partner = MiServerFixture::token(server.session(u"partner"_s));
        // A well-formed code that was never started is not found.
        QCOMPARE(link({{u"action"_s, u"confirm"_s}, {u"code"_s, u"00000000"_s}}, partner).status, 404);

        // Codes live only as long as configured.
        QCOMPARE(server.post(u"/_dev/config"_s, QJsonObject{{u"link_code_ttl"_s, 1}}, {}).status, 200);
        const QString secret = u"a1"_s.repeated(32);
        const QString code =
            link({{u"action"_s, u"start"_s}, {u"secret_hash"_s, sha256Hex(secret)}}).object()[u"code"_s].toString();
        // 1200 ms is past the 1 s lifetime set just above, with margin.
        QTest::qWait(1200);
        QCOMPARE(link({{u"action"_s, u"confirm"_s}, {u"code"_s, code}}, partner).status, 404);
        // An expired code no longer reports pending, so the desktop can tell it must start over.
        QVERIFY(!link({{u"action"_s, u"claim"_s}, {u"secret"_s, secret}}).object()[u"pending"_s].toBool());
        // The server is shared by later slots, so the code lifetime is put back.
        server.post(u"/_dev/config"_s, QJsonObject{{u"link_code_ttl"_s, 120}}, {});
    }

    // Runs two fixtures in turn on one data directory: a session and a message id taken from the
    // first run must still work in the second.
    void aDataDirectoryKeepsDataAndKeysAcrossRestarts() {
        // Without --jwt-secret the key is made once and kept beside the data, so
        // sessions issued before a restart still refresh after it.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QString refreshToken, access, messageId;
        {
            // This block ends first's lifetime before second is started on the same directory.
            MiServerFixture first;
            QVERIFY(first.start({u"--data"_s, dir.path(), u"--demo"_s}));
            const QJsonObject s = first.session(u"me"_s);
            refreshToken = s[u"refresh_token"_s].toString();
            access = MiServerFixture::token(s);
            messageId = first.get(u"/rest/v1/messages?select=id&limit=1"_s, access).array().first()[u"id"_s].toString();
            QVERIFY(!messageId.isEmpty());
        }
        QVERIFY(QFile::exists(dir.filePath(u"jwt_secret"_s)));
        // The key file must have no read permission for group or others.
        QCOMPARE(QFile(dir.filePath(u"jwt_secret"_s)).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                 QFileDevice::Permissions());
        MiServerFixture second;
        QVERIFY(second.start({u"--data"_s, dir.path(), u"--demo"_s}));
        // The access token from the first run is still accepted, and the message it wrote is still
        // there.
        QCOMPARE(second.get(u"/rest/v1/messages?select=id&id=eq.%1"_s.arg(messageId), access).array().size(), 1);
        // The second run has another port; the sticker images must follow it.
        const auto packs = second.get(u"/rest/v1/mi_sticker_packs?select=base_url"_s, access).array();
        QVERIFY(!packs.isEmpty());
        // Every sticker pack's base_url must begin with the second server's own base.
        for (const auto& p : packs)
            QVERIFY2(p[u"base_url"_s].toString().startsWith(second.base() + u'/'),
                     qPrintable(p[u"base_url"_s].toString()));
        // This refresh is sent without the version header, so it is a plain client renewing the
        // pre-restart session.
        const auto renewed = second.post(u"/auth/v1/token?grant_type=refresh_token"_s,
                                         QJsonObject{{u"refresh_token"_s, refreshToken}}, {});
        QCOMPARE(renewed.status, 200);
        // Nothing secret is written to the console.
        QFile secretFile(dir.filePath(u"jwt_secret"_s));
        QVERIFY(secretFile.open(QIODevice::ReadOnly));
        // The key is read from the file and trimmed, and must be at least 32 bytes long before it
        // is searched for in the console output.
        const QByteArray secret = secretFile.readAll().trimmed();
        QVERIFY(secret.size() >= 32);
        QVERIFY(!second.output().contains(secret));
    }

    // Sets a 1 s access-token lifetime, lets a fresh token lapse, checks the expiry refusal, then
    // restores 3600 s and renews with the same session's refresh token.
    void shortLivedTokensExpire() {
        QCOMPARE(server.post(u"/_dev/config"_s, QJsonObject{{u"access_token_ttl"_s, 1}}, {}).status, 200);
        const QJsonObject s = server.session(u"me"_s);
        QCOMPARE(s[u"expires_in"_s].toInt(), 1);
        // 2100 ms clears the 1 s lifetime even if the token's exp was rounded to whole seconds.
        QTest::qWait(2100);
        const auto r = server.get(u"/rest/v1/messages?limit=1"_s, MiServerFixture::token(s));
        // An expired token on the REST API gives 401 with the PostgREST code PGRST303, not an
        // empty result.
        QCOMPARE(r.status, 401);
        QCOMPARE(r.object()[u"code"_s].toString(), u"PGRST303"_s);
        // The refresh token still renews the session.
        server.post(u"/_dev/config"_s, QJsonObject{{u"access_token_ttl"_s, 3600}}, {});
        // The lifetime is restored before this refresh so the renewed token, and the sessions of
        // later slots, are long-lived again.
        const auto renewed = refresh(s[u"refresh_token"_s].toString());
        QCOMPARE(server.get(u"/rest/v1/messages?limit=1"_s, renewed.object()[u"access_token"_s].toString()).status,
                 200);
    }
};

QTEST_GUILESS_MAIN(TestAuthLink)
#include "tst_auth_link.moc"
