/*
 * Implements the shared context that route handlers use. authenticate() verifies a bearer token
 * and maps its role and subject onto an Auth kind. For a signed-in user, callerFor() then reads
 * the couple and its members from the database. issueSession() signs claims with the configured
 * lifetime and bundles a new refresh token, whose digest goes to the database, with userObject().
 * Held replies sit in an ordered map under increasing ids, and each one is sent by whichever comes
 * first: its timer or releaseHeldReplies().
 */
#include "dev_context.h"

#include "timestamp.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QTimer>

using namespace Qt::StringLiterals;

MiDevContext::MiDevContext(MiDatabase& database, QByteArray jwtSecret, MiDevConfig cfg, QObject* parent)
    : QObject(parent), db(database), jwt(std::move(jwtSecret)), config(std::move(cfg)) {}

MiDevContext::Auth MiDevContext::authenticate(const QString& bearer) const {
    Auth a;
    // An empty header, the anon key and any token starting with sb_ all return the default
    // Anonymous kind with an empty caller, without reaching the JWT verifier.
    if (bearer.isEmpty() || bearer == config.anonKey || bearer.startsWith(u"sb_"_s))
        return a;
    const auto r = jwt.verify(bearer);
    switch (r.status) {
    case MiJwt::Status::Valid:
        break;
    // An expired token is reported apart from a bad one, with how long ago it ran out; every other
    // verify status counts as Invalid.
    case MiJwt::Status::Expired:
        a.kind = Auth::Kind::Expired;
        a.expiredFor = r.expiredFor;
        return a;
    default:
        a.kind = Auth::Kind::Invalid;
        return a;
    }
    const QString role = r.claims.value(u"role"_s).toString();
    // A valid token with the anon role is anonymous; only role authenticated with a non-empty sub
    // becomes a User.
    if (role == u"anon"_s)
        return a;
    const QString sub = r.claims.value(u"sub"_s).toString();
    if (role != u"authenticated"_s || sub.isEmpty()) {
        a.kind = Auth::Kind::Invalid;
        return a;
    }
    a.kind = Auth::Kind::User;
    a.caller = callerFor(sub, r.claims.value(u"session_id"_s).toString());
    return a;
}

MiCaller MiDevContext::callerFor(const QString& userId, const QString& sessionId) const {
    MiCaller c;
    c.signedIn = true;
    c.userId = userId;
    c.sessionId = sessionId;
    // Couple and members come from the database on each call, not from the token's claims.
    c.coupleId = db.coupleOf(userId);
    c.coupleMembers = db.membersOf(c.coupleId);
    return c;
}

QString MiDevContext::newRefreshToken(const QString& userId, const QString& sessionId) {
    // 24 random bytes in base64url without padding give a 32-character token.
    QByteArray raw(24, Qt::Uninitialized);
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    QString token = QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    // Only a digest is kept, so a copy of the database yields no usable token.
    db.storeRefreshToken(QCryptographicHash::hash(token.toLatin1(), QCryptographicHash::Sha256), sessionId, userId);
    return token;
}

QJsonObject MiDevContext::userObject(const QString& userId) const {
    const auto u = db.user(userId);
    const QString email = u ? u->value(u"email"_s).toString() : QString();
    // With no stored user the object is still built, with empty email and name and the current
    // time as every creation stamp.
    const QString created = u ? u->value(u"created_at"_s).toString() : MiTimestamp::format(MiTimestamp::nowMicros());
    const QString name = u ? u->value(u"display_name"_s).toString() : QString();
    return QJsonObject{
        {u"id"_s, userId},
        {u"aud"_s, u"authenticated"_s},
        {u"role"_s, u"authenticated"_s},
        {u"email"_s, email},
        {u"email_confirmed_at"_s, created},
        {u"phone"_s, QString()},
        {u"confirmed_at"_s, created},
        {u"last_sign_in_at"_s, MiTimestamp::format(MiTimestamp::nowMicros())},
        {u"app_metadata"_s, QJsonObject{{u"provider"_s, u"email"_s}, {u"providers"_s, QJsonArray{u"email"_s}}}},
        {u"user_metadata"_s, QJsonObject{{u"display_name"_s, name}}},
        {u"identities"_s, QJsonArray()},
        {u"created_at"_s, created},
        {u"updated_at"_s, created},
        {u"is_anonymous"_s, false},
    };
}

QJsonObject MiDevContext::issueSession(const QString& userId, const QString& sessionId) {
    // Seconds since the epoch: with the default TTL of 3600 and now = 1000, exp = 4600, which is
    // returned as expires_at beside expires_in.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const qint64 exp = now + config.accessTokenTtl;
    const auto u = db.user(userId);
    const QJsonObject claims{
        {u"iss"_s, config.baseUrl + u"/auth/v1"_s},
        {u"sub"_s, userId},
        {u"aud"_s, u"authenticated"_s},
        {u"exp"_s, exp},
        {u"iat"_s, now},
        {u"email"_s, u ? u->value(u"email"_s).toString() : QString()},
        {u"phone"_s, QString()},
        {u"app_metadata"_s, QJsonObject{{u"provider"_s, u"email"_s}, {u"providers"_s, QJsonArray{u"email"_s}}}},
        {u"user_metadata"_s, QJsonObject()},
        {u"role"_s, u"authenticated"_s},
        {u"aal"_s, u"aal1"_s},
        {u"amr"_s, QJsonArray{QJsonObject{{u"method"_s, u"password"_s}, {u"timestamp"_s, now}}}},
        {u"session_id"_s, sessionId},
        {u"is_anonymous"_s, false},
    };
    // Each call makes and stores a new refresh token through newRefreshToken().
    return QJsonObject{
        {u"access_token"_s, jwt.sign(claims)},
        {u"token_type"_s, u"bearer"_s},
        {u"expires_in"_s, config.accessTokenTtl},
        {u"expires_at"_s, exp},
        {u"refresh_token"_s, newRefreshToken(userId, sessionId)},
        {u"user"_s, userObject(userId)},
    };
}

void MiDevContext::dropExpiredLinkCodes() {
    const qint64 now = MiTimestamp::nowMicros();
    for (auto it = linkCodes.begin(); it != linkCodes.end();) {
        // createdMicros is in microseconds and linkCodeTtl in seconds: with the default 120, a
        // code made at 0 is dropped once now reaches 120000000. erase() returns the next iterator,
        // so the loop advances only when it keeps the code.
        if (now - it->createdMicros >= config.linkCodeTtl * 1000000)
            it = linkCodes.erase(it);
        else
            ++it;
    }
}

void MiDevContext::holdReply(int delayMs, std::function<void()> send) {
    // Ids only grow, so the std::map keeps held replies in the order they were held.
    const quint64 id = nextHeld_++;
    held_.emplace(id, std::move(send));
    // The timer takes this context as its receiver, so it does not fire after the context is gone;
    // it looks the id up because releaseHeldReplies() may already have sent the reply.
    QTimer::singleShot(delayMs, this, [this, id] {
        const auto it = held_.find(id);
        if (it == held_.end())
            return; // already released
        auto send = std::move(it->second);
        // Erased before sending, so a later release cannot send it a second time.
        held_.erase(it);
        send();
    });
}

int MiDevContext::releaseHeldReplies() {
    // In the order they were held; sending one may not hold another.
    auto held = std::move(held_);
    // A moved-from map is valid but unspecified; clear() makes held_ empty before any send runs.
    held_.clear();
    for (auto& [id, send] : held)
        send();
    // Returns how many replies were sent.
    return int(held.size());
}
