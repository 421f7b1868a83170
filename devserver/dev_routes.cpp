/*
 * Serves the development endpoints under /_dev/. It offers two GET reports, the live link codes
 * and the request log. Its POST actions reset the store, seed demo data, sign in as a user, change
 * token and code lifetimes or the row clock, and set injected faults. handle() cuts the prefix,
 * answers the GET reports, refuses every other non-POST, then parses one optional JSON object body
 * for the POST branches. Errors come back as {error: message}.
 */
#include "dev_routes.h"

#include "demo_seed.h"
#include "realtime_hub.h"
#include "timestamp.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace {

MiHttpReply fail(int status, const QString& message) {
    return MiHttpReply::json(status, QJsonObject{{u"error"_s, message}});
}

// Each fault group is null while inactive: db_fail when no database failures are pending, fail and
// lose_reply when their counts are zero, so a count of zero means off.
QJsonObject faultsJson(const MiFaults& f, const MiDatabase& db, int heldReplies) {
    return QJsonObject{
        {u"refuse_joins"_s, f.refuseJoins},
        {u"held_replies"_s, heldReplies},
        {u"db_fail"_s, db.failuresPending() > 0 ? QJsonValue(QJsonObject{{u"count"_s, db.failuresPending()},
                                                                         {u"statement"_s, db.failingVerb()}})
                                                : QJsonValue(QJsonValue::Null)},
        {u"delay_ms"_s, f.delayMs},
        {u"fail"_s,
         f.failCount > 0
             ? QJsonValue(QJsonObject{{u"path"_s, f.failPath}, {u"status"_s, f.failStatus}, {u"count"_s, f.failCount}})
             : QJsonValue(QJsonValue::Null)},
        {u"malformed_next_message"_s, f.malformedNextMessage},
        {u"lose_reply"_s, f.loseCount > 0 ? QJsonValue(QJsonObject{{u"path"_s, f.losePath},
                                                                   {u"method"_s, QString::fromLatin1(f.loseMethod)},
                                                                   {u"count"_s, f.loseCount},
                                                                   {u"delay_ms"_s, f.loseDelayMs}})
                                          : QJsonValue(QJsonValue::Null)}};
}

} // namespace

namespace MiDevRoutes {

MiHttpReply handle(MiDevContext& ctx, const MiHttpRequest& req) {
    // The prefix is cut off by its length, not checked: /_dev/seed gives seed.
    const QString name = req.path.mid(QStringLiteral("/_dev/").size());
    if (name == u"link-codes"_s && req.method == "GET") {
        // Expired codes are dropped first, so only live ones are listed; expires_at is creation
        // time plus the TTL in microseconds, e.g. a TTL of 120 adds 120000000.
        ctx.dropExpiredLinkCodes();
        QJsonArray out;
        for (const auto& c : std::as_const(ctx.linkCodes))
            out.append(
                QJsonObject{{u"code"_s, c.code},
                            {u"expires_at"_s, MiTimestamp::format(c.createdMicros + ctx.config.linkCodeTtl * 1000000)},
                            {u"confirmed"_s, !c.confirmedBy.isEmpty()}});
        return MiHttpReply::json(200, out);
    }
    if (name == u"requests"_s && req.method == "GET") {
        QJsonArray out;
        // The server appends to this log only for requests outside /_dev/ and keeps at most
        // kRequestLogSize entries, oldest first.
        for (const auto& r : std::as_const(ctx.requestLog))
            out.append(
                QJsonObject{{u"method"_s, QString::fromLatin1(r.method)}, {u"path"_s, QString::fromLatin1(r.rawPath)}});
        return MiHttpReply::json(200, out);
    }
    // Any method other than GET or POST, and a GET on any other name, ends here as unknown.
    if (req.method != "POST")
        return fail(404, u"unknown development endpoint"_s);
    QJsonObject body;
    // An empty or whitespace-only body counts as {}; anything else must parse to an object, so an
    // array or bad JSON gets 400.
    if (!req.body.trimmed().isEmpty()) {
        const QJsonDocument doc = QJsonDocument::fromJson(req.body);
        if (!doc.isObject())
            return fail(400, u"the body must be a JSON object"_s);
        body = doc.object();
    }
    if (name == u"reset"_s) {
        // Reset clears the store, the row clock offset, link codes and the request log; faults,
        // held replies and the configured lifetimes stay as they are.
        ctx.db.clearAll();
        ctx.db.setClockOffset(0);
        ctx.linkCodes.clear();
        ctx.requestLog.clear();
        return MiHttpReply::json(200, QJsonObject{{u"ok"_s, true}});
    }
    if (name == u"seed"_s)
        return MiHttpReply::json(200, MiDemoSeed::seed(ctx));
    if (name == u"session"_s) {
        const QString who = body.value(u"user"_s).toString();
        QString userId;
        if (who == u"me"_s || who == u"partner"_s || who == u"other"_s) {
            // A name with no stored entry leaves the id empty, and the 404 below answers.
            userId = ctx.db.meta(u"user."_s + who);
        } else if (who == u"new"_s) {
            // A fresh user with a profile and no couple, for the unlinked state.
            userId = QUuid::createUuid().toString(QUuid::WithoutBraces);
            ctx.db.putUser(userId, userId.left(8) + u"@mireo.local"_s, u"새 사용자"_s);
            QJsonObject profile{{u"id"_s, userId}, {u"nickname"_s, u"새 사용자"_s}};
            // If the profile insert fails, its message is returned as a 500.
            if (auto e = ctx.db.insert(*MiSchema::table(u"profiles"_s), profile))
                return fail(500, e->message);
        } else if (!QUuid::fromString(who).isNull())
            userId = who.toLower();
        // Every branch still needs an existing user, so an unknown UUID or an unseeded name gets
        // 404.
        if (userId.isEmpty() || !ctx.db.user(userId))
            return fail(404, u"no such user; seed first or pass a known user id"_s);
        // A new session id is created on each call, so two sign-ins as the same user get separate
        // sessions.
        return MiHttpReply::json(200, ctx.issueSession(userId, ctx.db.createSession(userId)));
    }
    if (name == u"config"_s) {
        if (body.contains(u"access_token_ttl"_s)) {
            // toInt(-1) turns a missing number, a string or a fractional value into -1, which is
            // refused along with zero and negatives.
            const int v = body.value(u"access_token_ttl"_s).toInt(-1);
            if (v < 1)
                return fail(400, u"access_token_ttl must be a positive number of seconds"_s);
            ctx.config.accessTokenTtl = v;
        }
        if (body.contains(u"link_code_ttl"_s)) {
            const int v = body.value(u"link_code_ttl"_s).toInt(-1);
            if (v < 1)
                return fail(400, u"link_code_ttl must be a positive number of seconds"_s);
            ctx.config.linkCodeTtl = v;
        }
        if (body.contains(u"row_clock_offset_ms"_s)) {
            // Moves only the stamps of new rows, never tokens or codes.
            const double v = body.value(u"row_clock_offset_ms"_s).toDouble(0);
            // The range is in milliseconds (kDay is 86400000); 1500 ms is stored as 1500000 µs,
            // and the cast drops fractions of a millisecond. A non-number reads as 0 and so clears
            // the offset.
            constexpr double kDay = 24.0 * 3600 * 1000;
            if (v < -kDay || v > kDay)
                return fail(400, u"row_clock_offset_ms must lie within a day either way"_s);
            ctx.db.setClockOffset(qint64(v) * 1000);
        }
        // Echoes the settings now in force, so an empty body just reads them.
        return MiHttpReply::json(200, QJsonObject{{u"access_token_ttl"_s, ctx.config.accessTokenTtl},
                                                  {u"link_code_ttl"_s, ctx.config.linkCodeTtl},
                                                  {u"row_clock_offset_ms"_s, double(ctx.db.clockOffset()) / 1000}});
    }
    if (name == u"fault"_s) {
        MiFaults& f = ctx.faults;
        // drop_sockets and release_held are one-shot actions, not stored flags; sockets are
        // dropped only when a hub is attached.
        if (body.value(u"drop_sockets"_s).toBool() && ctx.hub)
            ctx.hub->dropAll();
        if (body.contains(u"refuse_joins"_s))
            f.refuseJoins = body.value(u"refuse_joins"_s).toBool();
        if (body.contains(u"delay_ms"_s))
            f.delayMs = qBound(0, body.value(u"delay_ms"_s).toInt(), 60000);
        if (body.contains(u"malformed_next_message"_s))
            f.malformedNextMessage = body.value(u"malformed_next_message"_s).toBool();
        if (body.value(u"release_held"_s).toBool())
            ctx.releaseHeldReplies();
        if (body.contains(u"fail"_s)) {
            const QJsonObject fo = body.value(u"fail"_s).toObject();
            // Sending fail replaces the previous rule; count defaults to 1, and an empty path or a
            // status outside 400..599 sets the count to zero, switching the rule off instead of
            // answering 400.
            f.failPath = fo.value(u"path"_s).toString();
            f.failStatus = fo.value(u"status"_s).toInt(500);
            f.failCount = fo.value(u"count"_s).toInt(1);
            if (f.failPath.isEmpty() || f.failStatus < 400 || f.failStatus > 599)
                f.failCount = 0;
        }
        if (body.contains(u"db_fail"_s)) {
            const QJsonObject fo = body.value(u"db_fail"_s).toObject();
            // Count is clamped to 0..1000 and defaults to 1; the statement text is passed on as
            // given.
            ctx.db.failNext(qBound(0, fo.value(u"count"_s).toInt(1), 1000), fo.value(u"statement"_s).toString());
        }
        if (body.contains(u"lose_reply"_s)) {
            const QJsonObject lo = body.value(u"lose_reply"_s).toObject();
            f.losePath = lo.value(u"path"_s).toString();
            // Upper-cased so post matches POST; an empty method means any, and an empty path turns
            // the rule off as with fail.
            f.loseMethod = lo.value(u"method"_s).toString().toUpper().toLatin1();
            f.loseCount = lo.value(u"count"_s).toInt(1);
            f.loseDelayMs = qBound(0, lo.value(u"delay_ms"_s).toInt(), 60000);
            if (f.losePath.isEmpty())
                f.loseCount = 0;
        }
        // Answers with the full fault state after the changes, including replies still held.
        return MiHttpReply::json(200, faultsJson(f, ctx.db, ctx.heldReplies()));
    }
    return fail(404, u"unknown development endpoint"_s);
}

} // namespace MiDevRoutes
