#include "storage_routes.h"

#include "multipart.h"
#include "timestamp.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QUrl>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kMaxSignSeconds = qint64(7) * 24 * 3600;

MiHttpReply storageError(const QString& statusCode, const QString& code, const QString& error, const QString& message) {
    return MiHttpReply::json(
        400,
        QJsonObject{{u"statusCode"_s, statusCode}, {u"code"_s, code}, {u"error"_s, error}, {u"message"_s, message}});
}

MiHttpReply invalidKey(const QString& shown) {
    return storageError(u"400"_s, u"InvalidKey"_s, u"InvalidKey"_s, u"Invalid key: %1"_s.arg(shown));
}

MiHttpReply notFound() {
    return storageError(u"404"_s, u"NoSuchKey"_s, u"not_found"_s, u"Object not found"_s);
}

// "/storage/v1/object/<rest...>" split into raw segments after "object".
QList<QByteArray> segmentsAfter(const MiHttpRequest& req, int skip) {
    QList<QByteArray> parts = req.rawPath.split('/');
    // "", "storage", "v1", "object", ...
    return parts.mid(4 + skip);
}

MiHttpReply serveObject(const MiStoredObject& obj, qint64 expiresAt) {
    MiHttpReply r;
    r.status = 200;
    r.body = obj.data;
    r.withHeader("Content-Type", obj.mimeType.toLatin1());
    r.withHeader("Cache-Control", "max-age=3600");
    r.withHeader("Accept-Ranges", "bytes");
    r.withHeader("ETag", '"' + QCryptographicHash::hash(obj.data, QCryptographicHash::Md5).toHex() + '"');
    const auto httpDate = [](qint64 secs) {
        return QLocale::c()
            .toString(MiTimestamp::toUtcDateTime(secs * 1000000), u"ddd, dd MMM yyyy HH:mm:ss 'GMT'"_s)
            .toLatin1();
    };
    r.withHeader("Last-Modified", httpDate(obj.createdMicros / 1000000));
    if (expiresAt > 0)
        r.withHeader("Expires", httpDate(expiresAt));
    return r;
}

bool mayAccess(const MiCaller& caller, const QString& path) {
    return caller.signedIn && !caller.coupleId.isEmpty() && path.section(u'/', 0, 0) == caller.coupleId;
}

} // namespace

namespace MiStorageRoutes {

bool isOpenRoute(const MiHttpRequest& req) {
    if (req.method != "GET" && req.method != "HEAD")
        return false;
    return req.rawPath.startsWith("/storage/v1/object/sign/") || req.rawPath.startsWith("/storage/v1/object/public/");
}

MiHttpReply handle(MiDevContext& ctx, const MiHttpRequest& req) {
    const QByteArray raw = req.rawPath;
    const QString shownPath = req.path.mid(QStringLiteral("/storage/v1/object/").size());
    const bool sign = raw.startsWith("/storage/v1/object/sign/");
    const bool pub = raw.startsWith("/storage/v1/object/public/");
    const bool authenticated = raw.startsWith("/storage/v1/object/authenticated/");
    QList<QByteArray> segs = segmentsAfter(req, (sign || pub || authenticated) ? 1 : 0);
    if (segs.isEmpty() || !raw.startsWith("/storage/v1/object/"))
        return storageError(u"404"_s, u"NotFound"_s, u"not_found"_s, u"Route not found"_s);
    const QString bucket = QString::fromUtf8(QByteArray::fromPercentEncoding(segs.takeFirst()));
    const auto path = safeObjectPath(segs);
    if (!path)
        return invalidKey(shownPath);

    if (pub) {
        if (bucket != QLatin1StringView(kStickerBucket))
            return storageError(u"400"_s, u"InvalidRequest"_s, u"Bucket is not public"_s, u"Bucket is not public"_s);
        const auto obj = ctx.db.object(bucket, *path);
        return obj ? serveObject(*obj, 0) : notFound();
    }
    if (bucket != QLatin1StringView(kChatBucket))
        return storageError(u"404"_s, u"NoSuchBucket"_s, u"Bucket not found"_s, u"Bucket not found"_s);
    const QString url = bucket + u'/' + *path;

    if (sign && (req.method == "GET" || req.method == "HEAD")) {
        const QString token = req.queryValue(u"token"_s);
        const auto r = ctx.jwt.verify(token);
        if (r.status == MiJwt::Status::Expired)
            return storageError(u"400"_s, u"InvalidJWT"_s, u"InvalidJWT"_s, u"\"exp\" claim timestamp check failed"_s);
        if (r.status != MiJwt::Status::Valid)
            return storageError(u"400"_s, u"InvalidJWT"_s, u"InvalidJWT"_s, u"invalid signature"_s);
        if (r.claims.value(u"url"_s).toString() != url || r.claims.value(u"scope"_s).toString() != u"download"_s)
            return storageError(u"400"_s, u"InvalidSignature"_s, u"InvalidSignature"_s,
                                u"The url do not match the signature"_s);
        const auto obj = ctx.db.object(bucket, *path);
        if (!obj)
            return notFound();
        auto reply = serveObject(*obj, qint64(r.claims.value(u"exp"_s).toDouble()));
        if (req.rawQuery.startsWith("download") || req.rawQuery.contains("&download")) {
            QString name = req.queryValue(u"download"_s);
            if (name.isEmpty())
                name = path->section(u'/', -1);
            // Quotes and line breaks would break out of the header value.
            name.remove(u'"').remove(u'\r').remove(u'\n');
            QByteArray ascii = name.toUtf8();
            for (char& ch : ascii)
                if (static_cast<unsigned char>(ch) >= 0x80)
                    ch = '_';
            reply.withHeader("Content-Disposition", "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" +
                                                        QUrl::toPercentEncoding(name));
        }
        if (req.method == "HEAD")
            reply.body.clear();
        return reply;
    }

    const auto auth = ctx.authenticate(req.bearer());
    if (auth.kind == MiDevContext::Auth::Kind::Expired)
        return storageError(u"400"_s, u"InvalidJWT"_s, u"InvalidJWT"_s, u"\"exp\" claim timestamp check failed"_s);
    if (auth.kind == MiDevContext::Auth::Kind::Invalid)
        return storageError(u"400"_s, u"InvalidJWT"_s, u"InvalidJWT"_s, u"invalid signature"_s);

    if (sign && req.method == "POST") {
        const QJsonObject body = QJsonDocument::fromJson(req.body).object();
        const QJsonValue expiresIn = body.value(u"expiresIn"_s);
        if (!expiresIn.isDouble() || expiresIn.toDouble() < 1 || expiresIn.toDouble() > kMaxSignSeconds)
            return storageError(u"400"_s, u"InvalidRequest"_s, u"Bad Request"_s,
                                u"body/expiresIn must be an integer between 1 and %1"_s.arg(kMaxSignSeconds));
        if (!mayAccess(auth.caller, *path) || !ctx.db.object(bucket, *path))
            return notFound(); // hidden exactly like a missing object
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const QString token = ctx.jwt.sign(QJsonObject{{u"url"_s, url},
                                                       {u"scope"_s, u"download"_s},
                                                       {u"iat"_s, now},
                                                       {u"exp"_s, now + qint64(expiresIn.toDouble())}});
        return MiHttpReply::json(200, QJsonObject{{u"signedURL"_s, u"/object/sign/%1?token=%2"_s.arg(url, token)}});
    }

    if (!sign && (req.method == "GET" || req.method == "HEAD")) {
        const auto obj = mayAccess(auth.caller, *path) ? ctx.db.object(bucket, *path) : std::nullopt;
        if (!obj)
            return notFound();
        auto reply = serveObject(*obj, 0);
        if (req.method == "HEAD")
            reply.body.clear();
        return reply;
    }

    if (!sign && !authenticated && (req.method == "POST" || req.method == "PUT")) {
        if (!mayAccess(auth.caller, *path))
            return storageError(u"403"_s, u"Unauthorized"_s, u"Unauthorized"_s,
                                u"new row violates row-level security policy"_s);
        const bool upsert = req.method == "PUT" || req.header("x-upsert") == "true";
        if (!upsert && ctx.db.object(bucket, *path))
            return storageError(u"409"_s, u"Duplicate"_s, u"Duplicate"_s, u"The resource already exists"_s);
        QByteArray mime = req.header("content-type");
        QByteArray data = req.body;
        if (mime.startsWith("multipart/form-data")) {
            const auto part = miFileFromMultipart(mime, req.body);
            if (!part)
                return storageError(u"400"_s, u"InvalidRequest"_s, u"Bad Request"_s, u"No file in the form"_s);
            mime = part->first;
            data = part->second;
        }
        if (mime.isEmpty())
            mime = "application/octet-stream";
        ctx.db.putObject(bucket, *path, QString::fromLatin1(mime), data);
        return MiHttpReply::json(
            200, QJsonObject{{u"Key"_s, url}, {u"Id"_s, QUuid::createUuid().toString(QUuid::WithoutBraces)}});
    }
    if (!sign && !authenticated && req.method == "DELETE") {
        if (!mayAccess(auth.caller, *path))
            return storageError(u"403"_s, u"Unauthorized"_s, u"Unauthorized"_s,
                                u"new row violates row-level security policy"_s);
        if (!ctx.db.removeObject(bucket, *path))
            return notFound();
        return MiHttpReply::json(200, QJsonObject{{u"message"_s, u"Successfully deleted"_s}});
    }
    return storageError(u"404"_s, u"NotFound"_s, u"not_found"_s, u"Route not found"_s);
}

} // namespace MiStorageRoutes
