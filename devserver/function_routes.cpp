/*
 * Serves the two server functions under /functions/v1/. handle() checks the function name, the
 * POST method and a JSON-object body, then passes the parsed object to desktopLogin or
 * aiAssistant. desktopLogin links a desktop client to a signed-in user through ctx.linkCodes in
 * three steps. First, start stores a fresh code with the SHA-256 hex hash of a client secret.
 * Next, confirm binds the code to the caller. Last, claim trades the secret for a refresh token.
 * aiAssistant checks that the caller may read a message, then schedules a canned reply that is
 * inserted as a new message row a moment later.
 */
#include "function_routes.h"

#include "timestamp.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

// Delay before the assistant's row is inserted; the HTTP reply is sent before it.
constexpr int kAssistantPauseMs = 300;
// Eight decimal digits give 10^8 possible codes.
constexpr int kCodeDigits = 8;

// Every error body from these routes carries the same two fields: a machine-readable error and a
// readable message.
MiHttpReply fail(int status, const QString& error, const QString& message) {
    return MiHttpReply::json(status, QJsonObject{{u"error"_s, error}, {u"message"_s, message}});
}

// All bytes are XORed into diff before the result is read, so the time taken does not depend on
// where the first mismatch is.
bool sameBytes(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Draws digits until the code is not a key of taken. Leading zeros are kept, e.g. "00417385",
// since the code is a string.
QString newCode(const QHash<QString, MiLinkCode>& taken) {
    while (true) {
        QString code;
        for (int i = 0; i < kCodeDigits; ++i)
            code.append(QChar(u'0' + int(QRandomGenerator::system()->bounded(10))));
        if (!taken.contains(code))
            return code;
    }
}

MiHttpReply desktopLogin(MiDevContext& ctx, const MiHttpRequest& req, const QJsonObject& body) {
    // Expired codes are dropped first, so claim cannot match them and confirm reports them as
    // unknown.
    ctx.dropExpiredLinkCodes();
    const QString action = body.value(u"action"_s).toString();
    if (action == u"start"_s) {
        // Only the hash is sent at start. At claim the secret is hashed the same way, and toHex
        // yields lower-case hex, so the two compare byte for byte.
        static const QRegularExpression hex64(u"^[0-9a-f]{64}$"_s);
        const QString hash = body.value(u"secret_hash"_s).toString();
        if (!hex64.match(hash).hasMatch())
            return fail(400, u"invalid_request"_s, u"secret_hash must be 64 lower-case hexadecimal characters"_s);
        MiLinkCode code;
        code.code = newCode(ctx.linkCodes);
        code.secretHash = hash.toLatin1();
        code.createdMicros = MiTimestamp::nowMicros();
        ctx.linkCodes.insert(code.code, code);
        return MiHttpReply::json(200, QJsonObject{{u"code"_s, code.code}, {u"expires_in"_s, ctx.config.linkCodeTtl}});
    }
    if (action == u"claim"_s) {
        const QString secret = body.value(u"secret"_s).toString();
        if (secret.isEmpty() || secret.size() > 256)
            return fail(400, u"invalid_request"_s, u"secret is required"_s);
        const QByteArray hash = QCryptographicHash::hash(secret.toUtf8(), QCryptographicHash::Sha256).toHex();
        // Codes are keyed by code rather than by hash, so claim scans every live code; the first
        // hash match decides.
        for (auto it = ctx.linkCodes.begin(); it != ctx.linkCodes.end(); ++it) {
            if (!sameBytes(it->secretHash, hash))
                continue;
            // The code is kept, so the desktop can call claim again with the same secret.
            if (it->confirmedBy.isEmpty())
                return MiHttpReply::json(200, QJsonObject{{u"pending"_s, true}});
            // userId is copied out before the erase, because the erase invalidates the iterator.
            const QString userId = it->confirmedBy;
            // Erased before the session is made, so a second claim with the same secret finds
            // nothing and gets 404.
            ctx.linkCodes.erase(it); // single use
            const QString session = ctx.db.createSession(userId);
            return MiHttpReply::json(200, QJsonObject{{u"refresh_token"_s, ctx.newRefreshToken(userId, session)}});
        }
        return fail(404, u"not_found"_s, u"No live code for this secret"_s);
    }
    if (action == u"confirm"_s) {
        // Confirm is the only action that needs a bearer token; start and claim rely on the secret
        // alone.
        const auto auth = ctx.authenticate(req.bearer());
        if (auth.kind != MiDevContext::Auth::Kind::User)
            return fail(401, u"unauthorized"_s, u"confirm needs a signed-in user"_s);
        // Dashes and spaces are stripped, so "1234-5678" or "1234 5678" finds the key "12345678".
        const QString code = body.value(u"code"_s).toString().remove(u'-').remove(u' ');
        auto it = ctx.linkCodes.find(code);
        if (it == ctx.linkCodes.end())
            return fail(404, u"not_found"_s, u"Unknown or expired code"_s);
        // A code binds to one user only; a second confirm, even by the same user, gets 409.
        if (!it->confirmedBy.isEmpty())
            return fail(409, u"already_confirmed"_s, u"This code was already confirmed"_s);
        it->confirmedBy = auth.caller.userId;
        return MiHttpReply::json(200, QJsonObject{{u"ok"_s, true}});
    }
    return fail(400, u"invalid_request"_s, u"action must be start, claim or confirm"_s);
}

// The template is chosen by hashing the message text with seed 7, so the same text always picks
// the same one of the four. Only the first template has a %1 slot. It is filled with the first 12
// trimmed characters of the question in quotes, or with a fixed word when the question is empty.
QString assistantAnswer(const QString& name, const QString& question) {
    static const QStringList answers = {
        u"좋은 질문이에요! 두 분이 함께 정하면 제일 좋을 것 같아요. 저는 %1 쪽에 한 표 드릴게요."_s,
        u"음, 제가 보기엔 오늘은 따뜻한 국물 요리가 어울릴 것 같아요. 근처에 칼국수집 어때요?"_s,
        u"두 분 대화를 보니 주말에 가까운 공원 산책을 추천드려요. 날씨도 맑대요!"_s,
        u"기념일이라면 작은 손편지와 함께 좋아하는 디저트를 준비해 보세요. 마음이 제일 큰 선물이에요."_s,
    };
    const QString topic = question.trimmed().left(12);
    const int pick = int(qHash(question, 7) % answers.size());
    QString text = answers[pick];
    if (text.contains(u"%1"_s))
        text = text.arg(topic.isEmpty() ? u"첫 번째"_s : u"'"_s + topic + u"'"_s);
    return u"%1예요. "_s.arg(name) + text;
}

MiHttpReply aiAssistant(MiDevContext& ctx, const MiHttpRequest& req, const QJsonObject& body) {
    const auto auth = ctx.authenticate(req.bearer());
    if (auth.kind != MiDevContext::Auth::Kind::User)
        return fail(401, u"unauthorized"_s, u"ai-assistant needs a signed-in user"_s);
    const MiTable& messages = *MiSchema::table(u"messages"_s);
    const QString id = body.value(u"message_id"_s).toString();
    // An empty message_id skips the lookup. A missing row and an unreadable row both give the same
    // 404.
    const auto message = id.isEmpty() ? std::nullopt : ctx.db.rowByKey(messages, id);
    if (!message || !MiRowRules::canRead(messages, *message, auth.caller))
        return fail(404, u"not_found"_s, u"Message not found"_s);
    const QString coupleId = message->value(u"couple_id"_s).toString();
    const auto couple = ctx.db.rowByKey(*MiSchema::table(u"couples"_s), coupleId);
    // A missing couple row counts as disabled.
    const bool enabled = couple && couple->value(u"ai_enabled"_s).toBool();
    // When the assistant is off and force is not set, the call still succeeds, with answered
    // false.
    if (!enabled && !body.value(u"force"_s).toBool())
        return MiHttpReply::json(200, QJsonObject{{u"ok"_s, true}, {u"answered"_s, false}});
    // A missing couple or a blank persona name falls back to a default name.
    QString name = couple ? couple->value(u"ai_persona"_s).toObject().value(u"name"_s).toString().trimmed() : QString();
    if (name.isEmpty())
        name = u"비서"_s;
    const QString answer = assistantAnswer(name, message->value(u"body"_s).toString());
    // The answer lands a moment later, as a real model call would, and arrives
    // at the clients through realtime like any other insert.
    QTimer::singleShot(kAssistantPauseMs, &ctx, [&ctx, coupleId, id, answer] {
        // ctx is captured by reference and is also the timer's context object, so the callback is
        // dropped if ctx is destroyed first. The row has a null sender, and reply_to links it to
        // the question.
        QJsonObject row{{u"couple_id"_s, coupleId}, {u"sender_id"_s, QJsonValue::Null},
                        {u"type"_s, u"ai"_s},       {u"body"_s, answer},
                        {u"reply_to"_s, id},        {u"metadata"_s, QJsonObject{{u"trio"_s, true}}}};
        // A failed insert is only logged, because the client has already been told answered true.
        if (auto e = ctx.db.insert(*MiSchema::table(u"messages"_s), row))
            qWarning("devserver: assistant insert failed: %s", qPrintable(e->message));
    });
    return MiHttpReply::json(200, QJsonObject{{u"ok"_s, true}, {u"answered"_s, true}});
}

} // namespace

namespace MiFunctionRoutes {

MiHttpReply handle(MiDevContext& ctx, const MiHttpRequest& req) {
    // Everything after the 14-character prefix is the name. A deeper path such as desktop-login/x
    // does not match and gets 404.
    const QString name = req.path.mid(QStringLiteral("/functions/v1/").size());
    if (name != u"desktop-login"_s && name != u"ai-assistant"_s)
        return fail(404, u"not_found"_s, u"Function not found"_s);
    // The name is checked before the method, so an unknown function gets 404 even for GET.
    if (req.method != "POST")
        return fail(405, u"method_not_allowed"_s, u"Use POST"_s);
    QJsonParseError perr;
    const QJsonDocument doc = QJsonDocument::fromJson(req.body, &perr);
    // Valid JSON that is an array or a scalar is refused as well; both handlers read fields from
    // an object.
    if (perr.error != QJsonParseError::NoError || !doc.isObject())
        return fail(400, u"invalid_json"_s, u"The body must be a JSON object"_s);
    if (name == u"desktop-login"_s)
        return desktopLogin(ctx, req, doc.object());
    return aiAssistant(ctx, req, doc.object());
}

} // namespace MiFunctionRoutes
