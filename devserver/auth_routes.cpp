/*
 * Answers the auth endpoints under /auth/v1: the refresh-token grant at POST /token, the caller's
 * user at GET /user, POST /logout with a scope, and 404 for anything else. Refresh tokens are
 * looked up by their SHA-256 hash and rotated, so the one presented is revoked and a new session
 * answer is issued for the same session id. The user and logout routes first pass the bearer
 * through requireUser. Every failure is built by error(), whose JSON layout follows the request's
 * X-Supabase-Api-Version header.
 */
#include "auth_routes.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace MiAuthRoutes {

// With the version header the body is {code, message}, and the version and the code are echoed
// back as headers. Without it the body is {code: the numeric status, error_code, msg}. For
// example, an unknown route without the header gives
// {"code":404,"error_code":"not_found","msg":"Not Found"}.
MiHttpReply error(const MiHttpRequest& req, int status, const QString& code, const QString& message) {
    const QByteArray version = req.header("x-supabase-api-version");
    if (!version.isEmpty()) {
        auto r = MiHttpReply::json(status, QJsonObject{{u"code"_s, code}, {u"message"_s, message}});
        r.withHeader("X-Supabase-Api-Version", version).withHeader("x-sb-error-code", code.toLatin1());
        return r;
    }
    return MiHttpReply::json(status, QJsonObject{{u"code"_s, status}, {u"error_code"_s, code}, {u"msg"_s, message}});
}

namespace {

MiHttpReply refreshGrant(MiDevContext& ctx, const MiHttpRequest& req) {
    const QJsonDocument doc = QJsonDocument::fromJson(req.body);
    if (!doc.isObject())
        return error(req, 400, u"bad_json"_s, u"Could not parse request body as JSON"_s);
    const QJsonValue tokenValue = doc.object().value(u"refresh_token"_s);
    // Only 12 to 128 characters from A–Z, a–z, 0–9, '_' and '-' pass, so malformed input is
    // refused before any hashing or lookup.
    static const QRegularExpression shape(uR"(^[A-Za-z0-9_-]{12,128}$)"_s);
    if (!tokenValue.isString() || !shape.match(tokenValue.toString()).hasMatch())
        return error(req, 400, u"validation_failed"_s, u"Refresh token is not valid"_s);
    // Only hashes are stored, so the lookup hashes the presented token the same way
    // storeRefreshToken's caller did.
    const QByteArray hash = QCryptographicHash::hash(tokenValue.toString().toLatin1(), QCryptographicHash::Sha256);
    const auto stored = ctx.db.refreshToken(hash);
    // Checked in this order: an unknown hash, then a session that was deleted (for example by
    // logout), then a token already revoked.
    if (!stored)
        return error(req, 400, u"refresh_token_not_found"_s, u"Invalid Refresh Token: Refresh Token Not Found"_s);
    if (!ctx.db.sessionExists(stored->sessionId))
        return error(req, 400, u"session_not_found"_s, u"Invalid Refresh Token: No Valid Session Found"_s);
    if (stored->revoked)
        return error(req, 400, u"refresh_token_already_used"_s, u"Invalid Refresh Token: Already Used"_s);
    // Revoked before the new session is issued, so presenting the same token a second time fails
    // with refresh_token_already_used.
    ctx.db.revokeRefreshToken(hash);
    auto reply = MiHttpReply::json(200, ctx.issueSession(stored->userId, stored->sessionId));
    if (const QByteArray v = req.header("x-supabase-api-version"); !v.isEmpty())
        reply.withHeader("X-Supabase-Api-Version", v);
    return reply;
}

// The signed-in user behind the request, or the error reply for its absence.
std::variant<MiCaller, MiHttpReply> requireUser(MiDevContext& ctx, const MiHttpRequest& req) {
    // Callers that are not signed in send the anon key as their bearer, so it counts as no
    // authorization rather than as a bad token.
    const QString bearer = req.bearer();
    if (bearer.isEmpty() || bearer == ctx.config.anonKey)
        return error(req, 401, u"no_authorization"_s, u"This endpoint requires a valid Bearer token"_s);
    const auto auth = ctx.authenticate(bearer);
    // An expired token gets its own message; every other non-user result, such as a bad signature
    // or a non-user role, gets the signature message.
    if (auth.kind == MiDevContext::Auth::Kind::Expired)
        return error(req, 403, u"bad_jwt"_s,
                     u"invalid JWT: unable to parse or verify signature, token has invalid claims: token is expired"_s);
    if (auth.kind != MiDevContext::Auth::Kind::User)
        return error(req, 403, u"bad_jwt"_s,
                     u"invalid JWT: unable to parse or verify signature, signature is invalid"_s);
    // A valid token is not enough: the user and the session it names must still exist, so logging
    // out ends access tokens that were already handed out.
    if (!ctx.db.user(auth.caller.userId))
        return error(req, 403, u"user_not_found"_s, u"User from sub claim in JWT does not exist"_s);
    if (!ctx.db.sessionExists(auth.caller.sessionId))
        return error(req, 403, u"session_not_found"_s, u"Session from session_id claim in JWT does not exist"_s);
    return auth.caller;
}

} // namespace

MiHttpReply handle(MiDevContext& ctx, const MiHttpRequest& req) {
    // Drops the fixed prefix, so /auth/v1/token becomes /token; the query string is read
    // separately through queryValue.
    const QString sub = req.path.mid(QStringLiteral("/auth/v1").size());
    if (sub == u"/token"_s && req.method == "POST") {
        const QString grant = req.queryValue(u"grant_type"_s);
        if (grant != u"refresh_token"_s)
            return error(req, 400, u"invalid_credentials"_s, u"unsupported_grant_type"_s);
        return refreshGrant(ctx, req);
    }
    if (sub == u"/user"_s && req.method == "GET") {
        auto who = requireUser(ctx, req);
        if (auto* r = std::get_if<MiHttpReply>(&who))
            return *r;
        return MiHttpReply::json(200, ctx.userObject(std::get<MiCaller>(who).userId));
    }
    if (sub == u"/logout"_s && req.method == "POST") {
        // A missing scope means global. local ends only the caller's session, others ends every
        // session of the user but the caller's, and global ends all of them, each also revoking
        // the matching refresh tokens.
        QString scope = req.queryValue(u"scope"_s);
        if (scope.isEmpty())
            scope = u"global"_s;
        // The scope is checked before the bearer, so an unknown scope is reported even for a
        // caller that is not signed in.
        if (scope != u"local"_s && scope != u"global"_s && scope != u"others"_s)
            return error(req, 400, u"validation_failed"_s, u"Unsupported logout scope \"%1\""_s.arg(scope));
        auto who = requireUser(ctx, req);
        if (auto* r = std::get_if<MiHttpReply>(&who))
            return *r;
        const MiCaller c = std::get<MiCaller>(who);
        if (scope == u"local"_s)
            ctx.db.deleteSessions(c.userId, c.sessionId, {});
        else if (scope == u"others"_s)
            ctx.db.deleteSessions(c.userId, {}, c.sessionId);
        else
            ctx.db.deleteSessions(c.userId, {}, {});
        return MiHttpReply::empty(204);
    }
    return error(req, 404, u"not_found"_s, u"Not Found"_s);
}

} // namespace MiAuthRoutes
